#include "cli/command_line.h"

#include <sys/socket.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/settings.h"
#include "support/log.h"
#include "support/option_scanner.h"

namespace clockhop {
namespace {

constexpr const char* kOptionString = "46c:djm:no:r:t:vw:";

constexpr const char* kUsage =
    "usage: %s [-46djnv] [-c critical] [-m maxhosts] [-o version#] [-r retries] [-t timeout] "
    "[-w warning] [server]\n";

// One line an option, in the order of the usage line.
constexpr const char* kOptionHelp =
    "  -4           use only the IPv4 addresses of the server's name\n"
    "  -6           use only the IPv6 addresses of the server's name\n"
    "  -c critical  monitoring check: CRITICAL from this offset, in seconds\n"
    "  -d           print every request and every refused datagram\n"
    "  -j           JSON lines: one object a hop, then one for the walk's end\n"
    "  -m maxhosts  try at most this many servers, the first included (20)\n"
    "  -n           print addresses as numbers, with no reverse look-ups\n"
    "  -o version#  NTP version of the requests (1)\n"
    "  -r retries   requests to each server before it is given up (5)\n"
    "  -t timeout   seconds to wait for each reply, down to 0.001 (2)\n"
    "  -v           print every field of each reply\n"
    "  -w warning   monitoring check: WARNING from this offset, in seconds\n"
    "  --help       print this help\n"
    "  --version    print the version\n";

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The wait of -t: the whole seconds as atoi reads them (so every text of
// today keeps its value and its complaint), then, right after them, an
// optional point and decimals, of which milliseconds count: " 10" is
// 10000, "0.3" is 300, ".25" is 250, "1.5x" is 1500.
std::int64_t ParseTimeout(const char* text, int& whole) {
  whole = ParseDecimal(text);
  while (IsBlank(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  while (IsDigit(*text)) ++text;
  std::int64_t milliseconds = std::int64_t{whole} * 1000;
  if (*text != '.') return milliseconds;
  std::int64_t fraction = 0;
  int places = 0;
  for (++text; IsDigit(*text); ++text) {
    if (places < 3) {
      fraction = fraction * 10 + (*text - '0');
      ++places;
    }
  }
  for (; places < 3; ++places) fraction *= 10;
  return negative ? milliseconds - fraction : milliseconds + fraction;
}

// A threshold of -w or -c: the whole word is digits with at most one point
// among them, at least one digit, at most 9 whole digits; decimals beyond
// the ninth (nanoseconds) are dropped. False for anything else.
bool ParseThreshold(const char* text, ThresholdNs& nanoseconds) {
  std::int64_t whole = 0;
  std::int64_t fraction = 0;
  int whole_digits = 0;
  int places = 0;
  const char* p = text;
  for (; IsDigit(*p); ++p) {
    if (++whole_digits > 9) return false;
    whole = whole * 10 + (*p - '0');
  }
  if (*p == '.') {
    for (++p; IsDigit(*p); ++p) {
      if (places < 9) {
        fraction = fraction * 10 + (*p - '0');
      }
      ++places;
    }
  }
  if (*p != '\0' || (whole_digits == 0 && places == 0)) return false;
  for (int i = places; i < 9; ++i) fraction *= 10;
  nanoseconds = whole * kNanosecondsPerSecond + fraction;
  return true;
}

// "--help" and "--version" are the only long options, and only where an
// option may stand: as a word of its own before the server. True when the
// next word is one; `serve` prints what it asks for and ends the run.
bool TakeLongOption(int argc, char* argv[], bool serve) {
  if (bundle_cursor != nullptr && *bundle_cursor != '\0') return false;
  const int next = option_index == 0 ? 1 : option_index;
  if (next >= argc || argv[next] == nullptr) return false;
  const bool help = std::strcmp(argv[next], "--help") == 0;
  if (!help && std::strcmp(argv[next], "--version") != 0) return false;
  if (!serve) return true;
  if (help) {
    std::printf(kUsage, program_name);
    std::fputs(kOptionHelp, stdout);
    std::exit(std::fflush(stdout) == 0 ? 0 : 1);
  }
  std::printf("clockhop %s\n", kProgramVersion);
  std::exit(std::fflush(stdout) == 0 ? 0 : 1);
}

}  // namespace

int ParseDecimal(const char* text) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Accumulate toward the negative side, which holds one more value.
  long long value = 0;
  for (; IsDigit(*text); ++text) {
    value = value * 10 - (*text - '0');
    if (value < INT_MIN) value = INT_MIN - 1LL;  // stays saturated, never overflows
  }
  if (negative) return value < INT_MIN ? INT_MIN : static_cast<int>(value);
  return -value > INT_MAX ? INT_MAX : static_cast<int>(-value);
}

namespace {

// One pass over the words into `settings`. The first, `learning`, only
// learns the run's form: the log is silent then, and a long option ends it
// (such a run prints the help or the version and is no check, so it
// reports the text form).
CommandLine ReadWords(int argc, char* argv[], Settings& settings, bool learning) {
  int errors = 0;
  CommandLine line;
  for (;;) {
    if (TakeLongOption(argc, argv, !learning)) return {};
    const int option = ScanOption(argc, argv, kOptionString);
    if (option == -1) break;
    switch (option) {
      case '4':
        settings.address_family = AF_INET;
        break;
      case '6':
        settings.address_family = AF_INET6;
        break;
      case 'c':
      case 'w': {
        // A usage error of a monitoring check is its UNKNOWN status,
        // whichever word made it.
        line.monitoring = true;
        ThresholdNs& threshold = option == 'c' ? settings.critical_offset : settings.warning_offset;
        if (!ParseThreshold(option_argument, threshold)) {
          LogComplaint("%s: %s (%s) is no number of seconds\n", program_name,
                       option == 'c' ? "critical" : "warning", option_argument);
          ++errors;
        }
        break;
      }
      case 'd':
        if (settings.debug_level < INT_MAX) ++settings.debug_level;
        break;
      case 'j':
        settings.json_lines = 1;
        break;
      case 'm':
        settings.hop_budget = ParseDecimal(option_argument);
        break;
      case 'n':
        settings.numeric_only = 1;
        break;
      case 'o':
        settings.request_version = ParseDecimal(option_argument);
        break;
      case 'r':
        settings.retry_limit = ParseDecimal(option_argument);
        if (settings.retry_limit <= 0) {
          LogComplaint("%s: retries (%d) too small\n", program_name, settings.retry_limit);
          ++errors;
        }
        break;
      case 't': {
        int whole = 0;
        settings.timeout_ms = ParseTimeout(option_argument, whole);
        if (settings.timeout_ms <= 0) {
          LogComplaint("%s: timeout (%d) too short\n", program_name, whole);
          ++errors;
        }
        break;
      }
      case 'v':
        settings.verbose_mode = 1;
        break;
      default:  // '?': the scanner has printed its message
        ++errors;
        break;
    }
  }
  if (line.monitoring) {
    line.form = settings.json_lines != 0 ? OutputForm::kMonitorJson : OutputForm::kMonitor;
  } else {
    line.form = FormOf(settings);
  }
  const int operands = argc - option_index;
  if (errors != 0 || operands > 1) {
    LogComplaint(kUsage, program_name);
    return line;
  }
  line.server = operands == 1 ? argv[option_index] : kLocalServer;
  return line;
}

}  // namespace

CommandLine ReadCommandLine(int argc, char* argv[], Settings& settings) {
  program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "clockhop";
  // Whether the run is a monitoring check, whose complaints follow its
  // status line, may be said by the last word (-w 1): a first pass, on
  // settings of its own, learns the form before any complaint is made.
  Settings learnt;
  log_route = LogRoute::kSilent;
  const CommandLine form = ReadWords(argc, argv, learnt, true);
  ResetOptionScanner();  // the second pass reads the words again from the first
  const bool held = form.monitoring && learnt.debug_level == 0;
  log_route = held ? LogRoute::kHeld : LogRoute::kStreams;
  return ReadWords(argc, argv, settings, false);
}

}  // namespace clockhop
