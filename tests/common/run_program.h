// Runs a program as a child process and collects what it wrote.
#pragma once

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace clockhop::testing {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;
  std::string err;
  double seconds = 0;  // wall time of the run
};

// How a program is started beyond its words and its environment.
struct RunOptions {
  // Standard error onto standard output (2>&1): everything is in `out`.
  bool join_streams = false;
  // No variable but `env_overrides`, as env -i starts a program, except the
  // sanitizers' own options in a sanitizer build (they are the build's,
  // not the program's environment).
  bool empty_environment = false;
  // Standard output and standard error on one new pseudo-terminal (in raw
  // mode, so the bytes are as written): everything is in `out`.
  bool terminal = false;
};

// Runs `argv` with `env_overrides` ("NAME=value") added to the environment;
// kills it after `timeout_seconds`. The program is `path`, or argv[0] when
// `path` is empty.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env_overrides = {},
                         double timeout_seconds = 60, const std::string& path = "",
                         const RunOptions& options = {});

// Runs the clockhop binary with the given arguments (argv[0] is "clockhop"
// unless `argv0` is given) in the time zone UTC.
ProgramResult RunClockhop(const std::vector<std::string>& args, double timeout_seconds = 60,
                          const std::string& argv0 = "");

// Runs the clockhop binary as a monitoring system may start a check: an
// empty environment (env -i) and both streams into one pipe (2>&1).
ProgramResult RunClockhopJoinedBare(const std::vector<std::string>& args,
                                    double timeout_seconds = 60);

// Seconds on the monotonic clock, for deadlines.
double MonotonicSeconds();

// Replaces the time stamp and process id of every log line
// (" 5 Jan 13:04:05 prog[231]: ") with "<stamp> prog[<pid>]: ".
std::string MaskLogLines(const std::string& text);

// The usage line the program writes after a bad command line, with the
// invocation name `name`.
inline std::string UsageLine(const std::string& name) {
  return "usage: " + name + " " + UsageSynopsis() + "\n";
}

// The version notice that -d and -v log on standard output, as MaskLogLines
// leaves it; the version is the build's own.
inline const std::string kVersionNotice =
    "<stamp> clockhop[<pid>]: clockhop " CLOCKHOP_VERSION "\n";

}  // namespace clockhop::testing
