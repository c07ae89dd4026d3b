/*
 * Runs the status page and the event log beside the processor: start makes the service, and a
 * timer then calls publish, which copies the processor's state into a view and hands it over. The
 * address comes from the command line, the settings file or the dialog, and each way ends in
 * serve, which alone sets `served`. An empty `served` means that the page is off, and publish
 * picks its timer rate by it. Until start has found a processor there is no service, and the other
 * methods check for that.
 */
#include "StatusPageHost.h"

#include "../bridge/Ipv4Text.h"
#include "../core/MonitorProcessor.h"
#include "../status/HostNames.h"

#include <cstdio>
#include <filesystem>

namespace
{
// Keys in the settings file: the first holds ADDRESS:PORT or "off", the second a comma-separated
// list of host names. Renaming one would orphan what users have saved.
constexpr auto statusPageKey = "statusPage";
constexpr auto statusPageHostsKey = "statusPageHosts";

// Copies everything into plain values, so that the page never reads the processor itself. Each
// atomic is loaded on its own, so the view is not one single instant: audio may move on between
// two loads.
orvostatus::StatusView statusViewOf (const MonitorProcessor& p)
{
    orvostatus::StatusView v;
    v.shown.state = p.syncState.load();
    // The rate first, as the window reads them.
    v.shown.rate = p.displayFrameRate.load();
    v.shown.frameIndex = p.displayFrameIndex.load();
    v.shown.ltcSeen = p.ltcSeen.load();
    v.shown.speed = p.sourceSpeed.load();
    v.inputLevel = p.inputLevel.load();
    const auto& bridge = p.outputBridge;
    const auto outputs = p.outputSettings();
    v.artNetEnabled = outputs.artNetEnabled;
    v.artNetAddress = ipv4ToText (bridge.destinationAddress.load()).toStdString();
    v.artNetPort = outputs.artNetPort;
    v.artNetPackets = bridge.artNetPacketsSent.load();
    v.artNetSendErrors = bridge.artNetSendErrors.load();
    v.mtcEnabled = outputs.mtcEnabled;
    v.mtcPort = bridge.lastOpenedPort().name.toStdString();
    v.midiOpen = bridge.openMidiPort.load() > 0;
    v.mtcMessages = bridge.mtcMessagesSent.load();
    // Plain members, not atomics: the app's timer writes them on the message thread, and publish
    // must stay on that thread to read them.
    v.audioInput = p.audioInput.text.toStdString();
    v.audioFailed = p.audioInput.failed;
    v.shown.source = p.sourceInUse.load();
    v.sourceFrom = p.sourceFrom (sourceOf (v.shown.source)).toStdString();
    const auto& a = p.artNetInput.counts;
    v.artNetIn = { a.taken.load(), a.refused.load(), a.own.load(), a.otherSenders.load() };
    v.mtcIn = { p.mtcInput.counts.frameStarts.load(), p.mtcInput.counts.broken.load() };
    return v;
}
} // namespace

MonitorProcessor* StatusPageHost::processor() const
{
    auto* h = holder();
    return h != nullptr ? dynamic_cast<MonitorProcessor*> (h->processor.get()) : nullptr;
}

juce::String StatusPageHost::start()
{
    // Returned as success, since an empty text means no problem. `status` stays null, which
    // publish, setWhere and checkLogFile test before they use it.
    if (processor() == nullptr)
        return {};
    auto& file = settings.file();
    // NAME.settings gives NAME.log in the same folder. A read-only run passes an empty path
    // instead, because that log belongs to the instance holding the lock.
    const auto logFile = settings.isReadOnly() ? juce::File() : file.getFile().withFileExtension (".log");
    status = std::make_unique<orvostatus::StatusService> (std::filesystem::path (logFile.getFullPathName().toStdString()));
    publisher.tick = [this] { publish(); };
    publisher.startTimerHz (4);
    // Called once by hand, so that a view is there before the page is served and not a quarter of
    // a second later.
    publish();

    const bool fromCommandLine = options.web.isNotEmpty();
    if ((fromCommandLine || options.webHosts.isNotEmpty()) && options.save && !settings.isReadOnly())
    {
        if (fromCommandLine)
            file.setValue (statusPageKey, options.web);
        if (options.webHosts.isNotEmpty())
            file.setValue (statusPageHostsKey, options.webHosts);
        settings.noteSaved (file.saveIfNeeded());
    }
    // The command line wins over the saved address, and with neither the page is off.
    const auto where = fromCommandLine ? options.web : file.getValue (statusPageKey, "off");
    if (const auto why = serve (where); why.isNotEmpty())
    {
        // An address asked for on this command line ends the start, as the app refuses to run on a
        // returned text. A saved one that fails is only printed below, and the monitor runs on.
        if (fromCommandLine)
            return "--web: " + why;
        std::fprintf (stderr, "orvo-ltc-monitor: the saved status page %s: %s\n", where.toRawUTF8(), why.toRawUTF8());
        std::fflush (stderr);
    }
    return {};
}

// Serves the page at ADDRESS:PORT, or none for "off"; returns why it cannot.
juce::String StatusPageHost::serve (const juce::String& where)
{
    // The old server goes first, so that the new address can use the same port.
    status->stopServing();
    served.clear();
    if (where == "off" || where.isEmpty())
        return {};
    const auto host = where.upToLastOccurrenceOf (":", false, false);
    const int port = where.fromLastOccurrenceOf (":", false, false).getIntValue();
    if (const auto why = status->serve (host.toStdString(), port, pageHostNames (host)); !why.empty())
        return why;
    served = where;
    return {};
}

// The names a request may give in its Host header besides the loopback ones and the address
// listened on: on a network, the machine's own names and addresses, and the user's.
std::vector<std::string> StatusPageHost::pageHostNames (const juce::String& address) const
{
    std::vector<std::string> names;
    if (orvostatus::isLoopback (address.toStdString()))
        return names;
    // A computer called STUDIO is listed as "studio" and "studio.local".
    const auto computer = juce::SystemStats::getComputerName().toLowerCase();
    if (computer.isNotEmpty())
    {
        names.push_back (computer.toStdString());
        names.push_back ((computer + ".local").toStdString());
    }
    for (const auto& a : juce::IPAddress::getAllAddresses (false))
        names.push_back (a.toString().toStdString());
    for (const auto& a : juce::IPAddress::getAllAddresses (true))
        names.push_back (a.toString().toStdString());
    // Names from the command line replace the saved ones for this run; the two lists are not
    // joined. Blank entries are dropped: "desk, ,rack" gives "desk" and "rack".
    const auto given = options.webHosts.isNotEmpty() ? options.webHosts : settings.file().getValue (statusPageHostsKey);
    for (const auto& n : juce::StringArray::fromTokens (given, ",", ""))
        if (n.trim().isNotEmpty())
            names.push_back (n.trim().toStdString());
    return names;
}

void StatusPageHost::askWhere()
{
    auto* dialog = new juce::AlertWindow ("Status page",
                                          "A read-only page with the timecode and the event log, for any browser. Where should it listen?\n"
                                          "PORT (this computer only, e.g. 8080), ADDRESS:PORT (0.0.0.0:8080 for every network), or off.\n" +
                                              (served.isEmpty() ? juce::String ("Now: off") : "Now: http://" + served + "/"),
                                          juce::MessageBoxIconType::NoIcon);
    // Filled with the address in use, so OK without an edit serves the same one again.
    dialog->addTextEditor ("where", served.isEmpty() ? juce::String ("off") : served);
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [this, dialog] (int result)
                                 {
                                     const auto text = dialog->getTextEditorContents ("where").trim();
                                     if (result == 1)
                                         setWhere (text);
                                 }),
                             true);
}

void StatusPageHost::setWhere (const juce::String& text)
{
    if (status == nullptr)
        return;
    const auto off = text.equalsIgnoreCase ("off") || text.isEmpty();
    // The typed text goes through the command line's parser, so both places follow the same rules.
    // An empty field counts as "off".
    const auto parsed = parseCommandLine (off ? juce::StringArray { "--no-web" } : juce::StringArray { "--web", text });
    // serve is called only when the parse succeeded. The option's name is cut from a parse error,
    // since the user typed no option here.
    const auto why = parsed.error.isNotEmpty() ? parsed.error.fromFirstOccurrenceOf ("--web: ", false, false) : serve (parsed.options.web);
    if (why.isNotEmpty())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Status page", "Not changed: " + why);
        return;
    }
    // Saved only once the address is being served. A second instance can change its own page but
    // leaves the file alone.
    if (!settings.isReadOnly())
    {
        settings.file().setValue (statusPageKey, parsed.options.web);
        settings.noteSaved (settings.file().saveIfNeeded());
    }
}

// Twenty times a second on the message thread, where the processor is made and deleted (the
// Options menu's reset makes a new one): its status for the page, and its feed.
void StatusPageHost::publish()
{
    auto* p = processor();
    if (status == nullptr || p == nullptr)
        return;
    // A processor made by a reset may not have this feed yet, so the pointer is compared on each
    // tick and stored only when it differs. The release order lets a thread that loads it with
    // acquire see the feed fully built.
    if (p->statusFeed.load() != &status->feed())
        p->statusFeed.store (&status->feed(), std::memory_order_release);
    // A device that cannot count xruns reports -1; without the max, the cast would turn that into
    // 4294967295.
    if (auto* h = holder())
        if (auto* device = h->deviceManager.getCurrentAudioDevice())
            p->deviceXruns.store (static_cast<uint32_t> (std::max (device->getXRunCount(), 0)), std::memory_order_relaxed);
    status->publish (statusViewOf (*p));

    // Twenty times a second while the page is served, as it shows the status ten times a second;
    // otherwise four times, for the event log and the device's xrun count.
    const int hz = served.isNotEmpty() ? 20 : 4;
    // 20 Hz is an interval of 50 ms and 4 Hz one of 250. The timer is restarted only when the rate
    // changes, as a restart begins its countdown anew.
    if (publisher.getTimerInterval() != 1000 / hz)
        publisher.startTimerHz (hz);
}

// Polled from the app's timer, because the log's file can fail long after the start.
void StatusPageHost::checkLogFile()
{
    if (status == nullptr || logProblemSaid)
        return;
    if (const auto problem = status->log().fileProblem(); !problem.empty())
    {
        // Said once: the log goes on in memory and on the page.
        std::fprintf (stderr, "orvo-ltc-monitor: event log: %s\n", problem.c_str());
        std::fflush (stderr);
        logProblemSaid = true;
    }
}
