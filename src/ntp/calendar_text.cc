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

static_assert(sizeof(std::time_t) >= 8, "dates after 2038 need a 64-bit time_t");

// NTP seconds wrap every 2^32 s (136 years). As RFC 4330 (section 3) reads
// them, seconds with the top bit set lie in era 0, 1968-01-20 03:14:08 to
// 2036-02-07 06:28:15 UTC, the others in era 1, 2036-02-07 06:28:16 to
// 2104-02-26 09:42:23 UTC: 0x80000000 is 1968, 0x7FFFFFFF is 2104 and a zero
// timestamp is the start of era 1.
constexpr std::time_t UnixTime(std::uint32_t seconds) {
  constexpr std::int64_t kEraLength = std::int64_t{1} << 32;
  const std::int64_t era = (seconds & 0x80000000u) != 0 ? 0 : 1;
  return static_cast<std::time_t>(std::int64_t{seconds} + era * kEraLength -
                                  std::int64_t{kUnixEpochInNtp});
}
static_assert(UnixTime(0x80000000u) == -61505152);            // 1968-01-20 03:14:08
static_assert(UnixTime(0x83AA7E80u) == 0);                    // 1970-01-01 00:00:00
static_assert(UnixTime(0xFFFFFFFFu) == 2085978495);           // 2036-02-07 06:28:15
static_assert(UnixTime(0x00000000u) == 2085978496);           // 2036-02-07 06:28:16
static_assert(UnixTime(61505152u) == std::int64_t{1} << 31);  // 2038-01-19 03:14:08
static_assert(UnixTime(0x7FFFFFFFu) == 4233462143);           // 2104-02-26 09:42:23

// 2^32 fractions make a second, 10^9 nanoseconds: the product of the two
// fits 64 bits, (2^32 - 1) * 10^9 < 2^62.
constexpr std::uint32_t NanosecondsOf(std::uint32_t fraction) {
  return static_cast<std::uint32_t>((std::uint64_t{fraction} * 1000000000u) >> 32);
}
static_assert(NanosecondsOf(0x80000000u) == 500000000);
static_assert(NanosecondsOf(0xFFFFFFFFu) == 999999999);
static_assert(NanosecondsOf(5) == 1);  // 1.16 ns

}  // namespace

const char* FormatDateTime(const NtpTimestamp& time) {
  char* slot = TakeTextBuffer();
  const unsigned long milliseconds = time.fraction / kFractionPerMillisecond;
  const std::time_t unix_time = UnixTime(time.seconds);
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

const char* FormatUtcTime(const NtpTimestamp& time) {
  const std::time_t unix_time = UnixTime(time.seconds);
  std::tm fields;
  if (gmtime_r(&unix_time, &fields) == nullptr) return nullptr;
  char* slot = TakeTextBuffer();
  std::snprintf(slot, kTextSlotSize, "%04d-%02d-%02dT%02d:%02d:%02d.%09luZ", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                static_cast<unsigned long>(NanosecondsOf(time.fraction)));
  return slot;
}

}  // namespace clockhop
