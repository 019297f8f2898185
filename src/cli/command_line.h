// The command line: clockhop [-46djnv] [-c critical] [-m maxhosts]
// [-o version#] [-r retries] [-t timeout] [-w warning] [server], and the
// two long options --help and --version.
#pragma once

#include "cli/settings.h"

namespace clockhop {

// The server traced when none is named.
inline constexpr const char* kLocalServer = "127.0.0.1";

// The project's version, as the build carries it.
inline constexpr const char* kProgramVersion = CLOCKHOP_VERSION;

// The monitoring check's status for a run that could not check anything.
inline constexpr int kStatusUnknown = 3;

// What the command line named beyond the settings.
struct CommandLine {
  const char* server = nullptr;  // the server to trace; null after a usage error
  bool monitoring = false;       // -w or -c was given, valid or not
  // What standard output carries, a refused threshold counted as given: a
  // bad command line shows in the form that it asked for.
  OutputForm form = OutputForm::kText;
};

// Fills the settings and returns the server text. On a bad command line it
// complains (LogComplaint), adds the usage line and returns no server: the
// run then ends with status 2, or as a monitoring check that could check
// nothing. A monitoring check without -d holds its messages (the log's
// route) from before the first complaint to the end of the run. --help and
// --version print and exit with status 0.
[[nodiscard]] CommandLine ReadCommandLine(int argc, char* argv[], Settings& settings);

// Decimal conversion as atoi does it (leading blanks, a sign, digits up to
// the first non-digit, none give 0), saturating at the int range.
[[nodiscard]] int ParseDecimal(const char* text);

}  // namespace clockhop
