/*
 * Checks the processor from the host's side: its names, buses, parameters and starting values,
 * then whole signals passed through processBlock. Each test that needs a processor builds its own
 * ProcessorHarness, so no processor state passes between tests, while signals run one after
 * another through the same harness do carry it on. The signal tests call prepare first, feed the
 * input block by block, and read the published atomics or the drained events after the blocks. The
 * parameter read rules, the timecode text and the first-run settings are checked by calling their
 * functions directly, without a processor.
 */
#include "LtcPeer.h"
#include "ProcessorHarness.h"
#include "app/FirstRunSettings.h"
#include "core/Parameters.h"
#include "editor/MonitorTexts.h"
#include "timecode/TimecodeText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

TEST (Processor, AnswersTheHostsQuestions)
{
    ProcessorHarness h;
    auto& p = h.p();
    EXPECT_EQ (p.getName(), "Orvo LTC Monitor");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());

    // Asserted, not expected: the getBus calls below are dereferenced, so a missing bus has to end
    // the test here.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "LTC Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Audio Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (Processor, AcceptsOnlyStereoInAndOut)
{
    ProcessorHarness h;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // The rejected rows each change one side and leave the other stereo, so a check that looked at
    // the input alone or the output alone would fail on one of them.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },    { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },     { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false }, { Set::create5point1(), Set::stereo(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (h.p().checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " / " << c.out.getDescription();
    }
}

TEST (Processor, ParametersInOrderWithRangesAndDefaults)
{
    ProcessorHarness h;
    const auto& params = h.p().getParameters();
    // Ends the test on a wrong count, since the loop and the fixed indices below would otherwise
    // read past the list.
    ASSERT_EQ (params.size(), 13);

    struct Expected
    {
        const char* id;
        const char* name;
        float lowest, highest, defaultValue;
    };
    // The order of the rows is part of the check: row i is held against parameter i, and the type
    // checks after the loop use the same positions (1 is OUTMODE, 10 SOURCE, 11 BACKUP).
    const Expected expected[] = {
        { "FW_MS", "Freewheel ms", 0, 2000, 500 },
        { "OUTMODE", "LTC Output", 0, 2, 0 },
        { "ART_ENABLE", "Art-Net TC Enable", 0, 1, 0 },
        { "MTC_ENABLE", "MTC Enable", 0, 1, 0 },
        { "ART_PORT", "Art-Net UDP Port", 1024, 65535, 6454 },
        { "MTC_PORT", "MTC Output Port", 0, 32, 0 },
        { "ART_OFFSET", "Art-Net Offset Frames", -2592000, 2592000, 0 },
        { "MTC_OFFSET", "MTC Offset Frames", -2592000, 2592000, 0 },
        { "ART_TRIM_MS", "Art-Net Trim ms", -1000, 1000, 0 },
        { "MTC_TRIM_MS", "MTC Trim ms", -1000, 1000, 0 },
        { "SOURCE", "Timecode Source", 0, 2, 0 },
        { "BACKUP", "Backup Source", 0, 3, 0 },
        { "BACKUP_MS", "Main Back After ms", 0, 60000, 2000 },
    };
    for (int i = 0; i < 13; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        const auto& e = expected[i];
        EXPECT_EQ (ranged->getParameterID(), e.id);
        EXPECT_EQ (ranged->getName (100), e.name);
        EXPECT_EQ (ranged->getNormalisableRange().start, e.lowest) << e.id;
        EXPECT_EQ (ranged->getNormalisableRange().end, e.highest) << e.id;
        // getDefaultValue gives the normalised 0 to 1 value, so it is converted back first: FW_MS
        // has 0.25, which is 500 in 0 to 2000. The raw value on the next line is in real units
        // already.
        EXPECT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), e.defaultValue) << e.id;
        EXPECT_EQ (h.p().parameters.getRawParameterValue (e.id)->load(), e.defaultValue) << e.id;
        EXPECT_EQ (ranged->getVersionHint(), 1);
    }

    // A choice's value is its index in this list, so the order matters as much as the words.
    // SOURCE and BACKUP number the same inputs differently: LTC is 0 in SOURCE but 1 in BACKUP,
    // where NONE comes first.
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (params[1]);
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->choices, (juce::StringArray { "MUTED", "INPUT THRU", "REGEN LTC" }));
    auto* source = dynamic_cast<juce::AudioParameterChoice*> (params[10]);
    auto* backup = dynamic_cast<juce::AudioParameterChoice*> (params[11]);
    ASSERT_TRUE (source != nullptr && backup != nullptr);
    EXPECT_EQ (source->choices, (juce::StringArray { "LTC", "MTC", "ART-NET" }));
    EXPECT_EQ (backup->choices, (juce::StringArray { "NONE", "LTC", "MTC", "ART-NET" }));
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (params[0]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[2]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[3]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (params[4]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (params[5]), nullptr);
}

TEST (Processor, ParameterReadRules)
{
    // The threshold is strictly above one half: 0.5 itself is off and the very next float is on.
    // NaN compares false with everything and so reads as off.
    EXPECT_FALSE (ParameterRead::toBool (0.5f));
    EXPECT_TRUE (ParameterRead::toBool (std::nextafter (0.5f, 1.0f)));
    EXPECT_FALSE (ParameterRead::toBool (std::nanf ("")));

    // The readers the product calls, so that a wrong bound in any of them fails here.
    struct Case
    {
        const char* reader;
        int (*read) (float) noexcept;
        float raw;
        int expected;
    };
    // Fractions are cut, not rounded (6454.9 gives 6454), and results stay within the parameter's
    // range (1023.9 gives 1024, 33.5 gives 32). Converting NaN or an infinity to int is undefined
    // in C++, so a reader has to settle those before its cast; for the freewheel time NaN gives 0
    // and infinity the upper bound.
    const Case cases[] = {
        { "outputMode", ParameterRead::outputMode, 2.9f, 2 },
        { "outputMode", ParameterRead::outputMode, 1.99f, 1 },
        { "outputMode", ParameterRead::outputMode, -0.7f, 0 },
        { "outputMode", ParameterRead::outputMode, 3.0f, 2 },
        { "mtcPort", ParameterRead::mtcPort, -5.0f, 0 },
        { "mtcPort", ParameterRead::mtcPort, 33.5f, 32 },
        { "mtcPort", ParameterRead::mtcPort, 32.0f, 32 },
        { "mtcPort", ParameterRead::mtcPort, -INFINITY, 0 },
        { "artNetPort", ParameterRead::artNetPort, 80.0f, 1024 },
        { "artNetPort", ParameterRead::artNetPort, 1023.9f, 1024 },
        { "artNetPort", ParameterRead::artNetPort, 70000.0f, 65535 },
        { "artNetPort", ParameterRead::artNetPort, 65535.0f, 65535 },
        { "artNetPort", ParameterRead::artNetPort, 6454.9f, 6454 },
        { "freewheelMs", ParameterRead::freewheelMs, std::nanf (""), 0 },
        { "freewheelMs", ParameterRead::freewheelMs, INFINITY, 2000 },
        { "freewheelMs", ParameterRead::freewheelMs, 2000.5f, 2000 },
        { "freewheelMs", ParameterRead::freewheelMs, -1.0f, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.read (c.raw), c.expected) << c.reader << " " << c.raw;
}

// The harness is not prepared here, so these are the values a reader sees before the host has
// given a sample rate.
TEST (Processor, InitialPublishedStatusAndDestination)
{
    ProcessorHarness h;
    auto& p = h.p();
    EXPECT_EQ (p.hostSampleRate.load(), 0.0);
    EXPECT_EQ (p.syncState.load(), 0);
    EXPECT_EQ (p.displayFrameIndex.load(), 0);
    EXPECT_EQ (p.freewheelRemainingMs.load(), 0);
    EXPECT_FALSE (p.ltcSeen.load());
    EXPECT_EQ (p.outputBridge.destinationAddress.load(), 0x7F000001u);
    const auto v = p.signalPath.view();
    // Both figures fit 48 kHz at 25 fps: 80 bits a frame make 2000 bits a second, so a bit lasts
    // 24 samples and half a bit 12.
    EXPECT_EQ (v.decoder.halfBitSamples, 12.0);
    EXPECT_DOUBLE_EQ (v.generator.cellIncrement, 1.0 / 24.0);
    EXPECT_EQ (v.generator.level, -1.0f);
    // Index 0 is a frame that can really occur, 00:00:00:00, so -1 is what tells "none yet" from
    // it.
    EXPECT_EQ (v.lastDecodedIndex, -1);
    EXPECT_EQ (v.lastSentIndex, -1);
}

TEST (Processor, FormatsTimecodes)
{
    EXPECT_EQ (formatTimecode ({ 1, 2, 3, 4 }), "01:02:03:04");
    EXPECT_EQ (formatTimecode ({ 0, 0, 0, 0 }), "00:00:00:00");
    EXPECT_EQ (formatTimecode ({ 23, 59, 59, 24 }), "23:59:59:24");
}

TEST (StandaloneSettings, InputIsNotMutedUnlessTheUserSavedItMuted)
{
    juce::PropertySet fresh;
    applyFirstRunAudioDefaults (fresh);
    EXPECT_TRUE (fresh.containsKey ("shouldMuteInput"));
    // The fallback passed to getBoolValue is the opposite of what is expected, here and for the
    // saved setting below, so a missing key fails the test and cannot pass by its default.
    EXPECT_FALSE (fresh.getBoolValue ("shouldMuteInput", true));

    juce::PropertySet mutedByUser;
    mutedByUser.setValue ("shouldMuteInput", true);
    applyFirstRunAudioDefaults (mutedByUser);
    EXPECT_TRUE (mutedByUser.getBoolValue ("shouldMuteInput", false));
}

TEST (Processor, PublishesTheInputLevelSoThatAnUnreadableInputIsToldFromNone)
{
    ProcessorHarness h;
    h.prepare (48000.0);
    // A 1 kHz tone at 0.05 (-26 dBFS): something on the input, nothing to read.
    std::vector<float> tone (48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.05f * (float) std::sin (2.0 * 3.141592653589793 * 1000.0 * (double) i / 48000.0);
    h.run (tone, { 512 });
    EXPECT_EQ (h.p().syncState.load(), (int32_t) SyncState::NoSignal);
    // The published level follows the peak: the RMS of this sine would be about 0.035, well
    // outside the tolerance.
    EXPECT_NEAR (h.p().inputLevel.load(), 0.05f, 0.001f);
    EXPECT_EQ (inputLevelNote (SyncState::NoSignal, h.p().inputLevel.load()), "input -26 dBFS, not read");

    // Then nothing: within two seconds the level has fallen below the floor.
    h.run (std::vector<float> (96000, 0.0f), { 512 });
    // 0.0005 is about -66 dBFS, and the 96000 zeros before it are two seconds at 48 kHz.
    EXPECT_LT (h.p().inputLevel.load(), 0.0005f);
    EXPECT_EQ (inputLevelNote (SyncState::NoSignal, h.p().inputLevel.load()), "");

    // Quiet LTC (-45 dBFS) is read, and the input channel is the one it is on.
    const auto ltc = peer::Encoder (48000.0, { 1, 2, 3, 4 }, -45.0).frames (50);
    // Latched after every block, because the state at the end of the run need not be the one
    // reached on the way.
    bool locked = false;
    h.run (ltc, { 256 }, [&] (size_t) { locked = locked || h.p().syncState.load() == (int32_t) SyncState::Locked; });
    EXPECT_TRUE (locked);
}

// Every event leaves when its sample left the source: its block's callback, less the input's
// latency as the device states it (the block itself and what comes on top, or a JACK port's
// latency, which holds the block), whatever the device.
TEST (Processor, EachEventIsDueTheInputsLatencyBeforeItsBlocksCallback)
{
    struct Row
    {
        MonitorProcessor::DeviceInputLatency device;
        int latencySamples; // what is taken off
    };
    constexpr int block = 512;
    // Without the flag the block is added to the stated samples, 480 + 512 = 992; with it the 1536
    // already hold the block and are taken as they are.
    for (const auto& row : { Row { { 0, false }, block }, Row { { 480, false }, block + 480 }, Row { { 1536, true }, 1536 } })
    {
        ProcessorHarness h;
        h.prepare (48000.0, block);
        h.set ("ART_ENABLE", 1.0f);
        h.p().inputLatency.store (row.device);
        const auto ltc = peer::Encoder (48000.0, { 1, 0, 0, 0 }).frames (50);
        juce::MidiBuffer midi;
        int judged = 0;
        // Only whole blocks are fed; a shorter rest is left out, because the callback time below
        // is worked out from the full block length.
        for (size_t pos = 0; pos + block <= ltc.size(); pos += block)
        {
            juce::AudioBuffer<float> buffer (2, block);
            buffer.clear();
            for (int i = 0; i < block; ++i)
                buffer.setSample (0, i, ltc[pos + (size_t) i]);
            h.p().processBlock (buffer, midi);
            // The block's callback on the processor's own clock line: the next block's events are
            // due from its end on.
            const double perSample = h.p().blockClock.secondsPerSample;
            const double callback = h.p().outputBridge.nextEventsAt.load() - block * perSample;
            // drainEvents appends, so the count before it marks where this block's events begin,
            // as long as no withdrawal shortens the list.
            const auto made = h.events.size();
            h.drainEvents();
            for (size_t e = made; e < h.events.size(); ++e)
            {
                const auto& event = h.events[e];
                if (event.kind != (uint8_t) OutputEventKind::ArtNetTimecode)
                    continue;
                // event.sample counts from the start of the stream, so pos is taken off to place
                // it in the block. With pos 1024, sample 1100 and a latency of 992, the event is
                // due 76 - 992 = -916 samples from the callback, about 19.1 ms before it.
                const double sampleLeftSource = callback + ((double) event.sample - (double) pos - row.latencySamples) * perSample;
                EXPECT_NEAR (event.due, sampleLeftSource, 1e-9) << row.device.samples << ": sample " << event.sample;
                ++judged;
            }
        }
        // Keeps the test from passing on no events at all: most of the 50 frames must have
        // produced one that was compared.
        EXPECT_GT (judged, 30) << row.device.samples;
    }
}

// Whatever is too quiet to be LTC is not read as LTC: the input's floor keeps noise and LTC
// far below the usable level from locking; LTC at -50 dBFS still locks.
TEST (Processor, QuietNoiseNeverLocks)
{
    struct Row
    {
        const char* what;
        double levelDb;
        bool noise;
        bool locks;
    };
    for (const auto& row : { Row { "LTC at -50 dBFS", -50.0, false, true }, Row { "LTC at -72 dBFS", -72.0, false, false },
                             Row { "LTC at -80 dBFS", -80.0, false, false }, Row { "noise at -60 dBFS", -60.0, true, false } })
    {
        ProcessorHarness h;
        h.prepare (48000.0);
        std::vector<float> input;
        if (row.noise)
        {
            // The fixed seed gives the same noise on every run, so a failure can be repeated.
            juce::Random random (7);
            const auto peak = (float) std::pow (10.0, row.levelDb / 20.0);
            // nextFloat lies in 0 to 1 and is stretched to -1 to 1, so levelDb is the noise's
            // peak, not its RMS: -60 dB gives 0.001.
            for (int i = 0; i < 48000 * 3; ++i)
                input.push_back (peak * (2.0f * random.nextFloat() - 1.0f));
        }
        else
        {
            // Made at -3 dBFS and scaled here: the encoder's 8-bit samples would round a level this
            // low to its smallest step (-42 dBFS).
            input = peer::Encoder (48000.0, { 1, 0, 0, 0 }, -3.0).frames (75);
            // Adds back the 3 dB the encoder already took off: for the -50 row the factor is -47
            // dB, about 0.0045.
            for (auto& x : input)
                x *= (float) std::pow (10.0, (row.levelDb + 3.0) / 20.0);
        }
        // A single block in Locked is enough to set this, so the rows that must not lock fail even
        // on a brief lock in the middle of the run.
        bool locked = false;
        h.run (input, { 512 }, [&] (size_t) { locked = locked || h.state() == SyncState::Locked; });
        EXPECT_EQ (locked, row.locks) << row.what;
    }
}
