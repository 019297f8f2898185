// Reference texts computed another way than the program computes them, for
// the fuzz targets to compare against: decimal digits from one exact wide
// product instead of digit-by-digit multiplication, calendar dates from a
// day count instead of the C library's local-time conversion, escapes from
// their rule over decoded code points.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace clockhop::oracle {

using u128 = unsigned __int128;

// Decimal text of magnitude / 2^fraction_bits with `places` digits after the
// point, rounded half up on what lies beyond the last digit:
// floor(magnitude * 10^places / 2^bits + 1/2), written out in one piece.
inline std::string ExactFixed(u128 magnitude, int fraction_bits, bool negative, int places) {
  u128 scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  const u128 half = u128{1} << (fraction_bits - 1);
  const u128 rounded = (magnitude * scale + half) >> fraction_bits;
  std::string text = negative ? "-" : "";
  text += std::to_string(static_cast<unsigned long long>(rounded / scale));
  if (places > 0) {
    std::string digits = std::to_string(static_cast<unsigned long long>(rounded % scale));
    text += '.';
    text.append(static_cast<std::size_t>(places) - digits.size(), '0');
    text += digits;
  }
  return text;
}

inline int ClampPlaces(int decimals, int limit) {
  return decimals < 0 ? 0 : (decimals > limit ? limit : decimals);
}

// A 16.16 value read as unsigned, with a sign flag.
inline std::string ExactShort(std::uint32_t magnitude, bool negative, int decimals) {
  return ExactFixed(magnitude, 16, negative, ClampPlaces(decimals, 6));
}

// A 16.16 value read as two's complement.
inline std::string ExactSignedShort(std::uint32_t value, int decimals) {
  const std::int64_t v = static_cast<std::int32_t>(value);
  const auto magnitude = static_cast<std::uint64_t>(v < 0 ? -v : v);
  return ExactFixed(magnitude, 16, v < 0, ClampPlaces(decimals, 6));
}

// A 32.32 value read as unsigned, with a sign flag.
inline std::string ExactTimestamp(std::uint32_t seconds, std::uint32_t fraction, bool negative,
                                  int decimals) {
  const u128 magnitude = (u128{seconds} << 32) + fraction;
  return ExactFixed(magnitude, 32, negative, ClampPlaces(decimals, 12));
}

// A 32.32 value read as one 64-bit two's complement number.
inline std::string ExactSignedTimestamp(std::uint32_t seconds, std::uint32_t fraction,
                                        int decimals) {
  const __int128 v = static_cast<std::int64_t>((std::uint64_t{seconds} << 32) | fraction);
  const auto magnitude = static_cast<u128>(v < 0 ? -v : v);
  return ExactFixed(magnitude, 32, v < 0, ClampPlaces(decimals, 12));
}

// Proleptic Gregorian date of a day count from 1970-01-01 (the era method:
// 400-year cycles of 146097 days, years starting on 1 March).
struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};
inline CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The date text of an NTP timestamp in UTC: NTP seconds with the top bit
// set lie in era 0 (1968-01-20 to 2036-02-07), the others in era 1 (2036-02-07
// to 2104-02-26), as RFC 4330 reads them; milliseconds are the fraction
// divided by 4294967 and never carried into the seconds.
// The calendar fields of NTP seconds, by the era rule below.
struct CivilTime {
  CivilDate date;
  std::int64_t days;  // from 1970-01-01
  int hour, minute, second;
};
inline CivilTime CivilFromNtpSeconds(std::uint32_t seconds) {
  std::int64_t unix_seconds = std::int64_t{seconds} - 2208988800;
  if (seconds < 0x80000000u) unix_seconds += std::int64_t{1} << 32;
  std::int64_t days = unix_seconds / 86400;
  std::int64_t second_of_day = unix_seconds % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  return {CivilFromDays(days), days, static_cast<int>(second_of_day / 3600),
          static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60)};
}

// The date text of an NTP timestamp in UTC: NTP seconds with the top bit
// set lie in era 0 (1968-01-20 to 2036-02-07), the others in era 1 (2036-02-07
// to 2104-02-26), as RFC 4330 reads them; milliseconds are the fraction
// divided by 4294967 and never carried into the seconds.
inline std::string ExactDateText(std::uint32_t seconds, std::uint32_t fraction) {
  static const char* const kDays[7] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CivilTime t = CivilFromNtpSeconds(seconds);
  const std::int64_t weekday = ((t.days % 7) + 7) % 7;  // 1970-01-01 was a Thursday
  char text[96];
  std::snprintf(text, sizeof text, "%08x.%08x  %s, %s %2d %4lld %2d:%02d:%02d.%03u", seconds,
                fraction, kDays[weekday], kMonths[t.date.month - 1], t.date.day,
                static_cast<long long>(t.date.year), t.hour, t.minute, t.second,
                fraction / 4294967u);
  return text;
}

// RFC 3339 text of an NTP timestamp in UTC, by the same era rule, with the
// fraction's nanoseconds truncated: floor(fraction * 10^9 / 2^32).
inline std::string ExactUtcText(std::uint32_t seconds, std::uint32_t fraction) {
  const CivilTime t = CivilFromNtpSeconds(seconds);
  const auto nanoseconds = static_cast<unsigned>((std::uint64_t{fraction} * 1000000000u) >> 32);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%09uZ",
                static_cast<long long>(t.date.year), t.date.month, t.date.day, t.hour, t.minute,
                t.second, nanoseconds);
  return text;
}

// The escaped form of remote text, written from its rule. A code (refid,
// kiss code) is taken byte by byte and keeps only printable ASCII. A name is
// decoded as UTF-8 into code points, and a character is escaped, every byte
// of it, when it is a control that can move the cursor or reorder the line:
// C0 (but zero, which ends the text) and DEL, C1 (U+0080-U+009F), the
// bidirectional marks ALM, LRM and RLM (U+061C, U+200E, U+200F), the
// embeddings and overrides (U+202A-U+202E) and the isolates
// (U+2066-U+2069). A byte of a name that begins no well-formed character
// stands alone: escaped when it is a C1 control (0x80-0x9F), else kept. A
// backslash shows as two, an escaped byte as \x and two lower-case hex
// digits.

// One character of a text, or one byte alone, and how it shows.
struct ExactPiece {
  std::size_t length;  // bytes of the text
  std::string shown;
};

// The code point of the well-formed UTF-8 character at bytes[at] with its
// length, or length 0: decoded bit by bit, then refused when it is longer
// than its code point needs, a surrogate or above U+10FFFF.
struct Utf8Point {
  std::uint32_t point;
  std::size_t length;
};
inline Utf8Point DecodeUtf8(const std::string& bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 0;
  while (length < 8 && (lead & (0x80u >> length)) != 0) ++length;  // the leading one bits
  if (length < 2 || length > 4 || at + length > bytes.size()) return {0, 0};
  std::uint32_t point = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    point = (point << 6) | (next & 0x3Fu);
  }
  const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {0, 0};
  return {point, length};
}

// The UTF-8 bytes of a code point (RFC 3629's table): 0xxxxxxx, 110xxxxx
// 10xxxxxx, 1110xxxx 10xxxxxx 10xxxxxx or 11110xxx and three 10xxxxxx.
inline std::string EncodeUtf8(std::uint32_t point) {
  std::string bytes;
  if (point < 0x80) {
    bytes += static_cast<char>(point);
  } else if (point < 0x800) {
    bytes += static_cast<char>(0xC0 | (point >> 6));
    bytes += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    bytes += static_cast<char>(0xE0 | (point >> 12));
    bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (point >> 18));
    bytes += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (point & 0x3F));
  }
  return bytes;
}

inline std::string ExactHex(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    text += hex;
  }
  return text;
}

// The pieces of `bytes` up to its first zero byte, in order.
inline std::vector<ExactPiece> ExactPieces(const std::string& bytes, bool code) {
  std::vector<ExactPiece> pieces;
  for (std::size_t at = 0; at < bytes.size() && bytes[at] != '\0';) {
    const Utf8Point character = code ? Utf8Point{0, 0} : DecodeUtf8(bytes, at);
    if (character.length != 0) {
      const std::uint32_t point = character.point;
      const bool mark = point == 0x061C || point == 0x200E || point == 0x200F;
      const bool control = point <= 0x9F || mark || (point >= 0x202A && point <= 0x202E) ||
                           (point >= 0x2066 && point <= 0x2069);
      const std::string raw = bytes.substr(at, character.length);
      pieces.push_back({character.length, control ? ExactHex(raw) : raw});
      at += character.length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(bytes[at]);
    const bool control = byte < 0x20 || byte == 0x7F;
    const bool c1 = byte >= 0x80 && byte <= 0x9F;
    if (byte == 0x5C) {
      pieces.push_back({1, "\\\\"});
    } else if (control || c1 || (code && byte > 0x7F)) {
      pieces.push_back({1, ExactHex(bytes.substr(at, 1))});
    } else {
      pieces.push_back({1, bytes.substr(at, 1)});
    }
    ++at;
  }
  return pieces;
}

inline std::string ExactEscaped(const std::string& bytes, bool code) {
  std::string text;
  for (const ExactPiece& piece : ExactPieces(bytes, code)) text += piece.shown;
  return text;
}

}  // namespace clockhop::oracle
