/*
 * Checks the command line parser by feeding it one line of text at a time and comparing what comes
 * back: a set of options, or an error. Good values are pinned at and inside their limits, bad ones
 * just past them, so a changed limit fails on one side or the other. A separate test covers which
 * options count as setting parameters, because that decides whether a run's settings are its own.
 * The last test holds the help text to the option names and to two of the ranges the parser
 * enforces. No state is shared, so the tests can run in any order.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace
{
// Splits at spaces only. The empty quote set means quotation marks group nothing, so no value in
// these tests can hold a space, and an empty line gives no arguments at all.
ParsedCommandLine parse (const juce::String& line) { return parseCommandLine (juce::StringArray::fromTokens (line, " ", "")); }
} // namespace

TEST (CommandLine, GoodValuesAreTaken)
{
    // Mixes both ways of giving a value, "--output=thru" and "--freewheel 2000", with bare
    // switches in between, so a switch that swallowed the next word would show up here.
    const auto o = parse ("--headless --artnet 192.168.1.255:6455 --no-mtc --output=thru --freewheel 2000 --audio-device JACK:system "
                          "--sample-rate 44100 --buffer-size 256 --settings ./a.settings --save --verbose")
                       .options;
    EXPECT_TRUE (o.headless);
    EXPECT_TRUE (o.save);
    EXPECT_TRUE (o.verbose);
    // Being optional, these keep "not given" apart from "turned off": --artnet with an address
    // also enables the output, and --no-mtc below gives a present false, not an empty value.
    EXPECT_EQ (o.artNetEnabled, std::optional<bool> (true));
    EXPECT_EQ (o.artNetAddress, std::optional<uint32_t> (0xC0A801FFu));
    EXPECT_EQ (o.artNetPort, std::optional<int> (6455));
    EXPECT_EQ (o.mtcEnabled, std::optional<bool> (false));
    EXPECT_EQ (o.outputMode, std::optional<int> (1));
    EXPECT_EQ (o.freewheelMs, std::optional<int> (2000));
    // The device argument divides at its colon: "JACK:system" gives the type "JACK" and the device
    // "system".
    EXPECT_EQ (o.audioType, "JACK");
    EXPECT_EQ (o.audioDevice, "system");
    EXPECT_EQ (o.sampleRate, std::optional<double> (44100.0));
    EXPECT_EQ (o.bufferSize, std::optional<int> (256));
    EXPECT_EQ (o.settingsFile, "./a.settings");
    // The list stays one string, with its capitals and commas as typed, and the colons of an IPv6
    // address are not taken for a port.
    EXPECT_EQ (parse ("--web-host clock.show.lan,Clock,fe80::1").options.webHosts, "clock.show.lan,Clock,fe80::1");
    EXPECT_TRUE (o.setsParameters());
    EXPECT_TRUE (o.setsAudio());

    const auto plain = parse ("--artnet 2.0.0.10 --mtc Soak --output regen --freewheel 0").options;
    EXPECT_EQ (plain.artNetPort, std::nullopt); // the saved port stays
    EXPECT_EQ (plain.mtcPortName, "Soak");
    EXPECT_EQ (plain.outputMode, std::optional<int> (2));
    // Zero is a real setting and must arrive as a present 0, not as "not given".
    EXPECT_EQ (plain.freewheelMs, std::optional<int> (0));
    EXPECT_FALSE (plain.setsAudio());
    EXPECT_FALSE (parse ("").options.setsParameters());

    // Offsets in whole frames, either way, up to 24 hours at 30 fps; alone they set parameters.
    const auto offsets = parse ("--artnet-offset -2 --mtc-offset=+90000").options;
    // A value may begin with a minus sign after a space without being taken for an option, and a
    // leading plus is accepted.
    EXPECT_EQ (offsets.artNetOffset, std::optional<int> (-2));
    EXPECT_EQ (offsets.mtcOffset, std::optional<int> (90000));
    EXPECT_TRUE (offsets.setsParameters());
    // The limit itself is allowed: 24 x 3600 x 30 = 2592000 frames. One more is refused in the bad
    // values below.
    EXPECT_EQ (parse ("--mtc-offset 2592000").options.mtcOffset, std::optional<int> (2592000));
    EXPECT_EQ (parse ("--artnet-offset -2592000").options.artNetOffset, std::optional<int> (-2592000));

    // Trims in whole milliseconds, either way, up to a second; "ms" may follow the number.
    const auto trims = parse ("--artnet-trim -3 --mtc-trim=+12ms").options;
    EXPECT_EQ (trims.artNetTrimMs, std::optional<int> (-3));
    EXPECT_EQ (trims.mtcTrimMs, std::optional<int> (12));
    EXPECT_EQ (parse ("--mtc-trim -1000").options.mtcTrimMs, std::optional<int> (-1000));

    // The status page: loopback unless an address is given; off.
    EXPECT_EQ (parse ("--web 8080").options.web, "127.0.0.1:8080");
    EXPECT_EQ (parse ("--web=0.0.0.0:80").options.web, "0.0.0.0:80");
    EXPECT_EQ (parse ("--web 192.168.1.20:65535").options.web, "192.168.1.20:65535");
    EXPECT_EQ (parse ("--no-web").options.web, "off");
    // Empty means the option was not given, which must stay distinct from the "off" of --no-web.
    EXPECT_EQ (parse ("--headless").options.web, "");
    EXPECT_FALSE (parse ("--web 8080").options.setsParameters());

    // Sources and their inputs.
    const auto sources = parse ("--source mtc --backup-source artnet --backup-after 500 --mtc-in USB-MIDI "
                                "--artnet-in 10.0.0.2:6455 --artnet-in-from 10.0.0.9")
                             .options;
    EXPECT_EQ (sources.source, std::optional<int> (1));
    EXPECT_EQ (sources.backupSource, std::optional<int> (2));
    EXPECT_EQ (sources.backupAfterMs, std::optional<int> (500));
    EXPECT_EQ (sources.mtcIn, std::optional<juce::String> ("USB-MIDI"));
    EXPECT_EQ (sources.artNetInAddress, std::optional<uint32_t> (0x0A000002u));
    EXPECT_EQ (sources.artNetInPort, std::optional<int> (6455));
    EXPECT_EQ (sources.artNetInSender, std::optional<uint32_t> (0x0A000009u));
    // "none" is a choice in its own right, stored as -1, so it differs from leaving the option
    // out.
    EXPECT_EQ (parse ("--backup-source none").options.backupSource, std::optional<int> (-1));
    // "own" becomes a present but empty name; an absent value would mean the option was not given.
    EXPECT_EQ (parse ("--mtc-in own").options.mtcIn, std::optional<juce::String> (""));
    // A port alone leaves the address at 0, the same as 0.0.0.0. Listening accepts that address,
    // while --artnet refuses it as a destination.
    EXPECT_EQ (parse ("--artnet-in 6454").options.artNetInAddress, std::optional<uint32_t> (0u));
    EXPECT_EQ (parse ("--artnet-in 0.0.0.0:6454").options.artNetInPort, std::optional<int> (6454));
    EXPECT_EQ (parse ("--artnet-in-from any").options.artNetInSender, std::optional<uint32_t> (0u));
}

TEST (CommandLine, EachSettingAloneSetsParametersAndTheOthersDoNot)
{
    // An option that sets a parameter makes the run's settings its own: without --save nothing is
    // written at quit. Each one alone, so none rides on another given beside it.
    for (const char* line : { "--output thru", "--output muted", "--freewheel 500", "--artnet 127.0.0.1", "--no-artnet", "--mtc Loop",
                              "--no-mtc", "--artnet-offset 1", "--mtc-offset -1", "--artnet-trim 2", "--mtc-trim -2", "--source artnet",
                              "--backup-source ltc", "--backup-after 0", "--mtc-in X", "--artnet-in 6454", "--artnet-in-from any" })
    {
        const auto parsed = parse (line);
        // Stops at a refused line, since its options would say nothing about setsParameters().
        ASSERT_TRUE (parsed.error.isEmpty()) << line << ": " << parsed.error;
        EXPECT_TRUE (parsed.options.setsParameters()) << line;
    }
    for (const char* line : { "--headless", "--save", "--settings ./a.settings", "--audio-device JACK", "--list-devices" })
        EXPECT_FALSE (parse (line).options.setsParameters()) << line;
}

TEST (CommandLine, BadValuesAreNamedOnOneLine)
{
    struct Case
    {
        const char* line;
        const char* named; // the start of the one line that refuses it
    };
    // Most rows sit one step outside a range or break the form of a number. Port 1023 and port
    // 65536 bracket the --artnet range, while --web takes port 80 and refuses 0. "5e2" is refused
    // although it would equal 500, and "-1" must be reported as a bad value, not as an unknown
    // option.
    const Case cases[] = {
        { "--artnet", "--artnet: expects an IPv4 address" },
        { "--artnet 1.2.3", "--artnet: expects an IPv4 address" },
        { "--artnet 0.0.0.0", "--artnet: expects an IPv4 address" },
        { "--artnet 256.1.1.1", "--artnet: expects an IPv4 address" },
        { "--artnet 10.0.0.1:1023", "--artnet: expects an IPv4 address" },
        { "--artnet 10.0.0.1:65536", "--artnet: expects an IPv4 address" },
        { "--artnet 10.0.0.1:", "--artnet: expects an IPv4 address" },
        { "--freewheel 2001", "--freewheel: expects milliseconds from 0 to 2000" },
        { "--freewheel -1", "--freewheel: expects milliseconds from 0 to 2000" },
        { "--freewheel 5e2", "--freewheel: expects milliseconds from 0 to 2000" },
        { "--output loud", "--output: expects muted, thru or regen" },
        { "--sample-rate 7999", "--sample-rate: expects a sample rate in Hz" },
        { "--buffer-size 8193", "--buffer-size: expects a block size in samples" },
        { "--audio-device :x", "--audio-device: expects a device type" },
        { "--mtc", "--mtc: expects the name of a MIDI output" },
        { "--settings", "--settings: expects the path of a settings file" },
        { "--headless=yes", "--headless: takes no value" },
        { "--artnet-offset 2592001", "--artnet-offset: expects a whole number of frames from -2592000 to 2592000" },
        { "--mtc-offset -3.5", "--mtc-offset: expects a whole number of frames" },
        { "--mtc-offset 1:00:00:00", "--mtc-offset: expects a whole number of frames" },
        { "--mtc-offset", "--mtc-offset: expects a whole number of frames" },
        { "--artnet-trim 1001", "--artnet-trim: expects whole milliseconds from -1000 to 1000" },
        { "--mtc-trim 2.5", "--mtc-trim: expects whole milliseconds" },
        { "--mtc-trim", "--mtc-trim: expects whole milliseconds" },
        { "--frewheel 500", "unknown option '--frewheel'" },
        { "--web", "--web: expects [ADDRESS:]PORT" },
        { "--web 0", "--web: expects [ADDRESS:]PORT" },
        { "--web 65536", "--web: expects [ADDRESS:]PORT" },
        { "--web 10.0.0.1:", "--web: expects [ADDRESS:]PORT" },
        { "--web localhost:80", "--web: expects [ADDRESS:]PORT" },
        { "--web-host", "--web-host: expects host names" },
        { "--web-host a/b", "--web-host: expects host names" },
        { "--web-host ,", "--web-host: expects host names" },
        { "--source", "--source: expects ltc, mtc or artnet" },
        { "--source none", "--source: expects ltc, mtc or artnet" },
        { "--backup-source osc", "--backup-source: expects none, ltc, mtc or artnet" },
        { "--backup-after 60001", "--backup-after: expects milliseconds from 0 to 60000" },
        { "--mtc-in", "--mtc-in: expects the name of a MIDI input" },
        { "--artnet-in 70000", "--artnet-in: expects [ADDRESS:]PORT" },
        { "--artnet-in 10.0.0:6454", "--artnet-in: expects [ADDRESS:]PORT" },
        { "--artnet-in-from 0.0.0.0", "--artnet-in-from: expects the IPv4 address" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parse (c.line);
        // Only the start is compared, so the rest of a message can be reworded freely, but it must
        // open with the option at fault.
        EXPECT_TRUE (parsed.error.startsWith (c.named)) << c.line << " -> " << parsed.error;
        EXPECT_FALSE (parsed.error.containsChar ('\n')) << c.line;
    }
}

TEST (CommandLine, HelpNamesEveryOption)
{
    const auto help = commandLineHelp();
    for (const char* option :
         { "--headless",      "--list-devices", "--audio-device", "--sample-rate", "--buffer-size",   "--artnet",
           "--no-artnet",     "--mtc",          "--no-mtc",       "--output",      "--freewheel",     "--artnet-offset",
           "--mtc-offset",    "--settings",     "--save",         "--verbose",     "--version",       "--help",
           "--web",           "--no-web",       "--artnet-trim",  "--mtc-trim",    "--web-host",      "--source",
           "--backup-source", "--backup-after", "--mtc-in",       "--artnet-in",   "--artnet-in-from" })
        EXPECT_TRUE (help.contains (option)) << option;
    // These ranges repeat the limits tested above, ports 1023 and 65536 and freewheel 2001 being
    // refused, so a new limit has to change in the help too.
    EXPECT_TRUE (help.contains ("1024 to 65535"));
    EXPECT_TRUE (help.contains ("0 to 2000"));
    // A terminal's width.
    for (const auto& line : juce::StringArray::fromLines (help))
        EXPECT_LE (line.length(), 80) << line;
}
