// The thresholds of the monitoring check (-w, -c) as monitoring plugins write
// them: a range of seconds, "[@]start:end", read exactly into nanoseconds
// and written back in one canonical form.
#pragma once

#include <cstdint>

namespace clockhop {

// A range as the command line gave it. The check compares the largest
// offset's magnitude with it and alerts when the magnitude lies strictly
// outside [low, high]; with '@' when it lies inside, the bounds included.
//   "10"     0 to 10: alert above 10      "10:"    alert below 10
//   "~:10"   no lower bound: above 10     "10:20"  below 10 or above 20
//   "@10:20" 10 to 20, both included
struct ThresholdRange {
  bool given = false;         // the option was given
  bool alert_inside = false;  // '@'
  bool low_open = false;      // "~:": no lower bound
  bool high_open = false;     // "start:" with no end: no upper bound
  std::int64_t low_ns = 0;
  std::int64_t high_ns = 0;

  friend bool operator==(const ThresholdRange&, const ThresholdRange&) = default;
};

// A bound is below 10^9 s (31 years; an offset's magnitude reaches 2^31 s,
// 68 years, only between clocks of different NTP eras), so that every digit
// of it has a place from 10^0 ns to 10^17 ns.
inline constexpr std::int64_t kRangeBoundLimitNs = 999999999999999999;

// Why a text is no range; the order is the order of the tests.
enum class RangeFault : std::uint8_t {
  kNone,
  kSyntax,    // not "[@]start:end" of unsigned decimal numbers
  kTooLarge,  // a bound of 10^9 s or more
  kTooFine,   // a bound that is no whole number of nanoseconds
  kReversed,  // the start above the end
};

// The words after the option and its quoted value in a complaint, as
// "is no threshold range".
[[nodiscard]] const char* RangeFaultText(RangeFault fault);

// Reads `text` whole. A bound is an unsigned decimal number of seconds with
// an optional exponent ("0.5", ".25", "2.", "1e-3", "2.5E+1"), taken exactly:
// a digit other than 0 below the nanosecond is refused, not rounded, so the
// range written back is the one given. `range` is set (and given) only when
// the result is kNone.
[[nodiscard]] RangeFault ParseThresholdRange(const char* text, ThresholdRange& range);

// The range in canonical form, in a ring slot: each bound in decimal seconds
// without an exponent or trailing zeros, the start left out where it is 0
// and an end follows ("0:10" is "10", "@0:10" is "@10", "0:" stays "0:").
[[nodiscard]] const char* ThresholdRangeText(const ThresholdRange& range);

// A -w or -c value that was refused, for the status line to name.
struct RefusedThreshold {
  char option = 0;  // 'w' or 'c'; 0 while none was refused
  const char* text = nullptr;
  RangeFault fault = RangeFault::kNone;
};

}  // namespace clockhop
