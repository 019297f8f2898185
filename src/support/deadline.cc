#include "support/deadline.h"

#include <time.h>

#include <cerrno>
#include <climits>

namespace clockhop {

namespace {
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
}

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}

std::int64_t DeadlineAfter(std::int64_t milliseconds) {
  return MonotonicNanoseconds() + milliseconds * kNanosecondsPerMillisecond;
}

int MillisecondsUntil(std::int64_t deadline) {
  const std::int64_t left = deadline - MonotonicNanoseconds();
  if (left <= 0) return 0;
  const std::int64_t milliseconds =
      (left + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
  return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

void SleepUntil(std::int64_t deadline) {
  timespec until{};
  until.tv_sec = static_cast<time_t>(deadline / kNanosecondsPerSecond);
  until.tv_nsec = static_cast<long>(deadline % kNanosecondsPerSecond);
  // Interrupted by a signal it sleeps on to the same time; any other
  // error (none is expected of a valid time) ends the wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace clockhop
