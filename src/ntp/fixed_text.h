// The text ring, in which every text conversion of the program returns its
// result, and the decimal texts of the NTP fixed-point values.
#pragma once

#include <array>
#include <cstdint>

#include "ntp/timestamp.h"

namespace clockhop {

inline constexpr int kTextSlots = 20;
inline constexpr int kTextSlotSize = 80;

// Texts stay intact while the next 19 slots are taken; callers use them at
// once and never keep or free them.
struct TextRing {
  std::array<std::array<char, kTextSlotSize>, kTextSlots> slots;
  int next;
  bool initialised;
};
inline TextRing text_ring{};

[[nodiscard]] char* TakeTextBuffer();

// Decimal text of an unsigned 16.16 value, "-" in front when `negative`;
// `decimals` is limited to 0..6 and the last digit rounded half up.
[[nodiscard]] const char* FormatShort(NtpShort magnitude, bool negative, std::int16_t decimals);
[[nodiscard]] const char* FormatSignedShort(std::int32_t value, std::int16_t decimals);
// Decimal text of seconds + fraction * 2^-32; `decimals` limited to 0..12.
[[nodiscard]] const char* FormatTimestamp(std::uint32_t seconds, std::uint32_t fraction,
                                          bool negative, std::int16_t decimals);
[[nodiscard]] const char* FormatSignedTimestamp(std::uint32_t seconds, std::uint32_t fraction,
                                                std::int16_t decimals);

}  // namespace clockhop
