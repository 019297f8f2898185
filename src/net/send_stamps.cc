#include "net/send_stamps.h"

namespace clockhop {

SendStamps StartSendStamps(int socket) {
  SendStamps stamps;
  stamps.times = EnableKernelTimes(socket);
  return stamps;
}

void NoteSend(SendStamps& stamps, bool taken) {
  stamps.awaited = taken && stamps.times == kKernelArrivalAndSendTimes;
  if (stamps.awaited) stamps.awaited_number = stamps.next_number++;
}

NtpTimestamp CollectSendStamp(SendStamps& stamps, int socket, const NtpTimestamp& clock_reading) {
  if (stamps.times != kKernelArrivalAndSendTimes) return {};
  // With no stamp awaited, all that is queued is stale: it is read all the
  // same, from the number the next send will get, and dropped.
  std::uint32_t number = stamps.awaited ? stamps.awaited_number : stamps.next_number;
  NtpTimestamp stamp{};
  if (ReadKernelSendTime(socket, number, stamp) == 0 || !stamps.awaited) return {};
  stamps.awaited = false;
  // A later number than the one awaited: a send that failed used one.
  stamps.next_number = number + 1;
  return UsableKernelTime(stamp, clock_reading);
}

NtpTimestamp UsableKernelTime(const NtpTimestamp& kernel, const NtpTimestamp& reading) {
  if (IsZero(kernel)) return {};
  // The difference wraps modulo 2^64 and reads as signed: 1 s early and
  // 1 s late are both at the bound.
  const auto distance = static_cast<std::int64_t>(TimestampBits(kernel) - TimestampBits(reading));
  if (distance > kMostKernelTimeDistance || distance < -kMostKernelTimeDistance) return {};
  return kernel;
}

}  // namespace clockhop
