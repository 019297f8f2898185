#include "ntp/calendar_text.h"

#include <cstdio>
#include <ctime>

#include "ntp/fixed_text.h"

namespace clockhop {
namespace {

constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The integer part of 2^32 / 1000: the fractions from 4294967000 up show as
// .1000, and the seconds are never carried into.
constexpr std::uint32_t kFractionPerMillisecond = 4294967u;

}  // namespace

const char* FormatDateTime(const NtpTimestamp& time) {
  char* slot = TakeTextBuffer();
  const unsigned long milliseconds = time.fraction / kFractionPerMillisecond;
  // Subtracting the epoch offset modulo 2^32 and reading the result as signed
  // covers 1901-12-13 to 2038-01-19.
  const std::time_t unix_time = static_cast<std::int32_t>(time.seconds - kUnixEpochInNtp);
  std::tm fields;
  if (localtime_r(&unix_time, &fields) == nullptr) {
    std::snprintf(slot, kTextSlotSize, "%08lx.%08lx  (no local time)",
                  static_cast<unsigned long>(time.seconds),
                  static_cast<unsigned long>(time.fraction));
    return slot;
  }
  std::snprintf(slot, kTextSlotSize, "%08lx.%08lx  %s, %s %2d %4d %2d:%02d:%02d.%03lu",
                static_cast<unsigned long>(time.seconds), static_cast<unsigned long>(time.fraction),
                kWeekdayNames[fields.tm_wday], kMonthNames[fields.tm_mon], fields.tm_mday,
                fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec, milliseconds);
  return slot;
}

}  // namespace clockhop
