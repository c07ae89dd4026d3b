/*
 * Shows a modal form filled from the processor's current source, backup and input settings, and
 * turns the answers back into command-line words, which the parser and then
 * commandlineapply::apply judge. show returns at once and the answer comes later in a callback, so
 * the processor is asked for through `current` both times instead of being kept. An answer the
 * parser refuses changes nothing, while a problem from apply is reported after the fact.
 */
#include "SourceDialog.h"

#include "../bridge/Ipv4Text.h"
#include "CommandLine.h"
#include "CommandLineApply.h"

namespace sourcedialog
{
namespace
{
// Labels and command-line words run in parallel, and the processor's source number indexes both:
// entry 2 is "Art-Net" here and "artnet" below. An entry added or moved in one list must be added
// or moved in the other.
const juce::StringArray sources { "LTC", "MTC", "Art-Net" };
const juce::StringArray sourceWords { "ltc", "mtc", "artnet" };

void refuse (const juce::String& why)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Timecode source", why);
}
} // namespace

void show (std::function<MonitorProcessor*()> current, juce::AudioDeviceManager& devices)
{
    auto* opened = current();
    if (opened == nullptr)
        return;
    auto& processor = *opened;
    const auto& params = processor.parameters;
    const auto source = static_cast<int> (ParameterRead::source (ParameterRead::raw (params, ParameterIds::source)));
    const int backup = ParameterRead::backupSource (ParameterRead::raw (params, ParameterIds::backupSource));
    const auto& in = processor.inputChoice;

    // Not deleted by hand: the closing `true` of enterModalState has the dialog deleted once it is
    // dismissed, after the callback has run, so the callback can still read its fields.
    auto* dialog = new juce::AlertWindow ("Timecode source",
                                          "Where the timecode comes from, and a backup that takes over when it is lost.\n"
                                          "MTC in: a MIDI input's name, or own (the monitor's own JACK or virtual input).\n"
                                          "Art-Net in: [ADDRESS:]PORT to listen on; from: one sender's address, or any.",
                                          juce::MessageBoxIconType::NoIcon);
    dialog->addComboBox ("source", sources, "Source");
    dialog->getComboBoxComponent ("source")->setSelectedItemIndex (source, juce::dontSendNotification);
    auto withNone = sources;
    withNone.insert (0, "None");
    dialog->addComboBox ("backup", withNone, "Backup");
    // "None" at the front shifts every source by one: a backup of -1 selects item 0, and 2 selects
    // item 3, "Art-Net". The callback subtracts the one again.
    dialog->getComboBoxComponent ("backup")->setSelectedItemIndex (backup + 1, juce::dontSendNotification);
    dialog->addTextEditor ("after", juce::String (ParameterRead::backupAfterMs (ParameterRead::raw (params, ParameterIds::backupAfterMs))),
                           "Main back after ms");
    dialog->addTextEditor ("mtcIn", in.mtcIn.isEmpty() ? juce::String ("own") : in.mtcIn, "MTC in");
    dialog->addTextEditor ("artnetIn", listenAddressToText (in.artNetInAddress, in.artNetInPort), "Art-Net in");
    dialog->addTextEditor ("from", in.artNetInSender == 0 ? juce::String ("any") : ipv4ToText (in.artNetInSender), "Art-Net from");
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    dialog->enterModalState (
        true,
        juce::ModalCallbackFunction::create (
            [dialog, current, &devices] (int result)
            {
                auto* p = current();
                if (result != 1 || p == nullptr)
                    return;
                // The command line's rules, so that a value reads the same wherever it is given.
                const int chosen = dialog->getComboBoxComponent ("source")->getSelectedItemIndex();
                const int standby = dialog->getComboBoxComponent ("backup")->getSelectedItemIndex();
                // A box with nothing selected gives -1: jmax turns that into the first source, and
                // for the backup it counts as "none", so neither indexes sourceWords below zero.
                const juce::StringArray args { "--source",         sourceWords[juce::jmax (chosen, 0)],
                                               "--backup-source",  standby <= 0 ? juce::String ("none") : sourceWords[standby - 1],
                                               "--backup-after",   dialog->getTextEditorContents ("after").trim(),
                                               "--mtc-in",         dialog->getTextEditorContents ("mtcIn").trim(),
                                               "--artnet-in",      dialog->getTextEditorContents ("artnetIn").trim(),
                                               "--artnet-in-from", dialog->getTextEditorContents ("from").trim() };
                const auto parsed = parseCommandLine (args);
                // All six values are parsed together before any is applied, so one bad field keeps
                // the good ones from being taken too.
                if (parsed.error.isNotEmpty())
                    return refuse ("Not changed: " + parsed.error);
                // The 0 is the MIDI output port, the same value the app's start passes when --mtc
                // is not given.
                if (const auto why = commandlineapply::apply (parsed.options, devices, p, 0); why.isNotEmpty())
                    refuse (why + "\nThe other settings are taken; the input stays closed until it can be had.");
            }),
        true);
}
} // namespace sourcedialog
