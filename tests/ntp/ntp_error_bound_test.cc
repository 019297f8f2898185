#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ntp/error_bound.h"
#include "ntp/server_record.h"
#include "oracle/error_bound.h"

namespace clockhop {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kTwo62 = std::uint64_t{1} << 62;

::testing::Message Describe(const HopSample& s, int local_precision) {
  return ::testing::Message() << "theta " << s.offset << " delay " << s.delay << " p_s "
                              << int{s.precision} << " p_l " << local_precision << " rootdelay "
                              << s.rootdelay << " rootdisp " << s.rootdispersion;
}

struct BoundRow {
  HopSample sample;
  std::int8_t local_precision;
  std::uint64_t measurement;
  std::uint64_t root_distance;
  OffsetInterval interval;
  bool negative_delay;
};

TEST(ErrorBound, IntervalIsOffsetWidenedByHalfDelayPrecisionsAndRootDistance) {
  const BoundRow rows[] = {
      // The narrowest: one unit for each clock's reading.
      {{0, 0, -32, 0, 0}, -32, 2, 0, {-2, 2}, false},
      // Every sign of the offset, an even and an odd delay (⌈101/2⌉ = 51).
      {{1000, 100, -32, 0, 0}, -32, 52, 0, {948, 1052}, false},
      {{-1000, 101, -32, 0, 0}, -32, 53, 0, {-1053, -947}, false},
      {{-1, 1, -32, 0, 0}, -32, 3, 0, {-4, 2}, false},
      // A negative delay counts as none, however negative.
      {{5, -1, -32, 0, 0}, -32, 2, 0, {3, 7}, true},
      {{5, kMin, -32, 0, 0}, -32, 2, 0, {3, 7}, true},
      // The largest delay: ⌈(2^63 - 1) / 2⌉ = 2^62.
      {{kMax, kMax, -32, 0, 0}, -32, kTwo62 + 2, 0, {kMax - (kTwo62 + 2), kMax}, false},
      {{0, kMax, -32, 0, 0},
       -32,
       kTwo62 + 2,
       0,
       {-static_cast<std::int64_t>(kTwo62 + 2), static_cast<std::int64_t>(kTwo62 + 2)},
       false},
      // The ends of the range saturate outward, the other end stays exact.
      {{kMin, 0, -32, 0, 0}, -32, 2, 0, {kMin, kMin + 2}, false},
      {{kMin + 1, 0, -32, 0, 0}, -32, 2, 0, {kMin, kMin + 3}, false},
      {{kMax, 0, -32, 0, 0}, -32, 2, 0, {kMax - 2, kMax}, false},
      // Precisions: a second each is 2^32 units each; -20 and -24 are 4096 and 256.
      {{0, 0, 0, 0, 0},
       0,
       std::uint64_t{1} << 33,
       0,
       {-(std::int64_t{1} << 33), std::int64_t{1} << 33},
       false},
      {{0, 0, -20, 0, 0}, -24, 4352, 0, {-4352, 4352}, false},
      {{0, 0, -1, 0, 0},
       -32,
       (std::uint64_t{1} << 31) + 1,
       0,
       {-(std::int64_t{1} << 31) - 1, (std::int64_t{1} << 31) + 1},
       false},
      // Below -32: one unit, the finest a timestamp holds.
      {{0, 0, -33, 0, 0}, -128, 2, 0, {-2, 2}, false},
      // Worse than a second is kept as stated: 2^1 s, 2^31 s.
      {{0, 0, 1, 0, 0},
       -32,
       (std::uint64_t{1} << 33) + 1,
       0,
       {-(std::int64_t{1} << 33) - 1, (std::int64_t{1} << 33) + 1},
       false},
      {{kMin, 0, 31, 0, 0}, -32, (std::uint64_t{1} << 63) + 1, 0, {kMin, 1}, false},
      // 2^32 s and above cover the whole range; the length saturates.
      {{0, 0, 32, 0, 0}, -32, kU64Max, 0, {kMin, kMax}, false},
      {{kMax, kMax, 127, 0, 0}, 127, kU64Max, 0, {kMin, kMax}, false},
      // Root delay counts half, root dispersion whole, both exact.
      {{0, 0, -32, 0x00000001u, 0}, -32, 2, 32768, {-32770, 32770}, false},
      {{0, 0, -32, 0, 0x00000001u}, -32, 2, 65536, {-65538, 65538}, false},
      {{0, 0, -32, 0xFFFFFFFFu, 0},
       -32,
       2,
       140737488322560u,
       {-140737488322562, 140737488322562},
       false},
      {{0, 0, -32, 0, 0xFFFFFFFFu},
       -32,
       2,
       281474976645120u,
       {-281474976645122, 281474976645122},
       false},
      {{-7, 0, -32, 0xFFFFFFFFu, 0xFFFFFFFFu},
       -32,
       2,
       422212464967680u,
       {-422212464967689, 422212464967675},
       false},
      // The wide-area hop and its primary.
      {{-61847530, 214748364, -20, 0x051E, 0x0147},
       -24,
       107378534,
       64356352,
       {-233582416, 109887356},
       false},
      {{-58411556, 5153960, -20, 0, 0x000D}, -24, 2581332, 851968, {-61844856, -54978256}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(Describe(row.sample, row.local_precision));
    const HopBound bound = BoundHop(row.sample, row.local_precision);
    EXPECT_EQ(bound.measurement, row.measurement);
    EXPECT_EQ(bound.root_distance, row.root_distance);
    EXPECT_EQ(bound.interval.low, row.interval.low);
    EXPECT_EQ(bound.interval.high, row.interval.high);
    EXPECT_EQ(bound.negative_delay, row.negative_delay);
  }
}

struct MeetRow {
  OffsetInterval a;
  OffsetInterval b;
  bool meet;
  std::uint64_t gap;
};

TEST(ErrorBound, IntervalsThatTouchMeetAndTheGapIsExact) {
  const MeetRow rows[] = {
      {{0, 10}, {10, 20}, true, 0},   // touching ends
      {{0, 10}, {11, 20}, false, 1},  // one unit apart
      {{11, 20}, {0, 10}, false, 1},
      {{-5, -1}, {1, 5}, false, 2},
      {{-100, 100}, {-1, 1}, true, 0},  // one inside the other
      {{3, 3}, {3, 3}, true, 0},
      {{kMin, kMin}, {kMax, kMax}, false, kU64Max},  // the widest gap there is
      {{kMin, -1}, {0, kMax}, false, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "[" << row.a.low << ", " << row.a.high << "] ["
                                      << row.b.low << ", " << row.b.high << "]");
    EXPECT_EQ(IntervalsMeet(row.a, row.b), row.meet);
    EXPECT_EQ(IntervalsMeet(row.b, row.a), row.meet);
    EXPECT_EQ(IntervalGap(row.a, row.b), row.gap);
    EXPECT_EQ(IntervalGap(row.b, row.a), row.gap);
  }
}

TEST(ErrorBound, SampleTakesTheSignedOffsetAndTheRecordsExactDelay) {
  ServerRecord record{};
  record.offset = {0xFFFFFFFFu, 0x80000000u};  // -0.5 s
  record.precision = -20;
  record.rootdelay = 0x00010000u;
  record.rootdispersion = 0x00000100u;
  // 0x11 - 3 units: the 16.16 delay shows 0, the exact one is what bounds.
  record.delay = 0;
  record.exact_delay = 0x11 - 3;
  const HopSample sample = SampleOf(record);
  EXPECT_EQ(sample.offset, -(std::int64_t{1} << 31));
  EXPECT_EQ(sample.delay, 0x11 - 3);
  EXPECT_EQ(sample.precision, -20);
  EXPECT_EQ(sample.rootdelay, 0x00010000u);
  EXPECT_EQ(sample.rootdispersion, 0x00000100u);

  // A server that held the request longer than the round trip: negative.
  record.exact_delay = -6;
  EXPECT_EQ(SampleOf(record).delay, -6);
}

void ExpectAsOracle(const HopSample& s, std::int8_t local_precision) {
  const HopBound bound = BoundHop(s, local_precision);
  const oracle::Bound expected = oracle::ExpectedBound(
      s.offset, s.delay, s.precision, local_precision, s.rootdelay, s.rootdispersion);
  const oracle::i128 measurement =
      expected.measurement > oracle::kUint64Max ? oracle::kUint64Max : expected.measurement;
  EXPECT_TRUE(oracle::i128{bound.measurement} == measurement);
  EXPECT_TRUE(oracle::i128{bound.root_distance} == expected.root_distance);
  EXPECT_EQ(bound.interval.low, expected.low);
  EXPECT_EQ(bound.interval.high, expected.high);
  EXPECT_EQ(bound.negative_delay, expected.negative_delay);
}

TEST(ErrorBound, AgreesWithTheOracleOnEveryEdge) {
  const std::int64_t offsets[] = {kMin, kMin + 1, -61847530, -2,       -1,
                                  0,    1,        257698037, kMax - 1, kMax};
  const std::int64_t delays[] = {kMin, -1, 0, 1, 2, 3, 214748364, kMax - 1, kMax};
  const std::int8_t server_precisions[] = {-128, -33, -32, -31, -20, -1, 0, 1, 30, 31, 32, 127};
  const std::int8_t local_precisions[] = {-32, -24, 0};
  const NtpShort roots[] = {0, 1, 0x051E, 0x80000000u, 0xFFFFFFFFu};
  for (const std::int64_t offset : offsets) {
    for (const std::int64_t delay : delays) {
      for (const std::int8_t ps : server_precisions) {
        for (const std::int8_t pl : local_precisions) {
          for (const NtpShort rootdelay : roots) {
            for (const NtpShort rootdispersion : roots) {
              const HopSample s{offset, delay, ps, rootdelay, rootdispersion};
              SCOPED_TRACE(Describe(s, pl));
              ExpectAsOracle(s, pl);
            }
          }
        }
      }
    }
  }
  // Every pair of precisions a real clock states.
  for (int ps = -32; ps <= 0; ++ps) {
    for (int pl = -32; pl <= 0; ++pl) {
      const HopSample s{-1, 1, static_cast<std::int8_t>(ps), 0x0147, 0x000D};
      SCOPED_TRACE(Describe(s, pl));
      ExpectAsOracle(s, static_cast<std::int8_t>(pl));
    }
  }
}

TEST(ErrorBound, AgreesWithTheOracleOnPseudoRandomSamples) {
  std::mt19937_64 random(0x5EEDB0D5u);  // fixed: the same rows every run
  // Full 64-bit values reach the saturated ends, small ones the exact middle.
  const auto pick = [&random]() -> std::int64_t {
    const std::uint64_t bits = random();
    switch (bits & 3u) {
      case 0:
        return static_cast<std::int64_t>(random());
      case 1:
        return static_cast<std::int64_t>(random() >> 20) - (std::int64_t{1} << 43);
      case 2:
        return static_cast<std::int64_t>(random() % 1024) - 512;
      default:
        return (bits & 4u) != 0 ? kMax - static_cast<std::int64_t>(random() % 4096)
                                : kMin + static_cast<std::int64_t>(random() % 4096);
    }
  };
  for (int i = 0; i < 20000; ++i) {
    const HopSample s{pick(), pick(), static_cast<std::int8_t>(random()),
                      static_cast<NtpShort>(random()), static_cast<NtpShort>(random())};
    const auto pl = static_cast<std::int8_t>(static_cast<int>(random() % 40) - 36);
    SCOPED_TRACE(Describe(s, pl));
    ExpectAsOracle(s, pl);
  }
}

}  // namespace
}  // namespace clockhop
