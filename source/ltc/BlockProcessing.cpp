#include "../core/MonitorProcessor.h"
#include "EventProduction.h"

#include <cmath>

namespace
{
constexpr double minimumRate = 8000.0;
constexpr int32_t restartDistance = 4; // frames between generator and input before it jumps

uint64_t roundToSamples (double v) noexcept
{
    return static_cast<uint64_t> (std::round (v)); // halves away from zero
}
} // namespace

void MonitorProcessor::prepareToPlay (double sampleRate, int)
{
    effectiveSampleRate = std::max (sampleRate, minimumRate);
    hostSampleRate.store (sampleRate);

    decoder.reset (effectiveSampleRate);
    generator.reset (effectiveSampleRate);

    samplesProcessed = 0;
    lastNewFrameSample = 0;
    lastDecodedIndex = -1;
    lastDecodedRate = FrameRate::fps25;
    generatorSynced = false;

    previousMtcEnabled = false;
    previousMtcPort = 0;
    lastSentIndex = -1;
    quarterFrameCount = 0;
    quarterFramePhase = 0.0;
    quarterFrameStep = 4.0 * exactFramesPerSecond (generator.rate) / effectiveSampleRate;

    syncState.exchange (static_cast<int32_t> (SyncState::NoSignal));
    displayFrameIndex.exchange (0);
    displayFrameRate.exchange (static_cast<uint8_t> (FrameRate::fps25));
    ltcSeen.exchange (false);
    freewheelRemainingMs.exchange (0);
}

void MonitorProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    midiMessages.clear();

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels == 0 || numSamples == 0)
        return;

    int inputChannel = 0;
    if (numChannels >= 2 && buffer.getMagnitude (1, 0, numSamples) > buffer.getMagnitude (0, 0, numSamples))
        inputChannel = 1;

    const auto mode = static_cast<OutputMode> (ParameterRead::outputMode (ParameterRead::raw (parameters, ParameterIds::outputMode)));
    const bool artNetEnabled = ParameterRead::toBool (ParameterRead::raw (parameters, ParameterIds::artNetEnable));
    const bool mtcEnabled = ParameterRead::toBool (ParameterRead::raw (parameters, ParameterIds::mtcEnable));
    const int32_t mtcPort = ParameterRead::mtcPort (ParameterRead::raw (parameters, ParameterIds::mtcPort));

    runBlockStartMtcRule (mtcEnabled, mtcPort);

    const int freewheelMs = ParameterRead::freewheelMs (ParameterRead::raw (parameters, ParameterIds::freewheelMs));
    const auto liveWindowSamples = static_cast<uint64_t> (std::ceil (effectiveSampleRate * 0.09));
    const auto holdoverSamples = roundToSamples (freewheelMs * effectiveSampleRate / 1000.0);
    const uint64_t holdoverEnd = liveWindowSamples + holdoverSamples;

    const float* input = buffer.getReadPointer (inputChannel);
    // REGEN writes channel 0 as it goes and copies it to the other channels after the
    // loop, so an input on channel 1 is still read unchanged.
    float* regenOutput = mode == OutputMode::regenLtc ? buffer.getWritePointer (0) : nullptr;

    auto state = SyncState::NoSignal;
    uint64_t elapsed = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        decoder.processSample (input[i]);
        ++samplesProcessed;

        // The decoder's frame can only have changed if it decoded one on this very sample.
        if (decoder.haveFrame && decoder.lastFrameSample == decoder.sampleCount)
        {
            const FrameRate rate = decoder.rate;
            const int32_t idx = toFrameIndex (decoder.lastTimecode, rate);
            if (idx != lastDecodedIndex || rate != lastDecodedRate)
            {
                lastDecodedIndex = idx;
                lastDecodedRate = rate;
                lastNewFrameSample = samplesProcessed;

                // The input now counts at another rate: nothing more goes out at the old one
                // (until the lock at the new rate starts the generator again).
                if (decoder.rateKnown && rate != generator.rate && generator.running)
                {
                    generator.stop();
                    generatorSynced = false;
                }

                if (decoder.locked)
                {
                    // The frame is recognised on its last bit, so the input now carries the next one.
                    // A generator at another rate starts again at the input's.
                    const int32_t target = (idx + 1) % framesPerDayAt (rate);
                    const int32_t d = generator.rate == rate ? frameDistance (target, generator.frameIndex, rate) : restartDistance;

                    if (!generator.running || !generatorSynced || d >= restartDistance)
                    {
                        const auto targetTimecode = fromFrameIndex (target, rate);
                        generator.startAt (targetTimecode, rate);
                        runRestartRule (targetTimecode, mtcEnabled);
                    }
                    generatorSynced = true;
                }
            }
        }

        elapsed = samplesProcessed - lastNewFrameSample;
        const bool live = generatorSynced && decoder.locked && elapsed <= liveWindowSamples;
        const bool freewheel = generatorSynced && !live && elapsed <= holdoverEnd && generator.running;

        if (live)
        {
            state = SyncState::Locked;
        }
        else if (freewheel)
        {
            state = SyncState::Freewheel;
        }
        else
        {
            state = SyncState::NoSignal;
            if (generator.running)
                generator.stop();
        }

        const float value = generator.nextSample();

        if (state != SyncState::NoSignal && generator.running)
            runSampleEventRules (artNetEnabled, mtcEnabled);

        if (regenOutput != nullptr)
            regenOutput[i] = state == SyncState::NoSignal ? 0.0f : value;
    }

    if (mode == OutputMode::muted)
        buffer.clear();
    else if (regenOutput != nullptr)
        for (int ch = 1; ch < numChannels; ++ch)
            buffer.copyFrom (ch, 0, regenOutput, numSamples);

    // Only the last sample's holdover is published, so only it is converted to milliseconds.
    const int32_t remainingMs =
        state == SyncState::Freewheel
            ? static_cast<int32_t> (std::round (static_cast<double> (holdoverEnd - elapsed) * 1000.0 / effectiveSampleRate))
            : 0;

    syncState.store (static_cast<int32_t> (state));
    freewheelRemainingMs.store (remainingMs);
    ltcSeen.store (decoder.haveFrame);
    // The rate first: a reader that takes the index and then the rate sees a matching pair
    // except across the one block in which the rate changes.
    displayFrameRate.store (static_cast<uint8_t> (generator.running ? generator.rate : lastDecodedRate));
    displayFrameIndex.store (generator.running ? generator.frameIndex : (lastDecodedIndex >= 0 ? lastDecodedIndex : 0));
}
