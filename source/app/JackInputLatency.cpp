#include "JackInputLatency.h"

#if defined(__linux__)
#include <dlfcn.h>

#include <atomic>

// JACK's library is loaded at run time, as the framework loads it: the app runs without it.
struct JackInputLatency::Library
{
    struct LatencyRange
    {
        uint32_t min, max;
    };
    using Open = void* (*) (const char*, int, int*, ...);
    using Close = int (*) (void*);
    using GetPorts = const char** (*) (void*, const char*, const char*, unsigned long);
    using ByName = void* (*) (void*, const char*);
    using Free = void (*) (void*);
    using Range = void (*) (void*, int, LatencyRange*);
    using OnShutdown = void (*) (void*, void (*) (void*), void*);

    void* handle = nullptr;
    Open open = nullptr;
    Close close = nullptr;
    GetPorts getPorts = nullptr;
    ByName byName = nullptr;
    Free release = nullptr;
    Range latencyRange = nullptr;
    OnShutdown onShutdown = nullptr;

    void* client = nullptr;
    std::atomic<bool> serverGone { false };
    juce::String ownClient; // the framework's client of this process, as the server names it

    Library()
    {
        handle = dlopen ("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            return;
        const auto get = [this] (auto& function, const char* name)
        {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));
            return function != nullptr;
        };
        if (!(get (open, "jack_client_open") && get (close, "jack_client_close") && get (getPorts, "jack_get_ports") &&
              get (byName, "jack_port_by_name") && get (release, "jack_free") && get (latencyRange, "jack_port_get_latency_range") &&
              get (onShutdown, "jack_on_shutdown")))
            open = nullptr;
    }

    ~Library()
    {
        disconnect();
        if (handle != nullptr)
            dlclose (handle);
    }

    void disconnect()
    {
        // A client whose server went away is left alone: the library can't end it any more.
        if (client != nullptr && !serverGone.load())
            close (client);
        client = nullptr;
        ownClient.clear();
    }

    bool connected()
    {
        if (client != nullptr && serverGone.load())
            disconnect();
        if (client != nullptr || open == nullptr)
            return client != nullptr;
        constexpr int noStartServer = 0x01;
        int status = 0;
        client = open ("Orvo LTC Monitor latency", noStartServer, &status);
        if (client == nullptr)
            return false;
        serverGone.store (false);
        onShutdown (
            client, [] (void* self) { static_cast<Library*> (self)->serverGone.store (true); }, this);
        return true;
    }

    // The framework's client of this process, as the server names it. This server's library
    // cannot tell a client's process, so it is the one client with the app's name and inputs; with
    // two instances on one server (the second named "... -01") neither is told: no range is shown.
    juce::String findOwnClient()
    {
        constexpr unsigned long isInput = 0x1;
        const char** names = getPorts (client, "^Orvo LTC Monitor[^:]*:in_1$", nullptr, isInput);
        juce::StringArray clients;
        for (auto** name = names; names != nullptr && *name != nullptr; ++name)
            clients.add (juce::String::fromUTF8 (*name).upToFirstOccurrenceOf (":", false, false));
        if (names != nullptr)
            release (names);
        return clients.size() == 1 ? clients[0] : juce::String();
    }
};

JackInputLatency::JackInputLatency() : jack (std::make_unique<Library>()) {}
JackInputLatency::~JackInputLatency() = default;

void JackInputLatency::close() { jack->disconnect(); }

std::optional<JackInputLatency::Range> JackInputLatency::rangeOf (const juce::BigInteger& activeInputs)
{
    if (!jack->connected())
        return std::nullopt;
    if (jack->ownClient.isEmpty())
        jack->ownClient = jack->findOwnClient();
    if (jack->ownClient.isEmpty())
        return std::nullopt;
    std::optional<Range> range;
    for (int i = 0; i <= activeInputs.getHighestBit(); ++i)
    {
        if (!activeInputs[i])
            continue;
        auto* port = jack->byName (jack->client, (jack->ownClient + ":in_" + juce::String (i + 1)).toRawUTF8());
        if (port == nullptr)
        {
            jack->ownClient.clear(); // renamed, or another device: looked for again next time
            return std::nullopt;
        }
        constexpr int captureLatency = 0;
        Library::LatencyRange r {};
        jack->latencyRange (port, captureLatency, &r);
        range = range.has_value() ? Range { std::min (range->lowest, (int) r.min), std::max (range->highest, (int) r.max) }
                                  : Range { (int) r.min, (int) r.max };
    }
    return range;
}
#else
struct JackInputLatency::Library
{
};
JackInputLatency::JackInputLatency() : jack (std::make_unique<Library>()) {}
JackInputLatency::~JackInputLatency() = default;
void JackInputLatency::close() {}
std::optional<JackInputLatency::Range> JackInputLatency::rangeOf (const juce::BigInteger&) { return std::nullopt; }
#endif
