// The signal path on arbitrary samples (NaN, infinities, denormals, square waves at
// any speed, LTC at every rate with jumps, changes of rate and impossible frame numbers)
// and arbitrary raw parameter values per block: never crashes, and the
// decoder's and processor's invariants hold after every block.
#include "FuzzEnvironment.h"
#include "core/MonitorProcessor.h"
#include "ltc/LtcGenerator.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
struct Reader
{
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint16_t u16() { return (uint16_t) (byte() | (byte() << 8)); }
    float f32()
    {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= (uint32_t) byte() << (8 * i);
        float f;
        std::memcpy (&f, &bits, 4);
        return f;
    }
};

void require (bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& midi = fuzzEnvironment();

    Reader in { data, size };
    const double rates[] = { 4000.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 0.0 };
    MonitorProcessor p (midi, orvoltc::OutputBridge::Start::never);
    p.prepareToPlay (rates[in.byte() % 8], 4096);
    const char* ids[] = { "FW_MS", "OUTMODE", "ART_ENABLE", "MTC_ENABLE", "ART_PORT", "MTC_PORT" };

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midiBuffer;
    LtcGenerator source; // LTC as a source would send it
    source.reset (p.effectiveSampleRate);

    for (int block = 0; block < 64 && in.more(); ++block)
    {
        const int channels = in.byte() % 3;
        const int samples = in.u16() % 4097;
        const uint8_t paramMask = in.byte();
        for (int i = 0; i < 6; ++i)
            if (paramMask & (1 << i))
                p.parameters.getRawParameterValue (ids[i])->store (in.f32());

        buffer.setSize (channels, samples, false, false, true);
        const uint8_t mode = in.byte();
        const int period = 1 + in.byte();
        const float level = in.f32();
        if ((mode % 5 == 3 || mode % 5 == 4) && (!source.running || (mode & 0x80) != 0))
        {
            // Any rate, with or without the drop-frame flag, at any timecode the fields can hold
            // (frame 27 flagged as 25 fps included); a new start is a jump or a change of rate.
            const Timecode start { in.byte() % 24, in.byte() % 60, in.byte() % 60, in.byte() % 32 };
            source.startAt (start, static_cast<FrameRate> (in.byte() % 4));
        }
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
            {
                float x;
                if (mode % 5 == 3 || mode % 5 == 4)
                    x = source.nextSample() * (mode % 5 == 3 ? 1.0f : level); // LTC of any rate, jumps, impossible numbers
                else if (mode % 3 == 0)
                    x = in.f32(); // anything, NaN and infinities included
                else if (mode % 3 == 1)
                    x = ((i / period) % 2 == 0) ? 1.0f : -1.0f; // full-scale square at the wrong speed
                else
                    x = ((i / period) % 2 == 0) ? level : -level;
                buffer.setSample (ch, i, x);
            }

        const int outputMode = ParameterRead::outputMode (p.parameters.getRawParameterValue ("OUTMODE")->load());
        p.processBlock (buffer, midiBuffer);

        const auto state = p.syncState.load();
        require (state >= 0 && state <= 2);
        require (p.decoder.bitsFilled >= 0 && p.decoder.bitsFilled <= 80);
        require (state == (int) SyncState::Freewheel || p.freewheelRemainingMs.load() == 0);
        require (p.freewheelRemainingMs.load() >= 0 && p.freewheelRemainingMs.load() <= 2090 + 1);
        require (p.generator.cellIndex >= 0 && p.generator.cellIndex < 80);
        require (p.displayFrameRate.load() <= 3);
        require (p.displayFrameIndex.load() >= 0 &&
                 p.displayFrameIndex.load() < framesPerDayAt (static_cast<FrameRate> (p.displayFrameRate.load())));
        // Never locked or freewheeling at a rate other than the input's, once it is known.
        require (state == (int) SyncState::NoSignal || !p.decoder.rateKnown || p.generator.rate == p.decoder.rate);
        require (!p.decoder.locked || p.decoder.rateKnown);
        require ((state == (int) SyncState::NoSignal) != p.generator.running || samples == 0 || channels == 0);
        require (midiBuffer.isEmpty());

        if (channels > 0 && samples > 0)
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < samples; ++i)
                {
                    const float y = buffer.getSample (ch, i);
                    if (outputMode == 0)
                        require (y == 0.0f);
                    else if (outputMode == 2)
                        require (y == 0.5f || y == -0.5f || y == 0.0f);
                }
        if (outputMode == 2 && state == (int) SyncState::NoSignal && channels > 0 && samples > 0)
            require (buffer.getSample (0, samples - 1) == 0.0f);

        OutputEvent e;
        while (p.outputBridge.queue.pop (e))
        {
            require (e.kind <= 2 && e.piece <= 7 && e.nibble <= 15);
            require (static_cast<uint8_t> (e.rate) <= 3 && isValidAt (e.timecode, e.rate));
        }
    }
    return 0;
}
