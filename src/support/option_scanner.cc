#include "support/option_scanner.h"

#include <cstring>

#include "support/log.h"

namespace clockhop {
namespace {

int Complain(const char* invocation, const char* text, unsigned char letter) {
  LogComplaint("%s%s%c\n", invocation, text, letter);
  return '?';
}

}  // namespace

int ScanOption(int argc, char* const argv[], const char* option_string) {
  option_argument = nullptr;
  if (option_index == 0) {
    option_index = 1;
    bundle_cursor = nullptr;
  }
  if (bundle_cursor == nullptr || *bundle_cursor == '\0') {
    if (option_index >= argc) return -1;
    const char* word = argv[option_index];
    if (word[0] != '-' || word[1] == '\0') return -1;
    if (std::strcmp(word, "--") == 0) {
      ++option_index;
      return -1;
    }
    ++option_index;
    bundle_cursor = word + 1;
  }
  const unsigned char letter = static_cast<unsigned char>(*bundle_cursor++);
  const char* invocation = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  // ':' and '?' describe the option string itself; they are never letters.
  const char* entry = letter == ':' || letter == '?' ? nullptr : std::strchr(option_string, letter);
  if (entry == nullptr) return Complain(invocation, ": unknown option -", letter);
  if (entry[1] != ':') return letter;
  if (*bundle_cursor != '\0') {
    option_argument = bundle_cursor;
    bundle_cursor = nullptr;
    return letter;
  }
  if (option_index < argc) {
    option_argument = argv[option_index++];
    return letter;
  }
  return Complain(invocation, ": option requires argument -", letter);
}

}  // namespace clockhop
