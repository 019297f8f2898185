// The command line: clockhop [options] [server], the options those of the
// table in command_line.cc, and the two long options --help and --version.
#pragma once

#include <span>

#include "cli/settings.h"
#include "cli/threshold_range.h"
#include "support/exit_status.h"

namespace clockhop {

// The server traced when none is named.
inline constexpr const char* kLocalServer = "127.0.0.1";

// The project's version, as the build carries it.
inline constexpr const char* kProgramVersion = CLOCKHOP_VERSION;

// One option of the command line. The scanner's option string, the usage
// line and the --help text are made from the table of them, and the
// documents are checked against it: an option is one row there and one
// case in ReadCommandLine.
struct OptionRow {
  const char* word;        // "-c", or a long option's whole word, "--help"
  const char* value_name;  // the name of its value, "critical"; null for none
  const char* help;        // its line of --help, before the default
  // Its default as --help shows it, from the settings a run starts with, in
  // a text-ring slot; null where --help shows none.
  const char* (*default_text)(const Settings& defaults) = nullptr;
};

// Every option, in the order of the usage line, the long ones last.
[[nodiscard]] std::span<const OptionRow> CommandLineOptions();

// What the usage line says after "usage: " and the program's name:
// "[-46djnv] [-c critical] ... [server]".
[[nodiscard]] const char* UsageSynopsis();

// What the command line named beyond the settings.
struct CommandLine {
  const char* server = nullptr;  // the server to trace; null after a usage error
  bool monitoring = false;       // -w or -c was given, valid or not
  RefusedThreshold refused;      // the first -w or -c value refused
  // What standard output carries, a refused threshold counted as given: a
  // bad command line shows in the form that it asked for.
  OutputForm form = OutputForm::kText;
};

// Fills the settings and returns the server text. On a bad command line it
// prints the complaints and the usage line and returns no server: the run
// then ends with status 2, or as a monitoring check that could check
// nothing. --help and --version print and exit with status 0.
[[nodiscard]] CommandLine ReadCommandLine(int argc, char* argv[], Settings& settings);

// Milliseconds as decimal seconds with no trailing zeros, in a ring slot:
// 2000 is "2", 300 is "0.3", 1500 is "1.5".
[[nodiscard]] const char* MillisecondsText(std::int64_t milliseconds);

// Decimal conversion as atoi does it (leading blanks, a sign, digits up to
// the first non-digit, none give 0), saturating at the int range.
[[nodiscard]] int ParseDecimal(const char* text);

}  // namespace clockhop
