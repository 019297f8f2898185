#include "common/mask_numbers.h"

#include <cstdlib>
#include <cstring>

namespace clockhop::testing {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of a decimal number "[-]digits.digits" at `at` and the count of
// its decimals, or 0 when there is none. (Written out by hand: g++ 12's
// <regex> trips its own warnings under the sanitizers.)
std::size_t NumberLength(const std::string& text, std::size_t at, int& decimals) {
  std::size_t end = at;
  if (end < text.size() && text[end] == '-') ++end;
  const std::size_t whole = end;
  while (end < text.size() && IsDigit(text[end])) ++end;
  if (end == whole || end >= text.size() || text[end] != '.') return 0;
  const std::size_t fraction = ++end;
  while (end < text.size() && IsDigit(text[end])) ++end;
  decimals = static_cast<int>(end - fraction);
  return end == fraction ? 0 : end - at;
}

}  // namespace

std::string MaskNumbers(const std::string& text, const NumberMask& mask,
                        std::vector<double>* values) {
  const std::size_t label_length = std::strlen(mask.label);
  const std::size_t after_length = std::strlen(mask.after);
  std::string masked;
  std::size_t from = 0;
  for (std::size_t at = text.find(mask.label); at != std::string::npos;
       at = text.find(mask.label, at)) {
    at += label_length;
    int decimals = 0;
    const std::size_t length = NumberLength(text, at, decimals);
    if (length == 0 || (mask.decimals != 0 && decimals != mask.decimals)) continue;
    if (text.compare(at + length, after_length, mask.after) != 0) continue;
    masked.append(text, from, at - from);
    masked += mask.mark;
    if (values != nullptr) values->push_back(std::strtod(text.c_str() + at, nullptr));
    from = at + length;
  }
  masked.append(text, from, std::string::npos);
  return masked;
}

std::string MaskBoundLine(const std::string& text) {
  std::string masked = MaskNumbers(text, {"error bound ", "<bound>", 0, " s, root distance "});
  masked = MaskNumbers(masked, {"s, root distance ", "<root>", 0, " s, interval ["});
  masked = MaskNumbers(masked, {"s, interval [", "<low>", 0, ", "});
  masked = MaskNumbers(masked, {"interval [<low>, ", "<high>", 0, "]"});
  masked = MaskNumbers(masked, {"local clock offset in [", "<low>", 0, ", "});
  return MaskNumbers(masked, {"local clock offset in [<low>, ", "<high>", 0, "]"});
}

std::string MaskedLocalClockLine(int hops) {
  return "local clock offset in [<low>, <high>] by " + std::to_string(hops) +
         (hops == 1 ? " hop" : " hops");
}

}  // namespace clockhop::testing
