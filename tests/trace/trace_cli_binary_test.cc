// The command line through the real program. Only command lines that are
// refused, or that name the server 0.0.0.0 with -n, are run: both end before
// any packet or name look-up could leave the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_program.h"

namespace clockhop {
namespace {

constexpr double kRunLimit = 30;  // seconds; only to catch a hang

std::string Usage(const std::string& name) {
  return "usage: " + name +
         " [-dnv] [-m maxhosts] [-o version#] [-r retries] [-t timeout] [server]\n";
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
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argv0 + Joined(row.words));
    const testing::ProgramResult run = testing::RunClockhop(row.words, kRunLimit, row.argv0);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, row.complaints + Usage(row.argv0));
    EXPECT_EQ(run.out, "");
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
