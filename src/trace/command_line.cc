#include "trace/command_line.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "support/log.h"
#include "support/option_scanner.h"
#include "trace/settings.h"

namespace clockhop {
namespace {

constexpr const char* kOptionString = "dm:no:r:t:v";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int ParseDecimal(const char* text) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Accumulate toward the negative side, which holds one more value.
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 - (*text - '0');
    if (value < INT_MIN) value = INT_MIN - 1LL;  // stays saturated, never overflows
  }
  if (negative) return value < INT_MIN ? INT_MIN : static_cast<int>(value);
  return -value > INT_MAX ? INT_MAX : static_cast<int>(-value);
}

const char* ReadCommandLine(int argc, char* argv[]) {
  program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "clockhop";
  int errors = 0;
  for (;;) {
    const int option = ScanOption(argc, argv, kOptionString);
    if (option == -1) break;
    switch (option) {
      case 'd':
        if (debug_level < INT_MAX) ++debug_level;
        break;
      case 'm':
        hop_budget = ParseDecimal(option_argument);
        break;
      case 'n':
        numeric_only = 1;
        break;
      case 'o':
        request_version = ParseDecimal(option_argument);
        break;
      case 'r':
        retry_limit = ParseDecimal(option_argument);
        if (retry_limit <= 0) {
          std::fprintf(stderr, "%s: retries (%d) too small\n", program_name, retry_limit);
          ++errors;
        }
        break;
      case 't':
        timeout_seconds = ParseDecimal(option_argument);
        if (timeout_seconds <= 0) {
          std::fprintf(stderr, "%s: timeout (%d) too short\n", program_name, timeout_seconds);
          ++errors;
        }
        break;
      case 'v':
        verbose_mode = 1;
        break;
      default:  // '?': the scanner has printed its message
        ++errors;
        break;
    }
  }
  const int operands = argc - option_index;
  if (errors != 0 || operands > 1) {
    std::fprintf(stderr,
                 "usage: %s [-dnv] [-m maxhosts] [-o version#] [-r retries] [-t timeout] "
                 "[server]\n",
                 program_name);
    std::exit(2);
  }
  return operands == 1 ? argv[option_index] : kLocalServer;
}

}  // namespace clockhop
