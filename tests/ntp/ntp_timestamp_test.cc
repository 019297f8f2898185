#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>

#include "ntp/timestamp.h"

namespace clockhop {

// Found by argument-dependent lookup, so failures print seconds.fraction.
inline std::ostream& operator<<(std::ostream& out, const NtpTimestamp& t) {
  return out << std::hex << t.seconds << "." << t.fraction << std::dec;
}

namespace {

struct BinaryRow {
  NtpTimestamp a;
  NtpTimestamp b;
  NtpTimestamp result;
};

struct UnaryRow {
  NtpTimestamp a;
  NtpTimestamp result;
};

TEST(Timestamp, AddCarriesOutOfTheFractionAndWrapsTheSeconds) {
  const BinaryRow rows[] = {
      {{0, 0x80000000u}, {0, 0x80000000u}, {1, 0}},  // fractions sum to exactly 2^32
      {{1, 0xC0000000u}, {2, 0x40000000u}, {4, 0}},
      {{1, 0xFFFFFFFFu}, {0, 2}, {2, 1}},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 1}, {0, 0}},  // -2^-32 + 2^-32
      {{0x7FFFFFFFu, 0xFFFFFFFFu}, {0, 1}, {0x80000000u, 0}},
      {{0xFFFFFFFFu, 0}, {0, 5}, {0xFFFFFFFFu, 5}},
      {{3, 7}, {0, 0}, {3, 7}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.a << " + " << row.b);
    EXPECT_EQ(AddTimestamp(row.a, row.b), row.result);
  }
}

TEST(Timestamp, SubtractGivesTheTwosComplementDifference) {
  const BinaryRow rows[] = {
      {{5, 0x100}, {2, 0}, {3, 0x100}},  // a zero fraction in b leaves a's fraction
      {{100, 0xC0000000u}, {101, 0}, {0xFFFFFFFFu, 0xC0000000u}},
      {{0, 0}, {0, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu}},
      {{1, 0}, {0, 0x80000000u}, {0, 0x80000000u}},
      {{0, 5}, {0xFFFFFFFFu, 0}, {1, 5}},
      {{0x80000000u, 0}, {0, 1}, {0x7FFFFFFFu, 0xFFFFFFFFu}},
      {{7, 9}, {7, 9}, {0, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.a << " - " << row.b);
    EXPECT_EQ(SubtractTimestamp(row.a, row.b), row.result);
  }
}

TEST(Timestamp, NegateComplementsBothWords) {
  const UnaryRow rows[] = {
      {{0, 0}, {0, 0}},
      {{0, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu}},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 1}},
      {{1, 0}, {0xFFFFFFFFu, 0}},
      {{0xFFFFFFFFu, 0x80000000u}, {0, 0x80000000u}},
      {{2, 0x40000000u}, {0xFFFFFFFDu, 0xC0000000u}},
      {{0x80000000u, 0}, {0x80000000u, 0}},  // the most negative value is its own negation
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "-" << row.a);
    EXPECT_EQ(NegateTimestamp(row.a), row.result);
  }
}

TEST(Timestamp, HalveShiftsRightKeepingTheSign) {
  const UnaryRow rows[] = {
      {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0x80000000u}},  // -1 s to -0.5 s
      {{1, 0}, {0, 0x80000000u}},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}},  // -2^-32 stays
      {{0, 3}, {0, 1}},
      {{0, 1}, {0, 0}},
      {{3, 0}, {1, 0x80000000u}},  // the low seconds bit moves into the fraction
      {{0x80000000u, 0}, {0xC0000000u, 0}},
      {{0x7FFFFFFFu, 0xFFFFFFFFu}, {0x3FFFFFFFu, 0xFFFFFFFFu}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.a << " / 2");
    EXPECT_EQ(HalveTimestamp(row.a), row.result);
  }
}

struct ShortRow {
  NtpTimestamp a;
  NtpShort result;
};

TEST(Timestamp, ToShortSaturatesAtPlusMinus65536Seconds) {
  const ShortRow rows[] = {
      {{0x0000FFFFu, 0}, 0xFFFF0000u},  // wraps into the sign bit: reads as -1 s
      {{65536, 0}, 0x7FFFFFFFu},
      {{0x7FFFFFFFu, 0xFFFFFFFFu}, 0x7FFFFFFFu},
      {{32768, 0}, 0x80000000u},
      {{0x7FFF, 0xFFFFFFFFu}, 0x7FFFFFFFu},
      {{static_cast<std::uint32_t>(-65536), 0}, 0x80000000u},
      {{0x80000000u, 0}, 0x80000000u},
      {{static_cast<std::uint32_t>(-65535), 0}, 0x00010000u},
      {{static_cast<std::uint32_t>(-32769), 0}, 0x7FFF0000u},
      {{0, 0x8000FFFFu}, 0x00008000u},  // the low fraction bits are dropped
      {{0xFFFFFFFFu, 0x80000000u}, 0xFFFF8000u},
      {{0xFFFFFFFFu, 0}, 0xFFFF0000u},
      {{0, 0}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.a);
    EXPECT_EQ(TimestampToShort(row.a), row.result);
  }
}

TEST(Timestamp, WorkedOffsetExample) {
  const NtpTimestamp t1{100, 0}, t2{100, 0x80000000u}, t3{100, 0xC0000000u}, t4{101, 0};
  const NtpTimestamp a = SubtractTimestamp(t3, t4);
  const NtpTimestamp b = SubtractTimestamp(t2, t1);
  EXPECT_EQ(a, (NtpTimestamp{0xFFFFFFFFu, 0xC0000000u}));
  EXPECT_EQ(b, (NtpTimestamp{0, 0x80000000u}));
  EXPECT_EQ(HalveTimestamp(AddTimestamp(a, b)), (NtpTimestamp{0, 0x20000000u}));
  EXPECT_EQ(TimestampToShort(SubtractTimestamp(b, a)), 0x0000C000u);
  const ExchangeResult result = EvaluateExchange(t1, t2, t3, t4);
  EXPECT_EQ(result.offset, (NtpTimestamp{0, 0x20000000u}));
  EXPECT_EQ(result.delay, 0x0000C000u);
}

TEST(Timestamp, OffsetOfOneUnitRoundsTowardMinusInfinity) {
  // ((t2 - t1) + (t3 - t4)) / 2 for sums of -2^-32 s and +2^-32 s.
  const NtpTimestamp t1{200, 0};
  const NtpTimestamp t4{200, 2};
  const NtpTimestamp minus =
      AddTimestamp(SubtractTimestamp({200, 0}, t1), SubtractTimestamp({200, 1}, t4));
  const NtpTimestamp plus =
      AddTimestamp(SubtractTimestamp({200, 1}, t1), SubtractTimestamp({200, 2}, t4));
  EXPECT_EQ(minus, (NtpTimestamp{0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_EQ(HalveTimestamp(minus), (NtpTimestamp{0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_EQ(plus, (NtpTimestamp{0, 1}));
  EXPECT_EQ(HalveTimestamp(plus), (NtpTimestamp{0, 0}));
}

struct UnixRow {
  std::int64_t unix_seconds;
  std::uint32_t microseconds;
  NtpTimestamp result;
};

TEST(Timestamp, UnixClockReadingsMapOntoTheNtpScale) {
  const UnixRow rows[] = {
      {0, 0, {0x83AA7E80u, 0}},
      {0, 1, {0x83AA7E80u, 0x000010C6u}},
      {0, 500000, {0x83AA7E80u, 0x80000000u}},
      {0, 999999, {0x83AA7E80u, 0xFFFFEF39u}},
      {2085978496, 0, {0, 0}},  // 2036-02-07 06:28:16 UTC: the seconds wrap
      {2085978495, 999999, {0xFFFFFFFFu, 0xFFFFEF39u}},
      {2085978497, 250000, {1, 0x40000000u}},
      {1549107584, 500000, {0xE0000000u, 0x80000000u}},
      {-1, 0, {0x83AA7E7Fu, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.unix_seconds << " s " << row.microseconds << " us");
    EXPECT_EQ(TimestampFromUnix(row.unix_seconds, row.microseconds), row.result);
  }
}

TEST(Timestamp, MicrosecondsToFractionMatchesTheFloatingPointFormEverywhere) {
  // us / 1e6 * 2^32 cut toward zero: the value the clock reading has always
  // had. The integer form must agree for every microsecond of a second.
  int mismatches = 0;
  std::uint32_t first_mismatch = 0;
  std::uint32_t previous = 0;
  for (std::uint32_t us = 0; us < 1000000; ++us) {
    const auto by_double =
        static_cast<std::uint32_t>(static_cast<double>(us) / 1000000.0 * 4294967296.0);
    const std::uint32_t fraction = MicrosecondsToFraction(us);
    // Each microsecond is about 4295 units, so the fractions strictly rise.
    if (fraction != by_double || (us > 0 && fraction <= previous)) {
      if (mismatches++ == 0) first_mismatch = us;
    }
    previous = fraction;
  }
  EXPECT_EQ(mismatches, 0) << "first at " << first_mismatch << " us";
}

TEST(Timestamp, NanosecondsToFractionIsExact) {
  const struct {
    std::uint32_t nanoseconds;
    std::uint32_t fraction;
  } rows[] = {
      {0, 0},
      {1, 4},  // 4.29 units, cut
      {233, 1000},
      {500000000, 0x80000000u},
      {999999999, 0xFFFFFFFBu},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.nanoseconds);
    EXPECT_EQ(NanosecondsToFraction(row.nanoseconds), row.fraction);
  }
  // The largest fraction not above the nanoseconds, everywhere in a second:
  // f x 10^9 <= ns x 2^32 < (f + 1) x 10^9, on a stride through the second
  // and on every value around its ends.
  int wrong = 0;
  std::uint32_t first_wrong = 0;
  auto check = [&](std::uint32_t ns) {
    const std::uint64_t scaled = std::uint64_t{ns} << 32;
    const std::uint64_t f = NanosecondsToFraction(ns);
    if (!(f * 1000000000u <= scaled && scaled < (f + 1) * 1000000000u) && wrong++ == 0)
      first_wrong = ns;
  };
  for (std::uint32_t ns = 0; ns < 1000000000u; ns += 997) check(ns);
  for (std::uint32_t ns = 0; ns < 5000; ++ns) check(ns);
  for (std::uint32_t ns = 999995000u; ns < 1000000000u; ++ns) check(ns);
  EXPECT_EQ(wrong, 0) << "first at " << first_wrong << " ns";
  // A whole number of microseconds gives the microsecond clock's fraction.
  for (std::uint32_t us = 0; us < 1000000; us += 7) {
    if (NanosecondsToFraction(us * 1000) != MicrosecondsToFraction(us)) {
      ADD_FAILURE() << us << " us";
      break;
    }
  }
}

TEST(Timestamp, KernelTimesMapOntoTheNtpScaleAndCarry) {
  const struct {
    std::int64_t unix_seconds;
    std::uint64_t nanoseconds;
    NtpTimestamp result;
  } rows[] = {
      {0, 0, {0x83AA7E80u, 0}},
      {0, 999999999, {0x83AA7E80u, 0xFFFFFFFBu}},
      {0, 1000000000, {0x83AA7E81u, 0}},  // a whole second carries
      {0, 1999999999, {0x83AA7E81u, 0xFFFFFFFBu}},
      {7, 2500000000u, {0x83AA7E80u + 9, 0x80000000u}},
      {2085978495, 1000000000, {0, 0}},  // the carry wraps the seconds
      {2085978496, 250000000, {0, 0x40000000u}},
      {-1, 0, {0x83AA7E7Fu, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.unix_seconds << " s " << row.nanoseconds << " ns");
    EXPECT_EQ(TimestampFromUnixNanoseconds(row.unix_seconds, row.nanoseconds), row.result);
  }
  EXPECT_EQ(TimestampFromUnixNanoseconds(1549107584, 123456000),
            TimestampFromUnix(1549107584, 123456));
}

constexpr NtpTimestamp kNone{};

TEST(Timestamp, ExchangeUsesKernelTimesAndFallsBackToClockReadings) {
  // The server runs 1 s ahead; 0.25 s each way and 0.25 s in the server.
  // The kernel saw the request leave at 100 and the reply come at 100.75;
  // the program read its clock 0.125 s before the send and woke 0.5 s after
  // the arrival.
  const NtpTimestamp t2{101, 0x40000000u}, t3{101, 0x80000000u};
  const NtpTimestamp sent_kernel{100, 0}, sent_read{99, 0xE0000000u};
  const NtpTimestamp arrived_kernel{100, 0xC0000000u}, arrived_read{101, 0x40000000u};
  const struct {
    const char* name;
    NtpTimestamp sent_kernel, arrived_kernel;
    NtpTimestamp offset;
    NtpShort delay;
  } rows[] = {
      {"both kernel times", sent_kernel, arrived_kernel, {1, 0}, 0x00008000u},
      {"no kernel times", kNone, kNone, {0, 0xD0000000u}, 0x00012000u},
      {"only the send's", sent_kernel, kNone, {0, 0xC0000000u}, 0x00010000u},
      {"only the arrival's", kNone, arrived_kernel, {1, 0x10000000u}, 0x0000A000u},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ExchangeResult result = EvaluateExchange(KernelTimeOr(row.sent_kernel, sent_read), t2, t3,
                                                   KernelTimeOr(row.arrived_kernel, arrived_read));
    EXPECT_EQ(result.offset, row.offset);
    EXPECT_EQ(result.delay, row.delay);
  }
}

TEST(Timestamp, ReadSystemTimeLiesBetweenTwoClockReadings) {
  timeval before{};
  timeval after{};
  NtpTimestamp now;
  gettimeofday(&before, nullptr);
  ReadSystemTime(now);
  gettimeofday(&after, nullptr);
  const NtpTimestamp low =
      TimestampFromUnix(before.tv_sec, static_cast<std::uint32_t>(before.tv_usec));
  const NtpTimestamp high =
      TimestampFromUnix(after.tv_sec, static_cast<std::uint32_t>(after.tv_usec));
  EXPECT_LE(TimestampBits(low), TimestampBits(now)) << now;
  EXPECT_LE(TimestampBits(now), TimestampBits(high)) << now;
}

}  // namespace
}  // namespace clockhop
