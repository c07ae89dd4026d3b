#pragma once

#include "StatusFeed.h"

#include <cstdint>
#include <string>

namespace orvostatus
{
// What the page shows: the window's published status and what each output sends where.
struct StatusView
{
    StatusSnapshot shown;
    float inputLevel = 0.0f; // peak, 1.0 = full scale
    bool artNetEnabled = false;
    std::string artNetAddress;
    int artNetPort = 6454;
    uint32_t artNetPackets = 0, artNetSendErrors = 0;
    bool mtcEnabled = false, midiOpen = false;
    std::string mtcPort;
    uint32_t mtcMessages = 0;
    std::string audioInput;
    bool audioFailed = false;
    uint32_t audioStalls = 0; // stalls of the audio the event log noted
    std::string sourceFrom;   // where the source in use comes from (an input's description)
    struct
    {
        uint32_t taken = 0, refused = 0, own = 0, otherSenders = 0;
    } artNetIn;
    struct
    {
        uint32_t frames = 0, broken = 0;
    } mtcIn;
};

// At least state, timecode (HH:MM:SS:FF, ';' before the frames at drop-frame), rate, speed.
std::string statusJson (const StatusView& view);
} // namespace orvostatus
