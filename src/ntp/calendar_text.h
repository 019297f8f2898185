// A timestamp in raw hexadecimal and as a local date with milliseconds.
#pragma once

#include "ntp/timestamp.h"

namespace clockhop {

// "e0000000.80000000  Sat, Feb  2 2019 11:39:44.500", in a ring slot. The
// seconds map onto the signed 32-bit Unix scale, so 0 reads as 2036-02-07.
[[nodiscard]] const char* FormatDateTime(const NtpTimestamp& time);

}  // namespace clockhop
