#pragma once

#include "../timeline/FrameStart.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace orvoinputs
{
// ArtTimeCode in, read into frame starts for the audio thread on a thread of its own. Each
// packet is timed when it arrived (the kernel's stamp where the system gives one). The port is
// shared with other Art-Net programs on this computer where the system allows it. Packets from
// this monitor's own Art-Net output are never taken (a loop of the monitor with itself); with a
// sender chosen, packets from others are left. Opened and closed on the message thread.
class ArtNetInput
{
public:
    // `ownSendPort`: the local port this monitor's Art-Net output leaves from.
    ArtNetInput (FrameStartQueue& queue, const std::atomic<int>& ownSendPort);
    ~ArtNetInput();

    // Listens on `address` (0: every address of this computer) and `port`, taking packets from
    // `sender` only unless it is 0. Returns "" or why it cannot.
    juce::String open (uint32_t address, int port, uint32_t sender);
    void close();
    bool isOpen() const noexcept { return socket != nullptr; }

    juce::String description() const; // "Art-Net in on 0.0.0.0:6454"

    struct Counts
    {
        std::atomic<uint32_t> taken { 0 };        // timecode packets read
        std::atomic<uint32_t> refused { 0 };      // too short, an old protocol, a bad Type, fields out of range
        std::atomic<uint32_t> own { 0 };          // from this monitor's own output
        std::atomic<uint32_t> otherSenders { 0 }; // from a sender not chosen
        std::atomic<uint32_t> dropped { 0 };      // frame starts the audio thread had no room for
    };
    Counts counts;

private:
    void run();
    void take (const uint8_t* bytes, size_t size, uint32_t from, int fromPort, double time);
    bool isOwn (uint32_t from, int fromPort) const;

    FrameStartQueue& queue;
    const std::atomic<int>& ownSendPort;
    std::unique_ptr<juce::DatagramSocket> socket;
    std::thread thread;
    std::atomic<bool> stopping { false };
    uint32_t listenAddress = 0, chosenSender = 0;
    int listenPort = 0;
    juce::Array<uint32_t> localAddresses; // this computer's, read when opened
};
} // namespace orvoinputs
