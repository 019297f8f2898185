#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdint>

#include "net/clock_precision.h"

namespace clockhop {
namespace {

struct StepRow {
  std::int64_t nanoseconds;
  std::int8_t precision;
};

TEST(ClockPrecision, StepRoundsUpToAPowerOfTwoSeconds) {
  const StepRow rows[] = {
      {1, -29},                        // 2^-30 s is 0.93 ns: too fine
      {2, -28},                        // 3.73 ns
      {20, -25},                       // a clock read in user space: 29.8 ns
      {30, -24},                       // 29.8 ns is too fine by a fraction
      {1000, -19},                     // gettimeofday's microsecond
      {953, -20},                      // 2^-20 s is 953.67 ns
      {954, -19},      {1953125, -9},  // 2^-9 s exactly
      {1953126, -8},   {4000000, -7},  // a 250 Hz tick
      {999999999, 0},  {1000000000, 0},
      {1000000001, 1}, {0, -29},  // no step: as if one nanosecond
      {-5, -29},       {std::int64_t{1} << 62, 33},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.nanoseconds << " ns");
    EXPECT_EQ(int{PrecisionOfStep(row.nanoseconds)}, int{row.precision});
  }
}

std::int64_t Nanoseconds(const timespec& t) {
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// The measured precision is no finer than the kernel's resolution of the
// clock or a quarter of the smallest step this test sees the clock take, and
// no coarser than twice the largest: the test reads the clock as the
// measurement does, in a loop of the same cost.
TEST(ClockPrecision, MeasuredLiesAroundTheStepsTheClockTakes) {
  const int precision = MeasureClockPrecision();
  ASSERT_GE(precision, -29);
  ASSERT_LE(precision, 0);
  timespec resolution{};
  ASSERT_EQ(clock_getres(CLOCK_REALTIME, &resolution), 0);
  // 2^p s >= resolution, as whole nanoseconds: 1e9 >= resolution * 2^-p.
  EXPECT_GE(1000000000, Nanoseconds(resolution) << -precision);

  std::int64_t smallest_step = 1000000000;
  std::int64_t largest_step = 0;
  for (int step = 0; step < 8; ++step) {
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &before);
    for (int reading = 0; reading < 1000000; ++reading) {
      clock_gettime(CLOCK_REALTIME, &after);
      if (Nanoseconds(after) != Nanoseconds(before)) break;
    }
    const std::int64_t seen = Nanoseconds(after) - Nanoseconds(before);
    if (seen <= 0) continue;  // the clock set back meanwhile
    smallest_step = std::min(smallest_step, seen);
    largest_step = std::max(largest_step, seen);
  }
  ASSERT_GT(largest_step, 0);
  // 2^(p+2) s >= the smallest step: 4e9 >= step * 2^-p.
  EXPECT_GE(4000000000, smallest_step << -precision);
  // 2^(p-1) s < the largest step: 1e9 < step * 2^(1-p).
  EXPECT_LT(1000000000, largest_step << (1 - precision));
}

}  // namespace
}  // namespace clockhop
