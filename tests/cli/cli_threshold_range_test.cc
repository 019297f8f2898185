// The ranges of -w and -c in process: each form of the plugins' range
// syntax read into its exact bounds and written back in canonical form, and
// every text that is no range refused with its reason.
#include <gtest/gtest.h>

#include <string>

#include "cli/threshold_range.h"
#include "common/process_state.h"

namespace clockhop {
namespace {

constexpr std::int64_t kSecond = 1000000000;

// The fields of a range, for the failure messages.
std::string Describe(const ThresholdRange& r) {
  return std::string(r.given ? "given" : "not given") + (r.alert_inside ? " @" : "") + " [" +
         (r.low_open ? "~" : std::to_string(r.low_ns)) + ", " +
         (r.high_open ? "~" : std::to_string(r.high_ns)) + "]";
}

struct Bounds {
  bool inside;
  bool low_open;
  std::int64_t low_ns;
  bool high_open;
  std::int64_t high_ns;
};
constexpr bool kOpen = true;
constexpr bool kShut = false;

using ThresholdRangeTest = testing::ProcessStateTest;

TEST_F(ThresholdRangeTest, EveryFormReadsExactlyAndWritesBackCanonically) {
  const struct {
    const char* text;
    Bounds bounds;
    const char* canonical;
  } rows[] = {
      // the five forms
      {"10", {false, kShut, 0, kShut, 10 * kSecond}, "10"},
      {"10:", {false, kShut, 10 * kSecond, kOpen, 0}, "10:"},
      {"~:10", {false, kOpen, 0, kShut, 10 * kSecond}, "~:10"},
      {"10:20", {false, kShut, 10 * kSecond, kShut, 20 * kSecond}, "10:20"},
      {"@10:20", {true, kShut, 10 * kSecond, kShut, 20 * kSecond}, "@10:20"},
      // their edges: a start of 0 is left out where an end follows
      {"@10", {true, kShut, 0, kShut, 10 * kSecond}, "@10"},
      {"0:10", {false, kShut, 0, kShut, 10 * kSecond}, "10"},
      {"@0:10", {true, kShut, 0, kShut, 10 * kSecond}, "@10"},
      {"0:", {false, kShut, 0, kOpen, 0}, "0:"},
      {"~:", {false, kOpen, 0, kOpen, 0}, "~:"},
      {"@~:", {true, kOpen, 0, kOpen, 0}, "@~:"},
      {"@~:0.5", {true, kOpen, 0, kShut, kSecond / 2}, "@~:0.5"},
      {"10:10", {false, kShut, 10 * kSecond, kShut, 10 * kSecond}, "10:10"},
      {"0", {false, kShut, 0, kShut, 0}, "0"},
      // decimals and exponents, exactly
      {"0.5", {false, kShut, 0, kShut, 500000000}, "0.5"},
      {".25", {false, kShut, 0, kShut, 250000000}, "0.25"},
      {"2.", {false, kShut, 0, kShut, 2 * kSecond}, "2"},
      {"00010.500", {false, kShut, 0, kShut, 10500000000}, "10.5"},
      {"1e-3", {false, kShut, 0, kShut, 1000000}, "0.001"},
      {"2.5E+1", {false, kShut, 0, kShut, 25 * kSecond}, "25"},
      {"1E3", {false, kShut, 0, kShut, 1000 * kSecond}, "1000"},
      {"12.5e-3", {false, kShut, 0, kShut, 12500000}, "0.0125"},
      {"1e0:1e1", {false, kShut, kSecond, kShut, 10 * kSecond}, "1:10"},
      {"1000000000e-9", {false, kShut, 0, kShut, kSecond}, "1"},
      {"0.000000001", {false, kShut, 0, kShut, 1}, "0.000000001"},
      {"1e-9", {false, kShut, 0, kShut, 1}, "0.000000001"},
      {"10e-10", {false, kShut, 0, kShut, 1}, "0.000000001"},
      {"0.1000000000000", {false, kShut, 0, kShut, 100000000}, "0.1"},  // zeros are exact
      {"0e99999999999999999999", {false, kShut, 0, kShut, 0}, "0"},
      {"0.0e-99999999999999999999", {false, kShut, 0, kShut, 0}, "0"},
      {"0.001e+9:", {false, kShut, 1000000 * kSecond, kOpen, 0}, "1000000:"},
      // the largest bound, below 10^9 s
      {"999999999.999999999", {false, kShut, 0, kShut, kRangeBoundLimitNs}, "999999999.999999999"},
      {"9.99999999999999999e8:999999999.999999999",
       {false, kShut, kRangeBoundLimitNs, kShut, kRangeBoundLimitNs},
       "999999999.999999999:999999999.999999999"},
      {"@999999999.999999999:999999999.999999999",
       {true, kShut, kRangeBoundLimitNs, kShut, kRangeBoundLimitNs},
       "@999999999.999999999:999999999.999999999"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    ThresholdRange range;
    ASSERT_EQ(ParseThresholdRange(row.text, range), RangeFault::kNone);
    const Bounds& b = row.bounds;
    const ThresholdRange want{true, b.inside, b.low_open, b.high_open, b.low_ns, b.high_ns};
    EXPECT_EQ(range, want) << Describe(range) << " is not " << Describe(want);
    EXPECT_STREQ(ThresholdRangeText(range), row.canonical);
    // The canonical text is a range of its own: the same one.
    ThresholdRange again;
    ASSERT_EQ(ParseThresholdRange(ThresholdRangeText(range), again), RangeFault::kNone);
    EXPECT_EQ(again, range);
  }
}

TEST_F(ThresholdRangeTest, EveryOtherTextIsRefusedWithItsReason) {
  const struct {
    const char* text;
    RangeFault fault;
  } rows[] = {
      {"abc", RangeFault::kSyntax},
      {"", RangeFault::kSyntax},
      {"-1", RangeFault::kSyntax},  // a magnitude has no sign: "~" is the open start
      {"+1", RangeFault::kSyntax},
      {"-1:1", RangeFault::kSyntax},
      {"1.2.3", RangeFault::kSyntax},
      {"0.5s", RangeFault::kSyntax},
      {" 1", RangeFault::kSyntax},
      {"1 ", RangeFault::kSyntax},
      {".", RangeFault::kSyntax},
      {"~", RangeFault::kSyntax},
      {"~10", RangeFault::kSyntax},
      {":10", RangeFault::kSyntax},
      {":", RangeFault::kSyntax},
      {"@", RangeFault::kSyntax},
      {"@@10", RangeFault::kSyntax},
      {"10@", RangeFault::kSyntax},
      {"10:20:30", RangeFault::kSyntax},
      {"10::", RangeFault::kSyntax},
      {"~:~", RangeFault::kSyntax},
      {"10:~", RangeFault::kSyntax},
      {"1e", RangeFault::kSyntax},
      {"1e+", RangeFault::kSyntax},
      {"e5", RangeFault::kSyntax},
      {".e1", RangeFault::kSyntax},
      {"1e1.5", RangeFault::kSyntax},
      {"1e--1", RangeFault::kSyntax},
      {"0x10", RangeFault::kSyntax},
      {"1,5", RangeFault::kSyntax},
      {"inf", RangeFault::kSyntax},
      {"nan", RangeFault::kSyntax},
      {"1e-10:abc", RangeFault::kSyntax},  // the syntax is judged first
      // a bound of 10^9 s or more
      {"1e9", RangeFault::kTooLarge},
      {"1000000000", RangeFault::kTooLarge},
      {"1234567890", RangeFault::kTooLarge},
      {"1e10:", RangeFault::kTooLarge},
      {"~:1e100", RangeFault::kTooLarge},
      {"1e99999999999999999999", RangeFault::kTooLarge},
      {"0.1e10", RangeFault::kTooLarge},
      // a bound that is no whole number of nanoseconds, never rounded
      {"0.0000000001", RangeFault::kTooFine},
      {"0.0000000019", RangeFault::kTooFine},
      {"1e-10", RangeFault::kTooFine},
      {"1.5e-9", RangeFault::kTooFine},
      {"999999999.9999999995", RangeFault::kTooFine},
      {"1e-99999999999999999999", RangeFault::kTooFine},
      {"@0.5:0.0000000001e9999", RangeFault::kTooLarge},
      // the start above the end
      {"20:10", RangeFault::kReversed},
      {"@20:10", RangeFault::kReversed},
      {"0.5:0.499999999", RangeFault::kReversed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    ThresholdRange range;
    EXPECT_EQ(ParseThresholdRange(row.text, range), row.fault);
    EXPECT_EQ(range, ThresholdRange{}) << "a refused text leaves the range as it was";
  }
}

}  // namespace
}  // namespace clockhop
