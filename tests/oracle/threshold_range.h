// A threshold range of -w or -c as the plugins' range syntax reads it,
// "[@]start:end" with start 0 and its colon left out, "~" for no lower bound
// and no end for none, written independently of the program's code: the
// expected verdict and bounds of the threshold-range fuzz target. A bound is
// an unsigned decimal number of seconds with an optional exponent, exact in
// nanoseconds and below 10^9 s; where it is not, the verdict says which way.
// The value is found by moving the decimal point in the digits' text, not
// by counting each digit's place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace clockhop::oracle {

enum class RangeVerdict { kGood, kSyntax, kTooLarge, kTooFine, kReversed };

struct ExpectedRange {
  RangeVerdict verdict = RangeVerdict::kSyntax;
  bool inside = false, low_open = false, high_open = false;
  std::int64_t low_ns = 0, high_ns = 0;
};

namespace range_detail {

// The parts of a bound: the digits before and after the point, and the
// exponent's sign and digits. False where the text is no bound.
struct BoundParts {
  std::string whole, fraction, exponent;
  bool exponent_negative = false;
};

inline bool SplitBound(std::string_view text, BoundParts& parts) {
  // States: 0 whole digits, 1 fraction digits, 2 just after "e", 3 after
  // the exponent's sign, 4 exponent digits.
  int state = 0;
  for (const char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (state == 0 && digit) {
      parts.whole += c;
    } else if (state == 0 && c == '.') {
      state = 1;
    } else if (state == 1 && digit) {
      parts.fraction += c;
    } else if (state <= 1 && (c == 'e' || c == 'E')) {
      state = 2;
    } else if (state == 2 && (c == '+' || c == '-')) {
      parts.exponent_negative = c == '-';
      state = 3;
    } else if (state >= 2 && digit) {
      parts.exponent += c;
      state = 4;
    } else {
      return false;
    }
  }
  if (parts.whole.empty() && parts.fraction.empty()) return false;
  return state <= 1 || state == 4;
}

// The nanoseconds of a bound that SplitBound read: the significant digits D
// and the power of ten p with value D * 10^p ns, D's last digit not 0.
inline RangeVerdict BoundValue(const BoundParts& parts, std::int64_t& nanoseconds) {
  std::string digits = parts.whole + parts.fraction;
  std::int64_t power = 9 - static_cast<std::int64_t>(parts.fraction.size());
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    nanoseconds = 0;
    return RangeVerdict::kGood;
  }
  digits.erase(0, first);
  while (digits.back() == '0') {
    digits.pop_back();
    ++power;
  }
  std::string exponent = parts.exponent;
  exponent.erase(0, exponent.find_first_not_of('0'));
  // An exponent of more than twelve digits puts the digits beyond every
  // text's reach on one side.
  if (exponent.size() > 12)
    return parts.exponent_negative ? RangeVerdict::kTooFine : RangeVerdict::kTooLarge;
  const std::int64_t shift = exponent.empty() ? 0 : std::stoll(exponent);
  power += parts.exponent_negative ? -shift : shift;
  // The value has digits.size() + power digits in nanoseconds.
  if (static_cast<std::int64_t>(digits.size()) + power > 18) return RangeVerdict::kTooLarge;
  if (power < 0) return RangeVerdict::kTooFine;
  digits.append(static_cast<std::size_t>(power), '0');
  nanoseconds = std::stoll(digits);
  return RangeVerdict::kGood;
}

}  // namespace range_detail

inline ExpectedRange ReadRange(std::string_view text) {
  using namespace range_detail;
  ExpectedRange range;
  if (!text.empty() && text.front() == '@') {
    range.inside = true;
    text.remove_prefix(1);
  }
  std::string_view start;
  std::string_view end = text;
  bool low = false;
  if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    start = text.substr(0, colon);
    end = text.substr(colon + 1);
    range.low_open = start == "~";
    low = !range.low_open;
    range.high_open = end.empty();
  }
  BoundParts low_parts, high_parts;
  range.verdict = RangeVerdict::kSyntax;
  if (low && !SplitBound(start, low_parts)) return range;
  if (!range.high_open && !SplitBound(end, high_parts)) return range;
  if (low && (range.verdict = BoundValue(low_parts, range.low_ns)) != RangeVerdict::kGood)
    return range;
  if (!range.high_open &&
      (range.verdict = BoundValue(high_parts, range.high_ns)) != RangeVerdict::kGood)
    return range;
  range.verdict = low && !range.high_open && range.low_ns > range.high_ns ? RangeVerdict::kReversed
                                                                          : RangeVerdict::kGood;
  return range;
}

}  // namespace clockhop::oracle
