// A Linux desktop whose sound runs through PipeWire, as a new user has it: a sound card's
// sink and source (one JACK client under PipeWire, the sink's monitor ports listed first),
// LTC played into the source. The app's first run must listen to the source, through
// PipeWire's JACK library and through its ALSA plug-in alike. Everything runs in a private
// runtime folder on a private session bus; nothing of the machine's sound is touched.
#include "EndToEndSupport.h"

#include <gtest/gtest.h>

using namespace e2e;

namespace
{
const char* const card = "Test Card Analog Stereo";

bool onPath (const std::string& program) { return std::system (("command -v " + program + " >/dev/null 2>&1").c_str()) == 0; }

// Output of a command as text; empty when it fails.
std::string outputOf (const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen (command.c_str(), "r"))
    {
        char buffer[512];
        while (fgets (buffer, sizeof (buffer), pipe) != nullptr)
            text += buffer;
        pclose (pipe);
    }
    return text;
}

struct PipeWireDesktop : testing::Test
{
    juce::File scratch = juce::File::createTempFile ("orvo-pipewire");
    std::map<std::string, std::optional<std::string>> savedEnvironment;
    pid_t busPid = -1;
    std::unique_ptr<Child> pipewire, wireplumber;

    void setEnvironment (const std::string& name, const std::string& value)
    {
        if (!savedEnvironment.count (name))
        {
            const char* was = std::getenv (name.c_str());
            savedEnvironment[name] = was != nullptr ? std::optional<std::string> (was) : std::nullopt;
        }
        setenv (name.c_str(), value.c_str(), 1);
    }

    void SetUp() override
    {
        for (const char* program : { "pipewire", "wireplumber", "pw-jack", "dbus-daemon", "jack_lsp" })
            if (!onPath (program))
                GTEST_SKIP() << program << " is not installed: no PipeWire desktop to test on (scripts/install-deps.sh installs it)";

        const auto runtime = scratch.getChildFile ("run");
        const auto config = scratch.getChildFile ("config/pipewire/pipewire.conf.d");
        ASSERT_TRUE (runtime.createDirectory() && config.createDirectory() && scratch.getChildFile ("home").createDirectory());
        ASSERT_EQ (chmod (runtime.getFullPathName().toRawUTF8(), 0700), 0);
        // A card: its output sink and its input source, named alike, as PipeWire names a card's.
        // LTC goes into the source through the source's own input ports.
        ASSERT_TRUE (
            config.getChildFile ("card.conf")
                .replaceWithText (juce::String ("context.objects = [\n") +
                                  "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = orvo-test-sink"
                                  " node.description = \"" +
                                  card +
                                  "\" media.class = Audio/Sink audio.position = [ FL FR ] } }\n"
                                  "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = "
                                  "orvo-test-source node.description = \"" +
                                  card + "\" media.class = Audio/Source/Virtual audio.position = [ FL FR ] } }\n]\n"));

        setEnvironment ("XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString());
        setEnvironment ("XDG_CONFIG_HOME", scratch.getChildFile ("config").getFullPathName().toStdString());
        setEnvironment ("HOME", scratch.getChildFile ("home").getFullPathName().toStdString());
        setEnvironment ("DISPLAY", "");
        setEnvironment ("PIPEWIRE_REMOTE", "pipewire-0");
        // jackd's own library (no pw-jack) must find no server: the ALSA plug-in run.
        setEnvironment ("JACK_DEFAULT_SERVER", "orvo-none-" + std::to_string (getpid()));

        const auto bus = outputOf ("dbus-daemon --session --fork --print-address=1 --print-pid=1");
        std::istringstream lines (bus);
        std::string address, pid;
        std::getline (lines, address);
        std::getline (lines, pid);
        if (address.empty() || pid.empty())
            GTEST_SKIP() << "no session bus could be started: " << bus;
        busPid = std::stoi (pid);
        setEnvironment ("DBUS_SESSION_BUS_ADDRESS", address);

        pipewire = std::make_unique<Child> (std::vector<std::string> { "pipewire" },
                                            scratch.getChildFile ("pipewire.log").getFullPathName().toStdString());
        if (!waitFor ([&] { return runtime.getChildFile ("pipewire-0").exists(); }, 10))
            GTEST_SKIP() << "the PipeWire daemon cannot run here: " << scratch.getChildFile ("pipewire.log").loadFileAsString();
        wireplumber = std::make_unique<Child> (std::vector<std::string> { "wireplumber" },
                                               scratch.getChildFile ("wireplumber.log").getFullPathName().toStdString());
        ASSERT_TRUE (waitFor (
            [&] { return outputOf ("pw-jack jack_lsp 2>/dev/null").find (std::string (card) + ":capture_FR") != std::string::npos; }, 15))
            << outputOf ("pw-jack jack_lsp 2>&1");
    }

    void TearDown() override
    {
        wireplumber = nullptr;
        pipewire = nullptr;
        if (busPid > 0)
            kill (busPid, SIGTERM);
        for (const auto& [name, value] : savedEnvironment)
            value ? setenv (name.c_str(), value->c_str(), 1) : unsetenv (name.c_str());
        scratch.deleteRecursively();
    }

    std::unique_ptr<Child> playLtc (Timecode from, int seconds)
    {
        return std::make_unique<Child> (
            std::vector<std::string> { "pw-jack", ORVO_LTC_SOURCE_PATH, "--start", formatTimecode (from, FrameRate::fps25), "--seconds",
                                       std::to_string (seconds), "--connect", std::string (card) + ":input_FL" },
            scratch.getChildFile ("source.log").getFullPathName().toStdString());
    }

    // The app runs on its own (no options about audio), sends Art-Net to the recorder, and
    // must lock to the LTC played into the source: packets one frame apart within what played.
    void expectTheAppLocks (std::vector<std::string> launcher, std::vector<std::string> options, Timecode from, int seconds,
                            const std::string& input)
    {
        UdpRecorder udp ("127.0.0.1");
        const auto log = scratch.getChildFile ("app.log");
        log.deleteFile();
        auto args = launcher;
        for (const auto& a : std::vector<std::string> { ORVO_APP_PATH, "--headless", "--settings",
                                                        scratch.getChildFile ("app.settings").getFullPathName().toStdString(), "--artnet",
                                                        "127.0.0.1:" + std::to_string (udp.socket.getBoundPort()) })
            args.push_back (a);
        args.insert (args.end(), options.begin(), options.end());
        Child app (args, log.getFullPathName().toStdString());
        // The source plays once the app has chosen: the player, a JACK client too, is then
        // not the first client the app could take.
        EXPECT_TRUE (waitFor (
            [&] { return log.loadFileAsString().contains ("Audio input: ") || log.loadFileAsString().contains ("No audio: "); }, 15))
            << log.loadFileAsString();
        auto source = playLtc (from, seconds + 4);
        std::this_thread::sleep_for (std::chrono::seconds (seconds));
        const auto text = log.loadFileAsString();
        EXPECT_TRUE (app.stop());
        const auto packets = udp.take();

        EXPECT_TRUE (text.contains ("Audio input: " + input)) << text;
        EXPECT_TRUE (text.contains ("LTC LOCKED")) << text;
        const auto first = toFrameIndex (from), last = first + (seconds + 4) * 25;
        size_t inRun = 0, longest = 0;
        for (size_t i = 0; i < packets.size(); ++i)
        {
            const auto frame = toFrameIndex (timecodeOf (packets[i].bytes));
            EXPECT_TRUE (frame >= first && frame <= last)
                << "packet " << i << " carries " << formatTimecode (timecodeOf (packets[i].bytes), FrameRate::fps25);
            inRun = i > 0 && frame == toFrameIndex (timecodeOf (packets[i - 1].bytes)) + 1 ? inRun + 1 : 1;
            longest = std::max (longest, inRun);
        }
        EXPECT_GE (longest, 50u) << packets.size() << " packets; " << text;
    }
};
} // namespace

TEST_F (PipeWireDesktop, AFirstRunListensToTheSourceThroughJackAndThroughAlsa)
{
    // The trap: the card's JACK client lists the sink's monitor ports before the source's capture ports.
    const auto ports = outputOf ("pw-jack jack_lsp");
    ASSERT_LT (ports.find (std::string (card) + ":monitor_FL"), ports.find (std::string (card) + ":capture_FL")) << ports;

    SCOPED_TRACE ("first run under pw-jack");
    expectTheAppLocks ({ "pw-jack" }, {}, { 1, 0, 0, 0 }, 6, "JACK '" + std::string (card) + "': capture_FL, capture_FR");

    // PipeWire's ALSA plug-in (no JACK server for jackd's library): the default source. Saved,
    // so the next run has ALSA as the user's choice.
    SCOPED_TRACE ("through the ALSA plug-in");
    scratch.getChildFile ("app.settings").deleteFile();
    expectTheAppLocks ({}, { "--audio-device", "ALSA", "--save" }, { 2, 0, 0, 0 }, 6, "ALSA '");

    // Asking for JACK over a saved ALSA choice: the capture source too, not the first client's ports.
    SCOPED_TRACE ("--audio-device JACK over a saved choice");
    expectTheAppLocks ({ "pw-jack" }, { "--audio-device", "JACK" }, { 3, 0, 0, 0 }, 6,
                       "JACK '" + std::string (card) + "': capture_FL, capture_FR");
}
