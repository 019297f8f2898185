// The facts the documents state, taken from the program itself: its
// options with their defaults (the command line's table), its hop states
// and end reasons (the names the walk's rule gives every value), its exit
// statuses (their table) and the JSON keys its writer writes. The documents'
// tests compare each document with these, so a fact changed in the code
// fails until every document says it, and a document that names what the
// program lacks fails too.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

namespace clockhop::testing {

// A file of the source tree, by its path from the top.
[[nodiscard]] std::string ReadSourceFile(const std::string& path);

// "-c critical", "-d", "--help": the option as the usage line and the
// manual page's entries write it.
[[nodiscard]] std::string OptionTag(const OptionRow& option);
// Its default as the documents state it (as --help shows it); empty for
// none.
[[nodiscard]] std::string DefaultOf(const OptionRow& option);
// The option of the one-letter `word` ("-r", or "r"); null for none.
[[nodiscard]] const OptionRow* FindOption(std::string_view word);

// The seconds a silent server costs by default, -r x -t, as the documents
// write them ("10").
[[nodiscard]] std::string SilentServerSeconds();

// The names of every hop state, and of every reason a walk ends for.
[[nodiscard]] std::set<std::string> HopStateNames();
[[nodiscard]] std::set<std::string> WalkEndNames();

// "0 OK", "1 WARNING", ...: each exit status with the monitoring check's
// name for it, in the order of the numbers.
[[nodiscard]] std::vector<std::string> StatusesWithNames();

// Every key that the JSON writer writes into a hop object and into the end
// object, collected by running it over a hop of every state and an end of
// every reason, each with records of every kind a reference id can be
// (stratum 1, another server's address, no address, a kiss code), in plain
// and monitoring runs.
struct WrittenJsonKeys {
  std::set<std::string> hop;
  std::set<std::string> end;
};
[[nodiscard]] WrittenJsonKeys CollectJsonKeys();

// `text` with each run of blanks and line ends as one blank.
[[nodiscard]] std::string Collapsed(std::string_view text);

// The numbers that `text` states as a default: "Default: 5.", "the default,
// 20,", "(default 5)", "5 by default", "2 s by default".
[[nodiscard]] std::vector<std::string> StatedDefaults(const std::string& text);

// The "N by default" of every "-r x -t seconds, N by default" (or "retries
// x timeout seconds (N by default)") in `text`, which is left without them.
[[nodiscard]] std::vector<std::string> TakeSilentServerCosts(std::string& text);

// `left` less `right`, as a list for a failure message.
[[nodiscard]] std::string Missing(const std::set<std::string>& left,
                                  const std::set<std::string>& right);

}  // namespace clockhop::testing
