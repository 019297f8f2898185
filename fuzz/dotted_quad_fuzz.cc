// ParseDottedQuad over any text, against a strict parser written another
// way (split at the dots first, then check each part): they must agree on
// every text, and on the address bytes of every text both accept.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "walk/server_table.h"

namespace {

// The program's parser reads at most ten digits a part; a longer run, even
// of leading zeros, makes the text no dotted quad.
constexpr std::size_t kMaxPartDigits = 10;

bool StrictDottedQuad(const std::string& text, std::uint8_t (&octets)[4]) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (parts.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part.size() > kMaxPartDigits) return false;
    unsigned long value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 255) return false;
    octets[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parser sees a C string: it ends at the first zero byte.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string c_text = text.substr(0, text.find('\0'));
  std::uint8_t want[4] = {};
  const bool strict = StrictDottedQuad(c_text, want);
  std::uint32_t address = 0xA5A5A5A5u;
  const int parsed = clockhop::ParseDottedQuad(c_text.c_str(), address);
  clockhop::fuzz::Expect(parsed == 0 || parsed == 1, "result is 1 or 0");
  if ((parsed == 1) != strict) {
    std::fprintf(stderr, "text \"%s\": parser says %d, strict parser %d\n", c_text.c_str(), parsed,
                 strict ? 1 : 0);
    std::abort();
  }
  if (strict) {
    const auto* got = reinterpret_cast<const std::uint8_t*>(&address);
    for (int i = 0; i < 4; ++i) {
      clockhop::fuzz::Expect(got[i] == want[i], "address bytes in network order");
    }
  }
  return 0;
}
