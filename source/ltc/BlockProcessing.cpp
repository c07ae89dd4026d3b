#include "../core/MonitorProcessor.h"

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
    generatorSynced = false;

    previousMtcEnabled = false;
    previousMtcPort = 0;
    lastSentIndex = -1;
    quarterFrameCount = 0;
    quarterFramePhase = 0.0;

    syncState.exchange (static_cast<int32_t> (SyncState::NoSignal));
    displayFrameIndex.exchange (0);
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
    float* const* outputs = mode == OutputMode::regenLtc ? buffer.getArrayOfWritePointers() : nullptr;

    auto state = SyncState::NoSignal;
    int32_t remainingMs = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        decoder.processSample (input[i]);
        ++samplesProcessed;

        if (decoder.haveFrame)
        {
            const int32_t idx = toFrameIndex (decoder.lastTimecode);
            if (idx != lastDecodedIndex)
            {
                lastDecodedIndex = idx;
                lastNewFrameSample = samplesProcessed;

                if (decoder.locked)
                {
                    // The frame is recognised on its last bit, so the input now carries the next one.
                    const int32_t target = (idx + 1) % framesPerDay;
                    const int32_t d = frameDistance (target, toFrameIndex (generator.timecode));

                    if (!generator.running || !generatorSynced || d >= restartDistance)
                    {
                        const auto targetTimecode = fromFrameIndex (target);
                        generator.startAt (targetTimecode);
                        runRestartRule (targetTimecode, mtcEnabled);
                    }
                    generatorSynced = true;
                }
            }
        }

        const uint64_t elapsed = samplesProcessed - lastNewFrameSample;
        const bool live = generatorSynced && decoder.locked && elapsed <= liveWindowSamples;
        const bool freewheel = generatorSynced && !live && elapsed <= holdoverEnd && generator.running;

        if (live)
        {
            state = SyncState::Locked;
            remainingMs = 0;
        }
        else if (freewheel)
        {
            state = SyncState::Freewheel;
            remainingMs = static_cast<int32_t> (std::round (static_cast<double> (holdoverEnd - elapsed) * 1000.0 / effectiveSampleRate));
        }
        else
        {
            state = SyncState::NoSignal;
            remainingMs = 0;
            if (generator.running)
                generator.stop();
        }

        const float value = generator.nextSample();

        if (state != SyncState::NoSignal && generator.running)
            runSampleEventRules (artNetEnabled, mtcEnabled);

        if (outputs != nullptr)
        {
            const float out = state == SyncState::NoSignal ? 0.0f : value;
            for (int ch = 0; ch < numChannels; ++ch)
                outputs[ch][i] = out;
        }
    }

    if (mode == OutputMode::muted)
        buffer.clear();

    syncState.store (static_cast<int32_t> (state));
    freewheelRemainingMs.store (remainingMs);
    ltcSeen.store (decoder.haveFrame);
    displayFrameIndex.store (generator.running ? toFrameIndex (generator.timecode) : (lastDecodedIndex >= 0 ? lastDecodedIndex : 0));
}
