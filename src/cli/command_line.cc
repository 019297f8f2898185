#include "cli/command_line.h"

#include <sys/socket.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli/settings.h"
#include "support/log.h"
#include "support/option_scanner.h"
#include "support/text_ring.h"

namespace clockhop {
namespace {

// A default as decimal digits.
template <auto field>
const char* CountDefault(const Settings& defaults) {
  char* slot = TakeTextBuffer();
  std::snprintf(slot, kTextSlotSize, "%lld", static_cast<long long>(defaults.*field));
  return slot;
}

// A default in milliseconds as decimal seconds with no trailing zeros:
// 2000 is "2", 300 is "0.3".
template <auto field>
const char* SecondsDefault(const Settings& defaults) {
  return MillisecondsText(defaults.*field);
}

// -T has no default of its own; a monitoring check's limit is in its help.
static_assert(kMonitoringTimeLimitMs == 50000, "the help of -T says 50 s");

constexpr const char* kHelpWord = "--help";
constexpr const char* kVersionWord = "--version";

// In the order of the usage line; one line of --help each.
constexpr OptionRow kOptions[] = {
    {"-4", nullptr, "use only the IPv4 addresses of the server's name"},
    {"-6", nullptr, "use only the IPv6 addresses of the server's name"},
    {"-N", nullptr, "NTS: authenticate each hop that offers it; twice: every hop must"},
    {"-C", "cafile", "NTS: trust the certificates of this PEM bundle, not the system's"},
    {"-c", "critical", "monitoring check: CRITICAL outside this range of seconds"},
    {"-d", nullptr, "print every request and every refused datagram"},
    {"-j", nullptr, "JSON lines: one object a hop, then one for the walk's end"},
    {"-m", "maxhosts", "try at most this many servers, the first included",
     CountDefault<&Settings::hop_budget>},
    {"-n", nullptr, "print addresses as numbers, with no reverse look-ups"},
    {"-o", "version#", "NTP version of the requests", CountDefault<&Settings::request_version>},
    {"-r", "retries", "requests to each server before it is given up",
     CountDefault<&Settings::retry_limit>},
    {"-s", "samples", "exchanges with each server, the one of least delay used, up to 8",
     CountDefault<&Settings::samples>},
    {"-T", "limit", "seconds the whole run may take (a monitoring check: 50)"},
    {"-t", "timeout", "seconds to wait for each reply, down to 0.001",
     SecondsDefault<&Settings::timeout_ms>},
    {"-v", nullptr, "print every field of each reply"},
    {"-w", "warning", "monitoring check: WARNING outside this range of seconds"},
    {kHelpWord, nullptr, "print this help"},
    {kVersionWord, nullptr, "print the version"},
};

constexpr bool IsLetter(const OptionRow& row) {
  return row.word[1] != '-';
}

// Text made at compile time from the table: a text longer than its array
// is a compile error.
template <std::size_t kSize>
struct TableText {
  std::array<char, kSize> chars{};
  std::size_t length = 0;
  constexpr void Add(char c) { chars[length++] = c; }
  constexpr void Add(std::string_view text) {
    for (const char c : text) Add(c);
  }
};

// The scanner's option string: each letter, with ':' after one that takes
// a value.
constexpr auto kOptionString = [] {
  TableText<2 * std::size(kOptions) + 1> text;
  for (const OptionRow& row : kOptions) {
    if (!IsLetter(row)) continue;
    text.Add(row.word[1]);
    if (row.value_name != nullptr) text.Add(':');
  }
  return text;
}();

// The letters without a value together, then each with its value, then
// the server.
constexpr auto kSynopsis = [] {
  TableText<512> text;
  text.Add("[-");
  for (const OptionRow& row : kOptions) {
    if (IsLetter(row) && row.value_name == nullptr) text.Add(row.word[1]);
  }
  text.Add("] ");
  for (const OptionRow& row : kOptions) {
    if (!IsLetter(row) || row.value_name == nullptr) continue;
    text.Add('[');
    text.Add(row.word);
    text.Add(' ');
    text.Add(row.value_name);
    text.Add("] ");
  }
  text.Add("[server]");
  return text;
}();
static_assert(kSynopsis.length < kSynopsis.chars.size());

// The column of the --help texts: two blanks after the longest option
// with its value.
constexpr std::size_t kWordSize = 64;
constexpr int kHelpColumn = [] {
  std::size_t widest = 0;
  for (const OptionRow& row : kOptions) {
    std::size_t width = std::string_view(row.word).size();
    if (row.value_name != nullptr) width += 1 + std::string_view(row.value_name).size();
    widest = width > widest ? width : widest;
  }
  return static_cast<int>(widest + 2);
}();
static_assert(kHelpColumn < static_cast<int>(kWordSize));

void PrintHelp() {
  std::printf("usage: %s %s\n", program_name, kSynopsis.chars.data());
  const Settings defaults;
  for (const OptionRow& row : kOptions) {
    char word[kWordSize];
    std::snprintf(word, sizeof word, "%s%s%s", row.word, row.value_name != nullptr ? " " : "",
                  row.value_name != nullptr ? row.value_name : "");
    std::printf("  %-*s%s", kHelpColumn, word, row.help);
    if (row.default_text != nullptr) std::printf(" (%s)", row.default_text(defaults));
    std::putchar('\n');
  }
}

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

// "--help" and "--version" are the only long options, and only where an
// option may stand: as a word of its own before the server.
bool TakeLongOption(int argc, char* argv[], bool serve) {
  if (bundle_cursor != nullptr && *bundle_cursor != '\0') return false;
  const int next = option_index == 0 ? 1 : option_index;
  if (next >= argc || argv[next] == nullptr) return false;
  const bool help = std::strcmp(argv[next], kHelpWord) == 0;
  if (!help && std::strcmp(argv[next], kVersionWord) != 0) return false;
  if (!serve) return true;
  if (help) {
    PrintHelp();
  } else {
    std::printf("clockhop %s\n", kProgramVersion);
  }
  std::exit(std::fflush(stdout) == 0 ? kStatusDone : kStatusFatal);
}

}  // namespace

std::span<const OptionRow> CommandLineOptions() {
  return kOptions;
}

const char* UsageSynopsis() {
  return kSynopsis.chars.data();
}

const char* MillisecondsText(std::int64_t milliseconds) {
  const auto whole = static_cast<long long>(milliseconds / 1000);
  const auto rest = static_cast<long long>(milliseconds % 1000);
  char* slot = TakeTextBuffer();
  int length = std::snprintf(slot, kTextSlotSize, "%lld.%03lld", whole, rest < 0 ? -rest : rest);
  while (slot[length - 1] == '0') slot[--length] = '\0';
  if (slot[length - 1] == '.') slot[--length] = '\0';
  return slot;
}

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
    const int option = ScanOption(argc, argv, kOptionString.chars.data());
    if (option == -1) break;
    switch (option) {
      case '4':
        settings.address_family = AF_INET;
        break;
      case '6':
        settings.address_family = AF_INET6;
        break;
      case 'C':
        settings.trust_file = option_argument;
        break;
      case 'N':
        if (settings.nts_level < INT_MAX) ++settings.nts_level;
        break;
      case 'c':
      case 'w': {
        // A usage error of a monitoring check is its UNKNOWN status,
        // whichever word made it.
        line.monitoring = true;
        ThresholdRange& range = option == 'c' ? settings.critical_offset : settings.warning_offset;
        const RangeFault fault = ParseThresholdRange(option_argument, range);
        if (fault != RangeFault::kNone) {
          LogComplaint("%s: -%c '%s' %s\n", program_name, option, option_argument,
                       RangeFaultText(fault));
          if (line.refused.option == 0)
            line.refused = {static_cast<char>(option), option_argument, fault};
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
      case 's':
        settings.samples = ParseDecimal(option_argument);
        if (settings.samples <= 0 || settings.samples > kMostSamples) {
          LogComplaint("%s: samples (%d) not within 1 to %d\n", program_name, settings.samples,
                       kMostSamples);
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
      case 'T': {
        int whole = 0;
        settings.time_limit_ms = ParseTimeout(option_argument, whole);
        if (settings.time_limit_ms <= 0) {
          LogComplaint("%s: time limit (%d) too short\n", program_name, whole);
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
    LogComplaint("usage: %s %s\n", program_name, kSynopsis.chars.data());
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
