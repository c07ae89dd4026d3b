/*
 * Pins the Art-Net timecode packet and the MTC full-frame and quarter-frame messages byte by byte,
 * including the rate code. Where a value is split over quarter-frame pieces, the pieces are joined
 * again and compared with the timecode. The restart test feeds a simulated stream with one lost
 * message through MtcRestart, obeys the action returned for each message, and checks that what
 * leaves is in piece order again after a full frame.
 */
#include "bridge/ArtNetPacket.h"
#include "bridge/MtcMessages.h"
#include "bridge/MtcRestart.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Widening to int makes a failed comparison print plain numbers and lets the expected bytes be
// written as int lists.
template <size_t N>
std::vector<int> bytes (const std::array<uint8_t, N>& a)
{
    return { a.begin(), a.end() };
}
} // namespace

TEST (PacketBytes, ArtTimecode)
{
    // A Timecode is written as hours, minutes, seconds, frames, but the packet holds them in
    // reverse from byte 14: 12, 30, 20, 10, then the rate code.
    EXPECT_EQ (bytes (makeArtTimecodePacket ({ 10, 20, 30, 12 })),
               (std::vector<int> { 0x41, 0x72, 0x74, 0x2D, 0x4E, 0x65, 0x74, 0x00, 0x00, 0x97, 0x00, 0x0E, 0x00, 0x00, 0x0C, 0x1E, 0x14,
                                   0x0A, 0x01 }));
    const auto zero = makeArtTimecodePacket ({});
    for (int i = 14; i <= 17; ++i)
        EXPECT_EQ (zero[(size_t) i], 0);
    EXPECT_EQ (zero[18], 1);
}

TEST (PacketBytes, MtcFullFrameAndQuarterFrames)
{
    // The hours byte also carries the rate: code 1 for 25 fps shifted left by 5 is 0x20, and
    // adding hour 10 gives 0x2A.
    EXPECT_EQ (bytes (makeMtcFullFrame ({ 10, 20, 30, 12 })),
               (std::vector<int> { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x2A, 0x14, 0x1E, 0x0C, 0xF7 }));
    EXPECT_EQ (bytes (makeMtcFullFrame ({ 23, 59, 59, 24 })),
               (std::vector<int> { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x37, 0x3B, 0x3B, 0x18, 0xF7 }));
    EXPECT_EQ (bytes (makeMtcQuarterFrame (7, 3)), (std::vector<int> { 0xF1, 0x73 }));
    EXPECT_EQ (bytes (makeMtcQuarterFrame (0, 12)), (std::vector<int> { 0xF1, 0x0C }));
}

TEST (PacketBytes, QuarterFrameNibblesReassemble)
{
    // Hour 23 is 0x17, so piece 7 holds its top bit, 1, plus rate code 1 shifted to 2, which makes
    // 3. Hour 5 has no top bit, which leaves 2.
    EXPECT_EQ (mtcQuarterFrameNibble (7, { 23, 0, 0, 0 }), 3);
    EXPECT_EQ (mtcQuarterFrameNibble (7, { 5, 0, 0, 0 }), 2);
    EXPECT_EQ (mtcQuarterFrameNibble (2, { 0, 0, 59, 0 }), 11);
    EXPECT_EQ (mtcQuarterFrameNibble (3, { 0, 0, 59, 0 }), 3);

    // 4999 is 200 * 25 - 1, so at 25 fps each sample's frame number is one lower than the last,
    // wrapping from 0 to 24.
    for (int32_t idx = 0; idx < framesPerDay; idx += 4999)
    {
        const auto t = fromFrameIndex (idx);
        int n[8];
        for (int p = 0; p < 8; ++p)
            n[p] = mtcQuarterFrameNibble (p, t);
        EXPECT_EQ (n[0] | (n[1] << 4), t.frames);
        EXPECT_EQ (n[2] | (n[3] << 4), t.seconds);
        EXPECT_EQ (n[4] | (n[5] << 4), t.minutes);
        EXPECT_EQ (n[6] | ((n[7] & 1) << 4), t.hours);
        EXPECT_EQ (n[7] >> 1, 1); // 25 fps rate code
    }
}

TEST (PacketBytes, RateInEveryMessage)
{
    // Art-Net Type and MTC rate code: 0 film 24, 1 EBU 25, 2 drop-frame 29.97, 3 SMPTE 30.
    const struct
    {
        FrameRate rate;
        int code;
        int fullFrameHoursByte; // hours 23 with the rate in bits 5 and 6
        int piece7;             // hours 23: bit 0, rate in bits 1 and 2
    } rows[] = {
        { FrameRate::fps24, 0, 0x17, 0x1 },
        { FrameRate::fps25, 1, 0x37, 0x3 },
        { FrameRate::fps2997DropFrame, 2, 0x57, 0x5 },
        { FrameRate::fps30, 3, 0x77, 0x7 },
    };
    // Frame 23 is the highest that exists at all four rates. For code 2, (2 << 5) + 0x17 is 0x57
    // and (2 << 1) + 1 is 5.
    for (const auto& row : rows)
    {
        EXPECT_EQ (makeArtTimecodePacket ({ 23, 59, 59, 23 }, row.rate)[18], row.code);
        EXPECT_EQ (makeMtcFullFrame ({ 23, 59, 59, 23 }, row.rate)[5], row.fullFrameHoursByte);
        EXPECT_EQ (mtcQuarterFrameNibble (7, { 23, 59, 59, 23 }, row.rate), row.piece7);
    }
    // Frame numbers up to 29 fit their fields.
    EXPECT_EQ (makeArtTimecodePacket ({ 1, 2, 3, 29 }, FrameRate::fps30)[14], 29);
    EXPECT_EQ (mtcQuarterFrameNibble (0, { 1, 2, 3, 29 }, FrameRate::fps30), 13);
    EXPECT_EQ (mtcQuarterFrameNibble (1, { 1, 2, 3, 29 }, FrameRate::fps30), 1);
}

TEST (MtcRestart, AfterALostCycleTheStreamStartsAfreshWithoutAHole)
{
    // A stream of sets from 10:00:00:00, 25 fps: pieces 4 offered the full frame of their frame.
    struct Message
    {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> fullFrameHere;
    };
    std::vector<Message> stream;
    for (int q = 0; q < 64; ++q)
    {
        const int piece = q % 8;
        // A set of eight pieces spans two frames and carries the frame it began on: at q = 12,
        // piece 4, the set says frame 2 while frame 3 is starting.
        const Timecode frame = framesAfter ({ 10, 0, 0, 0 }, q / 4);
        const Timecode set = framesAfter ({ 10, 0, 0, 0 }, (q / 8) * 2);
        const auto b = makeMtcQuarterFrame ((uint8_t) piece, mtcQuarterFrameNibble (piece, set));
        Message m { { b.begin(), b.end() }, {} };
        if (piece == 4)
        {
            const auto f = makeMtcFullFrame (frame);
            m.fullFrameHere.assign (f.begin(), f.end());
        }
        stream.push_back (m);
    }

    // Lost after every position of a set: what leaves has no hole in the piece order, and the
    // full frame carries the frame that begins as it leaves.
    for (int lostAt = 8; lostAt < 16; ++lostAt)
    {
        SCOPED_TRACE (lostAt);
        MtcRestart restart;
        std::vector<std::vector<uint8_t>> out;
        std::vector<int> fullFrameAt;
        for (int q = 0; q < (int) stream.size(); ++q)
        {
            if (q == lostAt)
            {
                restart.disrupted(); // message q was lost
                continue;
            }
            const auto& m = stream[(size_t) q];
            switch (restart.next (m.bytes.data(), (int) m.bytes.size(), !m.fullFrameHere.empty()))
            {
                case MtcRestart::Action::send:
                    out.push_back (m.bytes);
                    break;
                case MtcRestart::Action::sendFullFrame:
                    out.push_back (m.fullFrameHere);
                    fullFrameAt.push_back (q);
                    break;
                case MtcRestart::Action::drop:
                    break;
            }
        }
        ASSERT_EQ (fullFrameAt.size(), 1u);
        EXPECT_GT (fullFrameAt[0], lostAt);
        EXPECT_LE (fullFrameAt[0], lostAt + 8) << "within two frames";
        // With message 12 lost, its offer is lost too, and the full frame goes out at 20 in place
        // of that message. Messages 12 to 19 are missing, and so are pieces 5 to 7 behind the full
        // frame: 64 - 8 - 3 = 53.
        EXPECT_EQ (out.size(), stream.size() - (size_t) (fullFrameAt[0] - lostAt) - 3);
        int expected = 0;
        for (const auto& b : out)
        {
            // Ten bytes mark a full frame, two a quarter frame. Piece order starts again at 0
            // after it, even when the loss cut a set short.
            if (b.size() == 10)
            {
                const auto full = makeMtcFullFrame (framesAfter ({ 10, 0, 0, 0 }, fullFrameAt[0] / 4));
                EXPECT_EQ (b, (std::vector<uint8_t> (full.begin(), full.end())));
                expected = 0;
                continue;
            }
            ASSERT_EQ (b[1] >> 4, expected);
            expected = (expected + 1) % 8;
        }
        EXPECT_FALSE (restart.restarting());
    }

    // A full frame of the sender's own while it waits ends the wait: its sets follow from piece 0.
    MtcRestart restart;
    restart.disrupted();
    const auto full = makeMtcFullFrame ({ 1, 0, 0, 0 });
    // It passes with no full frame on offer, since the message itself supplies the position.
    EXPECT_EQ (restart.next (full.data(), (int) full.size(), false), MtcRestart::Action::send);
    const auto piece0 = makeMtcQuarterFrame (0, 0);
    EXPECT_EQ (restart.next (piece0.data(), 2, false), MtcRestart::Action::send);
    EXPECT_FALSE (restart.restarting());
}
