// The command line: clockhop [-46djnv] [-c critical] [-m maxhosts]
// [-o version#] [-r retries] [-t timeout] [-w warning] [server], and the
// two long options --help and --version.
#pragma once

namespace clockhop {

// The server traced when none is named.
inline constexpr const char* kLocalServer = "127.0.0.1";

// The project's version, as the build carries it.
inline constexpr const char* kProgramVersion = CLOCKHOP_VERSION;

// The monitoring check's status for a run that could not check anything.
inline constexpr int kStatusUnknown = 3;

// Fills the settings and returns the server text; on a bad command line
// prints the complaints and the usage line and exits with status 2 (3 for a
// monitoring check). --help and --version print and exit with status 0.
[[nodiscard]] const char* ReadCommandLine(int argc, char* argv[]);

// Decimal conversion as atoi does it (leading blanks, a sign, digits up to
// the first non-digit, none give 0), saturating at the int range.
[[nodiscard]] int ParseDecimal(const char* text);

}  // namespace clockhop
