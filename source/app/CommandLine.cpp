/*
 * Turns the argument list into a set of optional settings plus an error text, and holds the usage
 * text for the same options. One loop splits an argument into name and value, then a chain of name
 * tests checks the value and stores it; no device or processor is touched here. The first argument
 * that cannot be understood sets the error and ends the loop. Options stored before it stay in the
 * result, so the error has to be looked at before the options. When an option is repeated, the
 * later value replaces the earlier one.
 */
#include "CommandLine.h"

#include <algorithm>

#include "../bridge/Ipv4Text.h"
#include "../core/OffsetText.h"
#include "../core/Parameters.h"

namespace
{
// A whole number within [lowest, highest], digits only.
std::optional<int> wholeNumberIn (const juce::String& text, int lowest, int highest)
{
    // Nine digits at most, so the largest text that gets through, 999999999, still fits an int.
    // The digit test refuses signs, spaces and decimal points as well: "-5", " 8080" and "48000.0"
    // all give nothing. Leading zeros count towards the length.
    if (text.isEmpty() || text.length() > 9 || !text.containsOnly ("0123456789"))
        return std::nullopt;
    const int value = text.getIntValue();
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// The quotes make an empty value visible: "--mtc=" ends in "got ''", while an option with no value
// at all ends in "got nothing".
juce::String got (const juce::String& value) { return ", got '" + value + "'"; }
} // namespace

// The port, freewheel, offset, trim and backup limits are read from ParameterRange, so the text
// follows them. The sample rate and block size limits are typed out here and again in
// parseCommandLine, so changing one of them means changing both places.
juce::String commandLineHelp()
{
    using namespace ParameterRange;
    const auto n = [] (int v) { return juce::String (v); };
    // Within 80 columns: a terminal's width, and what a service's log shows.
    return "Usage: orvo-ltc-monitor [OPTION]...\n"
           "Decodes LTC from an audio input and sends it on as Art-Net timecode and MIDI\n"
           "Time Code. Settings given here apply to this run over the saved ones; --save\n"
           "also keeps them.\n\n"
           "  --headless                 no window, even with a display\n"
           "  --list-devices             list the audio device types with their inputs and\n"
           "                             outputs, and the MIDI inputs and outputs, then exit\n"
           "  --audio-device TYPE[:NAME] the audio device type (as listed, e.g. JACK or\n"
           "                             ALSA) and device\n"
           "  --sample-rate HZ           the device's sample rate, 8000 to 384000\n"
           "  --buffer-size SAMPLES      the device's block size, 16 to 8192\n"
           "  --artnet ADDRESS[:PORT]    send Art-Net to an IPv4 address (port\n"
           "                             " +
           n (artNetPortLowest) + " to " + n (artNetPortHighest) +
           ", else as saved)\n"
           "  --no-artnet                send no Art-Net\n"
           "  --web [ADDRESS:]PORT       serve the status page and /status, /log there\n"
           "                             (127.0.0.1 unless an address is given)\n"
           "  --no-web                   no status page\n"
           "  --web-host NAME[,NAME]     names the page also answers to (besides this\n"
           "                             machine's own names and addresses)\n"
           "  --mtc PORT-NAME            send MIDI Time Code to the MIDI output of that name\n"
           "  --no-mtc                   send no MIDI Time Code\n"
           "  --output muted|thru|regen  the audio output: silence, the input, or\n"
           "                             regenerated LTC\n"
           "  --freewheel MS             keep counting this long through a drop-out,\n"
           "                             " +
           n (freewheelMsLowest) + " to " + n (freewheelMsHighest) +
           " ms\n"
           "  --artnet-offset FRAMES     add whole frames to the Art-Net time, e.g. -2\n"
           "  --mtc-offset FRAMES        the same for MTC (each up to +/-" +
           n (offsetFramesHighest) +
           ")\n"
           "  --artnet-trim MS           send Art-Net this many ms later than the source's\n"
           "                             frame start, or earlier (-)\n"
           "  --mtc-trim MS              the same for MTC (each up to +/-" +
           n (trimMsHighest) +
           " ms)\n"
           "  --source ltc|mtc|artnet    where the timecode comes from (LTC on the audio\n"
           "                             input, MIDI Time Code, Art-Net)\n"
           "  --backup-source none|ltc|mtc|artnet\n"
           "                             a source that takes over while the main is lost\n"
           "  --backup-after MS          how long the main must be locked again to take back\n"
           "                             over, 0 to " +
           n (backupAfterMsHighest) +
           " ms\n"
           "  --mtc-in PORT-NAME         read MTC from the MIDI input of that name; 'own':\n"
           "                             the monitor's own JACK (or virtual) MIDI input\n"
           "  --artnet-in [ADDRESS:]PORT listen for Art-Net timecode there (0.0.0.0:6454)\n"
           "  --artnet-in-from ADDRESS   take Art-Net timecode from that sender only ('any')\n"
           "  --settings FILE            use this settings file (several instances on one\n"
           "                             machine)\n"
           "  --save                     also write the settings given here to the file\n"
           "  --verbose                  show the audio and MIDI libraries' own messages too\n"
           "  --version                  print the version and exit\n"
           "  --help                     print this and exit\n\n"
           "An invalid value is named on one line and the app exits with status 2, leaving\n"
           "the settings file as it was. SIGTERM or Ctrl+C quits and keeps the settings;\n"
           "SIGHUP reads the file again.\n";
}

ParsedCommandLine parseCommandLine (const juce::StringArray& arguments)
{
    using namespace ParameterRange;
    ParsedCommandLine parsed;
    auto& o = parsed.options;

    // The index also moves inside the body, when takeValue uses up the following argument. Since
    // the condition tests the error, a branch that fails needs no exit from the loop of its own.
    for (int i = 0; i < arguments.size() && parsed.error.isEmpty(); ++i)
    {
        auto name = arguments[i];
        juce::String value;
        bool haveValue = false;
        // The split is at the first '=', so a value may hold more of them: "--settings=/a=b" gives
        // the value "/a=b". After "--mtc=" haveValue is true with an empty text, which keeps
        // takeValue from reaching for the next argument.
        if (name.startsWith ("--") && name.contains ("="))
        {
            value = name.fromFirstOccurrenceOf ("=", false, false);
            name = name.upToFirstOccurrenceOf ("=", false, false);
            haveValue = true;
        }
        // The value an option takes: after '=' or the next argument.
        const auto takeValue = [&]() -> bool
        {
            // The next argument is taken even when it starts with a dash, which is what lets
            // "--artnet-offset -2" work. A second call for the same option changes nothing, as
            // haveValue is set by then. At the end of the list it returns false and value stays
            // empty.
            if (!haveValue && i + 1 < arguments.size())
            {
                value = arguments[++i];
                haveValue = true;
            }
            return haveValue;
        };
        // Reads haveValue for its ending, so takeValue has to run first. "--buffer-size 8" becomes
        // "--buffer-size: expects a block size in samples from 16 to 8192, got '8'".
        const auto fail = [&] (const juce::String& accepts)
        { parsed.error = name + ": expects " + accepts + (haveValue ? got (value) : juce::String (", got nothing")); };
        const auto flag = [&] (bool& target)
        {
            // Refuses "--headless=1". In "--headless 1" the flag itself is accepted, and the 1
            // then fails on the next pass as an unknown option.
            if (haveValue)
                parsed.error = name + ": takes no value" + got (value);
            target = true;
        };

        if (name == "--help" || name == "-h")
            flag (o.help);
        else if (name == "--version")
            flag (o.version);
        else if (name == "--headless")
            flag (o.headless);
        else if (name == "--list-devices")
            flag (o.listDevices);
        else if (name == "--save")
            flag (o.save);
        else if (name == "--verbose")
            flag (o.verbose);
        else if (name == "--no-web")
        {
            // A throwaway target: flag is called only to refuse a value, as in "--no-web=1". The
            // setting itself is the text "off", because an empty text already means as saved.
            bool off = false;
            flag (off);
            o.web = "off";
        }
        else if (name == "--web-host")
        {
            const juce::String accepts = "host names or addresses separated by commas, e.g. clock.show.lan";
            juce::StringArray names;
            if (takeValue())
                names.addTokens (value, ",", "");
            // Trimming comes before the removal, so that items of nothing but spaces go too:
            // "clock.lan, ,clock" ends up as "clock.lan,clock".
            names.trim();
            names.removeEmptyStrings();
            const bool plain =
                std::all_of (names.begin(), names.end(),
                             [] (const juce::String& n)
                             { return n.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.:[]"); });
            // The emptiness test is needed beside the character test, because all_of is true for
            // an empty list. It covers both a missing value and one made only of commas.
            if (names.isEmpty() || !plain)
                fail (accepts);
            else
                o.webHosts = names.joinIntoString (",");
        }
        else if (name == "--web")
        {
            const juce::String accepts = "[ADDRESS:]PORT, an IPv4 address of this machine (127.0.0.1 unless given) and a port "
                                         "from 1 to 65535, e.g. 8080 or 0.0.0.0:8080";
            uint32_t address = 0;
            if (!takeValue())
            {
                // Leaves before the empty value is taken apart; the error just set then ends the
                // loop.
                fail (accepts);
                continue;
            }
            const bool hasAddress = value.contains (":");
            const auto host = hasAddress ? value.upToFirstOccurrenceOf (":", false, false) : juce::String ("127.0.0.1");
            const auto port = wholeNumberIn (hasAddress ? value.fromFirstOccurrenceOf (":", false, false) : value, 1, 65535);
            // 0.0.0.0 is no place to send to, but it is how to listen on every network.
            const bool everyNetwork = host == "0.0.0.0";
            if ((!everyNetwork && !parseIpv4 (host, address)) || !port)
                fail (accepts);
            else
                o.web = (everyNetwork ? host : ipv4ToText (address)) + ":" + juce::String (*port);
        }
        else if (name == "--no-artnet")
        {
            // As for --no-web, off only serves the check for a value. An address or port from an
            // earlier --artnet stays in the options; just the enable switches.
            bool off = false;
            flag (off);
            o.artNetEnabled = false;
        }
        else if (name == "--no-mtc")
        {
            bool off = false;
            flag (off);
            o.mtcEnabled = false;
        }
        else if (name == "--audio-device")
        {
            if (!takeValue() || value.upToFirstOccurrenceOf (":", false, false).trim().isEmpty())
                fail ("a device type as --list-devices shows it, optionally with :NAME");
            else
            {
                // Only the first colon separates, so a device name may contain others: "ALSA:hw:0"
                // gives the type "ALSA" and the device "hw:0". With no colon the device is left
                // empty. A device never comes without a type, which setsAudio relies on, as it
                // tests the type and not the device.
                o.audioType = value.upToFirstOccurrenceOf (":", false, false).trim();
                o.audioDevice = value.fromFirstOccurrenceOf (":", false, false).trim();
            }
        }
        else if (name == "--sample-rate")
        {
            // The range check runs only once a value is there; a missing value and a bad one both
            // end as nullopt and share one message.
            const auto rate = takeValue() ? wholeNumberIn (value, 8000, 384000) : std::nullopt;
            if (!rate)
                fail ("a sample rate in Hz from 8000 to 384000");
            else
                o.sampleRate = (double) *rate;
        }
        else if (name == "--buffer-size")
        {
            const auto size = takeValue() ? wholeNumberIn (value, 16, 8192) : std::nullopt;
            if (!size)
                fail ("a block size in samples from 16 to 8192");
            else
                o.bufferSize = *size;
        }
        else if (name == "--artnet")
        {
            const auto accepts = "an IPv4 address such as 2.0.0.10 or 192.168.1.255, optionally with :PORT from " +
                                 juce::String (artNetPortLowest) + " to " + juce::String (artNetPortHighest);
            uint32_t address = 0;
            if (!takeValue())
            {
                fail (accepts);
                continue;
            }
            const auto host = value.upToFirstOccurrenceOf (":", false, false);
            const bool hasPort = value.contains (":");
            const auto port = hasPort ? wholeNumberIn (value.fromFirstOccurrenceOf (":", false, false), artNetPortLowest, artNetPortHighest)
                                      : std::optional<int> {};
            if (!parseIpv4 (host, address) || (hasPort && !port))
                fail (accepts);
            else
            {
                o.artNetEnabled = true;
                o.artNetAddress = address;
                if (port)
                    o.artNetPort = *port;
            }
        }
        else if (name == "--mtc")
        {
            if (!takeValue() || value.trim().isEmpty())
                fail ("the name of a MIDI output as --list-devices shows it");
            else
            {
                o.mtcEnabled = true;
                o.mtcPortName = value.trim();
            }
        }
        else if (name == "--output")
        {
            // The position in this list is the number stored as the output mode: muted 0, thru 1,
            // regen 2. Reordering the names would change what they select. Upper and lower case
            // are treated alike.
            const juce::StringArray modes { "muted", "thru", "regen" };
            const int mode = takeValue() ? modes.indexOf (value.trim(), true) : -1;
            if (mode < 0)
                fail ("muted, thru or regen");
            else
                o.outputMode = mode;
        }
        else if (name == "--freewheel")
        {
            const auto ms = takeValue() ? wholeNumberIn (value, freewheelMsLowest, freewheelMsHighest) : std::nullopt;
            if (!ms)
                fail ("milliseconds from " + juce::String (freewheelMsLowest) + " to " + juce::String (freewheelMsHighest));
            else
                o.freewheelMs = *ms;
        }
        else if (name == "--artnet-offset" || name == "--mtc-offset")
        {
            const auto frames = takeValue() ? parseOffsetFrames (value) : std::nullopt;
            if (!frames)
                fail ("a whole number of frames from -" + juce::String (offsetFramesHighest) + " to " + juce::String (offsetFramesHighest));
            else
                (name == "--artnet-offset" ? o.artNetOffset : o.mtcOffset) = *frames;
        }
        else if (name == "--artnet-trim" || name == "--mtc-trim")
        {
            const auto ms = takeValue() ? parseTrimMs (value) : std::nullopt;
            if (!ms)
                fail ("whole milliseconds from -" + juce::String (trimMsHighest) + " to " + juce::String (trimMsHighest));
            else
                (name == "--artnet-trim" ? o.artNetTrimMs : o.mtcTrimMs) = *ms;
        }
        else if (name == "--source" || name == "--backup-source")
        {
            const bool backup = name == "--backup-source";
            const juce::StringArray sources { "ltc", "mtc", "artnet" };
            const auto text = takeValue() ? value.trim() : juce::String();
            // The position in the list is the number of the source: ltc 0, mtc 1, artnet 2. For a
            // backup, -1 stands for none, but indexOf also returns -1 for an unknown word.
            const int which = backup && text.equalsIgnoreCase ("none") ? -1 : sources.indexOf (text, true);
            // Because -1 has those two meanings, the text is compared with "none" once more.
            // "--backup-source none" passes with -1; "--source none" and "--backup-source midi"
            // are refused.
            if (!haveValue || (which < 0 && !(backup && text.equalsIgnoreCase ("none"))))
                fail (backup ? "none, ltc, mtc or artnet" : "ltc, mtc or artnet");
            else
                (backup ? o.backupSource : o.source) = which;
        }
        else if (name == "--backup-after")
        {
            const auto ms = takeValue() ? wholeNumberIn (value, 0, backupAfterMsHighest) : std::nullopt;
            if (!ms)
                fail ("milliseconds from 0 to " + juce::String (backupAfterMsHighest));
            else
                o.backupAfterMs = *ms;
        }
        else if (name == "--mtc-in")
        {
            if (!takeValue() || value.trim().isEmpty())
                fail ("the name of a MIDI input as --list-devices shows it, or own");
            else
                o.mtcIn = value.trim() == "own" ? juce::String() : value.trim();
        }
        else if (name == "--artnet-in")
        {
            uint32_t address = 0;
            int port = 0;
            if (!takeValue() || !parseListenAddress (value, address, port))
                fail ("[ADDRESS:]PORT, an IPv4 address of this machine (0.0.0.0: every one) and a port from 1 to 65535, e.g. 6454");
            else
            {
                // Address and port are stored together, since the port's presence is what later
                // makes the address count.
                o.artNetInAddress = address;
                o.artNetInPort = port;
            }
        }
        else if (name == "--artnet-in-from")
        {
            uint32_t address = 0;
            // For "any" the second test is skipped and address keeps its 0, the value that stands
            // for any sender.
            if (!takeValue() || (value.trim() != "any" && !parseIpv4 (value, address)))
                fail ("the IPv4 address of the one sender to take, or any");
            else
                o.artNetInSender = address;
        }
        else if (name == "--settings")
        {
            if (!takeValue() || value.isEmpty())
                fail ("the path of a settings file");
            else
                o.settingsFile = value;
        }
        else
        {
            // No value has been taken on this path, so the index still points at the argument and
            // the message shows it whole, including any '=' part.
            parsed.error = "unknown option '" + arguments[i] + "' (--help lists them)";
        }
    }
    return parsed;
}
