#include "net/kernel_time.h"

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <linux/time_types.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace clockhop {
namespace {

// The generic option names select the 64-bit time forms where time_t is
// 64 bits wide on a 32-bit platform; the kernel then answers with the
// matching _NEW message types, and with _OLD ones everywhere else.
constexpr int kSoftwareTimes = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_TX_SOFTWARE |
                               SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID |
                               SOF_TIMESTAMPING_OPT_TSONLY;
constexpr int kSoftwareArrivalTimes = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;

// An error queue holds one entry per send; more than this in one read means
// something else fills it, and the rest waits for the next read.
constexpr int kMostQueueEntries = 16;

// The kernel's time layouts: the old one with a native long, the new one
// with 64-bit fields on every platform.
struct OldKernelTime {
  long tv_sec;
  long tv_nsec;
};

NtpTimestamp FromKernelTime(std::int64_t seconds, std::int64_t nanoseconds) {
  // A software stamp is never before 1970 and its nanoseconds lie within a
  // second; anything else is not a time the arithmetic can use.
  if (seconds <= 0 || nanoseconds < 0 || nanoseconds >= 1000000000) return {};
  return TimestampFromUnixNanoseconds(seconds, static_cast<std::uint64_t>(nanoseconds));
}

// The first (software) of the three times of a time-stamping message, or of
// the one time of a nanosecond message.
template <typename Time>
NtpTimestamp FirstTimeOf(const cmsghdr& message) {
  if (message.cmsg_len < CMSG_LEN(sizeof(Time))) return {};
  Time time;
  std::memcpy(&time, CMSG_DATA(&message), sizeof time);
  return FromKernelTime(time.tv_sec, time.tv_nsec);
}

NtpTimestamp StampOf(const cmsghdr& message) {
  if (message.cmsg_level != SOL_SOCKET) return {};
  switch (message.cmsg_type) {
    case SO_TIMESTAMPING_OLD:
    case SO_TIMESTAMPNS_OLD:
      return FirstTimeOf<OldKernelTime>(message);
#ifdef SO_TIMESTAMPING_NEW
    case SO_TIMESTAMPING_NEW:
    case SO_TIMESTAMPNS_NEW:
      return FirstTimeOf<__kernel_timespec>(message);
#endif
    default:
      return {};
  }
}

// The number of the send that a queue entry reports, when it is a send
// stamp: the extended error of origin "time stamping" carries it.
bool SendNumberOf(const cmsghdr& message, std::uint32_t& number) {
  const bool error_entry = (message.cmsg_level == SOL_IP && message.cmsg_type == IP_RECVERR) ||
                           (message.cmsg_level == SOL_IPV6 && message.cmsg_type == IPV6_RECVERR);
  if (!error_entry || message.cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) return false;
  sock_extended_err error;
  std::memcpy(&error, CMSG_DATA(&message), sizeof error);
  if (error.ee_errno != ENOMSG || error.ee_origin != SO_EE_ORIGIN_TIMESTAMPING) return false;
  // ee_data shares a union with the fields of other origins: read it as the
  // bytes where it lies.
  std::memcpy(&number, CMSG_DATA(&message) + offsetof(sock_extended_err, ee_data), sizeof number);
  return true;
}

}  // namespace

KernelTimes EnableKernelTimes(int socket) {
  int flags = kSoftwareTimes;
  if (setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0)
    return kKernelArrivalAndSendTimes;
  flags = kSoftwareArrivalTimes;
  if (setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0)
    return kKernelArrivalTimes;
  const int on = 1;
  if (setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0)
    return kKernelArrivalTimes;
  return kNoKernelTimes;
}

NtpTimestamp KernelArrivalTime(msghdr& message) {
  for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
       entry = CMSG_NXTHDR(&message, entry)) {
    const NtpTimestamp stamp = StampOf(*entry);
    if (!IsZero(stamp)) return stamp;
  }
  return {};
}

int ReadKernelSendTime(int socket, std::uint32_t& number, NtpTimestamp& stamp) {
  for (int entries = 0; entries < kMostQueueEntries; ++entries) {
    StampControl control;
    unsigned char data[1];  // with OPT_TSONLY an entry carries no payload
    iovec part{data, sizeof data};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    if (recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
    NtpTimestamp time{};
    std::uint32_t entry_number = 0;
    bool numbered = false;
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
         entry = CMSG_NXTHDR(&message, entry)) {
      if (SendNumberOf(*entry, entry_number)) numbered = true;
      const NtpTimestamp entry_time = StampOf(*entry);
      if (!IsZero(entry_time)) time = entry_time;
    }
    // Numbers wrap after 2^32 sends: "later" is a positive difference.
    if (!numbered || IsZero(time) || static_cast<std::int32_t>(entry_number - number) < 0) continue;
    // The queue keeps the order of the sends: nothing after this one is ours.
    number = entry_number;
    stamp = time;
    return 1;
  }
  return 0;
}

}  // namespace clockhop
