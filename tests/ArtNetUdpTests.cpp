/*
 * Runs Art-Net over real UDP sockets on the loopback network. Most tests feed LTC to a
 * MonitorProcessor in blocks of 480 samples, let its bridge thread send, and then compare the
 * datagrams that arrived with the packets expected and with the bridge's own count. The last test
 * goes the other way: it sends datagrams to an ArtNetInput and looks at the frame starts it queues
 * and at its counters. Since sending and receiving happen on other threads, the tests wait for
 * quiet or for a counter before they check.
 */
#include "FakeMidiOutputs.h"
#include "SetParameter.h"
#include "TestSignals.h"
#include "bridge/ArtNetPacket.h"
#include "bridge/EventScheduling.h"
#include "bridge/Ipv4Text.h"
#include "core/MonitorProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#if JUCE_LINUX
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace
{
struct Receiver
{
    juce::DatagramSocket socket;

    // Port 0 lets the system pick a free port, which the test then hands to ART_PORT, so no fixed
    // port has to be free.
    explicit Receiver (const juce::String& address = "127.0.0.1") { EXPECT_TRUE (socket.bindToPort (0, address)); }

    int port() const { return socket.getBoundPort(); }

    // Datagrams until none arrives for `quietMs`.
    std::vector<std::vector<uint8_t>> receive (int quietMs = 300)
    {
        std::vector<std::vector<uint8_t>> out;
        // Larger than the 19 bytes expected, so that a packet that is too long shows its length
        // instead of being cut to fit.
        uint8_t buffer[256];
        // The wait gives 1 when a datagram is there; a timeout or an error ends the collection.
        // The quiet time therefore adds to every call, even when nothing is sent.
        while (socket.waitUntilReady (true, quietMs) == 1)
        {
            const int n = socket.read (buffer, (int) sizeof (buffer), false);
            if (n <= 0)
                break;
            out.emplace_back (buffer, buffer + n);
        }
        return out;
    }
};

// A processor prepared at 48 kHz and a stream position that lasts from one feed to the next, so a
// test can change a setting in mid-stream without a jump in the timecode.
struct UdpFixture : testing::Test
{
    FakeMidiOutputs midi;
    std::unique_ptr<MonitorProcessor> p = std::make_unique<MonitorProcessor> (midi);
    Timecode next { 14, 0, 0, 0 };

    void set (const char* id, float v) { setParameter (*p, id, v); }

    // Feeds `frames` more frames of LTC continuing from the last.
    void feed (int frames)
    {
        const auto ltc = testsignals::consecutiveFrames (next, frames);
        next = framesAfter (next, frames);
        juce::MidiBuffer mb;
        // A frame is 1920 samples at 48 kHz and 25 fps, exactly four blocks, so the copy never
        // runs past the end of the LTC.
        for (size_t pos = 0; pos < ltc.size(); pos += 480)
        {
            juce::AudioBuffer<float> buffer (2, 480);
            buffer.clear();
            buffer.copyFrom (0, 0, ltc.data() + pos, 480);
            p->processBlock (buffer, mb);
        }
    }

    void SetUp() override
    {
        p->prepareToPlay (48000.0, 480);
        // The holdover is counted in samples, not wall time, so waiting in receive between two
        // feeds does not use it up.
        set ("FW_MS", 2000.0f);
    }
};

// Bytes 14 to 17 hold frames, seconds, minutes and hours, the reverse of Timecode's order. The
// packet must have at least 18 bytes.
Timecode timecodeOf (const std::vector<uint8_t>& packet) { return { packet[17], packet[16], packet[15], packet[14] }; }

// Each packet must equal the one built from its own time, which checks the header and the type
// byte too, and each time must be one frame after the packet before it.
void expectPacketsConsecutive (const std::vector<std::vector<uint8_t>>& packets)
{
    for (size_t i = 0; i < packets.size(); ++i)
    {
        ASSERT_EQ (packets[i].size(), 19u);
        const auto t = timecodeOf (packets[i]);
        const auto expected = makeArtTimecodePacket (t);
        ASSERT_TRUE (std::equal (expected.begin(), expected.end(), packets[i].begin())) << i;
        if (i > 0)
        {
            // Frame indices carry over the second: 14:00:00:24 must be followed by 14:00:01:00.
            // The packet before had its size checked one round earlier.
            ASSERT_EQ (toFrameIndex (t), toFrameIndex (framesAfter (timecodeOf (packets[i - 1]), 1))) << i;
        }
    }
}
} // namespace

TEST_F (UdpFixture, OneDatagramPerGeneratedFrame)
{
    Receiver receiver;
    set ("ART_ENABLE", 1.0f);
    set ("ART_PORT", (float) receiver.port());

    feed (50);
    const auto packets = receiver.receive();
    // Frames 0 to 2 go into the lock, so frames 3 to 49 leave about 47 packets; the bound allows
    // for a little less.
    ASSERT_GE (packets.size(), 45u);
    expectPacketsConsecutive (packets);
    // The generator starts on the frame after the third decoded one.
    EXPECT_EQ (toFrameIndex (timecodeOf (packets.front())), toFrameIndex ({ 14, 0, 0, 3 }));
    // The quiet time has passed, so the sender is done and the count can be compared with what
    // arrived.
    EXPECT_EQ (p->outputBridge.artNetPacketsSent.load(), (uint32_t) packets.size());
}

// As in the running program: blocks at the device's pace, the bridge thread waking for
// each frame's time, every packet on the loopback address.
TEST_F (UdpFixture, PacketsLeaveWhileBlocksComeAtTheDevicesPace)
{
    Receiver receiver;
    set ("ART_ENABLE", 1.0f);
    set ("ART_PORT", (float) receiver.port());

    const int frames = 40;
    const auto ltc = testsignals::consecutiveFrames (next, frames);
    juce::MidiBuffer mb;
    const double start = steadySeconds();
    for (size_t pos = 0; pos + 480 <= ltc.size(); pos += 480)
    {
        // Each block waits for a time reckoned from the start, 10 ms apart, so that late wake-ups
        // do not add up.
        sleepUntilSteady (start + (double) pos / 48000.0);
        juce::AudioBuffer<float> buffer (2, 480);
        buffer.clear();
        buffer.copyFrom (0, 0, ltc.data() + pos, 480);
        p->processBlock (buffer, mb);
    }
    EXPECT_EQ (p->syncState.load(), 1) << "locked";

    const auto packets = receiver.receive();
    ASSERT_GE (packets.size(), (size_t) frames - 4) << "the generator runs from the fourth frame on";
    expectPacketsConsecutive (packets);
    EXPECT_EQ (toFrameIndex (timecodeOf (packets.front())), toFrameIndex ({ 14, 0, 0, 3 }));
    EXPECT_EQ (p->outputBridge.artNetPacketsSent.load(), (uint32_t) packets.size());
}

// One stream is sent to three receivers in turn. Each receive waits until the packets of the last
// feed are out before the destination changes; otherwise late ones would go to the next receiver.
TEST_F (UdpFixture, PortAndAddressChangesMoveTheStream)
{
    Receiver first, second, third ("127.0.0.2");
    set ("ART_ENABLE", 1.0f);
    set ("ART_PORT", (float) first.port());
    feed (20);
    const auto a = first.receive();

    set ("ART_PORT", (float) second.port());
    feed (10);
    const auto b = second.receive();

    p->outputBridge.destinationAddress.store (0x7F000002u);
    set ("ART_PORT", (float) third.port());
    feed (10);
    const auto c = third.receive();

    ASSERT_FALSE (a.empty());
    // The stream is already locked here, so ten frames give exactly ten packets; only the first
    // feed loses frames to the lock.
    ASSERT_EQ (b.size(), 10u);
    ASSERT_EQ (c.size(), 10u);
    EXPECT_TRUE (first.receive (50).empty());
    EXPECT_TRUE (second.receive (50).empty());

    // Joined in order, the three parts must form one unbroken run: no frame is lost or sent twice
    // at a change.
    std::vector<std::vector<uint8_t>> all = a;
    all.insert (all.end(), b.begin(), b.end());
    all.insert (all.end(), c.begin(), c.end());
    expectPacketsConsecutive (all);
    EXPECT_EQ (p->outputBridge.artNetPacketsSent.load(), (uint32_t) all.size());
}

TEST_F (UdpFixture, DisabledSendsNothing)
{
    Receiver receiver;
    set ("ART_PORT", (float) receiver.port());
    // MTC keeps the outputs at work and the port is a valid one, so only the Art-Net switch can
    // account for the silence.
    set ("MTC_ENABLE", 1.0f);
    feed (30);
    EXPECT_TRUE (receiver.receive (200).empty());
    EXPECT_EQ (p->outputBridge.artNetPacketsSent.load(), 0u);
}

TEST_F (UdpFixture, BroadcastDestinationSends)
{
    // 127.255.255.255 is the loopback network's broadcast address: the system refuses
    // sending there unless the socket allows broadcast, as for 2.255.255.255 on a show network.
    Receiver receiver ("0.0.0.0");
    set ("ART_ENABLE", 1.0f);
    set ("ART_PORT", (float) receiver.port());
    uint32_t broadcast = 0;
    ASSERT_TRUE (parseIpv4 ("127.255.255.255", broadcast));
    p->outputBridge.destinationAddress.store (broadcast);

    feed (20);
    const auto packets = receiver.receive();
    ASSERT_GE (packets.size(), 15u);
    expectPacketsConsecutive (packets);
    EXPECT_EQ (p->outputBridge.artNetPacketsSent.load(), (uint32_t) packets.size());
}

#if JUCE_LINUX
// An unshared namespace belongs to the calling thread alone, so the handle to the original one is
// kept to return to at the end.
TEST (UdpRefused, ASendTheSystemRefusesIsNotCounted)
{
    // A network namespace of our own, with its loopback interface down: every send is
    // refused. The bridge thread, started below, inherits this thread's namespace.
    const int original = open ("/proc/thread-self/ns/net", O_RDONLY);
    ASSERT_GE (original, 0);
    if (unshare (CLONE_NEWNET) != 0)
    {
        close (original);
        GTEST_SKIP() << "creating a network namespace needs CAP_SYS_ADMIN";
    }

    {
        // The processor lives in an inner scope so that it is gone before this thread goes back to
        // its old namespace.
        FakeMidiOutputs midi;
        MonitorProcessor p (midi);
        p.prepareToPlay (48000.0, 480);
        setParameter (p, "ART_ENABLE", 1.0f);
        setParameter (p, "FW_MS", 2000.0f);
        const auto ltc = testsignals::consecutiveFrames ({ 14, 0, 0, 0 }, 30);
        juce::MidiBuffer mb;
        for (size_t pos = 0; pos < ltc.size(); pos += 480)
        {
            juce::AudioBuffer<float> buffer (2, 480);
            buffer.clear();
            buffer.copyFrom (0, 0, ltc.data() + pos, 480);
            p.processBlock (buffer, mb);
        }
        // Gives the bridge thread time to try its sends; a count read too early would be 0 for the
        // wrong reason.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        EXPECT_EQ (p.syncState.load(), 1) << "locked, so Art-Net events were made";
        EXPECT_EQ (p.outputBridge.artNetPacketsSent.load(), 0u);
    }

    // Later tests in this process need the working loopback interface back.
    ASSERT_EQ (setns (original, CLONE_NEWNET), 0);
    close (original);
}
#endif

namespace
{
// The condition is asked once more after the deadline, so one met during the last sleep still
// counts. It must stay true once met, since it is called again for the result.
template <typename Done>
bool waitUntil (Done done, double seconds)
{
    const double until = steadySeconds() + seconds;
    while (!done() && steadySeconds() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return done();
}
} // namespace

// Art-Net in over loopback: timecode packets become frame starts stamped when they arrived; bad
// packets are counted and left; the monitor's own output, and senders not chosen, are refused.
TEST (ArtNetInput, TakesTimecodeAndRefusesBadPacketsItsOwnOutputAndOtherSenders)
{
    FrameStartQueue queue;
    std::atomic<int> ownSendPort { -1 };
    orvoinputs::ArtNetInput input (queue, ownSendPort);
    // The input has to be told a port number, so a free one is found by binding a socket to it and
    // letting it go again.
    juce::DatagramSocket probe;
    ASSERT_TRUE (probe.bindToPort (0, "127.0.0.1"));
    const int port = probe.getBoundPort();
    probe.shutdown();
    ASSERT_EQ (input.open (0x7F000001u, port, 0), "");

    juce::DatagramSocket sender, own, other;
    ASSERT_TRUE (sender.bindToPort (0, "127.0.0.1") && own.bindToPort (0, "127.0.0.1") && other.bindToPort (0, "127.0.0.3"));
    // Set while the input is already listening: the port is looked at as packets come in.
    ownSendPort.store (own.getBoundPort());
    const auto send = [&] (juce::DatagramSocket& from, const uint8_t* bytes, int size)
    { EXPECT_EQ (from.write ("127.0.0.1", port, bytes, size), size); };

    const auto good = makeArtTimecodePacket ({ 10, 20, 30, 12 }, FrameRate::fps2997DropFrame);
    auto badType = good;
    // Byte 18 is the frame type, and 7 stands for no rate.
    badType[18] = 7;
    // Ends after 12 of the 19 bytes, before any time field.
    const uint8_t cutShort[] = { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97, 0, 14 };
    const uint8_t poll[] = { 'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x20, 0, 14, 0, 0 };

    const double before = steadySeconds();
    send (sender, good.data(), (int) good.size());
    send (sender, badType.data(), (int) badType.size());
    send (sender, cutShort, (int) sizeof (cutShort));
    send (sender, poll, (int) sizeof (poll)); // another Art-Net packet: not ours, nothing wrong
    send (own, good.data(), (int) good.size());
    // The monitor's own packet was sent last, so once it is counted the four before it have been
    // dealt with.
    ASSERT_TRUE (waitUntil ([&] { return input.counts.own.load() == 1; }, 3.0));
    const double after = steadySeconds();

    FrameStart f;
    ASSERT_TRUE (queue.pop (f));
    EXPECT_EQ (f.frame, (Timecode { 10, 20, 30, 12 }));
    EXPECT_EQ (f.rate, FrameRate::fps2997DropFrame);
    EXPECT_FALSE (f.locate);
    EXPECT_GE (f.time, before - 0.001);
    EXPECT_LE (f.time, after);
    EXPECT_FALSE (queue.pop (f)) << "only the one good packet from another program";
    EXPECT_EQ (input.counts.taken.load(), 1u);
    // The bad type and the short packet; the poll is counted neither as taken nor as refused.
    EXPECT_EQ (input.counts.refused.load(), 2u);

#if JUCE_LINUX
    // One sender chosen: another's packets are left. (Under wine, a packet from a loopback
    // address other than 127.0.0.1 is reported as from that one: Linux only, as what follows.)
    input.close();
    ASSERT_EQ (input.open (0, port, 0x7F000003u), "");
    send (sender, good.data(), (int) good.size());
    send (other, good.data(), (int) good.size());
    // The counters run on through close and open: one packet taken before and one now make 2.
    ASSERT_TRUE (waitUntil ([&] { return input.counts.taken.load() == 2 && input.counts.otherSenders.load() == 1; }, 3.0));
    EXPECT_TRUE (queue.pop (f));
    EXPECT_FALSE (queue.pop (f));
    EXPECT_NE (input.description().indexOf ("from 127.0.0.3"), -1) << input.description();

    // An address that is not this computer's cannot be listened on, and says so (wine binds it
    // to every address instead).
    orvoinputs::ArtNetInput second (queue, ownSendPort);
    // An address reserved for documentation, so no network card here should have it.
    EXPECT_EQ (second.open (0xC0000201u, port, 0), "Art-Net in: cannot listen on 192.0.2.1:" + juce::String (port));
    EXPECT_FALSE (second.isOpen());
#endif
}
