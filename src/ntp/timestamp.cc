#include "ntp/timestamp.h"

#include <sys/time.h>

namespace clockhop {

void ReadSystemTime(NtpTimestamp& now) {
  timeval clock{};
  gettimeofday(&clock, nullptr);
  now = TimestampFromUnix(clock.tv_sec, static_cast<std::uint32_t>(clock.tv_usec));
}

}  // namespace clockhop
