// The kernel's own times of a socket's datagrams: when each arrived and when
// each request left, taken in software by the network stack (Linux socket
// time stamping). They are free of whatever the process waits between the
// packet and its clock reading: a CPU waking up, another process's time
// slice, a stopped process.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "ntp/timestamp.h"

namespace clockhop {

// What EnableKernelTimes got the kernel to agree to.
enum KernelTimes : int {
  kNoKernelTimes = 0,
  kKernelArrivalTimes = 1,  // arrival times only
  kKernelArrivalAndSendTimes = 2,
};

// Asks for software time stamps of every arrival and of every send, the sends
// numbered from 0 in their order; where the kernel refuses that, for arrival
// times alone. Nothing else about the socket changes.
KernelTimes EnableKernelTimes(int socket);

// Room for the control messages of one receive call that carry an arrival
// stamp, aligned for them.
struct alignas(cmsghdr) StampControl {
  unsigned char bytes[256];
};

// The arrival time that the kernel attached to a received datagram (the
// control messages of `message`), or a zero timestamp when there is none.
[[nodiscard]] NtpTimestamp KernelArrivalTime(msghdr& message);

// Reads, without waiting, the send stamps queued on the socket's error
// queue up to the one of send number `number`, and gives its time in
// `stamp`: 1 when it was there. A stamp of a later number is taken as well (a
// send that failed may have used a number) and `number` moves on to it;
// stamps of earlier sends, late ones, are dropped. At most a bounded number
// of entries is read.
[[nodiscard]] int ReadKernelSendTime(int socket, std::uint32_t& number, NtpTimestamp& stamp);

}  // namespace clockhop
