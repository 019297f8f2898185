// A timestamp as a date: in raw hexadecimal and as a local date with
// milliseconds, or as an RFC 3339 UTC time with nanoseconds.
#pragma once

#include "ntp/timestamp.h"

namespace clockhop {

// "e0000000.80000000  Sat, Feb  2 2019 11:39:44.500", in a ring slot. The
// seconds are read in the two eras around 2036 through a 64-bit time:
// 80000000 to ffffffff are 1968 to 2036, 0 to 7fffffff are 2036 to 2104.
[[nodiscard]] const char* FormatDateTime(const NtpTimestamp& time);
// "2019-02-02T11:39:44.500000000Z", in a ring slot: the same seconds in UTC
// (RFC 3339), the fraction truncated to whole nanoseconds, so that the
// seconds are never carried into: ffffffff.ffffffff reads as
// 2036-02-07T06:28:15.999999999Z. Null where the C library cannot convert
// the time (with a 64-bit time_t, every time of the two eras converts).
[[nodiscard]] const char* FormatUtcTime(const NtpTimestamp& time);

}  // namespace clockhop
