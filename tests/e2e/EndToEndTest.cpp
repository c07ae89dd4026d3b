// The whole road of an LTC frame through real parts: Xvfb, a JACK server with its
// dummy driver, the real standalone binary, LTC from libltc on its input, Art-Net
// on loopback and its regenerated output recorded and decoded by libltc.
#include "EndToEndSupport.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace e2e;

TEST (EndToEnd, LtcThroughTheRealApplication)
{
    const auto scratch = juce::File::createTempFile ("orvo-e2e");
    ASSERT_TRUE (scratch.createDirectory());
    const auto home = scratch.getChildFile ("home");
    const auto settingsFile = home.getChildFile (".config").getChildFile ("Orvo LTC Monitor.settings");
    ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());

    const int displayNumber = freeDisplay();
    ASSERT_GT (displayNumber, 0);
    const std::string display = ":" + std::to_string (displayNumber);
    const std::string server = "orvo-e2e-" + std::to_string (getpid());
    setenv ("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv ("DISPLAY", display.c_str(), 1);
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    Child xvfb ({ "Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp" });
    ASSERT_TRUE (waitFor ([&] { return access (("/tmp/.X11-unix/X" + std::to_string (displayNumber)).c_str(), F_OK) == 0; }, 10));
    // The JACK period: 512 samples, or ORVO_E2E_PERIOD for figures at other block sizes.
    const std::string period = getenv ("ORVO_E2E_PERIOD") != nullptr ? getenv ("ORVO_E2E_PERIOD") : "512";
    Child jackd (jackdCommand (server, period));

    JackPeer peer;
    ASSERT_TRUE (waitFor ([&] { return peer.open(); }, 10)) << "JACK server did not start";

    // Settings as a user would leave them: REGEN output, Art-Net on towards our receiver.
    UdpRecorder udp ("127.0.0.2");
    {
        FakeMidiOutputs midi;
        MonitorProcessor p (midi, orvoltc::OutputBridge::Start::never);
        auto set = [&] (const char* id, float v) { setParameter (p, id, v); };
        set ("OUTMODE", 2.0f);
        set ("ART_ENABLE", 1.0f);
        set ("ART_PORT", (float) udp.socket.getBoundPort());
        set ("FW_MS", 1000.0f);
        p.outputBridge.destinationAddress.store (0x7F000002u);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        juce::PropertiesFile::Options options;
        juce::PropertiesFile settings (settingsFile, options);
        settings.setValue ("filterState", state.toBase64Encoding());
        ASSERT_TRUE (settings.save());
    }

    const auto appLog = scratch.getChildFile ("app.log").getFullPathName().toStdString();
    const auto launched = Clock::now();
    auto app = std::make_unique<Child> (std::vector<std::string> { ORVO_APP_PATH }, appLog);
    // Two inputs and two outputs.
    ASSERT_TRUE (waitFor ([&] { return peer.appReady(); }, 20)) << "the app did not appear as a JACK client";
    const double startUpSeconds = secondsSince (launched);
    ASSERT_TRUE (waitFor ([&] { return peer.connectTo ("Orvo LTC Monitor:in_1", "Orvo LTC Monitor:out_1"); }, 10));

    const Timecode start { 23, 59, 57, 0 };
    std::vector<Datagram> packets;
    double playStartAt = 0.0, stopAt = 0.0, cpuShare = 0.0;
    size_t recordStart = 0, recordEnd = 0, framesPlayed = 0, firstCycle = 0, lastCycle = 0;
    int xrunsWhileRecording = 0;
    std::pair<double, long> cpu1;
    std::string perThread;
    ConsecutiveJudgement judged;
    // A run in which the server dropped so many cycles that too little is left to judge repeats once.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        // The ports appear before the processor is attached to the device: lead in with silence.
        peer.play = std::vector<float> (24000, 0.0f);
        const auto ltc = peer::Encoder (48000.0, start).frames (25 * 9);
        peer.play.insert (peer.play.end(), ltc.begin(), ltc.end());
        peer.playPos.store (0);
        peer.watchedAt.store (-1.0);
        udp.take();
        recordStart = peer.recordPos.load();
        const int xrunsBefore = peer.xruns.load();
        playStartAt = secondsSince (udp.origin);
        // The first packet is the frame after the third decoded one: watch that frame's end.
        peer.origin = udp.origin;
        peer.watchPosition.store (24000 + 3 * 1920);
        firstCycle = peer.cycles.load();
        peer.playing.store (true);

        std::this_thread::sleep_for (std::chrono::milliseconds (2000));
        const auto cpu0 = cpuSecondsAndRssAnonKb (app->pid);
        const auto threads0 = threadCpuSeconds (app->pid);
        const auto wall0 = Clock::now();
        EXPECT_TRUE (screenshotShowsLocked (display, scratch.getChildFile ("locked.png").getFullPathName().toStdString()));
        std::this_thread::sleep_for (std::chrono::milliseconds (4000));
        cpu1 = cpuSecondsAndRssAnonKb (app->pid);
        const auto threads1 = threadCpuSeconds (app->pid);
        const double measuredSeconds = secondsSince (wall0);
        cpuShare = (cpu1.first - cpu0.first) / measuredSeconds * 100.0;
        perThread.clear();
        for (const auto& [tid, nameAndSeconds] : threads1)
        {
            const auto before = threads0.find (tid);
            const double used = nameAndSeconds.second - (before != threads0.end() ? before->second.second : 0.0);
            const auto label = tid == std::to_string (app->pid) ? std::string ("message thread") : nameAndSeconds.first + " (" + tid + ")";
            if (used > 0.0)
                perThread += " " + label + " " + std::to_string (used / measuredSeconds * 100.0).substr (0, 4) + " %;";
        }

        // Stop the source before its buffer ends, then watch the holdover run out.
        peer.playing.store (false);
        stopAt = secondsSince (udp.origin);
        framesPlayed = (peer.playPos.load() - 24000) / 1920;
        std::this_thread::sleep_for (std::chrono::milliseconds (2500));
        recordEnd = peer.recordPos.load();
        lastCycle = peer.cycles.load();
        xrunsWhileRecording = peer.xruns.load() - xrunsBefore;
        packets = udp.take();
        judged = judgeConsecutive (packets, peer, udp.origin);
        std::cout << "[ FIGURES  ] Art-Net at 25 fps, run " << attempt + 1 << ": " << judged.summary() << std::endl;
        if (!judged.tooMuchLost())
            break;
        std::cout << "[ FIGURES  ] too much lost to the server's dropped cycles to judge"
                  << (attempt == 0 ? ": the run repeats" : " on the second run either") << std::endl;
    }
    EXPECT_FALSE (judged.tooMuchLost()) << "too much lost to judge in both runs: " << judged.summary();

    std::cout << "[ FIGURES  ] start-up to JACK ports ready: " << startUpSeconds * 1000.0 << " ms" << std::endl;
    RecordProperty ("startup_ms", std::to_string (startUpSeconds * 1000.0));
    std::cout << "[ FIGURES  ] app CPU while locked: " << cpuShare << " % of one core; RssAnon " << cpu1.second / 1024.0 << " MB ("
              << cpu1.second << " kB)" << std::endl;
    RecordProperty ("cpu_percent_of_one_core", std::to_string (cpuShare));
    std::cout << "[ FIGURES  ] per thread (% of one core):" << perThread << std::endl;
    RecordProperty ("rss_anon_kb", std::to_string (cpu1.second));

    // Timing: the spread of arrivals around a line through them while the input played, and
    // the time from the third frame's end at the app's input to the first packet.
    {
        std::vector<double> at;
        // The kernel's stamps: this recorder's own wake-up is not the app's timing.
        for (const auto& d : packets)
            if (d.at <= stopAt)
                at.push_back (d.kernelStamp > 0.0 ? d.kernelStamp : d.at);
        if (at.size() > 2)
        {
            const double frameMs = (at.back() - at.front()) / (double) (at.size() - 1) * 1000.0;
            std::cout << "[ FIGURES  ] Art-Net arrivals around their line (" << period
                      << "-sample blocks): " << medianP99Max (linespread::aroundLine (at)) << "; frame " << frameMs << " ms" << std::endl;
        }

        // The JACK server's own clock: its dummy driver is a sleeping thread, and where its
        // cycles stray from a line the samples themselves do, which the outputs follow.
        std::vector<double> cyclePosition, cycleTime;
        for (size_t c = firstCycle; c < lastCycle; ++c)
        {
            cyclePosition.push_back ((double) peer.cyclePosition[c]);
            cycleTime.push_back ((double) peer.cycleMicros[c] * 1e-6);
        }
        if (cycleTime.size() > 2)
            std::cout << "[ FIGURES  ] JACK cycles around their line: " << medianP99Max (linespread::aroundLine (cyclePosition, cycleTime))
                      << std::endl;

        // Arrivals against the time the server gave each frame's sample (the device's own
        // clock): each packet stands for the frame it carries, which began at the sample
        // 24000 + (its number from the start) frames. The constant between the stamps' clock and
        // the server's leaves the scatter alone; the delay below takes it out.
        std::vector<double> againstDevice;
        size_t c = 0;
        for (size_t i = 0; i < at.size() && packets.front().kernelStamp > 0.0; ++i)
        {
            const auto sample = (double) (24000 + (toFrameIndex (timecodeOf (packets[i].bytes)) - toFrameIndex (start)) * 1920);
            while (c + 1 < cycleTime.size() && cyclePosition[c + 1] <= sample)
                ++c;
            if (c + 1 >= cycleTime.size())
                break;
            againstDevice.push_back (at[i] - (cycleTime[c] + (sample - cyclePosition[c]) / 48000.0));
        }
        if (!againstDevice.empty())
        {
            std::cout << "[ FIGURES  ] Art-Net arrivals against the JACK clock's time of their sample: "
                      << medianP99Max (linespread::aroundMedian (againstDevice)) << std::endl;
            // The delay itself: the kernel's stamps (real-time clock) on JACK's clock. JACK's frame
            // time of a sample is when the playing client began it: the outputs aim at 0 after it.
            timespec realNow {};
            clock_gettime (CLOCK_REALTIME, &realNow);
            const double jackNow = (double) jack_get_time() * 1e-6;
            const double realMinusJack = (double) realNow.tv_sec + (double) realNow.tv_nsec * 1e-9 - jackNow;
            std::vector<double> delay;
            for (double d : againstDevice)
                delay.push_back ((d - realMinusJack) * 1000.0);
            std::sort (delay.begin(), delay.end());
            std::cout << "[ FIGURES  ] Art-Net delay after the JACK time of its sample (" << period
                      << "-sample blocks; the source's frame start, aimed at): median " << delay[delay.size() / 2] << " / p99 "
                      << delay[std::min (delay.size() - 1, (size_t) (0.99 * (double) delay.size()))] << " / max " << delay.back() << " ms"
                      << std::endl;
        }
        if (!packets.empty() && peer.watchedAt.load() >= 0.0)
            std::cout << "[ FIGURES  ] LTC frame end at the input to its Art-Net packet: "
                      << (packets.front().at - peer.watchedAt.load()) * 1000.0 << " ms" << std::endl;
    }

    // Art-Net: one datagram per frame, consecutive, starting on the frame after the third decoded one.
    ASSERT_GT (packets.size(), 150u);
    for (size_t i = 0; i < packets.size(); ++i)
    {
        ASSERT_EQ (packets[i].bytes.size(), 19u);
        const auto expected = makeArtTimecodePacket (timecodeOf (packets[i].bytes));
        ASSERT_TRUE (std::equal (expected.begin(), expected.end(), packets[i].bytes.begin()));
    }
    EXPECT_EQ (judged.faults, 0) << judged.firstFault;
    const auto first = toFrameIndex (timecodeOf (packets.front().bytes));
    if (!nearXrun (peer, udp, packets.front()))
    {
        EXPECT_LE (frameDistance (first, toFrameIndex (framesAfter (start, 3))), 1) << "first packet " << first;
    }
    // The frames sent while the input played equal the input's (regeneration leads by one frame).
    const auto lastWhilePlaying = std::find_if (packets.rbegin(), packets.rend(), [&] (const Datagram& d) { return d.at <= stopAt; });
    ASSERT_NE (lastWhilePlaying, packets.rend());
    EXPECT_LE (
        frameDistance (toFrameIndex (timecodeOf (lastWhilePlaying->bytes)), toFrameIndex (framesAfter (start, (int64_t) framesPlayed))), 3);

    // Through the holdover (90 ms + 1000 ms) packets go on; then they stop. (Cycles the server
    // dropped meanwhile are time the app's generator did not run either.)
    const double lastAfterStop = packets.back().at - stopAt;
    EXPECT_GT (lastAfterStop, 0.9);
    EXPECT_LT (lastAfterStop, 1.6);
    const auto afterStop = std::count_if (packets.begin(), packets.end(), [&] (const Datagram& d) { return d.at > stopAt; });
    if (!peer.xrunNear (std::chrono::duration<double> (udp.origin.time_since_epoch()).count() + stopAt, 0.1, 1.7))
    {
        EXPECT_NEAR ((double) afterStop, 27.0, 6.0);
    }
    EXPECT_LT (packets.front().at - playStartAt, 1.0);

    // The regenerated output decodes with libltc to consecutive timecodes.
    std::vector<float> recorded (peer.recorded.begin() + (long) recordStart, peer.recorded.begin() + (long) recordEnd);
    const auto decoded = peer::decode (recorded, 48000.0);
    ASSERT_GT (decoded.size(), 150u);
    // A cycle the JACK server drops (an xrun, when this machine is busy) cuts the recording and
    // can make libltc read one wrong frame around the cut; without xruns nothing may break.
    int breaks = 0;
    for (size_t i = 1; i < decoded.size(); ++i)
        if (toFrameIndex (decoded[i]) != toFrameIndex (framesAfter (decoded[i - 1], 1)))
            ++breaks;
    std::cout << "[ FIGURES  ] recording: " << decoded.size() << " frames decoded, " << breaks << " breaks, " << xrunsWhileRecording
              << " xruns" << std::endl;
    EXPECT_LE (breaks, 2 * xrunsWhileRecording);
    EXPECT_LE (frameDistance (toFrameIndex (decoded.front()), first), 1);

    // Quitting saves the state; a second start restores parameters and destination.
    ASSERT_TRUE (app->stop()) << "the app did not quit within 10 s";
    app.reset();
    // The server drops the old client's ports a moment after the process ends.
    ASSERT_TRUE (waitFor ([&] { return !peer.hasPort ("Orvo LTC Monitor:in_1"); }, 10));
    {
        const SavedSettings saved (settingsFile);
        ASSERT_TRUE (saved.restored);
        EXPECT_EQ (saved.p.outputBridge.destinationAddress.load(), 0x7F000002u);
        EXPECT_EQ (saved.value ("OUTMODE"), 2.0f);
        EXPECT_EQ (saved.value ("ART_PORT"), (float) udp.socket.getBoundPort());
        EXPECT_FALSE (saved.muteInputSaved);
        EXPECT_TRUE (saved.windowPositionSaved);
    }

    app = std::make_unique<Child> (std::vector<std::string> { ORVO_APP_PATH }, appLog);
    ASSERT_TRUE (waitFor ([&] { return peer.appReady(); }, 20));
    ASSERT_TRUE (waitFor ([&] { return peer.connectTo ("Orvo LTC Monitor:in_1", "Orvo LTC Monitor:out_1"); }, 10));
    const auto again = playAndJudge (peer, udp, peer::Encoder (48000.0, { 8, 0, 0, 0 }).frames (25 * 3), 2500, { 8, 0, 0, 0 },
                                     FrameRate::fps25, "restarted");
    ASSERT_GT (again.packets.size(), 20u) << "no Art-Net after the restart: state not restored";
    if (!nearXrun (peer, udp, again.packets.front()))
    {
        EXPECT_LE (frameDistance (toFrameIndex (timecodeOf (again.packets.front().bytes)), toFrameIndex ({ 8, 0, 0, 3 })),
                   again.repeated ? 1 : 0);
    }

    // Other rates: 30 fps, then 29.97 drop-frame across a minute whose first two numbers are skipped.
    for (const auto& [rate, rateStart] :
         { std::pair { FrameRate::fps30, Timecode { 8, 10, 0, 0 } }, std::pair { FrameRate::fps2997DropFrame, Timecode { 8, 20, 58, 0 } } })
    {
        SCOPED_TRACE ((int) rate);
        std::this_thread::sleep_for (std::chrono::milliseconds (1500)); // the holdover of what played before
        const auto atRate = playAndJudge (peer, udp, peer::Encoder::at (rate, 48000.0, rateStart)->frames (framesPerSecondAt (rate) * 3),
                                          3000, rateStart, rate, "at rate code " + std::to_string ((int) rate));
        ASSERT_GT (atRate.packets.size(), 50u);
        // The first frame is lost when the signal starts at the polarity the last one ended on.
        if (!nearXrun (peer, udp, atRate.packets.front()))
        {
            EXPECT_LE (frameDistance (toFrameIndex (timecodeOf (atRate.packets.front().bytes), rate),
                                      toFrameIndex (framesAfter (rateStart, 3, rate), rate), rate),
                       1);
        }
        for (size_t i = 0; i < atRate.packets.size(); ++i)
            ASSERT_EQ (atRate.packets[i].bytes[18], static_cast<uint8_t> (rate)) << i;
    }

    // A change in the window reaches the settings file at once: killed right after, it is kept.
    ASSERT_EQ (SavedSettings (settingsFile).value ("MTC_ENABLE"), 0.0f);
    ASSERT_TRUE (clickInAppWindow (481, 445)) << "the MTC OUT switch (editor 467,404 + frame 1,27 + 13,14)";
    const auto clicked = Clock::now();
    ASSERT_TRUE (waitFor ([&] { return SavedSettings (settingsFile).value ("MTC_ENABLE") == 1.0f; }, 5));
    std::cout << "[ FIGURES  ] change to settings file: under " << secondsSince (clicked) * 1000.0 << " ms" << std::endl;
    kill (app->pid, SIGKILL);
    waitpid (app->pid, nullptr, 0);
    app->pid = -1;
    app.reset();
    ASSERT_TRUE (waitFor ([&] { return !peer.hasPort ("Orvo LTC Monitor:in_1"); }, 10));

    // Without a display: no window, the settings restored, the bridge running, a status line a second.
    unsetenv ("DISPLAY");
    const auto headlessLog = scratch.getChildFile ("headless.log");
    app = std::make_unique<Child> (std::vector<std::string> { ORVO_APP_PATH }, headlessLog.getFullPathName().toStdString());
    ASSERT_TRUE (waitFor ([&] { return peer.appReady(); }, 20)) << headlessLog.loadFileAsString();
    ASSERT_TRUE (waitFor ([&] { return peer.connectTo ("Orvo LTC Monitor:in_1", "Orvo LTC Monitor:out_1"); }, 10));
    const auto headless = playAndJudge (peer, udp, peer::Encoder (48000.0, { 9, 0, 0, 0 }).frames (25 * 3), 2500, { 9, 0, 0, 0 },
                                        FrameRate::fps25, "headless");
    ASSERT_GT (headless.packets.size(), 20u) << headlessLog.loadFileAsString();
    if (!nearXrun (peer, udp, headless.packets.front()))
    {
        EXPECT_LE (frameDistance (toFrameIndex (timecodeOf (headless.packets.front().bytes)), toFrameIndex ({ 9, 0, 0, 3 })),
                   headless.repeated ? 1 : 0);
    }

    // Quiet LTC, as a camera's track or a long line brings it (-45 dBFS): read, and sent frame after frame
    // (the packets before it are the freewheel of the LTC before).
    const auto quiet = playAndJudge (peer, udp, peer::Encoder (48000.0, { 9, 10, 0, 0 }, -45.0).frames (25 * 3), 2500, { 9, 10, 0, 0 },
                                     FrameRate::fps25, "quiet LTC");
    ASSERT_GT (quiet.packets.size(), 20u) << headlessLog.loadFileAsString();
    EXPECT_GE (toFrameIndex (timecodeOf (quiet.packets.front().bytes)), toFrameIndex ({ 9, 10, 0, 3 }));

    // Something on the input that is not LTC (a 1 kHz tone at -40 dBFS): the status line says so beside NO SIGNAL.
    std::vector<float> tone (48000 * 3);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.01f * (float) std::sin (2.0 * 3.141592653589793 * 1000.0 * (double) i / 48000.0);
    playAndCollect (peer, udp, tone, 3500);
    EXPECT_TRUE (headlessLog.loadFileAsString().contains ("NO SIGNAL (input -40 dBFS, not read)")) << headlessLog.loadFileAsString();

    // SIGHUP reads the settings file again: another tool moved Art-Net to another port.
    {
        UdpRecorder moved ("127.0.0.2");
        {
            juce::PropertiesFile::Options options;
            juce::PropertiesFile settings (settingsFile, options);
            SavedSettings saved (settingsFile);
            ASSERT_TRUE (saved.restored);
            setParameter (saved.p, "ART_PORT", (float) moved.socket.getBoundPort());
            juce::MemoryBlock state;
            saved.p.getStateInformation (state);
            settings.setValue ("filterState", state.toBase64Encoding());
            ASSERT_TRUE (settings.save());
        }
        ASSERT_EQ (kill (app->pid, SIGHUP), 0);
        ASSERT_TRUE (waitFor ([&] { return headlessLog.loadFileAsString().contains ("Settings read again from "); }, 5))
            << headlessLog.loadFileAsString();
        const auto afterReload = playAndCollect (peer, moved, peer::Encoder (48000.0, { 9, 30, 0, 0 }).frames (25 * 3), 2500);
        EXPECT_GT (afterReload.size(), 20u) << "Art-Net did not move to the port the file now holds";
        // Read once per signal, not on every tick after it (which would undo changes made since).
        const auto log = headlessLog.loadFileAsString();
        int reads = 0;
        for (int at = log.indexOf ("Settings read again from "); at >= 0; at = log.indexOf (at + 1, "Settings read again from "))
            ++reads;
        EXPECT_EQ (reads, 1) << log;
    }
    ASSERT_TRUE (app->stop()) << "SIGTERM did not quit the headless app within 10 s";
    app.reset();
    EXPECT_TRUE (headlessLog.loadFileAsString().contains ("LTC LOCKED  Art-Net: ")) << headlessLog.loadFileAsString();
    {
        const SavedSettings saved (settingsFile);
        ASSERT_TRUE (saved.restored);
        EXPECT_EQ (saved.value ("MTC_ENABLE"), 1.0f);
        EXPECT_EQ (saved.value ("OUTMODE"), 2.0f);
        EXPECT_EQ (saved.p.outputBridge.destinationAddress.load(), 0x7F000002u);
    }

    // Command-line options: a refused value exits with status 2 and leaves the file alone; the
    // devices are listed; options apply to the run (with a display too under --headless) and
    // are kept only with --save.
    {
        const auto before = settingsFile.loadFileAsString();
        const auto log = scratch.getChildFile ("options.log");
        const auto run = [&] (std::vector<std::string> args)
        {
            args.insert (args.begin(), ORVO_APP_PATH);
            log.deleteFile();
            return std::make_unique<Child> (args, log.getFullPathName().toStdString());
        };
        EXPECT_EQ (run ({ "--freewheel", "2001" })->exitStatus(), 2);
        EXPECT_TRUE (log.loadFileAsString().contains ("--freewheel: expects milliseconds from 0 to 2000")) << log.loadFileAsString();
        EXPECT_EQ (run ({ "--mtc", "No Such Port" })->exitStatus(), 2);
        EXPECT_EQ (settingsFile.loadFileAsString(), before);

        EXPECT_EQ (run ({ "--list-devices" })->exitStatus(), 0);
        EXPECT_TRUE (log.loadFileAsString().contains ("Audio device type JACK\n  inputs:\n    system\n")) << log.loadFileAsString();

        UdpRecorder optionsUdp ("127.0.0.3");
        const auto port = std::to_string (optionsUdp.socket.getBoundPort());
        setenv ("DISPLAY", display.c_str(), 1);
        for (bool save : { false, true })
        {
            // Muted for this run only; passing the input through, kept.
            std::vector<std::string> args { "--headless",  "--artnet", "127.0.0.3:" + port, "--output", save ? "thru" : "muted",
                                            "--freewheel", "700" };
            if (save)
                args.push_back ("--save");
            app = run (args);
            ASSERT_TRUE (waitFor ([&] { return peer.appReady(); }, 20)) << log.loadFileAsString();
            EXPECT_TRUE (waitFor ([&] { return log.loadFileAsString().contains ("runs without a window"); }, 5)) << log.loadFileAsString();
            ASSERT_TRUE (waitFor ([&] { return peer.connectTo ("Orvo LTC Monitor:in_1", "Orvo LTC Monitor:out_1"); }, 10));
            peer.recordPos.store (0);
            const auto sent = playAndCollect (peer, optionsUdp, peer::Encoder (48000.0, { 7, 0, 0, 0 }).frames (25 * 3), 2500);
            EXPECT_GT (sent.size(), 20u) << "no Art-Net at the address and port given";
            const std::vector<float> output (peer.recorded.begin(), peer.recorded.begin() + (long) peer.recordPos.load());
            if (save)
            {
                EXPECT_GT (peer::decode (output, 48000.0).size(), 20u) << "the input did not pass through";
            }
            else
            {
                EXPECT_EQ (std::count_if (output.begin(), output.end(), [] (float x) { return x != 0.0f; }), 0) << "not muted";
            }
            ASSERT_TRUE (app->stop());
            app.reset();
            const SavedSettings saved (settingsFile);
            if (save)
            {
                EXPECT_EQ (saved.value ("ART_PORT"), (float) optionsUdp.socket.getBoundPort());
                EXPECT_EQ (saved.value ("OUTMODE"), 1.0f);
                EXPECT_EQ (saved.value ("FW_MS"), 700.0f);
                EXPECT_EQ (saved.p.outputBridge.destinationAddress.load(), 0x7F000003u);
            }
            else
            {
                EXPECT_EQ (settingsFile.loadFileAsString(), before) << "options without --save were kept";
            }
        }
        unsetenv ("DISPLAY");
    }

    // Started on a settings file it cannot read, the app keeps it as it is (and a copy beside it)
    // through start-up, a few seconds of running and a quit in which the user changed nothing.
    {
        ASSERT_TRUE (settingsFile.replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"filterState\" val=\""));
        const auto damaged = settingsFile.loadFileAsString();
        const auto badCopy = settingsFile.getSiblingFile ("Orvo LTC Monitor.settings.bad");
        badCopy.deleteFile();
        const auto log = scratch.getChildFile ("damaged.log");
        app = std::make_unique<Child> (std::vector<std::string> { ORVO_APP_PATH }, log.getFullPathName().toStdString());
        ASSERT_TRUE (waitFor ([&] { return peer.appReady(); }, 20)) << log.loadFileAsString();
        std::this_thread::sleep_for (std::chrono::seconds (2)); // several of its settings ticks
        EXPECT_EQ (settingsFile.loadFileAsString(), damaged) << "start-up rewrote the unreadable file";
        ASSERT_TRUE (app->stop()) << "SIGTERM did not quit the app within 10 s";
        app.reset();
        EXPECT_EQ (settingsFile.loadFileAsString(), damaged) << "quitting rewrote the unreadable file";
        EXPECT_EQ (badCopy.loadFileAsString(), damaged);
    }

    jackd.stop();
    xvfb.stop();
    scratch.deleteRecursively();
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
