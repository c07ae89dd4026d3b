// ArtTimeCode in on arbitrary bytes: never crashes or reads past the packet; a packet read as
// timecode names a frame at its rate and is what our own packet for that frame holds (but for
// the protocol version and the bytes before the time); what it gives is placed and followed.
#include "artnet/ArtTimecodeIn.h"
#include "bridge/ArtNetPacket.h"
#include "timeline/FrameStartReader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A copy of exactly the packet's size: reading past it is caught.
    const std::vector<uint8_t> packet (data, data + size);
    const auto in = readArtTimecode (packet.data(), packet.size());
    if (in.verdict != ArtTimecodeIn::Verdict::timecode)
        return 0;
    if (!isValidAt (in.frame, in.rate) || size < 19)
        std::abort();
    const auto ours = makeArtTimecodePacket (in.frame, in.rate);
    for (size_t k = 0; k < ours.size(); ++k)
        if (k != 10 && k != 11 && k != 12 && k != 13 && ours[k] != packet[k])
            std::abort();

    FrameStartReader reader;
    reader.reset (48000.0, 4, 1);
    for (int k = 0; k < 8; ++k)
        reader.add ({ k * 0.04 + (size % 7) * 0.001, framesAfter (in.frame, k, in.rate), in.rate, false });
    for (int b = 0; b < 20; ++b)
    {
        reader.beginBlock (b * 512 / 48000.0, 1.0 / 48000.0);
        for (int done = 0; done < 512;)
            done += reader.read (nullptr, 512 - done);
    }
    if (!reader.reading().locked)
        std::abort(); // eight frames a frame apart lock
    return 0;
}
