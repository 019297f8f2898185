#include "ntp/clock_precision.h"

#include "ntp/timestamp.h"

namespace clockhop {
namespace {

// Enough readings to see the clock step even where it moves in whole
// microseconds and one reading takes a few nanoseconds.
constexpr int kMostReadings = 2000;
constexpr int kStepsWanted = 3;

// The smallest power of two, as log2 seconds, that is at least `step`
// units of 2^-32 s: a step of 4295 units (1 us) gives -19 (1.9 us).
std::int8_t PrecisionOf(std::uint64_t step) {
  std::int32_t log2 = 0;
  while (log2 < 62 && (std::uint64_t{1} << log2) < step) ++log2;
  return static_cast<std::int8_t>(log2 - 32);
}

std::int8_t MeasurePrecision() {
  NtpTimestamp previous;
  ReadSystemTime(previous);
  std::uint64_t smallest = 0;
  int steps = 0;
  for (int i = 0; i < kMostReadings && steps < kStepsWanted; ++i) {
    NtpTimestamp now;
    ReadSystemTime(now);
    const std::uint64_t step = TimestampBits(now) - TimestampBits(previous);
    previous = now;
    // A clock stepped back while measuring gives a wrapped step: not one.
    if (step == 0 || step > (std::uint64_t{1} << 32)) continue;
    if (smallest == 0 || step < smallest) smallest = step;
    ++steps;
  }
  // A clock that never moved is as coarse as a second, for all we know.
  return smallest == 0 ? 0 : PrecisionOf(smallest);
}

}  // namespace

std::int8_t LocalClockPrecision() {
  static const std::int8_t precision = MeasurePrecision();
  return precision;
}

std::int64_t PrecisionSpan(std::int32_t precision) {
  if (precision < -32) return 0;
  if (precision > 30) precision = 30;
  return std::int64_t{1} << (32 + precision);
}

}  // namespace clockhop
