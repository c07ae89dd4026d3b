#pragma once

// When a datagram reached the socket, as the kernel stamped it (Linux): a receiver's own
// wake-up then never shows in the timing it measures. Seconds of the system's real-time
// clock, so only differences between stamps mean anything.
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace kernelstamps
{
inline bool enable (int fd)
{
    const int on = 1;
    return setsockopt (fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof (on)) == 0;
}

// Reads one datagram (with `flags` for recvmsg) and hands each control message the kernel
// attached to `onControl`; returns its size, or -1.
template <typename OnControl>
int receiveWithControl (int fd, void* buffer, size_t size, int flags, OnControl onControl)
{
    iovec io { buffer, size };
    alignas (cmsghdr) char control[CMSG_SPACE (sizeof (timespec)) + CMSG_SPACE (sizeof (uint32_t))];
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof (control);
    const auto n = recvmsg (fd, &message, flags);
    for (auto* c = CMSG_FIRSTHDR (&message); n >= 0 && c != nullptr; c = CMSG_NXTHDR (&message, c))
        onControl (*c);
    return (int) n;
}

// Reads one datagram; returns its size (or -1) and puts the kernel's stamp in `stamp` (0 when none came).
inline int receive (int fd, void* buffer, size_t size, double& stamp)
{
    stamp = 0.0;
    return receiveWithControl (fd, buffer, size, MSG_DONTWAIT,
                               [&] (const cmsghdr& c)
                               {
                                   if (c.cmsg_level == SOL_SOCKET && c.cmsg_type == SCM_TIMESTAMPNS)
                                   {
                                       timespec t;
                                       std::memcpy (&t, CMSG_DATA (&c), sizeof (t));
                                       stamp = (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
                                   }
                               });
}
} // namespace kernelstamps
