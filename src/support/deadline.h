// Waits bounded by a deadline on the monotonic clock, which does not move
// when the wall clock is stepped.
#pragma once

#include <cstdint>

namespace clockhop {

inline constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

// The monotonic clock in nanoseconds.
[[nodiscard]] std::int64_t MonotonicNanoseconds();

// The deadline `milliseconds` from now.
[[nodiscard]] std::int64_t DeadlineAfter(std::int64_t milliseconds);

// What is left until `deadline`, in whole milliseconds rounded up (so a
// wait never ends a fraction early and spins), at most what poll takes;
// 0 once it has passed.
[[nodiscard]] int MillisecondsUntil(std::int64_t deadline);

// Sleeps until `deadline`, to within the timer's slack (some 50 us): a
// wait with nothing to wait for, which a poll's whole-millisecond time-out
// and its slack of 0.1 % would end up to 2 ms late in 2 s.
void SleepUntil(std::int64_t deadline);

}  // namespace clockhop
