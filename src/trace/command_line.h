// The command line: clockhop [-dnv] [-m maxhosts] [-o version#] [-r retries]
// [-t timeout] [server]
#pragma once

namespace clockhop {

// The server traced when none is named.
inline constexpr const char* kLocalServer = "127.0.0.1";

// Fills the settings and returns the server text; on a bad command line
// prints the complaints and the usage line and exits with status 2.
[[nodiscard]] const char* ReadCommandLine(int argc, char* argv[]);

// Decimal conversion as atoi does it (leading blanks, a sign, digits up to
// the first non-digit, none give 0), saturating at the int range.
[[nodiscard]] int ParseDecimal(const char* text);

}  // namespace clockhop
