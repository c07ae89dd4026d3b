// MIDI Time Code in on arbitrary messages (quarter frames with any data, pieces missing,
// repeated or backwards, full frames naming any time, whole sets now and then so that locks
// happen), at arbitrary times, read into frame starts and followed: never crashes, every frame
// start names a frame at its rate, and the outputs are locked only while the reader is.
#include "mtc/MtcAssembler.h"
#include "timeline/FrameStartReader.h"
#include "timeline/SourceFollower.h"

#include <cstdint>
#include <cstdlib>

namespace
{
void require (bool ok)
{
    if (!ok)
        std::abort();
}

struct Sink final : EventSink
{
    void push (const OutputEvent& e) noexcept override { require (isValidAt (e.timecode, e.rate)); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    constexpr double sampleRate = 48000.0;
    constexpr int block = 256;
    MtcAssembler mtc;
    FrameStartReader reader;
    reader.reset (sampleRate, 2, 2);
    SourceFollower follower;
    follower.prepare (sampleRate);
    SignalSettings settings;
    settings.outputMode = 2;
    settings.artNetEnabled = settings.mtcEnabled = true;
    Sink sink;
    float samples[block] {};

    double now = 0.0, blockTime = 0.0;
    Timecode set { 1, 0, 0, 0 };
    size_t i = 0;
    const auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    const auto take = [&] (const uint8_t* bytes, int n)
    {
        if (mtc.take (bytes, n, now) == MtcAssembler::Result::frameStart)
        {
            require (isValidAt (mtc.frameStart().frame, mtc.frameStart().rate));
            reader.add (mtc.frameStart());
        }
    };
    while (i < size)
    {
        const uint8_t op = byte();
        switch (op % 4)
        {
            case 0:
            {
                const uint8_t qf[] = { 0xF1, static_cast<uint8_t> (byte() & 0x7F) };
                take (qf, 2);
                break;
            }
            case 1:
            {
                const uint8_t full[] = { 0xF0, 0x7F, 0x7F, 0x01, 0x01, static_cast<uint8_t> (byte() & 0x7F), static_cast<uint8_t> (byte() & 0x7F),
                                         static_cast<uint8_t> (byte() & 0x7F), static_cast<uint8_t> (byte() & 0x7F), 0xF7 };
                take (full, 10);
                break;
            }
            case 2:
            {
                // A whole forward set at 25 fps, a quarter frame apart, then the next piece 0.
                for (int piece = 0; piece < 9; ++piece)
                {
                    const int p = piece % 8;
                    const int fields[] = { set.frames, set.seconds, set.minutes, set.hours };
                    const int field = fields[p / 2];
                    const int nibble = p % 2 == 0 ? field & 0x0F : (field >> 4) | (p == 7 ? 2 : 0);
                    const uint8_t qf[] = { 0xF1, static_cast<uint8_t> ((p << 4) | (nibble & 0x0F)) };
                    take (qf, 2);
                    now += 0.01;
                }
                set = framesAfter (set, 2);
                now -= 0.01;
                break;
            }
            default:
                now += byte() * 0.0002;
                break;
        }
        // The blocks whose time has passed.
        while (blockTime + block / sampleRate <= now)
        {
            reader.beginBlock (blockTime, 1.0 / sampleRate);
            const auto result = follower.process (reader, samples, samples, block, settings, sink);
            require (result.state != SyncState::Locked || reader.reading().locked);
            require (follower.view().displayFrameIndex >= 0 && follower.view().displayFrameIndex < framesPerDayAt (follower.view().displayFrameRate));
            blockTime += block / sampleRate;
        }
    }
    return 0;
}
