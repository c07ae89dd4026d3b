/*
 * Receives UDP packets on a worker thread, times them on the steady clock and pushes the timecode
 * ones into the frame start queue. `open` fills in the addresses and the chosen sender before it
 * starts the thread, and `close` joins the thread before they can change again, so the thread
 * reads them without a lock. `run` waits for packets and times them; `take` sorts them into the
 * atomic counters and the queue.
 */
#include "ArtNetInput.h"

#include "../artnet/ArtTimecodeIn.h"
#include "../bridge/EventScheduling.h"
#include "../bridge/Ipv4Text.h"

#if JUCE_LINUX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#endif

#include <array>

namespace orvoinputs
{
ArtNetInput::ArtNetInput (FrameStartQueue& q, const std::atomic<int>& sendPort) : queue (q), ownSendPort (sendPort) {}

ArtNetInput::~ArtNetInput() { close(); }

juce::String ArtNetInput::open (uint32_t address, int port, uint32_t sender)
{
    // The old thread must have ended before the fields it reads are rewritten; after a failed bind
    // nothing is left open.
    close();
    auto s = std::make_unique<juce::DatagramSocket> (false);
    s->setEnablePortReuse (true); // beside other Art-Net programs on this computer
    const auto where = (address == 0 ? juce::String ("0.0.0.0") : ipv4ToText (address)) + ":" + juce::String (port);
    if (s->getRawSocketHandle() < 0 || !s->bindToPort (port, address == 0 ? juce::String() : ipv4ToText (address)))
        return "Art-Net in: cannot listen on " + where;
#if JUCE_LINUX
    // The stamp comes with the packet as control data, on the realtime clock. Where none comes,
    // `run` keeps the time of its own read.
    const int on = 1;
    setsockopt (s->getRawSocketHandle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof (on));
#endif
    listenAddress = address;
    listenPort = port;
    chosenSender = sender;
    localAddresses.clear();
    for (const auto& a : juce::IPAddress::getAllAddresses (false))
        if (uint32_t v = 0; parseIpv4 (a.toString(), v))
            localAddresses.add (v);
    // The thread uses `socket` without a null test and ends once `stopping` is set, so both are
    // put in place before it starts.
    socket = std::move (s);
    stopping.store (false);
    thread = std::thread ([this] { run(); });
    return {};
}

void ArtNetInput::close()
{
    if (socket == nullptr)
        return;
    // An idle `run` sees this within its 200 ms wait. The socket is freed only after the join, as
    // the thread still reads from it.
    stopping.store (true);
    if (thread.joinable())
        thread.join();
    socket.reset();
}

juce::String ArtNetInput::description() const
{
    auto d =
        "Art-Net in on " + (listenAddress == 0 ? juce::String ("0.0.0.0") : ipv4ToText (listenAddress)) + ":" + juce::String (listenPort);
    if (chosenSender != 0)
        d << " from " << ipv4ToText (chosenSender);
    return d;
}

bool ArtNetInput::isOwn (uint32_t from, int fromPort) const
{
    // Port and address must both match, since another computer may send from the same port number.
    return fromPort == ownSendPort.load (std::memory_order_relaxed) && ((from >> 24) == 127 || localAddresses.contains (from));
}

void ArtNetInput::take (const uint8_t* bytes, size_t size, uint32_t from, int fromPort, double time)
{
    const auto in = readArtTimecode (bytes, size);
    using V = ArtTimecodeIn::Verdict;
    if (in.verdict == V::notArtNet || in.verdict == V::otherOpCode)
        return; // not ours to read, and nothing wrong with it
    if (in.verdict != V::timecode)
    {
        counts.refused.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    // Tested before the chosen sender, so a loop counts as own even when this computer is the
    // sender chosen.
    if (isOwn (from, fromPort))
    {
        counts.own.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    if (chosenSender != 0 && from != chosenSender)
    {
        counts.otherSenders.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    // Counted before the push, so a frame start the full queue refuses is in both `taken` and
    // `dropped`.
    counts.taken.fetch_add (1, std::memory_order_relaxed);
    if (!queue.push ({ time, in.frame, in.rate, false }))
        counts.dropped.fetch_add (1, std::memory_order_relaxed);
}

void ArtNetInput::run()
{
#if JUCE_LINUX
    pthread_setname_np (pthread_self(), "Orvo LTC Art-Net In");
#endif
    std::array<uint8_t, 600> buffer {}; // an Art-Net packet is at most 530 bytes
    while (!stopping.load())
    {
        if (socket->waitUntilReady (true, 200) != 1)
            continue;
#if JUCE_LINUX
        // Every packet waiting, each with the kernel's stamp of its arrival.
        for (;;)
        {
            sockaddr_in sender {};
            iovec part { buffer.data(), buffer.size() };
            alignas (cmsghdr) std::array<char, 128> control {};
            // `recvmsg` overwrites the lengths in this header, so it is built afresh for each
            // packet.
            msghdr message {};
            message.msg_name = &sender;
            message.msg_namelen = sizeof (sender);
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            const auto n = recvmsg (socket->getRawSocketHandle(), &message, MSG_DONTWAIT);
            if (n < 0)
                break;
            double time = steadySeconds();
            for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                {
                    timespec stamp {}, now {};
                    std::memcpy (&stamp, CMSG_DATA (c), sizeof (stamp));
                    clock_gettime (CLOCK_REALTIME, &now);
                    // The packet's age, measured on the realtime clock alone, is taken off the
                    // steady time. Now at 10 s 200000000 ns and a stamp of 9 s 900000000 ns give 1
                    // - 0.7 = 0.3 s.
                    time -= (double) (now.tv_sec - stamp.tv_sec) + (double) (now.tv_nsec - stamp.tv_nsec) * 1e-9;
                }
            take (buffer.data(), (size_t) n, ntohl (sender.sin_addr.s_addr), ntohs (sender.sin_port), time);
        }
#else
        juce::String from;
        int fromPort = 0;
        const int n = socket->read (buffer.data(), (int) buffer.size(), false, from, fromPort);
        const double time = steadySeconds();
        uint32_t address = 0;
        if (n > 0 && parseIpv4 (from, address))
            take (buffer.data(), (size_t) n, address, fromPort, time);
#endif
    }
}
} // namespace orvoinputs
