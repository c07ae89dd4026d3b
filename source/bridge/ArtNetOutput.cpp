#include "ArtNetOutput.h"

#include "ArtNetPacket.h"
#include "Ipv4Text.h"

namespace orvoltc
{
// Broadcasting allowed: Art-Net installations commonly send to a network's broadcast
// address (2.255.255.255, 10.255.255.255, x.x.x.255) so that every console receives it.
ArtNetOutput::ArtNetOutput (Counters c) : counters (c), socket (std::make_unique<juce::DatagramSocket> (true))
{
    // Bound at once (to a port the system picks) so that the port is known before a packet leaves.
    if (socket->bindToPort (0))
        counters.sendPort.store (socket->getBoundPort());
}

void ArtNetOutput::follow (const OutputSettings& s, double) { settings = s; }

bool ArtNetOutput::takes (const OutputEvent& event) const noexcept
{
    return event.kind == static_cast<uint8_t> (OutputEventKind::ArtNetTimecode);
}

void ArtNetOutput::send (const OutputEvent& event)
{
    if (!settings.artNetEnabled)
        return;

    const auto packet = makeArtTimecodePacket (offsetTimecode (event.timecode, event.rate, settings.artNetOffset), event.rate);
    const auto host = ipv4ToText (counters.destinationAddress.load());

    if (socket->getRawSocketHandle() < 0)
    {
        counters.sendErrors.fetch_add (1);
        return;
    }

    if (socket->write (host, settings.artNetPort, packet.data(), (int) packet.size()) == artTimecodePacketSize)
        counters.packetsSent.fetch_add (1);
    else
        counters.sendErrors.fetch_add (1);
}
} // namespace orvoltc
