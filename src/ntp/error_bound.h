// How far one hop's answer can be from the truth, in exact integers: the
// interval that must hold our clock's offset from UTC if the hop's server
// told the truth about its own clock (RFC 5905, the root distance).
//
// Every value is in units of 2^-32 s, the timestamp's fraction. An offset
// is signed and positive when UTC (the servers) is ahead of our clock, as a
// record's offset is. A length (a bound, a distance, a gap) is unsigned.
//
// For one exchange with offset θ and round-trip delay δ, the server's clock
// read some instant inside the round trip, so the server's clock minus ours
// lies in [θ - δ/2, θ + δ/2] (its ends are t3 - t4 and t2 - t1). Each clock
// reading is uncertain by one step of its clock, 2^precision s, on the
// server and here: ε = 2^p_s + 2^p_l. The server's clock is within its root
// distance λ = rootdelay/2 + rootdispersion of UTC. So UTC minus our clock
// lies in
//
//   I = [θ - b - λ, θ + b + λ],  b = δ/2 + ε.
//
// Exactness and the one rounding:
// - 2^p for p in -32..32 is a whole number of units (1 to 2^64). A precision
//   below -32 is counted as -32, one unit: the finest step a timestamp has,
//   so this widens. One above 32 is counted as 32: that alone makes the
//   interval the whole range. A real clock's precision lies in -32..0; a
//   server that claims worse than a second still gets the bound it claims.
// - rootdelay/2 and rootdispersion are 16.16 values: a unit of 2^-16 s is
//   2^16 units here, so both are exact (rootdelay << 15, rootdispersion <<
//   16). Both are read as unsigned: a server that meant a negative root
//   delay gets a larger bound, never a smaller one.
// - δ/2 is the one division: rounded up, so b never falls short. When δ is
//   odd, θ (the halved sum, rounded toward minus infinity) is half a unit
//   low, and the rounding up makes θ + b exact and θ - b one unit wider.
// - A negative δ (a server's clock running fast against ours while it held
//   the request, or a wrong server time) is counted as 0, as RFC 5905
//   clamps it to the precision, which ε already holds; HopBound says so.
// - RFC 5905's sample dispersion also counts the clocks' frequency
//   tolerance over the round trip (15 ppm of t4 - t1, 0.75 µs for 50 ms);
//   that term is not in b.
// - Lengths add with saturation at 2^64 - 1, and the ends of I saturate at
//   the ends of the signed 64-bit range (about +-68 years), toward the
//   outside. A saturated end is the range's own end, so saturation changes
//   no answer to whether two intervals meet, and the gap between two that
//   do not is exact (it fits 64 unsigned bits).
//
// A worked example, a hop over a wide-area link and the primary behind it.
// The hop: θ = -14.4 ms (-61847530), δ = 50 ms (214748364), p_s = -20
// (4096), p_l = -24 (256), root delay 0.01999 s (0x051E: 42926080 halved)
// and root dispersion 0.00499 s (0x0147: 21430272): b = 107374182 + 4352 =
// 107378534 (25.001 ms), λ = 64356352 (14.98 ms), I = [-233582416,
// 109887356], -54.39 ms to +25.59 ms. The primary: θ = -13.6 ms (-58411556),
// δ = 1.2 ms (5153960), root dispersion 0x000D (851968, 0.198 ms): I =
// [-61844856, -54978256], -14.40 ms to -12.80 ms. The hop's 0.8 ms from the
// primary is well inside its 25 ms of half delay: the intervals meet, and the
// hop is not inconsistent. The same hop answering θ = +60 ms (257698037)
// would have I = [85963151, 429432923] and miss the primary's interval by
// 140941407 (32.82 ms): inconsistent.
#pragma once

#include <cstdint>
#include <limits>

#include "ntp/server_record.h"
#include "ntp/timestamp.h"

namespace clockhop {

// A closed interval of offsets, low <= high for every interval BoundHop
// makes; the ends saturate at the signed range's ends.
struct OffsetInterval {
  std::int64_t low = 0;
  std::int64_t high = 0;
  friend constexpr bool operator==(const OffsetInterval&, const OffsetInterval&) = default;
};

// What one hop measured and what its server said of itself.
struct HopSample {
  std::int64_t offset = 0;      // θ
  std::int64_t delay = 0;       // δ, exact, may be negative
  std::int8_t precision = 0;    // the server's, log2 s
  NtpShort rootdelay = 0;       // 16.16 s
  NtpShort rootdispersion = 0;  // 16.16 s
};

struct HopBound {
  std::uint64_t measurement = 0;    // b = ⌈δ/2⌉ + ε
  std::uint64_t root_distance = 0;  // λ
  OffsetInterval interval;          // I
  bool negative_delay = false;      // δ < 0, counted as 0
};

inline constexpr std::uint64_t kLengthLimit = std::numeric_limits<std::uint64_t>::max();

// A 64-bit two's complement time value (an offset) as a signed number.
constexpr std::int64_t SignedUnits(NtpTimestamp value) {
  return static_cast<std::int64_t>(TimestampBits(value));
}

// A hop's sample from the record of its accepted reply: the exact delay,
// not the 16.16 one, whose lost bits would narrow the bound by up to
// 2^-16 s.
inline HopSample SampleOf(const ServerRecord& record) {
  return {SignedUnits(record.offset), record.exact_delay, record.precision, record.rootdelay,
          record.rootdispersion};
}

constexpr std::uint64_t AddLengths(std::uint64_t a, std::uint64_t b) {
  return a > kLengthLimit - b ? kLengthLimit : a + b;
}

// 2^p s: p counted within -32..32, and 2^64 units held as 2^64 - 1.
constexpr std::uint64_t PrecisionLength(std::int8_t log2_seconds) {
  if (log2_seconds <= -32) return 1;
  if (log2_seconds >= 32) return kLengthLimit;
  return std::uint64_t{1} << (log2_seconds + 32);
}

// ⌈max(δ, 0) / 2⌉: at most 2^62.
constexpr std::uint64_t HalfDelayLength(std::int64_t delay) {
  if (delay <= 0) return 0;
  const auto magnitude = static_cast<std::uint64_t>(delay);
  return (magnitude >> 1) + (magnitude & 1);
}

// λ = rootdelay/2 + rootdispersion, exact: below 2^49 units.
constexpr std::uint64_t RootDistanceLength(NtpShort rootdelay, NtpShort rootdispersion) {
  return (std::uint64_t{rootdelay} << 15) + (std::uint64_t{rootdispersion} << 16);
}

// [center - width, center + width], each end saturated toward the outside.
constexpr OffsetInterval WidenAround(std::int64_t center, std::uint64_t width) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const auto from_min = static_cast<std::uint64_t>(center) - static_cast<std::uint64_t>(kMin);
  const auto to_max = static_cast<std::uint64_t>(kMax) - static_cast<std::uint64_t>(center);
  const auto low = static_cast<std::uint64_t>(center) - width;
  const auto high = static_cast<std::uint64_t>(center) + width;
  return {width > from_min ? kMin : static_cast<std::int64_t>(low),
          width > to_max ? kMax : static_cast<std::int64_t>(high)};
}

// The hop's bound and interval; `local_precision` is this host's clock's.
constexpr HopBound BoundHop(const HopSample& sample, std::int8_t local_precision) {
  HopBound bound;
  bound.negative_delay = sample.delay < 0;
  const std::uint64_t epsilon =
      AddLengths(PrecisionLength(sample.precision), PrecisionLength(local_precision));
  bound.measurement = AddLengths(HalfDelayLength(sample.delay), epsilon);
  bound.root_distance = RootDistanceLength(sample.rootdelay, sample.rootdispersion);
  bound.interval = WidenAround(sample.offset, AddLengths(bound.measurement, bound.root_distance));
  return bound;
}

// Whether two closed intervals share a point; ends that touch do.
constexpr bool IntervalsMeet(OffsetInterval a, OffsetInterval b) {
  return a.low <= b.high && b.low <= a.high;
}

// How far apart two intervals lie: 0 where they meet, else the distance
// from the one's high end to the other's low end.
constexpr std::uint64_t IntervalGap(OffsetInterval a, OffsetInterval b) {
  if (a.high < b.low) return static_cast<std::uint64_t>(b.low) - static_cast<std::uint64_t>(a.high);
  if (b.high < a.low) return static_cast<std::uint64_t>(a.low) - static_cast<std::uint64_t>(b.high);
  return 0;
}

// The worked example above.
static_assert(BoundHop({-61847530, 214748364, -20, 0x051E, 0x0147}, -24).interval ==
              OffsetInterval{-233582416, 109887356});
static_assert(BoundHop({-58411556, 5153960, -20, 0, 0x000D}, -24).interval ==
              OffsetInterval{-61844856, -54978256});
static_assert(IntervalsMeet({-233582416, 109887356}, {-61844856, -54978256}));
static_assert(IntervalGap(BoundHop({257698037, 214748364, -20, 0x051E, 0x0147}, -24).interval,
                          {-61844856, -54978256}) == 140941407);
// An odd delay: ⌈3/2⌉ = 2, and one unit for each clock's precision.
static_assert(BoundHop({-1, 3, -32, 0, 0}, -32).interval == OffsetInterval{-5, 3});
// A negative delay counts as none.
static_assert(BoundHop({0, -7, -32, 0, 0}, -32).interval == OffsetInterval{-2, 2});
// Saturation toward the outside.
static_assert(BoundHop({std::numeric_limits<std::int64_t>::max(), 0, -32, 0, 0}, -32)
                  .interval.high == std::numeric_limits<std::int64_t>::max());
static_assert(BoundHop({0, 0, 32, 0, 0}, -32).interval ==
              OffsetInterval{std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max()});
static_assert(IntervalGap({std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::min()},
                          {std::numeric_limits<std::int64_t>::max(),
                           std::numeric_limits<std::int64_t>::max()}) == kLengthLimit);

}  // namespace clockhop
