#include "MonitorProcessor.h"

#if JUCE_LINUX
#include <pthread.h>
#endif

#include <algorithm>
#include <cmath>

#include "../editor/MonitorEditor.h"

juce::AudioProcessor::BusesProperties MonitorProcessor::makeBuses()
{
    return juce::AudioProcessor::BusesProperties()
        .withInput ("LTC Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Audio Output", juce::AudioChannelSet::stereo(), true);
}

MonitorProcessor::MonitorProcessor (orvoltc::MidiOutputs& midiOutputs, orvoltc::OutputBridge::Start bridgeStart)
    : juce::AudioProcessor (makeBuses())
    , parameters (*this, nullptr, juce::Identifier (stateTreeType), createParameterLayout())
    , outputBridge ([this] { return outputSettings(); }, midiOutputs, bridgeStart)
{
    parameters.addParameterListener (ParameterIds::source, &sourceChoiceFollower);
    parameters.addParameterListener (ParameterIds::backupSource, &sourceChoiceFollower);
}

MonitorProcessor::~MonitorProcessor()
{
    parameters.removeParameterListener (ParameterIds::source, &sourceChoiceFollower);
    parameters.removeParameterListener (ParameterIds::backupSource, &sourceChoiceFollower);
    sourceChoiceFollower.cancelPendingUpdate();
}

juce::String MonitorProcessor::sourceFrom (TimecodeSource s) const
{
    switch (s)
    {
        case TimecodeSource::mtc:
            return mtcInput.isOpen() ? mtcInput.description() : juce::String ("no MTC input open");
        case TimecodeSource::artNet:
            return artNetInput.isOpen() ? artNetInput.description() : juce::String ("no Art-Net input open");
        case TimecodeSource::ltc:
            break;
    }
    return audioInput.text;
}

juce::StringArray MonitorProcessor::applyInputs()
{
    const auto source = ParameterRead::source (ParameterRead::raw (parameters, ParameterIds::source));
    const int backup = ParameterRead::backupSource (ParameterRead::raw (parameters, ParameterIds::backupSource));
    const auto uses = [&] (TimecodeSource s) { return source == s || backup == static_cast<int> (s); };
    const bool wantMtc = uses (TimecodeSource::mtc), wantArtNet = uses (TimecodeSource::artNet);
    const auto& was = openedInputs;
    juce::StringArray problems;

    if (!wantMtc)
        mtcInput.close();
    else if (!mtcInput.isOpen() || !was.mtc || was.choice.mtcIn != inputChoice.mtcIn)
        if (const auto problem = mtcInput.open (inputChoice.mtcIn); problem.isNotEmpty())
            problems.add (problem);

    if (!wantArtNet)
        artNetInput.close();
    else if (!artNetInput.isOpen() || !was.artNet || was.choice.artNetInAddress != inputChoice.artNetInAddress ||
             was.choice.artNetInPort != inputChoice.artNetInPort || was.choice.artNetInSender != inputChoice.artNetInSender)
        if (const auto problem = artNetInput.open (inputChoice.artNetInAddress, inputChoice.artNetInPort, inputChoice.artNetInSender);
            problem.isNotEmpty())
            problems.add (problem);

    openedInputs = { wantMtc, wantArtNet, inputChoice };
    inputProblems = problems;
    return problems;
}

const juce::String MonitorProcessor::getName() const { return "Orvo LTC Monitor"; }

juce::AudioProcessorEditor* MonitorProcessor::createEditor() { return new MonitorEditor (*this); }

bool MonitorProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new MonitorProcessor(); }

// Where the processor meets the signal path: the framework's buffers and parameters in,
// the published status out. The signal path itself knows nothing of either.
void MonitorProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    hostSampleRate.store (sampleRate);
    audioThreadNamed = false;
    signalPath.prepare (sampleRate);
    const double runningRate = signalPath.view().sampleRate;
    // MTC proves its time at every second frame's start; Art-Net at every frame, with more of
    // them to a lock for the way's jitter.
    mtcReader.reset (runningRate, 2, 2);
    artNetReader.reset (runningRate, 4, 1);
    sourceSwitch.reset (runningRate);
    mtcFrames.clear();
    artNetFrames.clear();
    sourceInUse.exchange (0);
    blockClock.reset (runningRate);
    samplesCounted = 0;
    const double longestBlock = std::max (maximumExpectedSamplesPerBlock, 1) / runningRate;
    outputBridge.longestWait.store (aheadSecondsFor (longestBlock, 0.0, 0.0) + longestBlock);
    outputBridge.nextEventsAt.store (0.0);

    syncState.exchange (static_cast<int32_t> (SyncState::NoSignal));
    displayFrameIndex.exchange (0);
    displayFrameRate.exchange (static_cast<uint8_t> (FrameRate::fps25));
    ltcSeen.exchange (false);
    inputLevel.exchange (0.0f);
    heldInputLevel = 0.0f;
    inputLevelFallPerSample = static_cast<float> (std::pow (0.5, 1.0 / (0.2 * runningRate)));
    freewheelRemainingMs.exchange (0);
    sourceSpeed.exchange (1.0);
}

void MonitorProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    midiMessages.clear();
#if JUCE_LINUX
    // The standalone's audio thread is the audio library's: named once so that top shows it (a
    // host's threads keep the host's names).
    if (!audioThreadNamed)
    {
        audioThreadNamed = true;
        if (wrapperType == wrapperType_Standalone)
            pthread_setname_np (pthread_self(), "Orvo LTC Audio");
    }
#endif

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels == 0 || numSamples == 0)
        return;

    int inputChannel = 0;
    float inputPeak = buffer.getMagnitude (0, 0, numSamples);
    if (numChannels >= 2)
    {
        const float second = buffer.getMagnitude (1, 0, numSamples);
        if (second > inputPeak)
        {
            inputChannel = 1;
            inputPeak = second;
        }
    }
    // Samples that are not numbers say nothing of the level.
    if (!std::isfinite (inputPeak))
        inputPeak = 0.0f;
    heldInputLevel = std::max (inputPeak, heldInputLevel * std::pow (inputLevelFallPerSample, static_cast<float> (numSamples)));

    SignalSettings settings;
    settings.outputMode = ParameterRead::outputMode (ParameterRead::raw (parameters, ParameterIds::outputMode));
    settings.artNetEnabled = ParameterRead::toBool (ParameterRead::raw (parameters, ParameterIds::artNetEnable));
    settings.mtcEnabled = ParameterRead::toBool (ParameterRead::raw (parameters, ParameterIds::mtcEnable));
    settings.mtcPort = ParameterRead::mtcPort (ParameterRead::raw (parameters, ParameterIds::mtcPort));
    settings.freewheelMs = ParameterRead::freewheelMs (ParameterRead::raw (parameters, ParameterIds::freewheelMs));
    const auto mode = static_cast<OutputMode> (settings.outputMode);

    const float* input = buffer.getReadPointer (inputChannel);
    // REGEN writes channel 0 as it goes and copies it to the other channels after the
    // block, so an input on channel 1 is still read unchanged.
    float* regenOutput = mode == OutputMode::regenLtc ? buffer.getWritePointer (0) : nullptr;

    // Each event leaves when its sample left the source: the block's time on a line through the
    // callbacks (their jitter never reaches the outputs; a clock reading is all this costs the
    // audio thread), less the input's latency. Events are made that far ahead, and as far again
    // as an output is trimmed earlier or its route needs them before their time.
    const double callback = blockClock.startBlock (steadySeconds(), numSamples);
    const double secondsPerSample = blockClock.secondsPerSample;
    const auto source = ParameterRead::source (ParameterRead::raw (parameters, ParameterIds::source));
    const int backup = ParameterRead::backupSource (ParameterRead::raw (parameters, ParameterIds::backupSource));
    // Messages carry their own times: with no LTC among the sources, the block's samples stand
    // for the times they are run at (the input's latency is not theirs), so the regenerated LTC
    // is late by the output's latency alone.
    const bool ltcInUse = source == TimecodeSource::ltc || backup == static_cast<int> (TimecodeSource::ltc);
    const auto latency = ltcInUse ? inputLatencySeconds (numSamples, secondsPerSample) : InputLatency {};
    const int earliestTrimMs = std::min ({ 0, ParameterRead::trimMs (ParameterRead::raw (parameters, ParameterIds::artNetTrimMs)),
                                           ParameterRead::trimMs (ParameterRead::raw (parameters, ParameterIds::mtcTrimMs)) });
    const double ahead = aheadSecondsFor (numSamples * secondsPerSample, latency.seconds,
                                          outputBridge.routeLeadSeconds.load (std::memory_order_relaxed) - earliestTrimMs / 1000.0);
    settings.firstSampleDue = callback - latency.seconds;
    settings.secondsPerSample = secondsPerSample;
    settings.aheadSamples = static_cast<int> (std::ceil (ahead / secondsPerSample));
    outputBridge.longestWait.store (ahead + numSamples * secondsPerSample + ParameterRange::trimMsHighest / 1000.0,
                                    std::memory_order_relaxed);

    // LTC alone is read as it always was; otherwise the readers in use side by side.
    takeFrameStarts (source, backup, settings.firstSampleDue, secondsPerSample, numSamples);
    BlockResult result;
    const bool ltcAlone = ParameterRead::ltcAlone (source, backup);
    if (ltcAlone)
    {
        result = signalPath.process (input, regenOutput, numSamples, settings, eventSink);
        sourceInUse.store (0, std::memory_order_relaxed);
    }
    else
    {
        auto* backupReader = backup >= 0 ? &readerOf (static_cast<TimecodeSource> (backup)) : nullptr;
        sourceSwitch.choose (readerOf (source), backupReader, settings.freewheelMs / 1000.0,
                             ParameterRead::backupAfterMs (ParameterRead::raw (parameters, ParameterIds::backupAfterMs)) / 1000.0);
        result = signalPath.processFrom (sourceSwitch, input, regenOutput, numSamples, settings, eventSink);
        const auto inUse = sourceSwitch.onBackup() ? static_cast<TimecodeSource> (backup) : source;
        sourceInUse.store (static_cast<uint8_t> (static_cast<int> (inUse) | (sourceSwitch.onBackup() ? sourceOnBackup : 0)),
                           std::memory_order_relaxed);
    }
    outputBridge.nextEventsAt.store (callback + numSamples * blockClock.secondsPerSample, std::memory_order_relaxed);
    outputBridge.eventsMade (eventSink.takeEarliestDue());

    if (mode == OutputMode::muted)
        buffer.clear();
    else if (regenOutput != nullptr)
        for (int ch = 1; ch < numChannels; ++ch)
            buffer.copyFrom (ch, 0, regenOutput, numSamples);

    syncState.store (static_cast<int32_t> (result.state));
    freewheelRemainingMs.store (result.freewheelRemainingMs);
    sourceSpeed.store (result.speed);
    const auto view = signalPath.view();
    const bool seen = ltcAlone ? view.decoder.haveFrame : view.lastDecodedIndex >= 0;
    ltcSeen.store (seen);
    inputLevel.store (heldInputLevel);
    // The rate first: a reader that takes the index and then the rate sees a matching pair
    // except across the one block in which the rate changes.
    displayFrameRate.store (static_cast<uint8_t> (view.displayFrameRate));
    displayFrameIndex.store (view.displayFrameIndex);
    if (auto* feed = statusFeed.load (std::memory_order_acquire))
        feed->push ({ callback, static_cast<int32_t> (result.state), view.displayFrameIndex, static_cast<uint8_t> (view.displayFrameRate),
                      seen, result.speed, samplesCounted, 1.0 / blockClock.nominalSecondsPerSample, numSamples,
                      deviceXruns.load (std::memory_order_relaxed), sourceInUse.load (std::memory_order_relaxed) });
    samplesCounted += numSamples;
}

SourceReader& MonitorProcessor::readerOf (TimecodeSource s) noexcept
{
    switch (s)
    {
        case TimecodeSource::mtc:
            return mtcReader;
        case TimecodeSource::artNet:
            return artNetReader;
        case TimecodeSource::ltc:
            break;
    }
    return signalPath.ltcReader();
}

void MonitorProcessor::takeFrameStarts (TimecodeSource source, int backup, double firstSampleTime, double secondsPerSample,
                                        int numSamples) noexcept
{
    // Both message readers run whether in use or not (they cost nothing while nothing comes), so
    // that one chosen later, or standing by as the backup, knows its source's state.
    for (auto [queue, reader] : { std::pair { &mtcFrames, &mtcReader }, std::pair { &artNetFrames, &artNetReader } })
    {
        FrameStart f;
        while (queue->pop (f))
            reader->add (f);
        reader->beginBlock (firstSampleTime, secondsPerSample);
    }
    for (auto [kind, reader] : { std::pair { TimecodeSource::mtc, &mtcReader }, std::pair { TimecodeSource::artNet, &artNetReader } })
        if (kind != source && static_cast<int> (kind) != backup)
            for (int done = 0; done < numSamples;)
                done += reader->read (nullptr, numSamples - done);
}

orvoltc::OutputSettings MonitorProcessor::outputSettings() const
{
    orvoltc::OutputSettings s;
    s.artNetEnabled = ParameterRead::toBool (ParameterRead::raw (parameters, ParameterIds::artNetEnable));
    s.artNetPort = ParameterRead::artNetPort (ParameterRead::raw (parameters, ParameterIds::artNetPort));
    s.mtcEnabled = ParameterRead::toBool (ParameterRead::raw (parameters, ParameterIds::mtcEnable));
    s.mtcPort = ParameterRead::mtcPort (ParameterRead::raw (parameters, ParameterIds::mtcPort));
    s.artNetOffset = ParameterRead::offsetFrames (ParameterRead::raw (parameters, ParameterIds::artNetOffset));
    s.mtcOffset = ParameterRead::offsetFrames (ParameterRead::raw (parameters, ParameterIds::mtcOffset));
    s.artNetTrimMs = ParameterRead::trimMs (ParameterRead::raw (parameters, ParameterIds::artNetTrimMs));
    s.mtcTrimMs = ParameterRead::trimMs (ParameterRead::raw (parameters, ParameterIds::mtcTrimMs));
    return s;
}

MonitorProcessor::InputLatency MonitorProcessor::inputLatencySeconds (int numSamples, double secondsPerSample) const noexcept
{
    const auto device = inputLatency.load (std::memory_order_relaxed);
    InputLatency l;
    l.reported = device.samples > 0 || device.includesBlock;
    l.seconds = ((device.includesBlock ? 0 : numSamples) + std::max (device.samples, 0)) * secondsPerSample;
    return l;
}
