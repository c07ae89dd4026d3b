#pragma once

#include "bridge/EventScheduling.h"
#include "bridge/MidiOutputs.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// Stand-in for the system's MIDI outputs: named devices, opens that can fail,
// and every message recorded in order.
class FakeMidiOutputs final : public orvoltc::MidiOutputs
{
public:
    struct Sent
    {
        juce::String identifier;
        std::vector<uint8_t> bytes;
        double due = -1.0;        // ports that place messages at their time: the due time given
        double handedOverAt = 0.; // steady seconds when the bridge handed it over
    };

    // Ports opened from now on place messages at their due time themselves (as a JACK MIDI
    // port does), taking them this long ahead; 0 for ports that send at once.
    std::atomic<double> lead { 0.0 };
    // Ports that went away (their server stopped); they come back once this is false again.
    std::atomic<bool> gone { false };
    // The next `refusals` messages handed to a port that places them find no room.
    std::atomic<int> refusals { 0 };

    void setDevices (const juce::StringArray& names)
    {
        std::scoped_lock lock (mutex);
        devices.clear();
        for (const auto& n : names)
            devices.add ({ n, "id-" + n });
    }

    void setFailingOpen (const juce::String& name, bool fails)
    {
        std::scoped_lock lock (mutex);
        if (fails)
            failing.addIfNotAlreadyThere ("id-" + name);
        else
            failing.removeString ("id-" + name);
    }

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        std::scoped_lock lock (mutex);
        return devices;
    }

    std::unique_ptr<orvoltc::MidiOutputPort> openDevice (const juce::String& identifier) override
    {
        std::scoped_lock lock (mutex);
        opened.add (identifier);
        if (failing.contains (identifier) || gone.load())
            return nullptr;
        ++openPorts;
        return std::make_unique<Port> (*this, identifier);
    }

    std::vector<Sent> sentMessages()
    {
        std::scoped_lock lock (mutex);
        return sent;
    }

    // The input samples from which a port was told that what it holds no longer holds.
    std::vector<uint64_t> withdrawals()
    {
        std::scoped_lock lock (mutex);
        return withdrawnFrom;
    }

    // The full frames handed over beside quarter frames, for a route to send in their place.
    std::vector<std::vector<uint8_t>> fullFramesOffered()
    {
        std::scoped_lock lock (mutex);
        return offeredFullFrames;
    }

    juce::StringArray openedIdentifiers()
    {
        std::scoped_lock lock (mutex);
        return opened;
    }

    int portsOpenNow()
    {
        std::scoped_lock lock (mutex);
        return openPorts;
    }

    std::atomic<int> sendDelayMs { 0 }; // a slow device

private:
    class Port final : public orvoltc::MidiOutputPort
    {
    public:
        Port (FakeMidiOutputs& o, juce::String id) : owner (o), identifier (std::move (id)), lead (o.lead.load()) {}
        ~Port() override
        {
            std::scoped_lock lock (owner.mutex);
            --owner.openPorts;
        }
        void sendMessageNow (const juce::MidiMessage& m) override
        {
            if (const int delay = owner.sendDelayMs.load(); delay > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (delay));
            std::scoped_lock lock (owner.mutex);
            owner.sent.push_back ({ identifier, std::vector<uint8_t> (m.getRawData(), m.getRawData() + m.getRawDataSize()) });
        }

        double leadSeconds() const noexcept override { return lead; }
        bool isOpen() const noexcept override { return !owner.gone.load(); }
        void withdraw (uint64_t fromSample) noexcept override
        {
            std::scoped_lock lock (owner.mutex);
            owner.withdrawnFrom.push_back (fromSample);
        }
        bool sendAt (const juce::MidiMessage& m, double due, uint64_t sample, const juce::MidiMessage* fullFrameHere) override
        {
            if (fullFrameHere != nullptr)
            {
                std::scoped_lock lock (owner.mutex);
                owner.offeredFullFrames.push_back (
                    std::vector<uint8_t> (fullFrameHere->getRawData(), fullFrameHere->getRawData() + fullFrameHere->getRawDataSize()));
            }
            if (lead <= 0.0)
                return MidiOutputPort::sendAt (m, due, sample);
            if (owner.refusals.load() > 0)
            {
                --owner.refusals;
                return false;
            }
            std::scoped_lock lock (owner.mutex);
            owner.sent.push_back (
                { identifier, std::vector<uint8_t> (m.getRawData(), m.getRawData() + m.getRawDataSize()), due, steadySeconds() });
            return true;
        }

    private:
        FakeMidiOutputs& owner;
        juce::String identifier;
        double lead = 0.0;
    };

    std::mutex mutex;
    juce::Array<juce::MidiDeviceInfo> devices;
    juce::StringArray failing;
    juce::StringArray opened;
    std::vector<Sent> sent;
    std::vector<std::vector<uint8_t>> offeredFullFrames;
    std::vector<uint64_t> withdrawnFrom;
    int openPorts = 0;
};
