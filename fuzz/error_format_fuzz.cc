// ExpandErrorFormat over any format, capacity and error number. The area of
// `capacity` bytes is followed by guard bytes that must stay untouched, and
// AddressSanitizer watches everything beyond them; the text must be the
// format with each "%m" replaced by the whole error text when it fits below
// the bound, cut at the bound, with the newline and the NUL inside the area.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "support/log.h"

namespace {

constexpr int kGuardBytes = 16;
constexpr std::uint8_t kGuard = 0xA5;

// The expansion written from the rules: characters are produced while fewer
// than capacity - 2 are out; "%m" goes in whole or not at all; any other
// '%' pair is copied as it is; a lone '%' at the end, or a pair that would
// cross the bound, ends the walk, so no half conversion is ever left behind.
std::string Expected(const std::string& format, int capacity, int error_number) {
  if (capacity <= 0) return "";
  if (capacity == 1) return std::string(1, '\0');
  const std::size_t bound = static_cast<std::size_t>(capacity) - 2;
  std::string out;
  for (std::size_t i = 0; i < format.size() && out.size() < bound;) {
    if (format[i] != '%') {
      out += format[i++];
    } else if (i + 1 < format.size() && format[i + 1] == 'm') {
      const std::string text = std::strerror(error_number);
      if (out.size() + text.size() < bound) out += text;
      i += 2;
    } else if (i + 1 < format.size() && out.size() + 2 <= bound) {
      out += format.substr(i, 2);
      i += 2;
    } else {
      break;
    }
  }
  out += '\n';
  out += '\0';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  clockhop::fuzz::FuzzInput input(data, size);
  // Capacities from -128 to 1151: the interesting ones lie near 0 and near
  // the length of the format and of the error texts.
  const int capacity = static_cast<int>(input.Word16() % 1280) - 128;
  const int error_number = static_cast<int>(input.Byte()) - 8;
  std::string format(reinterpret_cast<const char*>(input.Rest()), input.RestSize());
  format = format.substr(0, format.find('\0'));

  const std::size_t area = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
  auto* block = static_cast<std::uint8_t*>(std::malloc(area + kGuardBytes));
  std::memset(block, kGuard, area + kGuardBytes);
  // The function gets the area alone; the guard bytes lie after its end.
  clockhop::ExpandErrorFormat(reinterpret_cast<char*>(block), capacity, format.c_str(),
                              error_number);
  for (std::size_t i = area; i < area + kGuardBytes; ++i) {
    clockhop::fuzz::Expect(block[i] == kGuard, "nothing written past the area's end");
  }
  const std::string want = Expected(format, capacity, error_number);
  if (capacity > 0) {
    const auto* got = reinterpret_cast<const char*>(block);
    clockhop::fuzz::ExpectText("ExpandErrorFormat", got, want.c_str());
    clockhop::fuzz::Expect(std::strlen(got) + 1 <= area, "text and NUL inside the area");
  }
  std::free(block);
  return 0;
}
