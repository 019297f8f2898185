#include "cli/threshold_range.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "support/text_ring.h"

namespace clockhop {
namespace {

// The part of `text` from `from` on, `count` bytes at most: substr without
// its exception (the program has none), which would also bring in the C++
// runtime's error paths.
std::string_view Slice(std::string_view text, std::size_t from,
                       std::size_t count = std::string_view::npos) {
  if (from > text.size()) from = text.size();
  const std::size_t left = text.size() - from;
  return {text.data() + from, count < left ? count : left};
}

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// The places a bound's digits may take, 10^0 ns to 10^17 ns: the sum of one
// digit at each is at most kRangeBoundLimitNs, so it never overflows.
constexpr std::array<std::int64_t, 18> kPlaces = [] {
  std::array<std::int64_t, 18> places{};
  std::int64_t place = 1;
  for (auto& p : places) {
    p = place;
    place *= 10;
  }
  return places;
}();
static_assert(kPlaces.back() * 10 - 1 == kRangeBoundLimitNs);

// An exponent this large in magnitude moves every digit of any text beyond
// both ends of the places, as far as a larger one would: it stands for all
// of them, and the arithmetic on places stays far inside 64 bits.
constexpr std::int64_t kExponentCap = 1000000000000;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the run of digits at the start of `text`.
std::size_t DigitRun(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && IsDigit(text[length])) ++length;
  return length;
}

// Whether `text` is a bound: digits with at most one point among them and
// at least one digit, then optionally "e" or "E", a sign and digits. No sign
// in front: a magnitude is never negative, and "~" says "no lower bound".
bool IsBound(std::string_view text) {
  std::size_t digits = DigitRun(text);
  std::size_t at = digits;
  if (at < text.size() && text[at] == '.') {
    const std::size_t decimals = DigitRun(Slice(text, at + 1));
    digits += decimals;
    at += 1 + decimals;
  }
  if (digits == 0) return false;
  if (at == text.size()) return true;
  if (text[at] != 'e' && text[at] != 'E') return false;
  ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t exponent = DigitRun(Slice(text, at));
  return exponent > 0 && at + exponent == text.size();
}

// The exponent after "e" of a bound that IsBound accepted, saturated at
// kExponentCap.
std::int64_t ExponentOf(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (text.starts_with('+') || negative) text.remove_prefix(1);
  std::int64_t value = 0;
  for (const char c : text) {
    value = value * 10 + (c - '0');
    if (value > kExponentCap) value = kExponentCap;
  }
  return negative ? -value : value;
}

// The nanoseconds of a bound that IsBound accepted. Each digit counts at its
// place, the exponent shifting them all; zeros count nowhere, so
// "0.5000000000" and "0e99" are good, while a digit other than 0 below
// 10^0 ns or at 10^18 ns and above makes the bound too fine or too large.
// In "12.5e-3" the 1 counts at 10^7 ns: 12500000 ns.
RangeFault BoundValue(std::string_view text, std::int64_t& nanoseconds) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = Slice(text, 0, e);
  const std::int64_t exponent = e == std::string_view::npos ? 0 : ExponentOf(Slice(text, e + 1));
  const std::size_t point = mantissa.find('.');
  const auto whole_digits =
      static_cast<std::int64_t>(point == std::string_view::npos ? mantissa.size() : point);
  std::int64_t place = whole_digits - 1 + exponent + 9;
  std::int64_t value = 0;
  for (const char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') {
      if (place < 0) return RangeFault::kTooFine;
      if (place >= static_cast<std::int64_t>(kPlaces.size())) return RangeFault::kTooLarge;
      value += (c - '0') * kPlaces[static_cast<std::size_t>(place)];
    }
    --place;
  }
  nanoseconds = value;
  return RangeFault::kNone;
}

// Appends the decimal seconds of `nanoseconds` without trailing zeros
// (1500000000 is "1.5", 2000000000 is "2") at slot[used]; returns the new
// length. The slot holds the longest range, 40 characters, twice over.
std::size_t AppendSeconds(char* slot, std::size_t used, std::int64_t nanoseconds) {
  const int written = std::snprintf(slot + used, kTextSlotSize - used, "%lld.%09lld",
                                    static_cast<long long>(nanoseconds / kNanosecondsPerSecond),
                                    static_cast<long long>(nanoseconds % kNanosecondsPerSecond));
  std::size_t length = used + static_cast<std::size_t>(written);
  while (slot[length - 1] == '0') slot[--length] = '\0';
  if (slot[length - 1] == '.') slot[--length] = '\0';
  return length;
}

}  // namespace

const char* RangeFaultText(RangeFault fault) {
  switch (fault) {
    case RangeFault::kNone:
      return "is a threshold range";
    case RangeFault::kSyntax:
      return "is no threshold range";
    case RangeFault::kTooLarge:
      return "has a bound of 1000000000 s or more";
    case RangeFault::kTooFine:
      return "has a bound finer than a nanosecond";
    case RangeFault::kReversed:
      return "starts above its end";
  }
  return "is no threshold range";
}

RangeFault ParseThresholdRange(const char* text, ThresholdRange& range) {
  std::string_view rest(text);
  ThresholdRange read;
  read.given = true;
  if (rest.starts_with('@')) {
    read.alert_inside = true;
    rest.remove_prefix(1);
  }
  // Without a colon the text is the end, and the start is 0.
  const std::size_t colon = rest.find(':');
  const bool has_start = colon != std::string_view::npos;
  const std::string_view start = has_start ? Slice(rest, 0, colon) : std::string_view{};
  const std::string_view end = has_start ? Slice(rest, colon + 1) : rest;
  read.low_open = has_start && start == "~";
  read.high_open = has_start && end.empty();
  const bool low_bound = has_start && !read.low_open;
  if (low_bound && !IsBound(start)) return RangeFault::kSyntax;
  if (!read.high_open && !IsBound(end)) return RangeFault::kSyntax;
  if (low_bound) {
    const RangeFault fault = BoundValue(start, read.low_ns);
    if (fault != RangeFault::kNone) return fault;
  }
  if (!read.high_open) {
    const RangeFault fault = BoundValue(end, read.high_ns);
    if (fault != RangeFault::kNone) return fault;
  }
  if (!read.low_open && !read.high_open && read.low_ns > read.high_ns) return RangeFault::kReversed;
  range = read;
  return RangeFault::kNone;
}

const char* ThresholdRangeText(const ThresholdRange& range) {
  char* slot = TakeTextBuffer();
  std::size_t used = 0;
  if (range.alert_inside) slot[used++] = '@';
  if (range.low_open) {
    slot[used++] = '~';
    slot[used++] = ':';
  } else if (range.low_ns != 0 || range.high_open) {
    used = AppendSeconds(slot, used, range.low_ns);
    slot[used++] = ':';
  }
  if (!range.high_open) used = AppendSeconds(slot, used, range.high_ns);
  slot[used] = '\0';
  return slot;
}

}  // namespace clockhop
