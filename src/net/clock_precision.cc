#include "net/clock_precision.h"

#include <time.h>

#include <algorithm>

namespace clockhop {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
constexpr int kStepsWanted = 32;
constexpr int kReadingLimit = 1024;

std::int64_t ReadNanoseconds(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return 0;
  return std::int64_t{now.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}

}  // namespace

std::int8_t MeasureClockPrecision() {
  std::int64_t smallest = kNanosecondsPerSecond;
  int steps = 0;
  std::int64_t previous = ReadNanoseconds(CLOCK_REALTIME);
  for (int reading = 0; reading < kReadingLimit && steps < kStepsWanted; ++reading) {
    const std::int64_t now = ReadNanoseconds(CLOCK_REALTIME);
    // A step back is the clock being set, not its resolution.
    if (now > previous) {
      smallest = std::min(smallest, now - previous);
      ++steps;
    }
    previous = now;
  }
  if (steps == 0) {
    timespec resolution{};
    if (clock_getres(CLOCK_REALTIME, &resolution) == 0) {
      smallest = std::int64_t{resolution.tv_sec} * kNanosecondsPerSecond + resolution.tv_nsec;
    }
  }
  return PrecisionOfStep(smallest);
}

std::int8_t LocalClockPrecision() {
  // Measured at the first call: a plain variable, as the program has one
  // thread that asks (a guarded local static would bring in the C++
  // runtime).
  static_assert(PrecisionOfStep(1000) == -19);
  constexpr std::int8_t kNotMeasured = 127;
  static std::int8_t precision = kNotMeasured;
  if (precision == kNotMeasured)
    precision = std::max(MeasureClockPrecision(), PrecisionOfStep(1000));
  return precision;
}

}  // namespace clockhop
