// The outputs follow the rate read from the input: Art-Net type and counting, MTC rate
// code and quarter frames, regenerated LTC, and what the window shows. The signal path
// alone, without the framework.
#include "EventFilter.h"
#include "LtcPeer.h"
#include "bridge/ArtNetPacket.h"
#include "bridge/MtcMessages.h"
#include "ltc/SignalPath.h"
#include "timecode/TimecodeText.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// A signal path fed block by block, keeping every event it makes.
struct Path : EventSink
{
    SignalPath path;
    SignalSettings settings;
    std::vector<OutputEvent> events;
    SyncState state = SyncState::NoSignal;

    void push (const OutputEvent& e) noexcept override { events.push_back (e); }

    // Returns the regenerated output.
    std::vector<float> run (const std::vector<float>& input, int blockSize, const std::function<void()>& afterBlock = {})
    {
        std::vector<float> out (input.size());
        for (size_t pos = 0; pos < input.size(); pos += (size_t) blockSize)
        {
            const int n = (int) std::min<size_t> ((size_t) blockSize, input.size() - pos);
            state = path.process (input.data() + pos, out.data() + pos, n, settings, *this).state;
            if (afterBlock)
                afterBlock();
        }
        return out;
    }

    std::vector<OutputEvent> eventsOfKind (OutputEventKind kind) const { return ::eventsOfKind (events, kind); }
};

Timecode reassembleQuarterFrames (const std::vector<OutputEvent>& pieces, size_t first)
{
    int n[8] {};
    for (size_t i = 0; i < 8; ++i)
        n[i] = pieces[first + i].nibble;
    return { n[6] | ((n[7] & 1) << 4), n[4] | (n[5] << 4), n[2] | (n[3] << 4), n[0] | (n[1] << 4) };
}
} // namespace

TEST (FrameRateOutputs, EveryRouteCountsAtTheInputsRate)
{
    for (auto rate : { FrameRate::fps24, FrameRate::fps25, FrameRate::fps2997DropFrame, FrameRate::fps30 })
        for (double sampleRate : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (frameRateText (rate) + " at " + std::to_string ((int) sampleRate));
            Path h;
            h.path.prepare (sampleRate);
            h.settings.artNetEnabled = true;
            h.settings.mtcEnabled = true;
            h.settings.outputMode = 2;

            // Across a minute boundary, where drop-frame skips two numbers.
            const Timecode start { 0, 0, 58, 0 };
            const int fps = framesPerSecondAt (rate);
            auto encoder = peer::Encoder::at (rate, sampleRate, start);
            const auto input = encoder->frames (fps * 4);
            const auto output = h.run (input, 512);

            EXPECT_EQ (h.state, SyncState::Locked);
            EXPECT_EQ (h.path.view().displayFrameRate, rate);

            // Art-Net: the frame after the third decoded one, then every frame of the rate's counting.
            const auto art = h.eventsOfKind (OutputEventKind::ArtNetTimecode);
            ASSERT_GE (art.size(), (size_t) fps * 4 - 6);
            EXPECT_EQ (toFrameIndex (art.front().timecode, rate), toFrameIndex (framesAfter (start, 3, rate), rate));
            for (size_t i = 0; i < art.size(); ++i)
            {
                ASSERT_EQ (art[i].rate, rate);
                ASSERT_TRUE (isValidAt (art[i].timecode, rate)) << i;
                if (i > 0)
                {
                    ASSERT_EQ (toFrameIndex (art[i].timecode, rate), toFrameIndex (framesAfter (art[i - 1].timecode, 1, rate), rate)) << i;
                }
            }
            EXPECT_EQ (makeArtTimecodePacket (art.back().timecode, art.back().rate)[18], static_cast<uint8_t> (rate));

            // MTC: one full frame at the lock, then four quarter frames a frame, each set of
            // eight carrying the frame in which its first piece left, with the rate code.
            const auto full = h.eventsOfKind (OutputEventKind::MtcFullFrame);
            ASSERT_EQ (full.size(), 1u);
            EXPECT_EQ (makeMtcFullFrame (full[0].timecode, full[0].rate)[5] >> 5, static_cast<int> (rate));
            const auto quarters = h.eventsOfKind (OutputEventKind::MtcQuarterFrame);
            EXPECT_NEAR ((double) quarters.size(), 4.0 * (double) art.size(), 8.0); // the first and last frames are partial
            for (size_t first = 0; first + 8 <= quarters.size(); first += 8)
            {
                ASSERT_EQ (quarters[first].piece, 0);
                EXPECT_EQ (quarters[first + 7].nibble >> 1, static_cast<int> (rate));
                EXPECT_EQ (toFrameIndex (reassembleQuarterFrames (quarters, first), rate), toFrameIndex (quarters[first].timecode, rate))
                    << first;
            }

            // The regenerated LTC reads back with libltc at the same rate and flag.
            const auto theirs = peer::decodeFrames (output, sampleRate, exactFramesPerSecond (rate));
            ASSERT_GE (theirs.size(), (size_t) fps * 4 - 8);
            for (size_t i = 1; i < theirs.size(); ++i)
            {
                EXPECT_EQ (theirs[i].dropFrameFlag, rate == FrameRate::fps2997DropFrame);
                ASSERT_EQ (toFrameIndex (theirs[i].timecode, rate), toFrameIndex (framesAfter (theirs[i - 1].timecode, 1, rate), rate))
                    << i;
            }
        }
}

TEST (FrameRateOutputs, ARateChangeRestartsTheGeneratorAtTheNewRate)
{
    Path h;
    h.path.prepare (48000.0);
    h.settings.artNetEnabled = true;
    auto at25 = peer::Encoder::at (FrameRate::fps25, 48000.0, { 5, 0, 0, 0 });
    auto at30 = peer::Encoder::at (FrameRate::fps30, 48000.0, { 5, 0, 2, 0 });
    auto input = at25->frames (50);
    const auto more = at30->frames (60);
    input.insert (input.end(), more.begin(), more.end());

    // Never locked or freewheeling while the generator counts at a rate other than the
    // input's, once the input's is known.
    int checked = 0;
    h.run (input, 64,
           [&]
           {
               const auto v = h.path.view();
               if (h.state != SyncState::NoSignal && v.decoder.rateKnown)
               {
                   ++checked;
                   ASSERT_EQ (v.generator.rate, v.decoder.rate);
               }
           });
    EXPECT_GT (checked, 1000);
    const auto art = h.eventsOfKind (OutputEventKind::ArtNetTimecode);
    ASSERT_FALSE (art.empty());
    EXPECT_EQ (art.back().rate, FrameRate::fps30);
    EXPECT_EQ (art.front().rate, FrameRate::fps25);
    EXPECT_EQ (h.path.view().displayFrameRate, FrameRate::fps30);
}

TEST (FrameRateOutputs, RateTextsAndDropFrameFormatting)
{
    EXPECT_EQ (frameRateText (FrameRate::fps24), "24 FPS");
    EXPECT_EQ (frameRateText (FrameRate::fps25), "25 FPS");
    EXPECT_EQ (frameRateText (FrameRate::fps2997DropFrame), "29.97 DF");
    EXPECT_EQ (frameRateText (FrameRate::fps30), "30 FPS");
    // The source's speed is shown once it is more than 0.5 % off.
    const std::pair<double, const char*> speeds[] = {
        { 1.0, "25 FPS" },          { 1.005, "25 FPS" },      { 0.995, "25 FPS" },
        { 1.0051, "25 FPS x1.01" }, { 1.08, "25 FPS x1.08" }, { 0.75, "25 FPS x0.75" },
        { 0.9449, "25 FPS x0.94" }, { 1.3, "25 FPS x1.30" },  { std::nan (""), "25 FPS" },
    };
    for (const auto& [speed, text] : speeds)
        EXPECT_EQ (frameRateText (FrameRate::fps25, speed), text) << speed;
    EXPECT_EQ (formatTimecode ({ 1, 2, 3, 4 }, FrameRate::fps2997DropFrame), "01:02:03;04");
    EXPECT_EQ (formatTimecode ({ 23, 59, 59, 29 }, FrameRate::fps30), "23:59:59:29");

    // Before any rate is known the window shows 25 fps, as it always has.
    SignalPath fresh;
    fresh.prepare (48000.0);
    EXPECT_EQ (fresh.view().displayFrameRate, FrameRate::fps25);
}
