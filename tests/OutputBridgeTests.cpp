#include "LtcPeer.h"
#include "ProcessorHarness.h"
#include "SetParameter.h"
#include "TestSignals.h"
#include "bridge/ArtNetPacket.h"
#include "bridge/EventScheduling.h"
#include "bridge/MtcMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#if JUCE_LINUX
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace
{
using Bytes = std::vector<uint8_t>;

OutputEvent quarterFrame (uint8_t piece, uint8_t nibble)
{
    OutputEvent e;
    e.kind = static_cast<uint8_t> (OutputEventKind::MtcQuarterFrame);
    e.piece = piece;
    e.nibble = nibble;
    return e;
}

OutputEvent eventOf (OutputEventKind kind, Timecode t = {})
{
    OutputEvent e;
    e.kind = static_cast<uint8_t> (kind);
    e.timecode = t;
    return e;
}

template <typename Predicate>
bool waitFor (Predicate done, int timeoutMs = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return done();
}
} // namespace

TEST (OutputBridge, PassesTake256EventsAndReadParametersEachTime)
{
    ProcessorHarness h;
    h.midi.setDevices ({ "A", "B" });
    h.set ("MTC_ENABLE", 1.0f);
    h.set ("MTC_PORT", 2.0f);
    auto& bridge = h.p().outputBridge;
    for (int i = 0; i < 1000; ++i)
        bridge.queue.push (quarterFrame ((uint8_t) (i % 8), (uint8_t) (i % 16)));

    orvoltc::OutputBridge::Worker worker (bridge);
    EXPECT_EQ (worker.runPass(), 256);
    EXPECT_EQ (bridge.openMidiPort.load(), 2);
    EXPECT_EQ (worker.runPass(), 256);

    h.set ("MTC_ENABLE", 0.0f); // read by the next pass: its events are discarded, the port closed
    EXPECT_EQ (worker.runPass(), 256);
    EXPECT_EQ (bridge.openMidiPort.load(), 0);
    EXPECT_EQ (h.midi.portsOpenNow(), 0);

    h.set ("MTC_ENABLE", 1.0f);
    EXPECT_EQ (worker.runPass(), 232);
    EXPECT_EQ (worker.runPass(), 0);
    EXPECT_EQ (bridge.openMidiPort.load(), 2);

    const auto sent = h.midi.sentMessages();
    ASSERT_EQ (sent.size(), 256u + 256u + 232u);
    EXPECT_EQ (bridge.mtcMessagesSent.load(), 744u);
    for (size_t k = 0; k < sent.size(); ++k)
    {
        const size_t i = k < 512 ? k : k + 256; // the third pass's events are gone for good
        EXPECT_EQ (sent[k].identifier, "id-B");
        EXPECT_EQ (sent[k].bytes, (Bytes { 0xF1, (uint8_t) ((i % 8) * 16 + i % 16) })) << k;
    }
    EXPECT_EQ (h.midi.openedIdentifiers(), (juce::StringArray { "id-B", "id-B" }));
}

TEST (OutputBridge, MidiPortSetUpCases)
{
    ProcessorHarness h;
    h.midi.setDevices ({ "A", "B", "C" });
    h.midi.setFailingOpen ("C", true);
    auto& bridge = h.p().outputBridge;

    struct Step
    {
        float enable, port;
        int expectedOpen;
        bool sends;
    };
    const Step steps[] = {
        { 1, 0, 0, false },                       // enabled, no port
        { 1, 4, 0, false },                       // beyond the list
        { 1, 3, 0, false },                       // open fails
        { 1, 2, 2, true },   { 0, 2, 0, false },  // disabled closes
        { 1, 2, 2, true },                        // and reopens
        { 1, 1, 1, true },   { 1, -3, 0, false }, // clamped to none
        { 1, 40, 0, false },                      // clamped to 32: beyond the list
    };

    orvoltc::OutputBridge::Worker worker (bridge);
    for (size_t i = 0; i < std::size (steps); ++i)
    {
        SCOPED_TRACE (i);
        const auto& s = steps[i];
        // Write the raw values directly so the bridge's own clamp is what is tested.
        h.p().parameters.getRawParameterValue ("MTC_ENABLE")->store (s.enable);
        h.p().parameters.getRawParameterValue ("MTC_PORT")->store (s.port);
        const auto before = bridge.mtcMessagesSent.load();
        bridge.queue.push (eventOf (OutputEventKind::MtcFullFrame, { 10, 20, 30, 12 }));
        EXPECT_EQ (worker.runPass(), 1);
        EXPECT_EQ (bridge.openMidiPort.load(), s.expectedOpen);
        EXPECT_EQ (h.midi.portsOpenNow(), s.expectedOpen > 0 ? 1 : 0); // the old port closes before a new one opens
        EXPECT_EQ (bridge.mtcMessagesSent.load() - before, s.sends ? 1u : 0u);
    }

    const auto sent = h.midi.sentMessages();
    ASSERT_FALSE (sent.empty());
    EXPECT_EQ (sent.front().bytes, (Bytes { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x2A, 0x14, 0x1E, 0x0C, 0xF7 }));

    // Plugging in a device changes nothing until the pair changes.
    h.p().parameters.getRawParameterValue ("MTC_PORT")->store (4.0f);
    worker.runPass();
    h.midi.setDevices ({ "A", "B", "C", "D" });
    worker.runPass();
    EXPECT_EQ (bridge.openMidiPort.load(), 0);
}

TEST (OutputBridge, ArtNetEventsWhileDisabledAreDiscardedForGood)
{
    ProcessorHarness h;
    juce::DatagramSocket receiver;
    ASSERT_TRUE (receiver.bindToPort (0, "127.0.0.1"));
    h.set ("ART_PORT", (float) receiver.getBoundPort());
    auto& bridge = h.p().outputBridge;

    orvoltc::OutputBridge::Worker worker (bridge);
    for (int i = 0; i < 10; ++i)
        bridge.queue.push (eventOf (OutputEventKind::ArtNetTimecode, fromFrameIndex (i)));
    bridge.queue.push (eventOf (OutputEventKind::MtcFullFrame)); // MTC on its own route, also off
    OutputEvent odd;
    odd.kind = 7;
    bridge.queue.push (odd);
    EXPECT_EQ (worker.runPass(), 12);

    h.set ("ART_ENABLE", 1.0f);
    EXPECT_EQ (worker.runPass(), 0);
    EXPECT_EQ (bridge.artNetPacketsSent.load(), 0u);
    EXPECT_EQ (receiver.waitUntilReady (true, 100), 0);
}

TEST (OutputBridge, EventProductionForMtc)
{
    ProcessorHarness h;
    h.prepare (48000.0);
    h.set ("MTC_ENABLE", 1.0f);
    h.set ("MTC_PORT", 1.0f);
    h.set ("ART_ENABLE", 1.0f);
    h.set ("FW_MS", 0.0f);

    const Timecode start { 23, 59, 58, 0 };
    const int frames = 60; // runs across midnight
    h.run (testsignals::consecutiveFrames (start, frames), { 480 });

    // First event: the full frame of the restart on lock, before that sample's Art-Net event.
    ASSERT_GE (h.events.size(), 3u);
    EXPECT_EQ (h.events[0].kind, (uint8_t) OutputEventKind::MtcFullFrame);
    EXPECT_EQ (toFrameIndex (h.events[0].timecode), toFrameIndex (framesAfter (start, 3)));
    EXPECT_EQ (h.events[1].kind, (uint8_t) OutputEventKind::ArtNetTimecode);
    EXPECT_EQ (toFrameIndex (h.events[1].timecode), toFrameIndex (framesAfter (start, 3)));

    // Art-Net: one per generated frame, consecutive.
    const auto art = h.eventsOfKind (OutputEventKind::ArtNetTimecode);
    for (size_t i = 1; i < art.size(); ++i)
        ASSERT_EQ (toFrameIndex (art[i].timecode), toFrameIndex (framesAfter (art[i - 1].timecode, 1))) << i;
    EXPECT_GE (art.size(), (size_t) frames - 4);

    // Quarter frames: 4 per frame, pieces 0..7 in order, and the 8 pieces describe the frame in which piece 0 left.
    const auto quarters = h.eventsOfKind (OutputEventKind::MtcQuarterFrame);
    // (None in the first frame, which has the full frame; the last may be cut short by the end.)
    EXPECT_GE (quarters.size(), 4 * (art.size() - 2));
    EXPECT_LE (quarters.size(), 4 * (art.size() - 1));
    for (size_t i = 0; i + 8 <= quarters.size(); i += 8)
    {
        int n[8];
        for (int k = 0; k < 8; ++k)
        {
            ASSERT_EQ (quarters[i + (size_t) k].piece, k);
            n[k] = quarters[i + (size_t) k].nibble;
        }
        const Timecode described { n[6] | ((n[7] & 1) << 4), n[4] | (n[5] << 4), n[2] | (n[3] << 4), n[0] | (n[1] << 4) };
        EXPECT_EQ (toFrameIndex (described), toFrameIndex (quarters[i].timecode)) << i;
        EXPECT_EQ (toFrameIndex (quarters[i + 4].timecode), toFrameIndex (framesAfter (quarters[i].timecode, 1))) << i;
        EXPECT_EQ (n[7] >> 1, 1);
    }

    // Port change while running: one full frame at the next frame boundary, with the frame that
    // begins there, and the sequence from piece 0 on the boundary after it.
    h.events.clear();
    h.set ("MTC_PORT", 2.0f);
    const auto more = testsignals::consecutiveFrames (framesAfter (start, frames), 4);
    h.run (more, { 480 });
    const auto isMtc = [] (const OutputEvent& e) { return e.kind != (uint8_t) OutputEventKind::ArtNetTimecode; };
    const auto firstMtc = std::find_if (h.events.begin(), h.events.end(), isMtc);
    ASSERT_NE (firstMtc, h.events.end());
    EXPECT_EQ (firstMtc->kind, (uint8_t) OutputEventKind::MtcFullFrame);
    ASSERT_NE (firstMtc + 1, h.events.end());
    EXPECT_EQ ((firstMtc + 1)->kind, (uint8_t) OutputEventKind::ArtNetTimecode);
    EXPECT_EQ ((firstMtc + 1)->sample, firstMtc->sample);
    EXPECT_EQ (toFrameIndex ((firstMtc + 1)->timecode), toFrameIndex (firstMtc->timecode));
    const auto q2 = h.eventsOfKind (OutputEventKind::MtcQuarterFrame);
    ASSERT_FALSE (q2.empty());
    EXPECT_EQ (q2[0].piece, 0);
    EXPECT_EQ (toFrameIndex (q2[0].timecode), toFrameIndex (framesAfter (firstMtc->timecode, 1)));

    // Disable then enable again: a full frame at the re-enable.
    h.events.clear();
    h.set ("MTC_ENABLE", 0.0f);
    h.run (testsignals::consecutiveFrames (framesAfter (start, frames + 4), 1), { 1920 });
    EXPECT_TRUE (h.eventsOfKind (OutputEventKind::MtcFullFrame).empty());
    EXPECT_TRUE (h.eventsOfKind (OutputEventKind::MtcQuarterFrame).empty());
    h.set ("MTC_ENABLE", 1.0f);
    h.run (testsignals::consecutiveFrames (framesAfter (start, frames + 5), 1), { 1920 });
    EXPECT_EQ (h.eventsOfKind (OutputEventKind::MtcFullFrame).size(), 1u);
}

// What a receiver built to the MIDI Time Code standard holds after each piece 7: the eight
// pieces' time (the frame at which piece 0 was sent); after a full frame, its time.
struct StandardMtcReader
{
    struct Reading
    {
        Timecode time;
        int rateCode = 0;
        size_t message = 0; // the index of the message that completed it
        bool fullFrame = false;
    };
    std::vector<Reading> readings;
    int outOfOrder = 0;

    void read (const std::vector<std::vector<uint8_t>>& messages)
    {
        int nibbles[8] {};
        int expected = -1;
        for (size_t i = 0; i < messages.size(); ++i)
        {
            const auto& m = messages[i];
            if (m.size() == 10 && m[0] == 0xF0)
            {
                readings.push_back ({ { m[5] & 0x1F, m[6], m[7], m[8] }, (m[5] >> 5) & 3, i, true });
                expected = 0;
                continue;
            }
            const int piece = m[1] >> 4;
            if (expected >= 0 && piece != expected)
                ++outOfOrder;
            nibbles[piece] = m[1] & 0x0F;
            expected = (piece + 1) % 8;
            if (piece == 7)
                readings.push_back ({ { nibbles[6] | ((nibbles[7] & 1) << 4), nibbles[4] | (nibbles[5] << 4),
                                        nibbles[2] | (nibbles[3] << 4), nibbles[0] | (nibbles[1] << 4) },
                                      (nibbles[7] >> 1) & 3,
                                      i,
                                      false });
        }
    }
};

TEST (OutputBridge, OffsetsMoveEachOutputByWholeFrames)
{
    // 29.97 drop-frame across a minute that drops frames 00 and 01, so that an offset has to
    // count them; and 25 fps across midnight.
    struct Source
    {
        FrameRate rate;
        Timecode start;
    };
    const Source sources[] = { { FrameRate::fps2997DropFrame, { 2, 0, 59, 10 } }, { FrameRate::fps25, { 23, 59, 59, 10 } } };
    const int offsets[][2] = { { 0, 0 }, { 3, -2 }, { -2, 3 }, { 90000, -107892 }, { -2592000, 2592000 } };
    for (const auto& source : sources)
    {
        ProcessorHarness h;
        h.midi.setDevices ({ "A" });
        h.prepare (48000.0);
        h.set ("MTC_ENABLE", 1.0f);
        h.set ("MTC_PORT", 1.0f);
        h.set ("ART_ENABLE", 1.0f);
        h.run (peer::Encoder::at (source.rate, 48000.0, source.start)->frames (40), { 480 });
        ASSERT_FALSE (h.eventsOfKind (OutputEventKind::MtcFullFrame).empty());

        for (const auto& offset : offsets)
        {
            SCOPED_TRACE (testing::Message() << "rate " << (int) source.rate << ", Art-Net " << offset[0] << ", MTC " << offset[1]);
            h.set ("ART_OFFSET", (float) offset[0]);
            h.set ("MTC_OFFSET", (float) offset[1]);
            juce::DatagramSocket receiver;
            ASSERT_TRUE (receiver.bindToPort (0, "127.0.0.1"));
            h.set ("ART_PORT", (float) receiver.getBoundPort());
            const size_t sentBefore = h.midi.sentMessages().size();
            {
                orvoltc::OutputBridge::Worker worker (h.p().outputBridge);
                for (auto e : h.events)
                {
                    e.due = 0.0; // at once
                    h.p().outputBridge.queue.push (e);
                }
                while (h.p().outputBridge.queue.waiting() > 0)
                    worker.runPass();
            }
            const auto& rate = source.rate;
            const auto moved = [&] (Timecode t, int by) { return toFrameIndex (framesAfter (t, by, rate), rate); };

            // Art-Net: every packet the frame of its event, moved.
            const auto art = h.eventsOfKind (OutputEventKind::ArtNetTimecode);
            std::vector<std::vector<uint8_t>> packets;
            uint8_t buffer[64];
            while (receiver.waitUntilReady (true, 200) == 1)
            {
                const int n = receiver.read (buffer, (int) sizeof (buffer), false);
                ASSERT_EQ (n, artTimecodePacketSize);
                packets.emplace_back (buffer, buffer + n);
            }
            ASSERT_EQ (packets.size(), art.size());
            for (size_t i = 0; i < art.size(); ++i)
            {
                const Timecode carried { packets[i][17], packets[i][16], packets[i][15], packets[i][14] };
                ASSERT_TRUE (isValidAt (carried, rate)) << i;
                ASSERT_EQ (toFrameIndex (carried, rate), moved (art[i].timecode, offset[0])) << i;
            }

            // MTC as a standard receiver reads it: each set the frame its piece 0 began, moved.
            const auto all = h.midi.sentMessages();
            std::vector<std::vector<uint8_t>> messages;
            for (size_t i = sentBefore; i < all.size(); ++i)
                messages.push_back (all[i].bytes);
            std::vector<OutputEvent> mtc;
            for (const auto& e : h.events)
                if (e.kind != (uint8_t) OutputEventKind::ArtNetTimecode)
                    mtc.push_back (e);
            ASSERT_EQ (messages.size(), mtc.size());
            StandardMtcReader reader;
            reader.read (messages);
            EXPECT_EQ (reader.outOfOrder, 0);
            ASSERT_GE (reader.readings.size(), 8u);
            for (const auto& r : reader.readings)
            {
                const auto& e = mtc[r.message];
                const Timecode set = r.fullFrame ? e.timecode : mtc[r.message - 7].timecode;
                ASSERT_TRUE (isValidAt (r.time, rate)) << r.message;
                EXPECT_EQ (toFrameIndex (r.time, rate), moved (set, offset[1])) << r.message;
                EXPECT_EQ (r.rateCode, (int) rate);
            }
        }
    }
}

TEST (OutputBridge, EnablingMtcWhileStoppedQueuesNothing)
{
    ProcessorHarness h;
    h.prepare (48000.0);
    h.set ("MTC_ENABLE", 1.0f);
    h.run (std::vector<float> (4800, 0.0f), { 480 });
    EXPECT_TRUE (h.events.empty());
}

TEST (OutputBridge, RunningBridgeSendsMtcThroughTheStandIn)
{
    FakeMidiOutputs midi;
    midi.setDevices ({ "Loop A", "Loop B" });
    auto p = std::make_unique<MonitorProcessor> (midi);
    auto set = [&] (const char* id, float v) { setParameter (*p, id, v); };
    set ("MTC_ENABLE", 1.0f);
    set ("MTC_PORT", 1.0f);
    ASSERT_TRUE (waitFor ([&] { return p->outputBridge.openMidiPort.load() == 1; }));

    p->prepareToPlay (48000.0, 480);
    const auto ltc = testsignals::consecutiveFrames ({ 1, 0, 0, 0 }, 30);
    juce::MidiBuffer mb;
    for (size_t pos = 0; pos + 480 <= ltc.size(); pos += 480)
    {
        juce::AudioBuffer<float> buffer (2, 480);
        buffer.clear();
        buffer.copyFrom (0, 0, ltc.data() + pos, 480);
        p->processBlock (buffer, mb);
    }
    ASSERT_TRUE (waitFor ([&] { return p->outputBridge.queue.waiting() == 0; }));
    // The last event leaves the queue before its time; the bridge holds it for at most its longest wait.
    std::this_thread::sleep_for (std::chrono::milliseconds (100 + (int) (1000.0 * p->outputBridge.longestWait.load())));
    const auto sent = midi.sentMessages();
    ASSERT_GT (sent.size(), 50u);
    EXPECT_EQ (sent.front().bytes, (Bytes { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x00, 0x00, 0x03, 0xF7 }));
    for (size_t i = 1; i < sent.size(); ++i)
    {
        ASSERT_EQ (sent[i].bytes.size(), 2u);
        EXPECT_EQ (sent[i].bytes[0], 0xF1);
        EXPECT_EQ (sent[i].bytes[1] >> 4, (int) ((i - 1) % 8));
    }
    EXPECT_EQ (p->outputBridge.mtcMessagesSent.load(), (uint32_t) sent.size());

    p.reset();
    EXPECT_EQ (midi.portsOpenNow(), 0);
}

TEST (OutputBridge, OpenPortReadsZeroOnceTheBridgeEnds)
{
    ProcessorHarness h;
    h.midi.setDevices ({ "A" });
    h.set ("MTC_ENABLE", 1.0f);
    h.set ("MTC_PORT", 1.0f);
    {
        orvoltc::OutputBridge::Worker worker (h.p().outputBridge);
        worker.runPass();
        EXPECT_EQ (h.p().outputBridge.openMidiPort.load(), 1);
    }
    EXPECT_EQ (h.p().outputBridge.openMidiPort.load(), 0);
    EXPECT_EQ (h.midi.portsOpenNow(), 0);
}

namespace
{
#if JUCE_LINUX
int threadsInProcess() { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); }
#endif
} // namespace

TEST (OutputBridge, DestroyingUnderFullLoadStopsPromptly)
{
    FakeMidiOutputs midi;
    midi.setDevices ({ "Slow" });
    midi.sendDelayMs.store (1);
    auto p = std::make_unique<MonitorProcessor> (midi);
    ASSERT_TRUE (p->outputBridge.isThreadRunning());
    EXPECT_EQ (p->outputBridge.getThreadName(), "Orvo LTC Bridge outputs");
    auto set = [&] (const char* id, float v) { setParameter (*p, id, v); };
    set ("MTC_ENABLE", 1.0f);
    set ("MTC_PORT", 1.0f);
    ASSERT_TRUE (waitFor ([&] { return p->outputBridge.openMidiPort.load() == 1; }));

    for (int i = 0; i < 20000; ++i)
        p->outputBridge.queue.push (quarterFrame ((uint8_t) (i % 8), 0));
    EXPECT_GT (p->outputBridge.droppedEvents.load(), 0u); // the ring is full
    ASSERT_TRUE (waitFor ([&] { return p->outputBridge.mtcMessagesSent.load() > 10; }));

#if JUCE_LINUX
    const int threadsWithBridge = threadsInProcess();
#endif
    const auto t0 = std::chrono::steady_clock::now();
    p.reset();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT (took, std::chrono::milliseconds (2000));
    EXPECT_EQ (midi.portsOpenNow(), 0);
#if JUCE_LINUX
    // The bridge thread is gone; the system may take a moment to end a thread whose body has returned.
    EXPECT_TRUE (waitFor ([&] { return threadsInProcess() == threadsWithBridge - 1; }, 1000)) << threadsInProcess();
#endif
}

// A route that places MTC at its time itself (a JACK MIDI port) gets it as soon as it is
// there, with its due time, while Art-Net waits for its time; its lead is published for the
// processor; messages it has no room for, or could not deliver, count as dropped.
TEST (OutputBridge, ARouteThatPlacesMtcItselfIsOfferedTheFullFrameOfEachSetsSecondFrame)
{
    // With each piece 4 a route that may lose a cycle gets the full frame it would send instead:
    // the frame beginning then, as a standard receiver counts it from the set (its frame plus one),
    // with the MTC offset; routes that send at once get none.
    for (const double lead : { 0.0, 0.02 })
    {
        SCOPED_TRACE (lead);
        ProcessorHarness h;
        h.midi.setDevices ({ "A" });
        h.midi.lead.store (lead);
        h.prepare (48000.0);
        h.set ("MTC_ENABLE", 1.0f);
        h.set ("MTC_PORT", 1.0f);
        h.set ("MTC_OFFSET", -3.0f);
        h.run (peer::Encoder::at (FrameRate::fps30, 48000.0, { 4, 59, 59, 20 })->frames (30), { 480 });
        {
            orvoltc::OutputBridge::Worker worker (h.p().outputBridge);
            for (auto e : h.events)
            {
                e.due = 0.0;
                h.p().outputBridge.queue.push (e);
            }
            while (h.p().outputBridge.queue.waiting() > 0)
                worker.runPass();
        }
        std::vector<std::vector<uint8_t>> sent;
        for (const auto& m : h.midi.sentMessages())
            sent.push_back (m.bytes);
        StandardMtcReader reader;
        reader.read (sent);
        std::vector<std::vector<uint8_t>> expected;
        for (const auto& r : reader.readings)
            if (!r.fullFrame)
            {
                const auto full = makeMtcFullFrame (framesAfter (r.time, 1, FrameRate::fps30), FrameRate::fps30);
                expected.emplace_back (full.begin(), full.end());
            }
        ASSERT_GE (expected.size(), 5u);
        if (lead > 0.0)
        {
            // The last piece 4 may belong to a set that the run ended before its piece 7.
            const auto offered = h.midi.fullFramesOffered();
            ASSERT_GE (offered.size(), expected.size());
            EXPECT_LE (offered.size(), expected.size() + 1);
            EXPECT_EQ (std::vector<std::vector<uint8_t>> (offered.begin(), offered.begin() + (long) expected.size()), expected);
        }
        else
            EXPECT_TRUE (h.midi.fullFramesOffered().empty());
    }
}

TEST (OutputBridge, ARouteThatPlacesMtcItselfGetsItAheadOfItsTime)
{
    ProcessorHarness h;
    h.midi.setDevices ({ "A" });
    h.midi.lead.store (0.02);
    h.set ("MTC_ENABLE", 1.0f);
    h.set ("MTC_PORT", 1.0f);
    h.set ("ART_ENABLE", 1.0f);
    auto& bridge = h.p().outputBridge;
    bridge.longestWait.store (0.5);

    const double now = steadySeconds();
    OutputEvent art;
    art.kind = static_cast<uint8_t> (OutputEventKind::ArtNetTimecode);
    art.due = now + 0.2;
    auto qf = [] (uint8_t piece, double due)
    {
        auto e = quarterFrame (piece, 0);
        e.due = due;
        return e;
    };
    bridge.queue.push (art);
    bridge.queue.push (qf (0, now + 0.2));
    bridge.queue.push (qf (1, now + 0.21));
    bridge.queue.push (art);

    // Each quarter frame is handed over the route's lead before its time (the route places it
    // at that time itself); the Art-Net events wait for theirs. Judged by the times the bridge
    // aims for and hands over at, whatever the test's own thread costs on a busy machine.
    orvoltc::OutputBridge::Worker worker (bridge);
    const auto wakeAt = [&] { return steadySeconds() + worker.secondsUntilDue(); };
    EXPECT_EQ (worker.runPass(), 0);
    EXPECT_TRUE (worker.takesMtcAhead());
    EXPECT_DOUBLE_EQ (bridge.routeLeadSeconds.load(), 0.02);
    const double firstWake = wakeAt();
    EXPECT_GE (firstWake, now + 0.2 - 0.02 - scheduleMarginSeconds - 0.001) << "no earlier than the lead (and the wake's margin)";
    EXPECT_LE (firstWake, now + 0.2 - 0.02 + 0.001) << "the first quarter frame's hand-over, not the Art-Net event's time";
    // A pass sends what is due by when it runs: the quarter frames within the lead, Art-Net at its time.
    const auto dueBy = [&] (double t) { return (t >= now + 0.18 ? 1 : 0) + (t >= now + 0.19 ? 1 : 0) + (t >= now + 0.2 ? 2 : 0); };
    sleepUntilSteady (firstWake);
    const double before = steadySeconds();
    const int sentFirst = worker.runPass();
    EXPECT_GE (sentFirst, dueBy (before));
    EXPECT_LE (sentFirst, dueBy (steadySeconds()));
    if (h.midi.sentMessages().size() < 2)
    {
        EXPECT_LT (wakeAt(), now + 0.2 - 0.005) << "the next wake is the second quarter frame's hand-over";
    }
    while (h.midi.sentMessages().size() < 2 || worker.secondsUntilDue() > 0.0)
        if (worker.runPass() == 0)
            sleepUntilSteady (wakeAt());
    auto sent = h.midi.sentMessages();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_DOUBLE_EQ (sent[0].due, now + 0.2);
    EXPECT_DOUBLE_EQ (sent[1].due, now + 0.21);
    for (const auto& m : sent)
        EXPECT_GE (m.handedOverAt, m.due - 0.02 - scheduleMarginSeconds - 0.001) << "handed over no earlier than the route's lead";
    EXPECT_EQ (bridge.mtcMessagesSent.load(), 2u);

    h.midi.refusals.store (1);
    bridge.queue.push (qf (2, now + 0.22));
    bridge.queue.push (qf (3, now + 0.23));
    worker.runPass();
    sleepUntilSteady (steadySeconds() + 0.03);
    worker.runPass();
    EXPECT_EQ (h.midi.sentMessages().size(), 3u);
    EXPECT_EQ (bridge.droppedEvents.load(), 1u) << "no room: counted, not lost silently";
    EXPECT_EQ (bridge.mtcMessagesSent.load(), 3u);

    // What the route holds of what was made ahead is taken back as the bridge's own lines are.
    OutputEvent withdraw;
    withdraw.kind = static_cast<uint8_t> (OutputEventKind::Withdraw);
    withdraw.sample = 960;
    bridge.queue.push (withdraw);
    worker.runPass();
    EXPECT_EQ (h.midi.withdrawals(), std::vector<uint64_t> { 960 });
}

// A route whose server went away reads as closed at once and is opened again, without the
// user, once the server is back.
TEST (OutputBridge, ARouteThatWentAwayComesBack)
{
    ProcessorHarness h;
    h.midi.setDevices ({ "A" });
    h.set ("MTC_ENABLE", 1.0f);
    h.set ("MTC_PORT", 1.0f);
    auto& bridge = h.p().outputBridge;
    orvoltc::OutputBridge::Worker worker (bridge);
    worker.runPass();
    ASSERT_EQ (bridge.openMidiPort.load(), 1);

    h.midi.gone.store (true);
    worker.runPass();
    EXPECT_EQ (bridge.openMidiPort.load(), 0) << "closed, and the window says so";
    EXPECT_EQ (h.midi.portsOpenNow(), 0);

    h.midi.gone.store (false);
    ASSERT_TRUE (waitFor (
        [&]
        {
            worker.runPass();
            return bridge.openMidiPort.load() == 1;
        },
        3000));
    bridge.queue.push (quarterFrame (0, 0));
    worker.runPass();
    EXPECT_EQ (h.midi.sentMessages().size(), 1u);
}

// Sets what months of running would set.
struct SignalPathProbe
{
    static void setQuarterFrameCount (SignalPath& path, int32_t count) { path.follower.quarterFrameCount = count; }
};

TEST (OutputBridge, QuarterFrameCountWrapsWithoutLosingThePieceOrder)
{
    ProcessorHarness h;
    h.prepare (48000.0);
    h.set ("MTC_ENABLE", 1.0f);
    h.run (testsignals::consecutiveFrames ({ 2, 0, 0, 0 }, 5), { 480 });
    ASSERT_TRUE (h.p().signalPath.view().generator.running);

    // Months of running without a restart bring the count to the top of its range.
    SignalPathProbe::setQuarterFrameCount (h.p().signalPath, std::numeric_limits<int32_t>::max() - 15); // 2^31 - 16: a multiple of 8
    h.events.clear();
    h.run (testsignals::consecutiveFrames ({ 2, 0, 0, 5 }, 12), { 480 });

    const auto quarters = h.eventsOfKind (OutputEventKind::MtcQuarterFrame);
    ASSERT_GT (quarters.size(), 24u);
    for (size_t i = 0; i < quarters.size(); ++i)
        EXPECT_EQ (quarters[i].piece, (quarters[0].piece + i) % 8) << i;
    EXPECT_GE (h.p().signalPath.view().quarterFrameCount, 0);
}

TEST (OutputBridge, EventsLeaveAtTheirTimeInOrder)
{
    ProcessorHarness h;
    h.midi.setDevices ({ "A" });
    h.set ("MTC_ENABLE", 1.0f);
    h.set ("MTC_PORT", 1.0f);
    auto& bridge = h.p().outputBridge;
    bridge.longestWait.store (0.5);

    const double now = steadySeconds();
    const auto at = [] (uint8_t piece, double due)
    {
        auto e = quarterFrame (piece, 0);
        e.due = due;
        return e;
    };
    bridge.queue.push (at (0, now + 0.15));
    bridge.queue.push (at (1, 0.0)); // at once, but behind the first: it waits with it
    bridge.queue.push (at (2, now + 0.20));
    bridge.queue.push (at (3, now + 0.10)); // before the one sent last (the clock went back): at once
    bridge.queue.push (at (4, now + 0.90)); // further ahead than the longest wait: at once
    bridge.queue.push (at (5, now + 0.21)); // before the one sent last: at once
    bridge.queue.push (at (6, now + 0.25)); // sane again (after the one before, within the wait): its time
    bridge.queue.push (at (7, now + 0.95)); // far ahead of the one before: at once, behind it

    const auto sleepFor = [] (double seconds) { sleepUntilSteady (steadySeconds() + seconds); };

    orvoltc::OutputBridge::Worker worker (bridge);
    EXPECT_EQ (worker.runPass(), 0);
    EXPECT_GT (worker.secondsUntilDue(), 0.1);
    EXPECT_LE (worker.secondsUntilDue(), 0.15);

    sleepFor (worker.secondsUntilDue());
    EXPECT_EQ (worker.runPass(), 2); // the first and the one behind it
    EXPECT_LE (worker.secondsUntilDue(), 0.05);
    sleepFor (worker.secondsUntilDue());
    EXPECT_EQ (worker.runPass(), 4);
    EXPECT_GT (worker.secondsUntilDue(), 0.02);
    EXPECT_LE (worker.secondsUntilDue(), 0.05);
    sleepFor (worker.secondsUntilDue());
    EXPECT_EQ (worker.runPass(), 2);
    EXPECT_LT (worker.secondsUntilDue(), 0.0);
    EXPECT_LT (steadySeconds() - now, 0.35) << "nothing waited for an event a long way ahead";

    const auto sent = h.midi.sentMessages();
    ASSERT_EQ (sent.size(), 8u);
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ (sent[i].bytes[1] >> 4, (int) i) << "sent in queue order";
}

TEST (OutputBridge, EachOutputLeavesByItsOwnTrim)
{
    // Art-Net 300 ms earlier, MTC 300 ms later: an Art-Net event due 150 ms from now leaves at
    // once, an MTC message due 150 ms ago waits; each by its own trim, never the other's.
    ProcessorHarness h;
    juce::DatagramSocket receiver;
    ASSERT_TRUE (receiver.bindToPort (0, "127.0.0.1"));
    h.set ("ART_PORT", (float) receiver.getBoundPort());
    h.set ("ART_ENABLE", 1.0f);
    h.midi.setDevices ({ "A" });
    h.set ("MTC_ENABLE", 1.0f);
    h.set ("MTC_PORT", 1.0f);
    h.set ("ART_TRIM_MS", -300.0f);
    h.set ("MTC_TRIM_MS", 300.0f);
    auto& bridge = h.p().outputBridge;
    bridge.longestWait.store (1.0);
    orvoltc::OutputBridge::Worker worker (bridge);
    worker.runPass(); // the MIDI output opened

    const double now = steadySeconds();
    auto art = eventOf (OutputEventKind::ArtNetTimecode, { 1, 0, 0, 0 });
    art.due = now + 0.15;
    auto mtc = quarterFrame (0, 1);
    mtc.due = now - 0.15;
    bridge.queue.push (art);
    bridge.queue.push (mtc);
    worker.runPass();
    EXPECT_EQ (bridge.artNetPacketsSent.load(), 1u) << "Art-Net at its time less its own 300 ms";
    EXPECT_EQ (h.midi.sentMessages().size(), 0u) << "MTC waits for its time and its own 300 ms";
    EXPECT_NEAR (steadySeconds() + worker.secondsUntilDue(), now + 0.15, 0.003) << "the bridge wakes for the MTC message then";
    double sentBy = 0.0; // the end of the pass that sent it
    while (h.midi.sentMessages().empty() && steadySeconds() < now + 1.0)
    {
        sleepUntilSteady (steadySeconds() + std::max (worker.secondsUntilDue(), 0.001));
        const double before = steadySeconds();
        worker.runPass();
        if (!h.midi.sentMessages().empty())
        {
            EXPECT_GE (before, now + 0.15 - 0.0005) << "not before its time and its trim";
        }
        sentBy = steadySeconds();
    }
    ASSERT_EQ (h.midi.sentMessages().size(), 1u);
    EXPECT_GE (sentBy, now + 0.15);
}

TEST (OutputBridge, EventsTakenBackNeverLeaveAndTheirRemakesLeaveOnceInOrderAtTheTrim)
{
    // A frame's quarter frames made ahead; then the input jumps at piece 4's sample: what was
    // made from there on is withdrawn (some already in the bridge's line, some still queued)
    // and made again with other contents. Each piece leaves once, in order, the remade ones
    // in place of the old, each the MTC trim after its time.
    ProcessorHarness h;
    h.midi.setDevices ({ "A" });
    h.set ("MTC_ENABLE", 1.0f);
    h.set ("MTC_PORT", 1.0f);
    h.set ("MTC_TRIM_MS", 20.0f);
    auto& bridge = h.p().outputBridge;
    bridge.longestWait.store (0.5);

    const double start = steadySeconds() + 0.05;
    const auto made = [start] (uint8_t piece, uint8_t nibble)
    {
        auto e = quarterFrame (piece, nibble);
        e.sample = 480u * piece;
        e.due = start + 0.01 * piece;
        return e;
    };
    for (uint8_t piece = 0; piece < 6; ++piece)
        bridge.queue.push (made (piece, 1));

    orvoltc::OutputBridge::Worker worker (bridge);
    EXPECT_EQ (worker.runPass(), 0) << "all made ahead: none due yet";
    bridge.queue.push (made (6, 1)); // still queued when the withdrawal comes
    OutputEvent withdraw;
    withdraw.kind = static_cast<uint8_t> (OutputEventKind::Withdraw);
    withdraw.sample = 480u * 4;
    bridge.queue.push (withdraw);
    for (uint8_t piece = 4; piece < 8; ++piece)
        bridge.queue.push (made (piece, 9));

    // By when each message had surely left: the end of the pass that sent it.
    std::vector<double> sentBy;
    const double end = steadySeconds() + 1.0;
    while (steadySeconds() < end)
    {
        worker.runPass();
        sentBy.resize (h.midi.sentMessages().size(), steadySeconds());
        const double wait = worker.secondsUntilDue();
        if (wait < 0.0 && sentBy.size() >= 8)
            break;
        sleepUntilSteady (steadySeconds() + (wait >= 0.0 ? wait : 0.002));
    }

    const auto sent = h.midi.sentMessages();
    ASSERT_EQ (sent.size(), 8u) << "each piece once, none of those taken back";
    for (size_t i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE ("piece " + std::to_string (i));
        EXPECT_EQ (sent[i].bytes[1] >> 4, (int) i) << "in order";
        EXPECT_EQ (sent[i].bytes[1] & 0x0f, i < 4 ? 1 : 9) << "the remade ones in place of the old";
        const double due = start + 0.01 * (double) i;
        EXPECT_GE (sentBy[i], due + 0.020 - 0.0005) << "not before its time and the trim";
    }
}

#if JUCE_LINUX
namespace
{
// Real-time scheduling refused to this thread while it lives: no rtprio allowance, and no
// CAP_SYS_NICE in its effective set (kept in the permitted set, so it comes back after).
class RealtimeRefused
{
public:
    RealtimeRefused()
    {
        getrlimit (RLIMIT_RTPRIO, &saved);
        rlimit none = saved;
        none.rlim_cur = 0;
        setrlimit (RLIMIT_RTPRIO, &none);
        if (capget (&header, caps) == 0)
        {
            savedEffective = caps[0].effective;
            caps[0].effective &= ~(1u << CAP_SYS_NICE);
            capset (&header, caps);
        }
    }
    ~RealtimeRefused()
    {
        caps[0].effective = savedEffective;
        capset (&header, caps);
        setrlimit (RLIMIT_RTPRIO, &saved);
    }

    static bool granted()
    {
        rlimit limit {};
        getrlimit (RLIMIT_RTPRIO, &limit);
        __user_cap_header_struct h { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct c[2] {};
        const bool nice = capget (&h, c) == 0 && (c[0].effective & (1u << CAP_SYS_NICE)) != 0;
        return nice || limit.rlim_cur >= 1;
    }

private:
    static int capget (__user_cap_header_struct* h, __user_cap_data_struct* d) { return (int) syscall (SYS_capget, h, d); }
    static int capset (__user_cap_header_struct* h, __user_cap_data_struct* d) { return (int) syscall (SYS_capset, h, d); }

    rlimit saved {};
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct caps[2] {};
    uint32_t savedEffective = 0;
};

int schedulingPolicyOf (juce::Thread& thread, int& priority)
{
    int policy = -1;
    sched_param param {};
    pthread_getschedparam ((pthread_t) thread.getThreadId(), &policy, &param);
    priority = param.sched_priority;
    return policy;
}
} // namespace

TEST (OutputBridge, TakesTheLowestRealTimePriorityWhereGrantedAndRunsWithoutIt)
{
    FakeMidiOutputs midi;
    midi.setDevices ({ "A" });

    if (RealtimeRefused::granted())
    {
        MonitorProcessor p (midi);
        ASSERT_TRUE (p.outputBridge.isThreadRunning());
        int priority = 0;
        EXPECT_EQ (schedulingPolicyOf (p.outputBridge, priority), SCHED_RR);
        EXPECT_EQ (priority, 1) << "below every audio thread";
    }

    // Where the system refuses real-time (an ordinary desktop user), the bridge still runs
    // and sends, at ordinary scheduling.
    std::unique_ptr<MonitorProcessor> p;
    {
        RealtimeRefused refused;
        ASSERT_FALSE (RealtimeRefused::granted());
        p = std::make_unique<MonitorProcessor> (midi);
    }
    ASSERT_TRUE (p->outputBridge.isThreadRunning());
    int priority = 0;
    EXPECT_EQ (schedulingPolicyOf (p->outputBridge, priority), SCHED_OTHER);
    // Named for the system's tools as well (the full name is longer than it keeps).
    char name[16] {};
    ASSERT_TRUE (waitFor (
        [&]
        {
            pthread_getname_np ((pthread_t) p->outputBridge.getThreadId(), name, sizeof (name));
            return std::string (name) == "Orvo LTC Bridge";
        }))
        << name;
    setParameter (*p, "MTC_ENABLE", 1.0f);
    setParameter (*p, "MTC_PORT", 1.0f);
    ASSERT_TRUE (waitFor ([&] { return p->outputBridge.openMidiPort.load() == 1; }));
    p->outputBridge.queue.push (quarterFrame (0, 0));
    EXPECT_TRUE (waitFor ([&] { return p->outputBridge.mtcMessagesSent.load() == 1; }));
}
#endif
