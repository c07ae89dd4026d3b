/*
 * Rebuilds the standalone window's Options menu with two more entries and sends each choice on:
 * the added ones to callbacks, the others to the framework's handler. The menu is asynchronous, so
 * a choice arrives after the click handler has returned. An entry whose callback is not set does
 * nothing.
 */
#pragma once

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <functional>

// The framework's window with two more items in its Options menu: the timecode source and the
// status page.
class MonitorWindow final : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;
    std::function<void()> onStatusPageChosen;
    std::function<void()> onSourceChosen;

private:
    void buttonClicked (juce::Button*) override
    {
        juce::PopupMenu m;
        // The numbers 1 to 4 must stay as they are, since the framework's handleMenuResult tells
        // its actions apart by them.
        m.addItem (1, TRANS ("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem (2, TRANS ("Save current state..."));
        m.addItem (3, TRANS ("Load a saved state..."));
        m.addSeparator();
        m.addItem (4, TRANS ("Reset to default state"));
        m.addSeparator();
        m.addItem (statusPageItem, "Status page...");
        m.addItem (sourceItem, "Timecode source...");
        m.showMenuAsync (juce::PopupMenu::Options(),
                         [safe = juce::Component::SafePointer<MonitorWindow> (this)] (int result)
                         {
                             // The window may have been deleted while the menu was open, which
                             // leaves the pointer null; 0 means the menu was dismissed.
                             if (safe == nullptr || result == 0)
                                 return;
                             if (result == statusPageItem)
                             {
                                 if (safe->onStatusPageChosen)
                                     safe->onStatusPageChosen();
                             }
                             else if (result == sourceItem)
                             {
                                 if (safe->onSourceChosen)
                                     safe->onSourceChosen();
                             }
                             else
                                 safe->handleMenuResult (result);
                         });
    }

    // Kept clear of the framework's 1 to 4, so that no added entry can be mistaken for one of its
    // actions.
    static constexpr int statusPageItem = 100;
    static constexpr int sourceItem = 101;
};
