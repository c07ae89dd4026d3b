/*
 * Finds JACK's functions in its shared library at run time and keeps them as typed pointers in one
 * process-wide table. The first call of JackApi::get() fills it, and `loaded` must be true before
 * a pointer is used, as connectJackClient checks. A client obtained there is the caller's to close
 * through clientClose.
 */
#pragma once

#if JUCE_LINUX
#include <juce_core/juce_core.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <type_traits>

namespace orvoltc
{
// The JACK functions the MIDI ports use, from the library loaded at run time (as the framework
// loads it for audio), so that the program does not need JACK installed.
struct JackApi
{
    // decltype only takes the type from JACK's header, so naming the function here leaves no
    // symbol for the linker to resolve.
    decltype (&jack_client_open) clientOpen = nullptr;
    decltype (&jack_client_close) clientClose = nullptr;
    decltype (&jack_port_register) portRegister = nullptr;
    decltype (&jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&jack_on_shutdown) onShutdown = nullptr;
    decltype (&jack_set_xrun_callback) setXrunCallback = nullptr;
    decltype (&jack_activate) activate = nullptr;
    decltype (&jack_deactivate) deactivate = nullptr;
    decltype (&jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&jack_midi_clear_buffer) midiClearBuffer = nullptr;
    decltype (&jack_midi_event_write) midiEventWrite = nullptr;
    decltype (&jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype (&jack_midi_event_get) midiEventGet = nullptr;
    decltype (&jack_get_cycle_times) getCycleTimes = nullptr;
    decltype (&jack_get_time) getTime = nullptr;
    decltype (&jack_get_buffer_size) getBufferSize = nullptr;
    decltype (&jack_last_frame_time) lastFrameTime = nullptr;
    decltype (&jack_get_sample_rate) getSampleRate = nullptr;
    bool loaded = false;

    // Stays open as long as the table, since the pointers lead into the library's code and would
    // dangle once it is closed.
    juce::DynamicLibrary library;

    JackApi()
    {
        if (!library.open ("libjack.so.0"))
            return;
        const auto get = [this] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (library.getFunction (name));
            return function != nullptr;
        };
        // All or nothing: && stops at the first name not found, leaving the later pointers null
        // and `loaded` false, so a library lacking even one function counts as absent.
        loaded = get (clientOpen, "jack_client_open") && get (clientClose, "jack_client_close") &&
                 get (portRegister, "jack_port_register") && get (setProcessCallback, "jack_set_process_callback") &&
                 get (onShutdown, "jack_on_shutdown") && get (setXrunCallback, "jack_set_xrun_callback") &&
                 get (activate, "jack_activate") && get (deactivate, "jack_deactivate") && get (portGetBuffer, "jack_port_get_buffer") &&
                 get (midiClearBuffer, "jack_midi_clear_buffer") && get (midiEventWrite, "jack_midi_event_write") &&
                 get (midiGetEventCount, "jack_midi_get_event_count") && get (midiEventGet, "jack_midi_event_get") &&
                 get (getCycleTimes, "jack_get_cycle_times") && get (getTime, "jack_get_time") &&
                 get (getBufferSize, "jack_get_buffer_size") && get (lastFrameTime, "jack_last_frame_time") &&
                 get (getSampleRate, "jack_get_sample_rate");
    }

    static JackApi& get()
    {
        // Built once, on first use, which the language makes thread-safe; a failed load is not
        // tried again while the program runs.
        static JackApi api;
        return api;
    }
};

// A client of the running server, or null (no library, no server).
inline jack_client_t* connectJackClient (const char* name)
{
    auto& api = JackApi::get();
    if (!api.loaded)
        return nullptr;
    jack_status_t status {};
    // JackNoStartServer makes the open fail rather than launch a server, so merely probing for
    // JACK does not start one.
    return api.clientOpen (name, JackNoStartServer, &status);
}
} // namespace orvoltc
#endif
