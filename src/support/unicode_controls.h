// Characters of remote text that no output shows raw although they are
// valid UTF-8, and the code point of a well-formed UTF-8 sequence to test
// them by.
#pragma once

#include <array>
#include <cstddef>

namespace clockhop {

// The code point of the well-formed UTF-8 sequence of `length` bytes (2 to
// 4) at `bytes`: the lead byte's low bits, then six bits of each
// continuation byte. C3 A9 gives U+00E9, E2 80 AE gives U+202E.
constexpr char32_t WellFormedPoint(const unsigned char* bytes, std::size_t length) {
  char32_t point = bytes[0] & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) point = point << 6 | (bytes[i] & 0x3Fu);
  return point;
}

// The formatting characters of Unicode's bidirectional algorithm (UAX #9)
// that change the order in which the text around them is shown: the marks
// ALM (U+061C), LRM and RLM (U+200E, U+200F), the embeddings and overrides
// (U+202A-U+202E) and the isolates (U+2066-U+2069). A name holding RLO
// (U+202E) before "txt.exe" shows as "exe.txt"; an invisible mark can make
// two different names look alike.
constexpr bool IsBidiControl(char32_t point) {
  return point == 0x061C || point == 0x200E || point == 0x200F ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

static_assert(WellFormedPoint(std::array<unsigned char, 2>{0xC3, 0xA9}.data(), 2) == 0xE9);
static_assert(WellFormedPoint(std::array<unsigned char, 3>{0xE2, 0x80, 0xAE}.data(), 3) == 0x202E);
static_assert(WellFormedPoint(std::array<unsigned char, 4>{0xF0, 0x9F, 0x98, 0x80}.data(), 4) ==
              0x1F600);
static_assert(IsBidiControl(0x061C) && IsBidiControl(0x202E) && !IsBidiControl(0x202F));

}  // namespace clockhop
