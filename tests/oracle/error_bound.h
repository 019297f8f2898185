// A hop's error bound and a chain's verdicts, written from RFC 5905's root
// distance and the chain's rules independently of the program's code: the
// expected values of the bound and chain tests.
//
// The bound: UTC minus our clock lies in [θ - b - λ, θ + b + λ] with
// b = max(δ, 0)/2 + 2^p_s + 2^p_l (p clamped to -32..32) and
// λ = rootdelay/2 + rootdispersion (16.16, unsigned). Here every quantity is
// exact in half units (2^-33 s) in 128 bits, and only the ends are rounded,
// outward, to whole units (2^-32 s), then clamped to the signed 64-bit range.
//
// The chain: the anchor is the last primary hop; with it, a hop is
// consistent when its interval meets the anchor's. Without it, every subset
// of hops is tried: a subset can all be right when its highest low end is
// at most its lowest high end, and a hop is judged by the largest such
// subsets (in all of them, some, or none). Our clock's offset is the
// intersection of the counted hops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace clockhop::oracle {

using i128 = __int128;

constexpr i128 kInt64Min = -(i128{1} << 63);
constexpr i128 kInt64Max = (i128{1} << 63) - 1;
constexpr i128 kUint64Max = (i128{1} << 64) - 1;

inline i128 Clamp(i128 value, i128 low, i128 high) {
  return value < low ? low : (value > high ? high : value);
}

// floor(value / 2) and ceil(value / 2) for any sign.
inline i128 FloorHalf(i128 value) {
  return value >= 0 ? value / 2 : -((-value + 1) / 2);
}
inline i128 CeilHalf(i128 value) {
  return -FloorHalf(-value);
}

// 2^p seconds in units of 2^-32 s, p clamped to -32..32.
inline i128 PowerOfTwoSeconds(int log2_seconds) {
  const int p = static_cast<int>(Clamp(log2_seconds, -32, 32));
  i128 units = 1;
  for (int i = -32; i < p; ++i) units *= 2;
  return units;
}

struct Bound {
  i128 measurement;    // ⌈b⌉, not saturated
  i128 root_distance;  // λ
  std::int64_t low;
  std::int64_t high;
  bool negative_delay;
};

inline Bound ExpectedBound(std::int64_t offset, std::int64_t delay, int server_precision,
                           int local_precision, std::uint32_t rootdelay,
                           std::uint32_t rootdispersion) {
  const i128 counted_delay = delay < 0 ? 0 : delay;
  const i128 epsilon = PowerOfTwoSeconds(server_precision) + PowerOfTwoSeconds(local_precision);
  // In half units: 2b and 2λ (a 16.16 unit is 65536 units).
  const i128 twice_b = counted_delay + 2 * epsilon;
  const i128 twice_lambda = i128{rootdelay} * 65536 + 2 * (i128{rootdispersion} * 65536);
  const i128 twice_theta = 2 * i128{offset};
  Bound bound{};
  bound.measurement = CeilHalf(twice_b);
  bound.root_distance = twice_lambda / 2;  // even: exact
  bound.low = static_cast<std::int64_t>(
      Clamp(FloorHalf(twice_theta - twice_b - twice_lambda), kInt64Min, kInt64Max));
  bound.high = static_cast<std::int64_t>(
      Clamp(CeilHalf(twice_theta + twice_b + twice_lambda), kInt64Min, kInt64Max));
  bound.negative_delay = delay < 0;
  return bound;
}

struct Span {
  std::int64_t low;
  std::int64_t high;
};

// The distance between two intervals: how far the higher low end lies above
// the lower high end, 0 where it does not.
inline i128 Gap(Span a, Span b) {
  const i128 top_low = a.low > b.low ? a.low : b.low;
  const i128 bottom_high = a.high < b.high ? a.high : b.high;
  return top_low > bottom_high ? top_low - bottom_high : 0;
}

enum class Verdict { kAnchor, kConsistent, kInconsistent, kAgrees, kUndecided, kOutvoted };

struct HopVerdict {
  Verdict verdict;
  i128 gap;           // from the anchor's interval
  i128 upstream_gap;  // from the next hop's
};

struct ChainVerdict {
  int anchor;  // -1: none
  std::vector<HopVerdict> hops;
  int counted;
  bool empty;
  std::int64_t low;  // of the intersection, where counted > 0
  std::int64_t high;
};

inline bool AllCanBeRight(const std::vector<Span>& spans, std::uint32_t members) {
  i128 top_low = kInt64Min;
  i128 bottom_high = kInt64Max;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if ((members >> i & 1u) == 0) continue;
    if (spans[i].low > top_low) top_low = spans[i].low;
    if (spans[i].high < bottom_high) bottom_high = spans[i].high;
  }
  return top_low <= bottom_high;
}

inline int CountMembers(std::uint32_t members) {
  int count = 0;
  for (; members != 0; members >>= 1) count += static_cast<int>(members & 1u);
  return count;
}

// At most 20 hops: every subset is tried.
inline ChainVerdict ExpectedChain(const std::vector<Span>& spans,
                                  const std::vector<bool>& primary) {
  const std::size_t n = spans.size();
  ChainVerdict chain{-1, std::vector<HopVerdict>(n), 0, true, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    if (primary[i]) chain.anchor = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < n; ++i) {
    chain.hops[i].upstream_gap = i + 1 < n ? Gap(spans[i], spans[i + 1]) : 0;
    chain.hops[i].gap = 0;
  }
  if (chain.anchor >= 0) {
    const Span anchor = spans[static_cast<std::size_t>(chain.anchor)];
    for (std::size_t i = 0; i < n; ++i) {
      const i128 gap = Gap(spans[i], anchor);
      chain.hops[i].gap = gap;
      chain.hops[i].verdict = gap == 0 ? Verdict::kConsistent : Verdict::kInconsistent;
    }
    chain.hops[static_cast<std::size_t>(chain.anchor)].verdict = Verdict::kAnchor;
  } else {
    const std::uint32_t all = n == 0 ? 0 : (std::uint32_t{1} << n) - 1;
    int largest = 0;
    for (std::uint32_t members = 1; members <= all && members != 0; ++members) {
      if (AllCanBeRight(spans, members) && CountMembers(members) > largest) {
        largest = CountMembers(members);
      }
    }
    std::vector<int> in_largest(n, 0);
    int largest_sets = 0;
    for (std::uint32_t members = 1; members <= all && members != 0; ++members) {
      if (CountMembers(members) != largest || !AllCanBeRight(spans, members)) continue;
      ++largest_sets;
      for (std::size_t i = 0; i < n; ++i) in_largest[i] += static_cast<int>(members >> i & 1u);
    }
    for (std::size_t i = 0; i < n; ++i) {
      chain.hops[i].verdict = in_largest[i] == largest_sets ? Verdict::kAgrees
                              : in_largest[i] == 0          ? Verdict::kOutvoted
                                                            : Verdict::kUndecided;
    }
  }
  i128 low = kInt64Min;
  i128 high = kInt64Max;
  for (std::size_t i = 0; i < n; ++i) {
    const Verdict v = chain.hops[i].verdict;
    if (v != Verdict::kAnchor && v != Verdict::kConsistent && v != Verdict::kAgrees) continue;
    ++chain.counted;
    if (spans[i].low > low) low = spans[i].low;
    if (spans[i].high < high) high = spans[i].high;
  }
  chain.low = static_cast<std::int64_t>(low);
  chain.high = static_cast<std::int64_t>(high);
  chain.empty = chain.counted == 0 || low > high;
  return chain;
}

}  // namespace clockhop::oracle
