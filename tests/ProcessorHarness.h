#pragma once

#include "EventFilter.h"
#include "FakeMidiOutputs.h"
#include "SetParameter.h"
#include "core/MonitorProcessor.h"

#include <functional>
#include <memory>
#include <vector>

// A processor whose bridge thread never starts, so the test is the queue's consumer.
struct ProcessorHarness
{
    FakeMidiOutputs midi;
    std::unique_ptr<MonitorProcessor> processor = std::make_unique<MonitorProcessor> (midi, orvoltc::OutputBridge::Start::never);
    std::vector<OutputEvent> events;

    MonitorProcessor& p() { return *processor; }

    void set (const char* id, float value) { setParameter (*processor, id, value); }

    void prepare (double rate, int blockSize = 512) { processor->prepareToPlay (rate, blockSize); }

    void drainEvents()
    {
        // Events made ahead that a withdrawal takes back are gone, as in the bridge's lines.
        OutputEvent e;
        while (processor->outputBridge.queue.pop (e))
        {
            if (e.kind == static_cast<uint8_t> (OutputEventKind::Withdraw))
                std::erase_if (events, [&] (const OutputEvent& made) { return made.due > 0.0 && made.sample >= e.sample; });
            else
                events.push_back (e);
        }
    }

    // Runs the input (channel 0; channel 1 silent) through processBlock in blocks of
    // the given sizes (cycled), calling `afterBlock` after each. Returns channel 0 of the output.
    std::vector<float> run (const std::vector<float>& input, std::vector<int> blockSizes,
                            const std::function<void (size_t endSample)>& afterBlock = {})
    {
        std::vector<float> out;
        out.reserve (input.size());
        juce::MidiBuffer midiBuffer;
        size_t pos = 0;
        size_t which = 0;
        while (pos < input.size())
        {
            const int n = (int) std::min<size_t> ((size_t) blockSizes[which++ % blockSizes.size()], input.size() - pos);
            juce::AudioBuffer<float> buffer (2, n);
            buffer.clear();
            for (int i = 0; i < n; ++i)
                buffer.setSample (0, i, input[pos + (size_t) i]);
            processor->processBlock (buffer, midiBuffer);
            for (int i = 0; i < n; ++i)
                out.push_back (buffer.getSample (0, i));
            pos += (size_t) n;
            drainEvents();
            if (afterBlock)
                afterBlock (pos);
        }
        return out;
    }

    std::vector<OutputEvent> eventsOfKind (OutputEventKind kind) const { return ::eventsOfKind (events, kind); }

    SyncState state() const { return static_cast<SyncState> (processor->syncState.load()); }
};
