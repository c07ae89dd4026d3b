/*
 * Lets the program run without a window: tests whether an X server can be reached, turns process
 * signals into two atomic flags, and builds a one-line status from the processor's values. The
 * handlers do no more than set a flag; the quit or the re-reading is left to whoever polls it. The
 * status line loads its values one after another, so its parts may come from slightly different
 * moments.
 */
#include "HeadlessRun.h"

#include "../core/MonitorProcessor.h"
#include "../editor/MonitorTexts.h"
#include "../timecode/TimecodeText.h"

#include <csignal>
#include <cstdlib>

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlib.h>
#undef KeyPress // X11's event name, not the framework's class
#endif

namespace headless
{
namespace
{
std::atomic<bool> terminationRequested { false };
std::atomic<bool> reloadRequested { false };

// A signal can interrupt any code, even one that holds a lock or is allocating memory, so the
// handlers are limited to an atomic store.
extern "C" void onTerminationSignal (int) { terminationRequested.store (true); }
extern "C" void onHangupSignal (int) { reloadRequested.store (true); }
} // namespace

bool displayAvailable()
{
#if JUCE_LINUX || JUCE_BSD
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return false;
    // DISPLAY may be set and still name a server that is gone or refuses us, so a real connection
    // is tried and closed again.
    if (auto* display = XOpenDisplay (name))
    {
        XCloseDisplay (display);
        return true;
    }
    return false;
#else
    return true;
#endif
}

void listenForSignals()
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    std::signal (SIGTERM, onTerminationSignal);
    std::signal (SIGINT, onTerminationSignal);
    std::signal (SIGHUP, onHangupSignal);
#endif
}

std::atomic<bool>& terminationRequest() noexcept { return terminationRequested; }
// Reading and clearing are one step, so a hangup arriving in between is not lost; several before
// one call count as one.
bool takeReloadRequest() noexcept { return reloadRequested.exchange (false); }

juce::String statusLine (const MonitorProcessor& processor)
{
    const auto& bridge = processor.outputBridge;
    const auto rate = static_cast<FrameRate> (processor.displayFrameRate.load());
    const auto timecode = processor.ltcSeen.load()
                              ? juce::String (formatTimecode (fromFrameIndex (processor.displayFrameIndex.load(), rate), rate))
                              : juce::String ("--:--:--:--");
    const auto state = static_cast<SyncState> (processor.syncState.load());
    const auto note = inputLevelNote (state, processor.inputLevel.load());
    // Loaded once, so that the state text and the source named at the end agree even if the source
    // changes meanwhile.
    const auto inUse = processor.sourceInUse.load();
    const auto stateText = syncStateLabel (state, sourceOf (inUse)).text + (note.isEmpty() ? juce::String() : " (" + note + ")");
    const auto line = timecode + "  " + juce::String (frameRateText (rate, processor.sourceSpeed.load())) + "  " + stateText + "  " +
                      outputStatusLine (bridge.artNetPacketsSent.load(), bridge.mtcMessagesSent.load(), bridge.openMidiPort.load() > 0,
                                        bridge.droppedEvents.load());
    const auto offsets = offsetsLine (ParameterRead::offsetFrames (ParameterRead::raw (processor.parameters, ParameterIds::artNetOffset)),
                                      ParameterRead::offsetFrames (ParameterRead::raw (processor.parameters, ParameterIds::mtcOffset)));
    auto full = offsets.isEmpty() ? line : line + "  |  " + offsets;
    // Which source the outputs follow, where there is a choice.
    if (!ParameterRead::ltcAlone (processor.parameters))
        full << "  |  source " << timecodeSourceName (sourceOf (inUse)) << (isBackup (inUse) ? " (backup)" : "");
    return full;
}
} // namespace headless
