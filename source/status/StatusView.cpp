/*
 * Builds one JSON object from a StatusView by appending to a single string, group by group. Text
 * values go through jsonString before they are added, while numbers, booleans and null are written
 * bare. Nothing is locked here, so the view passed in must be one that no other thread is
 * changing.
 */
#include "StatusView.h"

#include "../timecode/Timecode.h"
#include "../timecode/TimecodeText.h"
#include "EventDetector.h"
#include "EventLog.h"

#include <cmath>
#include <cstdio>

namespace orvostatus
{
namespace
{
// `format` must consume exactly one double. The buffer holds 31 characters and the terminator, and
// snprintf cuts longer text.
std::string number (double value, const char* format)
{
    char text[32];
    std::snprintf (text, sizeof (text), format, value);
    return text;
}
} // namespace

std::string statusJson (const StatusView& v)
{
    const auto rate = static_cast<FrameRate> (v.shown.rate);
    // Zero has no finite decibel value and JSON has no infinity, so such a level becomes null. A
    // peak of 1.0 gives 0.0, and 0.5 gives -6.0.
    const auto level =
        v.inputLevel > 0.0f && std::isfinite (v.inputLevel) ? number (20.0 * std::log10 (v.inputLevel), "%.1f") : std::string ("null");
    std::string out = "{";
    out += "\"state\":" + jsonString (stateName (v.shown.state, v.shown.source));
    out += ",\"timecode\":" + jsonString (timecodeShown (v.shown));
    auto rateText = frameRateText (rate); // "25 FPS", "29.97 DF": the number, and DF where it drops
    if (const auto fps = rateText.find (" FPS"); fps != std::string::npos)
        rateText.erase (fps);
    out += ",\"rate\":" + jsonString (rateText);
    out += ",\"speed\":" + number (v.shown.speed, "%.4f");
    out += ",\"inputLevelDbfs\":" + level;
    out += ",\"audioInput\":{\"text\":" + jsonString (v.audioInput) + ",\"failed\":" + (v.audioFailed ? "true" : "false") +
           ",\"stalls\":" + std::to_string (v.audioStalls) + "}";
    // The std::string makes this a string concatenation; a literal plus the bare conditional would
    // add two pointers, which does not compile.
    out += ",\"artnet\":{\"enabled\":" + std::string (v.artNetEnabled ? "true" : "false") + ",\"address\":" + jsonString (v.artNetAddress) +
           ",\"port\":" + std::to_string (v.artNetPort) + ",\"packets\":" + std::to_string (v.artNetPackets) +
           ",\"sendErrors\":" + std::to_string (v.artNetSendErrors) + "}";
    out += ",\"mtc\":{\"enabled\":" + std::string (v.mtcEnabled ? "true" : "false") + ",\"port\":" + jsonString (v.mtcPort) +
           ",\"open\":" + (v.midiOpen ? "true" : "false") + ",\"messages\":" + std::to_string (v.mtcMessages) + "}";
    // "inUse" and "backup" are both derived from the one shown.source value, so they describe the
    // same moment.
    out += ",\"source\":{\"inUse\":" + jsonString (timecodeSourceName (sourceOf (v.shown.source))) +
           ",\"backup\":" + (isBackup (v.shown.source) ? "true" : "false") + ",\"from\":" + jsonString (v.sourceFrom) +
           ",\"artnetIn\":{\"taken\":" + std::to_string (v.artNetIn.taken) + ",\"refused\":" + std::to_string (v.artNetIn.refused) +
           ",\"own\":" + std::to_string (v.artNetIn.own) + ",\"otherSenders\":" + std::to_string (v.artNetIn.otherSenders) +
           "},\"mtcIn\":{\"frames\":" + std::to_string (v.mtcIn.frames) + ",\"broken\":" + std::to_string (v.mtcIn.broken) + "}}";
    return out + "}";
}
} // namespace orvostatus
