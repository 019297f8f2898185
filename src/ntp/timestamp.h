// NTP time values: the 64-bit timestamp (seconds since 1900 and a 2^-32 s
// fraction) and the 32-bit short format (16.16), with exact integer
// arithmetic modulo 2^64 on the timestamp read as a two's complement number.
#pragma once

#include <cstdint>

namespace clockhop {

struct NtpTimestamp {
  std::uint32_t seconds = 0;
  std::uint32_t fraction = 0;
  friend constexpr bool operator==(const NtpTimestamp&, const NtpTimestamp&) = default;
};

// Upper 16 bits whole seconds, lower 16 bits the fraction in 2^-16 s.
using NtpShort = std::uint32_t;

// Seconds from 1900-01-01 to 1970-01-01.
inline constexpr std::uint32_t kUnixEpochInNtp = 2208988800u;  // 0x83AA7E80

constexpr std::uint64_t TimestampBits(NtpTimestamp t) {
  return (std::uint64_t{t.seconds} << 32) | t.fraction;
}
constexpr NtpTimestamp TimestampFromBits(std::uint64_t bits) {
  return {static_cast<std::uint32_t>(bits >> 32), static_cast<std::uint32_t>(bits)};
}

// The 64 bits read as one two's complement count of 2^-32 s, the reading
// every difference of timestamps here has: {0xFFFFFFFF, 0xFFFFFFFF} is -1,
// -2^-32 s.
constexpr std::int64_t SignedTimestampBits(NtpTimestamp t) {
  return static_cast<std::int64_t>(TimestampBits(t));
}

constexpr bool IsZero(NtpTimestamp t) {
  return t.seconds == 0 && t.fraction == 0;
}

constexpr NtpTimestamp AddTimestamp(NtpTimestamp a, NtpTimestamp b) {
  return TimestampFromBits(TimestampBits(a) + TimestampBits(b));
}
constexpr NtpTimestamp SubtractTimestamp(NtpTimestamp a, NtpTimestamp b) {
  return TimestampFromBits(TimestampBits(a) - TimestampBits(b));
}
constexpr NtpTimestamp NegateTimestamp(NtpTimestamp a) {
  return TimestampFromBits(0 - TimestampBits(a));
}
// Arithmetic shift right: rounds toward minus infinity, so -2^-32 s stays
// -2^-32 s while +2^-32 s becomes 0.
constexpr NtpTimestamp HalveTimestamp(NtpTimestamp a) {
  const std::uint64_t bits = TimestampBits(a);
  return TimestampFromBits((bits >> 1) | (bits & (std::uint64_t{1} << 63)));
}

// Narrows a signed timestamp to a signed short. The limits are +-65536 s,
// not the +-32768 s a short holds: seconds 32768 come out as 0x80000000.
constexpr NtpShort TimestampToShort(NtpTimestamp a) {
  const auto whole = static_cast<std::int32_t>(a.seconds);
  if (whole >= 65536) return 0x7FFFFFFFu;
  if (whole <= -65536) return 0x80000000u;
  return (a.seconds << 16) | (a.fraction >> 16);
}

// Microseconds to a 2^-32 s fraction, remainder dropped: 500000 us gives
// 0x80000000, 999999 us gives 0xFFFFEF39.
constexpr std::uint32_t MicrosecondsToFraction(std::uint32_t microseconds) {
  return static_cast<std::uint32_t>((std::uint64_t{microseconds} << 32) / 1000000u);
}

// A wall-clock reading (Unix seconds and microseconds) on the NTP scale.
constexpr NtpTimestamp TimestampFromUnix(std::int64_t unix_seconds, std::uint32_t microseconds) {
  return {static_cast<std::uint32_t>(static_cast<std::uint64_t>(unix_seconds) + kUnixEpochInNtp),
          MicrosecondsToFraction(microseconds)};
}

// Nanoseconds (0 to 999,999,999) to a 2^-32 s fraction, remainder dropped,
// exact in integer arithmetic: 0 gives 0, 999999999 gives 0xFFFFFFFB, and a
// whole number of microseconds gives what MicrosecondsToFraction gives.
constexpr std::uint32_t NanosecondsToFraction(std::uint32_t nanoseconds) {
  return static_cast<std::uint32_t>((std::uint64_t{nanoseconds} << 32) / 1000000000u);
}

// A kernel time stamp (Unix seconds and nanoseconds) on the NTP scale.
// Nanoseconds of a second or more carry into the seconds.
constexpr NtpTimestamp TimestampFromUnixNanoseconds(std::int64_t unix_seconds,
                                                    std::uint64_t nanoseconds) {
  const std::uint64_t seconds =
      static_cast<std::uint64_t>(unix_seconds) + nanoseconds / 1000000000u + kUnixEpochInNtp;
  return {static_cast<std::uint32_t>(seconds),
          NanosecondsToFraction(static_cast<std::uint32_t>(nanoseconds % 1000000000u))};
}

// The kernel's time of a send or an arrival where it gave one (non-zero),
// else the program's own clock reading.
constexpr NtpTimestamp KernelTimeOr(NtpTimestamp kernel, NtpTimestamp reading) {
  return IsZero(kernel) ? reading : kernel;
}

// Offset and round-trip delay of one exchange (RFC 5905): t1 our send, t2
// the server's receipt, t3 its send, t4 our receipt. The delay comes twice:
// narrowed to the 16.16 short that the text forms show, which drops all
// below 2^-16 s (15.26 us, so an 8 us round trip reads 0), and exact in the
// 2^-32 s of the four times.
struct ExchangeResult {
  NtpTimestamp offset;       // ((t2 - t1) + (t3 - t4)) / 2, signed
  NtpShort delay;            // (t4 - t1) - (t3 - t2), signed, saturated
  std::int64_t exact_delay;  // (t4 - t1) - (t3 - t2) in 2^-32 s, signed
};
constexpr ExchangeResult EvaluateExchange(NtpTimestamp t1, NtpTimestamp t2, NtpTimestamp t3,
                                          NtpTimestamp t4) {
  const NtpTimestamp a = SubtractTimestamp(t3, t4);
  const NtpTimestamp b = SubtractTimestamp(t2, t1);
  const NtpTimestamp delay = SubtractTimestamp(b, a);
  return {HalveTimestamp(AddTimestamp(a, b)), TimestampToShort(delay), SignedTimestampBits(delay)};
}

// Whether the exchange's round-trip delay (t4 - t1) - (t3 - t2) is below
// -`allowance` (2^-32 s), decided exactly: each difference is read as a
// signed span (under 68 years either way), and the server's span exceeds
// ours by less than 2^64 units, so the excess is exact in 64 unsigned bits.
constexpr bool DelayBelow(NtpTimestamp t1, NtpTimestamp t2, NtpTimestamp t3, NtpTimestamp t4,
                          std::uint64_t allowance) {
  const auto ours = static_cast<std::int64_t>(TimestampBits(t4) - TimestampBits(t1));
  const auto server = static_cast<std::int64_t>(TimestampBits(t3) - TimestampBits(t2));
  if (server <= ours) return false;
  return static_cast<std::uint64_t>(server) - static_cast<std::uint64_t>(ours) > allowance;
}
static_assert(!DelayBelow({0, 0}, {5, 0}, {5, 0}, {0, 100}, 0));         // +100 units
static_assert(DelayBelow({0, 0}, {5, 0}, {7, 0}, {1, 0}, 0xFFFFFFFFu));  // -1 s
static_assert(!DelayBelow({0, 0}, {5, 0}, {7, 0}, {1, 0}, 0x100000000u));
static_assert(DelayBelow({0x80000000u, 0}, {0, 0}, {0x7FFFFFFFu, 0xFFFFFFFFu}, {0, 0},
                         0xFFFFFFFFFFFFFFFEu));  // -(2^64 - 1) units

// Reads the system clock (gettimeofday) as an NTP timestamp.
void ReadSystemTime(NtpTimestamp& now);

static_assert(HalveTimestamp({0xFFFFFFFFu, 0xFFFFFFFFu}) == NtpTimestamp{0xFFFFFFFFu, 0xFFFFFFFFu});
static_assert(HalveTimestamp({0, 3}) == NtpTimestamp{0, 1});
static_assert(NegateTimestamp({0, 1}) == NtpTimestamp{0xFFFFFFFFu, 0xFFFFFFFFu});
static_assert(TimestampToShort({32768, 0}) == 0x80000000u);
static_assert(MicrosecondsToFraction(1) == 0x000010C6u);
static_assert(NanosecondsToFraction(999999999) == 0xFFFFFFFBu);
static_assert(SignedTimestampBits({0xFFFFFFFFu, 0xFFFFFFFFu}) == -1);
// t1 = 100, t2 = 100.5, t3 = 100.75, t4 = 101: 0.75 s both ways.
static_assert(EvaluateExchange({100, 0}, {100, 0x80000000u}, {100, 0xC0000000u}, {101, 0}).delay ==
              0x0000C000u);
static_assert(EvaluateExchange({100, 0}, {100, 0x80000000u}, {100, 0xC0000000u}, {101, 0})
                  .exact_delay == 0xC0000000);
// A LAN hop of 7.99 us (34317 * 2^-32 s) around 1 us in the server: the
// short reads 0, the exact delay keeps every unit.
static_assert(EvaluateExchange({100, 0}, {100, 20000}, {100, 24295}, {100, 38612}).delay == 0);
static_assert(EvaluateExchange({100, 0}, {100, 20000}, {100, 24295}, {100, 38612}).exact_delay ==
              34317);
// A server that claims 2^-32 s more than the whole round trip: the short
// keeps the sign alone, the exact delay is -1.
static_assert(EvaluateExchange({100, 0}, {100, 0}, {100, 1}, {100, 0}).delay == 0xFFFFFFFFu);
static_assert(EvaluateExchange({100, 0}, {100, 0}, {100, 1}, {100, 0}).exact_delay == -1);
// 70000 s saturates the short; the exact delay holds it.
static_assert(EvaluateExchange({10, 0}, {20, 0}, {20, 0}, {70010, 0}).delay == 0x7FFFFFFFu);
static_assert(EvaluateExchange({10, 0}, {20, 0}, {20, 0}, {70010, 0}).exact_delay ==
              std::int64_t{70000} << 32);

}  // namespace clockhop
