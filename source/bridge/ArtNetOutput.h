#pragma once

#include "TimecodeOutput.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace orvoltc
{
// ArtTimeCode packets over UDP to the address set (one receiver, or a network's broadcast
// address), counting what the system sent and what it would not.
class ArtNetOutput final : public TimecodeOutput
{
public:
    struct Counters
    {
        const std::atomic<uint32_t>& destinationAddress;
        std::atomic<uint32_t>& packetsSent;
        std::atomic<uint32_t>& sendErrors;
        std::atomic<int>& sendPort; // the local port the packets leave from: an Art-Net input refuses them
    };

    explicit ArtNetOutput (Counters counters);

    void follow (const OutputSettings& settings, double now) override;
    bool takes (const OutputEvent& event) const noexcept override;
    double sendShiftSeconds() const noexcept override { return settings.artNetTrimMs / 1000.0; }
    void send (const OutputEvent& event) override;

private:
    Counters counters;
    OutputSettings settings;
    std::unique_ptr<juce::DatagramSocket> socket;
};
} // namespace orvoltc
