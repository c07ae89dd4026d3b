#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

// What the standalone app was asked for on its command line. Settings given here apply to
// this run over the saved ones; with `save` they are also written to the settings file.
struct CommandLineOptions
{
    bool help = false;
    bool version = false;
    bool headless = false;
    bool listDevices = false;
    bool save = false;
    bool verbose = false; // the audio libraries' own messages too

    juce::String audioType;   // empty: as saved
    juce::String audioDevice; // empty: the type's default or as saved
    std::optional<double> sampleRate;
    std::optional<int> bufferSize;

    std::optional<bool> artNetEnabled;
    std::optional<uint32_t> artNetAddress;
    std::optional<int> artNetPort;
    std::optional<bool> mtcEnabled;
    juce::String mtcPortName; // with mtcEnabled true
    std::optional<int> outputMode;
    std::optional<int> freewheelMs;
    std::optional<int> artNetOffset; // whole frames
    std::optional<int> mtcOffset;
    std::optional<int> artNetTrimMs; // later (+) or earlier (-) than the source's frame start
    std::optional<int> mtcTrimMs;

    std::optional<int> source;       // a TimecodeSource
    std::optional<int> backupSource; // a TimecodeSource, or -1 for none
    std::optional<int> backupAfterMs;
    std::optional<juce::String> mtcIn; // a MIDI input's name; "" the monitor's own port
    std::optional<uint32_t> artNetInAddress;
    std::optional<int> artNetInPort;
    std::optional<uint32_t> artNetInSender; // 0: any

    // The status page: where it listens ("127.0.0.1:8080"), "off" for none; empty: as saved.
    juce::String web;
    // More names the page answers to where it listens on a network (a DNS name of this machine):
    // "clock.show.lan,clock"; empty: as saved.
    juce::String webHosts;

    juce::String settingsFile; // empty: the usual one

    // Whether any parameter or the Art-Net address is set here.
    bool setsParameters() const noexcept
    {
        return artNetEnabled.has_value() || mtcEnabled.has_value() || outputMode.has_value() || freewheelMs.has_value() ||
               artNetOffset.has_value() || mtcOffset.has_value() || artNetTrimMs.has_value() || mtcTrimMs.has_value() ||
               source.has_value() || backupSource.has_value() || backupAfterMs.has_value() || mtcIn.has_value() ||
               artNetInPort.has_value() || artNetInSender.has_value();
    }
    bool setsAudio() const noexcept { return audioType.isNotEmpty() || sampleRate.has_value() || bufferSize.has_value(); }
};

struct ParsedCommandLine
{
    CommandLineOptions options;
    juce::String error; // one line naming the option and what it accepts; empty when all was understood
};

// The arguments after the program's name. Values follow their option ("--freewheel 500")
// or stand after '=' ("--freewheel=500"); the window's rules apply to the address and ranges.
ParsedCommandLine parseCommandLine (const juce::StringArray& arguments);

// The --help text.
juce::String commandLineHelp();
