/*
 * Lists the ports of a running JACK server through a short-lived client, copying each port's name,
 * side, type and physical flag. The list is empty where the library, one of the functions needed
 * or the server is missing, and on systems other than Linux. Outputs come before inputs, each side
 * in the server's order; the channel indexes counted in JackPortChoice.h depend on that order.
 */
#include "JackPortChoice.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <initializer_list>

std::vector<JackPort> listJackPorts()
{
    // JACK's library is loaded at run time, as the framework loads it: the app runs without it.
    void* jack = dlopen ("libjack.so.0", RTLD_LAZY);
    if (jack == nullptr)
        jack = dlopen ("libjack.so", RTLD_LAZY);
    if (jack == nullptr)
        return {};

    using Open = void* (*) (const char*, int, int*, ...);
    using Close = int (*) (void*);
    using GetPorts = const char** (*) (void*, const char*, const char*, unsigned long);
    using ByName = void* (*) (void*, const char*);
    using Flags = int (*) (const void*);
    using Type = const char* (*) (const void*);
    using Free = void (*) (void*);
    const auto open = reinterpret_cast<Open> (dlsym (jack, "jack_client_open"));
    const auto close = reinterpret_cast<Close> (dlsym (jack, "jack_client_close"));
    const auto getPorts = reinterpret_cast<GetPorts> (dlsym (jack, "jack_get_ports"));
    const auto byName = reinterpret_cast<ByName> (dlsym (jack, "jack_port_by_name"));
    const auto flags = reinterpret_cast<Flags> (dlsym (jack, "jack_port_flags"));
    const auto type = reinterpret_cast<Type> (dlsym (jack, "jack_port_type"));
    const auto release = reinterpret_cast<Free> (dlsym (jack, "jack_free"));
    if (open == nullptr || close == nullptr || getPorts == nullptr || byName == nullptr || flags == nullptr || type == nullptr ||
        release == nullptr)
        return {};

    // The first is an option for opening a client, the other three are port flags, so the shared
    // value 1 is no clash. Without noStartServer the probe could launch a server where none runs.
    constexpr int noStartServer = 0x01, isInput = 0x1, isOutput = 0x2, isPhysical = 0x4;
    int status = 0;
    void* client = open ("Orvo LTC Monitor probe", noStartServer, &status);
    if (client == nullptr)
        return {};

    // Each side listed on its own, as the framework lists a device's channels: the same order.
    std::vector<JackPort> ports;
    for (const int side : { isOutput, isInput })
    {
        const char** names = getPorts (client, nullptr, nullptr, static_cast<unsigned long> (side));
        if (names == nullptr)
            continue;
        for (auto** name = names; *name != nullptr; ++name)
        {
            // A port can vanish between the listing and this lookup. It is then kept by name as
            // neither audio nor physical: never chosen, but still counted in the channel
            // numbering.
            const void* port = byName (client, *name);
            const char* t = port != nullptr ? type (port) : nullptr;
            ports.push_back ({ juce::String::fromUTF8 (*name), side == isOutput, t != nullptr && juce::String (t).contains ("audio"),
                               port != nullptr && (flags (port) & isPhysical) != 0 });
        }
        // JACK allocated the array, so JACK's own function frees it; the names have been copied by
        // now.
        release (names);
    }
    close (client);
    return ports;
}
#else
std::vector<JackPort> listJackPorts() { return {}; }
#endif
