// Reads fixed-width values off the front of a fuzz input; missing bytes read
// as zero, so every input, however short, means something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace clockhop::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word16() { return static_cast<std::uint16_t>(Byte() << 8 | Byte()); }
  std::uint32_t Word32() {
    const std::uint32_t high = Word16();
    return high << 16 | Word16();
  }
  // What is left after the fixed fields.
  const std::uint8_t* Rest() const { return data_ + at_; }
  std::size_t RestSize() const { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A wrong text is a finding like a crash: print both and abort, so libFuzzer
// keeps the input.
inline void ExpectText(const char* what, const char* got, const char* want) {
  for (std::size_t i = 0;; ++i) {
    if (got[i] != want[i]) break;
    if (got[i] == '\0') return;
  }
  std::fprintf(stderr, "%s:\n  got  \"%s\"\n  want \"%s\"\n", what, got, want);
  std::abort();
}

inline void Expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace clockhop::fuzz
