// The event log: what the blocks showed turned into events, held against what happened.
#include "status/EventDetector.h"
#include "status/EventLog.h"
#include "status/StatusView.h"
#include "timecode/Timecode.h"
#include "timecode/TimecodeText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace orvostatus;

namespace
{
constexpr int32_t noSignal = 0, locked = 1, freewheel = 2;

// Blocks of 20 ms (960 samples at 48 kHz) at a rate, the frame index running on at the speed,
// from a time on.
struct Blocks
{
    EventDetector detector;
    std::vector<LogEvent> events;
    double at = 1000.0;
    double frame = 0.0;
    int64_t sample = 0;
    uint32_t xruns = 0;
    uint8_t source = 0; // the source in use
    FrameRate rate = FrameRate::fps25;
    double fps = 25.0;

    void run (double seconds, int32_t state, double speed = 1.0, bool seen = true)
    {
        for (double t = 0.0; t < seconds; t += 0.02)
        {
            for (auto& e : detector.take ({ at, state, static_cast<int32_t> (frame), static_cast<uint8_t> (rate), seen, speed, sample,
                                            48000.0, 960, xruns, source },
                                          0.0))
                events.push_back (e);
            at += 0.02;
            sample += 960;
            frame += 0.02 * fps * speed;
        }
    }
    // The audio graph stops for a while with the source in it (a JACK client source): the clock
    // runs on, the samples and the source do not.
    void graphStalls (double seconds) { at += seconds; }
    // The device loses samples while the source runs on (a card's input after an overrun).
    void samplesLost (double seconds)
    {
        at += seconds;
        frame += seconds * fps;
    }
    std::vector<std::string> of (const std::string& kind) const
    {
        std::vector<std::string> texts;
        for (const auto& e : events)
            if (e.kind == kind)
                texts.push_back (e.text);
        return texts;
    }
};
} // namespace

TEST (EventLog, StatesDropOutsJumpsAndSpeedAsTheyHappened)
{
    Blocks b;
    b.frame = toFrameIndex ({ 1, 0, 0, 0 });
    b.run (0.5, noSignal, 1.0, false);
    b.run (2.0, locked);
    b.run (0.32, freewheel); // a drop-out of 320 ms, the count running on
    b.run (1.0, locked);
    const auto jumpAt = b.at;
    b.frame = toFrameIndex ({ 5, 0, 0, 0 });
    b.run (1.0, locked);
    b.run (1.0, locked, 1.03); // varispeed beyond the band and back
    b.run (1.0, locked, 1.0);
    b.run (0.6, freewheel);
    b.run (0.5, noSignal);

    EXPECT_EQ (b.of ("state"),
               (std::vector<std::string> { "NO SIGNAL", "NO SIGNAL -> LTC LOCKED", "LTC LOCKED -> FREEWHEEL", "FREEWHEEL -> LTC LOCKED",
                                           "LTC LOCKED -> FREEWHEEL", "FREEWHEEL -> NO SIGNAL" }));
    ASSERT_EQ (b.of ("dropout").size(), 1u);
    EXPECT_EQ (b.of ("dropout")[0], "LTC back after 320 ms without it");
    ASSERT_EQ (b.of ("jump").size(), 1u) << "the count ran on through the drop-out: only the real jump";
    EXPECT_EQ (b.of ("jump")[0], "01:00:03:21 -> 05:00:00:00"); // 3.82 s of frames, and the block it came in
    for (const auto& e : b.events)
        if (e.kind == "jump")
        {
            EXPECT_EQ (e.wallMs, static_cast<int64_t> (jumpAt * 1000.0 + 0.5));
            EXPECT_EQ (e.timecode, "05:00:00:00");
        }
    EXPECT_EQ (b.of ("speed"), (std::vector<std::string> { "speed 1.030x, outside 0.99-1.01", "speed 1.000x, back within 0.99-1.01" }));
}

// A main and a backup: each change of the source in use is named, and the state word and the
// drop-out name the source.
TEST (EventLog, TheSourceInUseIsNamedAtEachChange)
{
    Blocks b;
    b.source = static_cast<uint8_t> (TimecodeSource::mtc);
    b.run (1.0, locked);
    b.run (0.4, freewheel);
    b.source = static_cast<uint8_t> (TimecodeSource::artNet) | sourceOnBackup;
    b.run (2.0, locked);
    b.source = static_cast<uint8_t> (TimecodeSource::mtc);
    b.run (1.0, locked);
    EXPECT_EQ (b.of ("source"), (std::vector<std::string> { "source: MTC -> Art-Net (backup)", "source: Art-Net (backup) -> MTC" }));
    EXPECT_EQ (b.of ("state"), (std::vector<std::string> { "MTC LOCKED", "MTC LOCKED -> FREEWHEEL", "FREEWHEEL -> ART-NET LOCKED" }));
    EXPECT_EQ (b.of ("dropout"), (std::vector<std::string> { "Art-Net back after 400 ms without it" }));
    EXPECT_TRUE (b.of ("jump").empty()) << "the count ran on through the change";
}

TEST (EventLog, NoJumpAcrossMidnightOrDroppedFrameNumbersOrAtARateChange)
{
    struct Row
    {
        FrameRate rate;
        double fps;
        Timecode from;
    };
    for (const auto& row :
         { Row { FrameRate::fps25, 25.0, { 23, 59, 58, 0 } }, Row { FrameRate::fps2997DropFrame, 30000.0 / 1001.0, { 23, 59, 58, 0 } },
           Row { FrameRate::fps2997DropFrame, 30000.0 / 1001.0, { 0, 0, 59, 0 } }, Row { FrameRate::fps24, 24.0, { 23, 59, 59, 0 } } })
    {
        Blocks b;
        b.rate = row.rate;
        b.fps = row.fps;
        b.frame = toFrameIndex (row.from, row.rate);
        b.run (5.0, locked);
        // The index counts frames of the day: it wraps to 0 at midnight.
        EXPECT_TRUE (b.of ("jump").empty()) << formatTimecode (row.from, row.rate) << ": " << b.of ("jump")[0];
    }

    Blocks b;
    b.run (1.0, locked);
    b.rate = FrameRate::fps30;
    b.fps = 30.0;
    b.run (1.0, locked);
    EXPECT_EQ (b.of ("rate"), (std::vector<std::string> { "25 FPS -> 30 FPS" }));
    EXPECT_TRUE (b.of ("jump").empty());
}

TEST (EventLog, AStallOfTheAudioIsNoJumpAndACutDuringOneStillIs)
{
    {
        Blocks b;
        b.frame = toFrameIndex ({ 5, 0, 0, 0 });
        b.run (1.0, locked);
        const auto stalledAt = b.at;
        b.graphStalls (0.2);
        b.run (1.0, locked);
        b.samplesLost (0.3);
        b.run (1.0, locked);
        EXPECT_TRUE (b.of ("jump").empty()) << b.of ("jump")[0];
        ASSERT_EQ (b.of ("stall"), (std::vector<std::string> { "audio stalled 200 ms", "audio stalled 300 ms" }));
        EXPECT_EQ (b.events[1].wallMs, static_cast<int64_t> ((stalledAt + 0.2) * 1000.0 + 0.5));
        EXPECT_EQ (b.detector.stalls(), 2u);
    }
    {
        // A cut of 5 frames in the source while the graph stalls: from 05:00:01:00 the time may
        // have run on to 05:00:01:05 (the clock) but not to 05:00:01:10.
        Blocks b;
        b.frame = toFrameIndex ({ 5, 0, 0, 0 });
        b.run (1.0, locked);
        b.graphStalls (0.2);
        b.frame += 5 + 5;
        b.run (1.0, locked);
        EXPECT_EQ (b.of ("jump"), (std::vector<std::string> { "05:00:01:05 -> 05:00:01:10" }));
        EXPECT_EQ (b.of ("stall").size(), 1u);
    }
    {
        // Cycles the server lost without holding this client back are stalls too, said once.
        Blocks b;
        b.run (1.0, locked);
        b.xruns = 2;
        b.run (1.5, locked);
        b.xruns = 3;
        b.run (0.5, locked);
        b.xruns = 4;
        b.graphStalls (0.1);
        b.run (0.5, locked);
        b.xruns = 5; // counted as the same stall
        b.run (0.5, locked);
        EXPECT_EQ (b.of ("stall"), (std::vector<std::string> { "audio stalled: 2 xruns reported by the audio device",
                                                               "audio stalled: 1 xrun reported by the audio device",
                                                               "audio stalled 100 ms (1 xrun reported)" }));
    }
}

TEST (EventLog, BackwardJumpsAreJumpsToo)
{
    struct Row
    {
        Timecode from, to;
    };
    // Back an hour and more, back across midnight, and back two seconds.
    for (const auto& row :
         { Row { { 5, 0, 0, 0 }, { 1, 0, 0, 0 } }, Row { { 0, 0, 1, 0 }, { 23, 59, 0, 0 } }, Row { { 5, 0, 0, 0 }, { 4, 59, 58, 0 } } })
    {
        Blocks b;
        b.frame = toFrameIndex (row.from);
        b.run (1.0, locked);
        b.frame = toFrameIndex (row.to);
        b.run (1.0, locked);
        const auto jumps = b.of ("jump");
        ASSERT_EQ (jumps.size(), 1u) << formatTimecode (row.from, FrameRate::fps25);
        // From where the time had run on to (a second on, within the blocks' half frame), to where it went.
        const auto ranTo = toFrameIndex (row.from) + 25;
        const auto to = " -> " + formatTimecode (row.to, FrameRate::fps25);
        EXPECT_TRUE (jumps[0] == formatTimecode (fromFrameIndex (ranTo, FrameRate::fps25), FrameRate::fps25) + to ||
                     jumps[0] == formatTimecode (fromFrameIndex (ranTo - 1, FrameRate::fps25), FrameRate::fps25) + to)
            << jumps[0];
    }
}

TEST (EventLog, OutputFaultsAreNamedOnce)
{
    EventDetector d;
    const StatusSnapshot shown { 0.0, locked, 90000, 1, true, 1.0 };
    std::vector<LogEvent> events;
    const auto step = [&] (OutputFaults f)
    {
        for (auto& e : d.takeOutputs (f, shown, 10.0))
            events.push_back (e);
    };
    step ({ 0, true, true });
    step ({ 0, true, true });
    step ({ 3, true, true });
    step ({ 3, true, false });
    step ({ 3, true, false });
    step ({ 3, true, true });
    step ({ 3, false, false }); // switched off: not a fault
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].text, "3 Art-Net packet(s) could not be sent");
    EXPECT_EQ (events[1].text, "MIDI output lost");
    EXPECT_EQ (events[2].text, "MIDI output open again");
    EXPECT_EQ (events[1].timecode, "01:00:00:00");
}

TEST (EventLog, KeepsTheLastTenThousandAndRotatesItsFile)
{
    // In a folder no one has made yet, as ~/.config on a first run under a new account.
    const auto folder = std::filesystem::temp_directory_path() / ("orvo-log-" + std::to_string (getpid()));
    const auto file = folder / ".config" / "monitor.log";
    {
        EventLog log (file, 64 * 1024);
        for (int i = 0; i < 10050; ++i)
            log.add ({ 1797473244522 + i, "01:00:00:00", "state", "event " + std::to_string (i) });
        const auto recent = log.recent();
        ASSERT_EQ (recent.size(), EventLog::kept);
        EXPECT_EQ (recent.front().text, "event 50");
        EXPECT_EQ (recent.back().text, "event 10049");
        EXPECT_EQ (log.recent (2).front().text, "event 10048");
        EXPECT_TRUE (log.fileProblem().empty());
    }
    auto aside = file;
    aside += ".1";
    ASSERT_TRUE (std::filesystem::exists (aside));
    EXPECT_LE (std::filesystem::file_size (file), 64u * 1024u);
    EXPECT_GE (std::filesystem::file_size (aside), 64u * 1024u);
    {
        std::ifstream in (file);
        std::string last, line;
        while (std::getline (in, line))
            last = line;
        EXPECT_EQ (last, "2026-12-17T02:07:34.571Z  01:00:00:00  state  event 10049");
    } // closed before it is removed (Windows will not remove an open file)
    std::filesystem::remove_all (folder);
}

TEST (EventLog, JsonAsAReaderParsesIt)
{
    EXPECT_EQ (jsonString ("a \"b\" \\ c\n\x01"), "\"a \\\"b\\\" \\\\ c\\u000a\\u0001\"");
    EXPECT_EQ (eventsJson ({ { 0, "--:--:--:--", "state", "NO SIGNAL" } }),
               "[\n{\"time\":\"1970-01-01T00:00:00.000Z\",\"timeMs\":0,\"timecode\":\"--:--:--:--\",\"kind\":\"state\",\"text\":\"NO "
               "SIGNAL\"}\n]\n");

    StatusView v;
    v.shown = {
        0.0,  locked, toFrameIndex ({ 1, 2, 3, 4 }, FrameRate::fps2997DropFrame), static_cast<uint8_t> (FrameRate::fps2997DropFrame),
        true, 0.97
    };
    v.inputLevel = 0.5f;
    const auto json = statusJson (v);
    EXPECT_NE (json.find ("\"state\":\"LTC LOCKED\""), std::string::npos) << json;
    EXPECT_NE (json.find ("\"timecode\":\"01:02:03;04\""), std::string::npos) << json;
    EXPECT_NE (json.find ("\"rate\":\"29.97 DF\""), std::string::npos) << json;
    EXPECT_NE (json.find ("\"speed\":0.9700"), std::string::npos) << json;
    EXPECT_NE (json.find ("\"inputLevelDbfs\":-6.0"), std::string::npos) << json;
}
