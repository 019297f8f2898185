// The text ring, in which every text conversion of the program returns its
// result: two conversions in one printf never overwrite each other.
#pragma once

#include <array>

namespace clockhop {

inline constexpr int kTextSlots = 20;
inline constexpr int kTextSlotSize = 80;

// Texts stay intact while the next 19 slots are taken; callers use them at
// once and never keep or free them.
struct TextRing {
  std::array<std::array<char, kTextSlotSize>, kTextSlots> slots{};
  int next = 0;
};
inline TextRing text_ring{};

[[nodiscard]] char* TakeTextBuffer();

inline void ResetTextRing() {
  text_ring = {};
}

}  // namespace clockhop
