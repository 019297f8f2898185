// The precision of this host's clock, as NTP states it (RFC 5905): log2 of
// the smallest time in seconds between two different readings, which is
// the clock's resolution or the time one reading takes, whichever is more.
#pragma once

#include <cstdint>

namespace clockhop {

// The precision of a clock whose readings step by `nanoseconds`: the
// smallest power of two seconds at least that long, so the stated
// precision is never finer than the clock. 1 ns gives -29 (1.86 ns),
// 1 µs -19 (1.91 µs), 1953125 ns (2^-9 s exactly) -9, a second 0, and a
// step of under a nanosecond (no step seen) counts as one.
constexpr std::int8_t PrecisionOfStep(std::int64_t nanoseconds) {
  constexpr std::uint64_t kSecond = 1000000000u;
  const std::uint64_t step = nanoseconds < 1 ? 1 : static_cast<std::uint64_t>(nanoseconds);
  std::int8_t log2_seconds = 0;
  if (step <= kSecond) {
    while (log2_seconds > -32 && (step << (-log2_seconds + 1)) <= kSecond) --log2_seconds;
  } else {
    while ((kSecond << log2_seconds) < step) ++log2_seconds;
  }
  return log2_seconds;
}

static_assert(PrecisionOfStep(1) == -29);
static_assert(PrecisionOfStep(1953125) == -9);
static_assert(PrecisionOfStep(1953126) == -8);
static_assert(PrecisionOfStep(1000000000) == 0);
static_assert(PrecisionOfStep(1000000001) == 1);

// Reads CLOCK_REALTIME over and over and gives PrecisionOfStep of the
// smallest forward step seen: at most 32 steps or 1024 readings, a few
// microseconds with the kernel's clock read in user space. A clock that does
// not move in that many readings is taken at the resolution the kernel
// states for it. The readings of ReadSystemTime (gettimeofday) carry whole
// microseconds only: times taken from it are no finer than -19.
[[nodiscard]] std::int8_t MeasureClockPrecision();

// This host's precision as an exchange's times carry it, measured once: the
// clock's, but no finer than the whole microseconds of gettimeofday, whose
// readings stand where the kernel gives no time of a send or an arrival.
[[nodiscard]] std::int8_t LocalClockPrecision();

}  // namespace clockhop
