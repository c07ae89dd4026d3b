// Plays test LTC into JACK, so the monitor can be tried without an LTC source.
//
//   orvo-ltc-source [--rate 24|25|29.97|30] [--speed X] [--level dBFS] [--start HH:MM:SS:FF] [--seconds N] [--connect PORT]...
//
// 25 fps unless --rate says otherwise; 29.97 is drop-frame. --speed plays it faster or
// slower than the rate (varispeed, 0.5 to 2). --level sets its peak (-6 dBFS unless told;
// -80 to 0), to try how quiet an input is still read.
// Without --seconds it plays until interrupted. Each --connect names a JACK input
// port to connect to, for example "Orvo LTC Monitor:in_1".
#include "timeline/LtcGenerator.h"
#include "timecode/TimecodeText.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::atomic<bool> stopRequested { false };

extern "C" void onSignal (int) { stopRequested.store (true); }

struct Source
{
    jack_port_t* port = nullptr;
    LtcGenerator generator;
    float gain = 1.0f; // the generator's +/-0.5 to the peak asked for
};

// The server went away: nothing more to play into.
void onServerShutdown (void*) { stopRequested.store (true); }

int process (jack_nframes_t frames, void* arg)
{
    auto* source = static_cast<Source*> (arg);
    auto* out = static_cast<float*> (jack_port_get_buffer (source->port, frames));
    for (jack_nframes_t i = 0; i < frames; ++i)
        out[i] = source->generator.nextSample() * source->gain;
    return 0;
}

bool parseTimecode (const char* text, FrameRate rate, Timecode& t)
{
    int h = 0, m = 0, s = 0, f = 0;
    if (std::sscanf (text, "%d:%d:%d%*[:;]%d", &h, &m, &s, &f) != 4 || !isValidAt ({ h, m, s, f }, rate))
        return false;
    t = { h, m, s, f };
    return true;
}

bool parseRate (const std::string& text, FrameRate& rate)
{
    const std::pair<const char*, FrameRate> names[] = {
        { "24", FrameRate::fps24 }, { "25", FrameRate::fps25 }, { "29.97", FrameRate::fps2997DropFrame }, { "30", FrameRate::fps30 }
    };
    for (const auto& [name, value] : names)
        if (text == name)
        {
            rate = value;
            return true;
        }
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    Timecode start { 10, 0, 0, 0 };
    double seconds = -1.0;
    double speed = 1.0;
    std::optional<double> level; // peak in dBFS; as the generator makes it (-6 dBFS) unless given
    std::vector<std::string> connections;

    // The rate first, so that --start is checked against it wherever it stands.
    FrameRate rate = FrameRate::fps25;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string (argv[i]) == "--rate" && !parseRate (argv[i + 1], rate))
        {
            std::fprintf (stderr, "--rate wants 24, 25, 29.97 (drop-frame) or 30\n");
            return 2;
        }

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--rate" && i + 1 < argc)
            ++i;
        else if (arg == "--start" && i + 1 < argc)
        {
            if (!parseTimecode (argv[++i], rate, start))
            {
                std::fprintf (stderr, "--start wants HH:MM:SS:FF, a frame that exists at the rate\n");
                return 2;
            }
        }
        else if (arg == "--speed" && i + 1 < argc)
        {
            speed = std::atof (argv[++i]);
            if (!(speed >= 0.5 && speed <= 2.0))
            {
                std::fprintf (stderr, "--speed wants a number from 0.5 to 2\n");
                return 2;
            }
        }
        else if (arg == "--level" && i + 1 < argc)
        {
            level = std::atof (argv[++i]);
            if (!(*level >= -80.0 && *level <= 0.0))
            {
                std::fprintf (stderr, "--level wants a peak in dBFS from -80 to 0\n");
                return 2;
            }
        }
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof (argv[++i]);
        else if (arg == "--connect" && i + 1 < argc)
            connections.emplace_back (argv[++i]);
        else
        {
            std::fprintf (
                stderr,
                "usage: %s [--rate 24|25|29.97|30] [--speed X] [--level dBFS] [--start HH:MM:SS:FF] [--seconds N] [--connect PORT]...\n",
                argv[0]);
            return 2;
        }
    }

    jack_status_t status {};
    jack_client_t* client = jack_client_open ("orvo-ltc-source", JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::fprintf (stderr, "No JACK server is running.\n");
        return 1;
    }

    Source source;
    source.generator.reset (jack_get_sample_rate (client));
    source.generator.startAt (start, rate);
    source.generator.setSpeed (speed);
    if (level.has_value())
        source.gain = static_cast<float> (2.0 * std::pow (10.0, *level / 20.0));
    source.port = jack_port_register (client, "ltc", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (client, process, &source);
    jack_on_shutdown (client, onServerShutdown, nullptr);

    if (source.port == nullptr || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "Could not start the JACK client.\n");
        jack_client_close (client);
        return 1;
    }

    for (const auto& destination : connections)
    {
        const int result = jack_connect (client, jack_port_name (source.port), destination.c_str());
        if (result != 0 && result != EEXIST)
        {
            // Playing into nothing would look like a working demo that shows NO SIGNAL.
            std::fprintf (stderr, "Could not connect to %s: no such JACK input port (jack_lsp lists the ports).\n", destination.c_str());
            jack_deactivate (client);
            jack_client_close (client);
            return 1;
        }
    }

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    std::printf ("Playing %s LTC from %s on orvo-ltc-source:ltc\n", frameRateText (rate).c_str(), formatTimecode (start, rate).c_str());
    std::fflush (stdout);

    const auto began = std::chrono::steady_clock::now();
    while (!stopRequested.load())
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        if (seconds >= 0.0 && std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count() >= seconds)
            break;
    }

    jack_deactivate (client);
    jack_client_close (client);
    return 0;
}
