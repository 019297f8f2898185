// The command line through the real program. Only command lines that are
// refused, or that name the server 0.0.0.0 with -n, are run: both end before
// any packet or name look-up could leave the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/run_program.h"

namespace clockhop {
namespace {

constexpr double kRunLimit = 30;  // seconds; only to catch a hang

std::string Usage(const std::string& name) {
  return testing::UsageLine(name);
}

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& w : words) line += " " + w;
  return line;
}

struct RefusedRow {
  std::vector<std::string> words;
  std::string complaints;  // what comes before the one usage line
  std::string argv0 = "clockhop";
  int status = 2;  // 3 for a monitoring check
  // A monitoring check's line after "bad command line": which threshold
  // was refused and why.
  std::string refused = "";
};

TEST(CommandLineBinary, RefusedLinesPrintTheirComplaintsAndOneUsageLineAndExitTwo) {
  const RefusedRow rows[] = {
      {{"-x"}, "clockhop: unknown option -x\n"},
      {{"-xy"}, "clockhop: unknown option -x\nclockhop: unknown option -y\n"},
      {{"-m"}, "clockhop: option requires argument -m\n"},
      {{"-n", "-t"}, "clockhop: option requires argument -t\n"},
      {{"-r", "0"}, "clockhop: retries (0) too small\n"},
      {{"-r", "abc"}, "clockhop: retries (0) too small\n"},
      {{"-r", "-3"}, "clockhop: retries (-3) too small\n"},
      {{"-r", "-99999999999"}, "clockhop: retries (-2147483648) too small\n"},
      {{"-s", "0"}, "clockhop: samples (0) not within 1 to 8\n"},
      {{"-s", "9"}, "clockhop: samples (9) not within 1 to 8\n"},
      {{"-t", "0"}, "clockhop: timeout (0) too short\n"},
      {{"-t", "abc"}, "clockhop: timeout (0) too short\n"},
      {{"-t-1"}, "clockhop: timeout (-1) too short\n"},
      // an error stays counted when a later value is good
      {{"-r", "0", "-r", "3", "0.0.0.0"}, "clockhop: retries (0) too small\n"},
      {{"-r", "0", "-t", "0", "-x", "-m"},
       "clockhop: retries (0) too small\nclockhop: timeout (0) too short\n"
       "clockhop: unknown option -x\nclockhop: option requires argument -m\n"},
      {{"192.0.2.1", "192.0.2.2"}, ""},
      // options stop at the server, so a later option is a second operand
      {{"0.0.0.0", "-v"}, ""},
      {{"-n", "0.0.0.0", "-n"}, ""},
      {{"-", "0.0.0.0"}, ""},
      {{"-x"}, "/opt/tools/clockhop: unknown option -x\n", "/opt/tools/clockhop"},
      // decimal time-outs: below a millisecond is no wait at all
      {{"-t", "0.0004"}, "clockhop: timeout (0) too short\n"},
      {{"-t", "-0.5"}, "clockhop: timeout (0) too short\n"},
      {{"-t", "."}, "clockhop: timeout (0) too short\n"},
      // long options are these two words alone, before the server
      {{"--helper"},
       "clockhop: unknown option --\nclockhop: unknown option -h\n"
       "clockhop: unknown option -e\nclockhop: unknown option -l\n"
       "clockhop: unknown option -p\nclockhop: unknown option -e\n"
       "clockhop: option requires argument -r\n"},
      {{"0.0.0.0", "--help"}, ""},
      // a monitoring check's usage error is its UNKNOWN status, 3, and its
      // line names a refused threshold
      {{"-w", "abc"},
       "clockhop: -w 'abc' is no threshold range\n",
       "clockhop",
       3,
       ": -w 'abc' is no threshold range"},
      {{"-c", "-1"},
       "clockhop: -c '-1' is no threshold range\n",
       "clockhop",
       3,
       ": -c '-1' is no threshold range"},
      {{"-c", "0.5s"},
       "clockhop: -c '0.5s' is no threshold range\n",
       "clockhop",
       3,
       ": -c '0.5s' is no threshold range"},
      {{"-w", ""},
       "clockhop: -w '' is no threshold range\n",
       "clockhop",
       3,
       ": -w '' is no threshold range"},
      {{"-w", "1.2.3"},
       "clockhop: -w '1.2.3' is no threshold range\n",
       "clockhop",
       3,
       ": -w '1.2.3' is no threshold range"},
      {{"-w", "~10"},
       "clockhop: -w '~10' is no threshold range\n",
       "clockhop",
       3,
       ": -w '~10' is no threshold range"},
      {{"-w", "1234567890"},
       "clockhop: -w '1234567890' has a bound of 1000000000 s or more\n",
       "clockhop",
       3,
       ": -w '1234567890' has a bound of 1000000000 s or more"},
      {{"-c", "~:1e9"},
       "clockhop: -c '~:1e9' has a bound of 1000000000 s or more\n",
       "clockhop",
       3,
       ": -c '~:1e9' has a bound of 1000000000 s or more"},
      {{"-w", "0.0000000019"},
       "clockhop: -w '0.0000000019' has a bound finer than a nanosecond\n",
       "clockhop",
       3,
       ": -w '0.0000000019' has a bound finer than a nanosecond"},
      {{"-c", "@2:1"},
       "clockhop: -c '@2:1' starts above its end\n",
       "clockhop",
       3,
       ": -c '@2:1' starts above its end"},
      // the user's text escaped as the line escapes text, its bar too, and
      // cut at 200 bytes
      {{"-w", "1|2\x1b[2J"},
       "clockhop: -w '1|2\x1b[2J' is no threshold range\n",
       "clockhop",
       3,
       ": -w '1\\x7c2\\x1b[2J' is no threshold range"},
      {{"-w", std::string(300, '9')},
       "clockhop: -w '" + std::string(300, '9') + "' has a bound of 1000000000 s or more\n",
       "clockhop",
       3,
       ": -w '" + std::string(200, '9') + "' has a bound of 1000000000 s or more"},
      // the first refused value is the one named
      {{"-w", "x", "-c", "y"},
       "clockhop: -w 'x' is no threshold range\nclockhop: -c 'y' is no threshold range\n",
       "clockhop",
       3,
       ": -w 'x' is no threshold range"},
      {{"-x", "-w", "0.1"}, "clockhop: unknown option -x\n", "clockhop", 3},
      {{"-w", "0.1", "a", "b"}, "", "clockhop", 3},
      {{"-r", "0", "-c", "2x"},
       "clockhop: retries (0) too small\nclockhop: -c '2x' is no threshold range\n",
       "clockhop",
       3,
       ": -c '2x' is no threshold range"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argv0 + Joined(row.words));
    const testing::ProgramResult run = testing::RunClockhop(row.words, kRunLimit, row.argv0);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, row.status);
    if (row.status == 3) {
      // A monitoring check's status line says that nothing was checked, and
      // the complaints follow it, escaped as the line is (these rows need
      // only the bar and the escape character); standard error stays empty.
      std::string held;
      for (const char c : row.complaints) {
        held += c == '|'      ? std::string("\\x7c")
                : c == '\x1b' ? std::string("\\x1b")
                              : std::string(1, c);
      }
      EXPECT_EQ(run.out, "CLOCKHOP UNKNOWN - bad command line" + row.refused + "\n" + held +
                             Usage(row.argv0));
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err, row.complaints + Usage(row.argv0));
      EXPECT_EQ(run.out, "");
    }
  }
}

struct AcceptedRow {
  std::vector<std::string> words;
  std::string out;
};

TEST(CommandLineBinary, AcceptedLineWithAZeroServerReportsItUnsynchronised) {
  const AcceptedRow rows[] = {
      {{"-n", "0.0.0.0"}, "0.0.0.0:\t*Not Synchronized*\n"},
      {{"-n", "-m", "0", "-o", "9", "-r", "1", "-t", "1", "0.0.0.0"},
       "0.0.0.0:\t*Not Synchronized*\n"},
      {{"-n", "--", "0.0.0.0"}, "0.0.0.0:\t*Not Synchronized*\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("clockhop" + Joined(row.words));
    const testing::ProgramResult run = testing::RunClockhop(row.words, kRunLimit);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, row.out);
  }
}

TEST(CommandLineBinary, HelpAndVersionPrintOnStandardOutputAndExitZero) {
  const testing::ProgramResult help = testing::RunClockhop({"--help"}, kRunLimit);
  ASSERT_FALSE(help.timed_out);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // The usage line, then one line for each option of it and the two long ones.
  ASSERT_TRUE(help.out.starts_with(Usage("clockhop"))) << help.out;
  for (const char* option : {"-4", "-6", "-N", "-C", "-c", "-d", "-j", "-m", "-n", "-o", "-r", "-s",
                             "-T", "-t", "-v", "-w", "--help", "--version"}) {
    SCOPED_TRACE(option);
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos);
  }
  EXPECT_EQ(std::count(help.out.begin(), help.out.end(), '\n'), 19);

  const std::string version = "clockhop " CLOCKHOP_VERSION "\n";
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--version"},
                                                {"-n", "--version"},
                                                {"-m", "3", "--version", "x"}}) {
    SCOPED_TRACE(Joined(words));
    const testing::ProgramResult run = testing::RunClockhop(words, kRunLimit);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, version);
  }
}

TEST(CommandLineBinary, VerboseRunLogsTheNoticeOnStandardOutput) {
  const testing::ProgramResult run = testing::RunClockhop({"-nv", "0.0.0.0"}, kRunLimit);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // One notice line with the log prefix, then the hop.
  const std::string masked = testing::MaskLogLines(run.out);
  const std::string prefix = "<stamp> clockhop[<pid>]: ";
  const std::string hop = "0.0.0.0:\t*Not Synchronized*\n";
  ASSERT_GT(masked.size(), prefix.size() + 1 + hop.size()) << run.out;
  EXPECT_EQ(masked.substr(0, prefix.size()), prefix) << run.out;
  const std::string notice =
      masked.substr(prefix.size(), masked.size() - prefix.size() - hop.size());
  EXPECT_EQ(notice.find('\n'), notice.size() - 1) << run.out;  // one line, not empty
  EXPECT_EQ(masked.substr(masked.size() - hop.size()), hop) << run.out;
}

}  // namespace
}  // namespace clockhop
