// A hop's error bound, written from RFC 5905's root distance independently
// of the program's code: the expected values of the bound tests.
//
// The bound: UTC minus our clock lies in [θ - b - λ, θ + b + λ] with
// b = max(δ, 0)/2 + 2^p_s + 2^p_l (p clamped to -32..32) and
// λ = rootdelay/2 + rootdispersion (16.16, unsigned). Here every quantity is
// exact in half units (2^-33 s) in 128 bits, and only the ends are rounded,
// outward, to whole units (2^-32 s), then clamped to the signed 64-bit range.
#pragma once

#include <cstdint>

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

}  // namespace clockhop::oracle
