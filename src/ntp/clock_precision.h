// The precision of this host's clock as the program reads it: the smallest
// step between two readings, as log2 seconds, as NTP states a precision.
#pragma once

#include <cstdint>

namespace clockhop {

// Measured at the first call and kept: a few hundred clock readings at
// most, a few microseconds.
[[nodiscard]] std::int8_t LocalClockPrecision();

// The precision's interval in 2^-32 s: 2^(32 + precision), 0 below 2^-32 s,
// and at most 2^62 for a precision of 30 or more.
[[nodiscard]] std::int64_t PrecisionSpan(std::int32_t precision);

}  // namespace clockhop
