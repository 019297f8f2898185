// The kernel's send stamps of one socket's requests, kept in one place:
// which send the next stamp belongs to, whether the latest send's stamp is
// still to come, and whether a stamp is near enough to the program's own
// clock reading to be used in its place.
//
//   SendStamps stamps = StartSendStamps(socket);
//   ReadSystemTime(record.xmt);  // the clock, read just before the send
//   NoteSend(stamps, sendto(socket, ...) != -1);
//   record.kernel_xmt = CollectSendStamp(stamps, socket, record.xmt);
//   ... and again whenever the socket's error queue is readable, until the
//   latest send's stamp has come (or the next send makes it stale).
#pragma once

#include <cstdint>

#include "net/kernel_time.h"
#include "ntp/timestamp.h"

namespace clockhop {

struct SendStamps {
  KernelTimes times = kNoKernelTimes;  // what the kernel agreed to give
  // The kernel numbers the socket's sends from 0 in their order and reports
  // each one's time under its number: the number the next send gets, and
  // that of the latest send while its time is still to come.
  std::uint32_t next_number = 0;
  std::uint32_t awaited_number = 0;
  bool awaited = false;
};

// A kernel time further than this from the clock reading it stands in for
// is not the time of that event: a stamp of another send, or a clock that
// was stepped in between. A process held still between its clock reading
// and its send for longer than this loses the kernel's time, and the
// reading stands.
inline constexpr std::int64_t kMostKernelTimeDistance = std::int64_t{1} << 32;  // 1 s

// Asks the kernel for the socket's time stamps (EnableKernelTimes) and
// starts counting its sends.
[[nodiscard]] SendStamps StartSendStamps(int socket);

// Every send, `taken` when the kernel took it: its stamp is then the one
// awaited. Either way a stamp of an earlier send that is still to come will
// not be used for this one.
void NoteSend(SendStamps& stamps, bool taken);

// Reads the stamps queued on the socket's error queue without waiting. When
// the latest send's stamp is among them it is given, once, if it lies
// within kMostKernelTimeDistance of `clock_reading` (the clock read just
// before that send); otherwise a zero timestamp: the exchange then uses the
// clock reading. Stamps of earlier sends are dropped, so the queue never
// fills.
[[nodiscard]] NtpTimestamp CollectSendStamp(SendStamps& stamps, int socket,
                                            const NtpTimestamp& clock_reading);

// `kernel` where it is non-zero and within kMostKernelTimeDistance of
// `reading`, otherwise zero.
[[nodiscard]] NtpTimestamp UsableKernelTime(const NtpTimestamp& kernel,
                                            const NtpTimestamp& reading);

}  // namespace clockhop
