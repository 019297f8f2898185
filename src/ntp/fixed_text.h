// The decimal texts of the NTP fixed-point values, in text ring slots.
#pragma once

#include <cstdint>

#include "ntp/timestamp.h"
#include "support/text_ring.h"

namespace clockhop {

// Decimal text of an unsigned 16.16 value, "-" in front when `negative`;
// `decimals` is limited to 0..6 and the last digit rounded half up.
[[nodiscard]] const char* FormatShort(NtpShort magnitude, bool negative, std::int16_t decimals);
[[nodiscard]] const char* FormatSignedShort(std::int32_t value, std::int16_t decimals);
// Decimal text of seconds + fraction * 2^-32; `decimals` limited to 0..12.
[[nodiscard]] const char* FormatTimestamp(std::uint32_t seconds, std::uint32_t fraction,
                                          bool negative, std::int16_t decimals);
[[nodiscard]] const char* FormatSignedTimestamp(std::uint32_t seconds, std::uint32_t fraction,
                                                std::int16_t decimals);

// The same for a value in 2^-32 s units: a length (a bound, a distance, a
// gap; 2^64 - 1 units is 4294967295.999999999767 s) and a signed offset.
[[nodiscard]] const char* FormatLength(std::uint64_t units, std::int16_t decimals);
[[nodiscard]] const char* FormatSignedUnits(std::int64_t units, std::int16_t decimals);

}  // namespace clockhop
