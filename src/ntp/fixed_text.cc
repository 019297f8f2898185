#include "ntp/fixed_text.h"

#include <cstdio>

namespace clockhop {
namespace {

// Writes sign, integer part and `places` fraction digits of
// integer + fraction / 2^bits, the digits truncated and the last one rounded
// half up on the bits left over. A carry may run through the point into the
// integer part: 0009.FFFF with 4 decimals gives 10.0000.
const char* FormatFixed(std::uint64_t integer, std::uint64_t fraction, int bits, bool negative,
                        int places) {
  const std::uint64_t one = std::uint64_t{1} << bits;
  const std::uint64_t mask = one - 1;
  char digits[12] = {};
  for (int i = 0; i < places; ++i) {
    if (fraction == 0) break;  // the rest are zeros and nothing is left to round
    fraction *= 10;            // fits: fraction < 2^32, so the product < 2^36
    digits[i] = static_cast<char>(fraction >> bits);
    fraction &= mask;
  }
  if (fraction >= (one >> 1)) {
    int i = places - 1;
    while (i >= 0 && digits[i] == 9) digits[i--] = 0;
    if (i >= 0) {
      ++digits[i];
    } else {
      ++integer;  // a 64-bit integer part absorbs a carry into a new digit
    }
  }
  char* slot = TakeTextBuffer();
  int at = std::snprintf(slot, kTextSlotSize, "%s%llu", negative ? "-" : "",
                         static_cast<unsigned long long>(integer));
  if (places > 0) {
    slot[at++] = '.';
    for (int i = 0; i < places; ++i) slot[at++] = static_cast<char>('0' + digits[i]);
  }
  slot[at] = '\0';
  return slot;
}

int Clamp(std::int16_t decimals, int limit) {
  if (decimals < 0) return 0;
  return decimals > limit ? limit : decimals;
}

}  // namespace

const char* FormatShort(NtpShort magnitude, bool negative, std::int16_t decimals) {
  return FormatFixed(magnitude >> 16, magnitude & 0xFFFFu, 16, negative, Clamp(decimals, 6));
}

const char* FormatSignedShort(std::int32_t value, std::int16_t decimals) {
  if (value < 0) {
    // Two's complement negation; 0x80000000 negates to itself and reads as
    // 32768 seconds.
    return FormatShort(0u - static_cast<std::uint32_t>(value), true, decimals);
  }
  return FormatShort(static_cast<std::uint32_t>(value), false, decimals);
}

const char* FormatTimestamp(std::uint32_t seconds, std::uint32_t fraction, bool negative,
                            std::int16_t decimals) {
  return FormatFixed(seconds, fraction, 32, negative, Clamp(decimals, 12));
}

const char* FormatSignedTimestamp(std::uint32_t seconds, std::uint32_t fraction,
                                  std::int16_t decimals) {
  if ((seconds & 0x80000000u) != 0) {
    const NtpTimestamp magnitude = NegateTimestamp({seconds, fraction});
    return FormatTimestamp(magnitude.seconds, magnitude.fraction, true, decimals);
  }
  return FormatTimestamp(seconds, fraction, false, decimals);
}

const char* FormatLength(std::uint64_t units, std::int16_t decimals) {
  return FormatTimestamp(static_cast<std::uint32_t>(units >> 32), static_cast<std::uint32_t>(units),
                         false, decimals);
}

const char* FormatSignedUnits(std::int64_t units, std::int16_t decimals) {
  const auto bits = static_cast<std::uint64_t>(units);
  return FormatSignedTimestamp(static_cast<std::uint32_t>(bits >> 32),
                               static_cast<std::uint32_t>(bits), decimals);
}

}  // namespace clockhop
