// Start-up and the request on the wire: the version notice, a first server
// that cannot be found, the request's bytes and the run's one socket.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using StartupTest = E2eTest;

const std::string kNotice = kVersionNotice;

TEST_F(StartupTest, UnknownServerIsRefusedWithStatusTwoAndNothingSent) {
  Serve("0.0.0.0", ReplyScript::Primary());  // catches a request to any local address
  struct Row {
    std::vector<std::string> args;
    std::string host;
    std::string out;
  } rows[] = {
      {{"nosuch.clockhop.test"}, "nosuch.clockhop.test", ""},
      {{"-n", "256.1.1.1"}, "256.1.1.1", ""},
      {{"-v", "198.51.100.300"}, "198.51.100.300", kNotice},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host);
    const ProgramResult result = Trace(row.args);
    EXPECT_EQ(MaskLogLines(result.out), row.out);
    // The message ends in a line end of its own, and the log adds one.
    EXPECT_EQ(MaskLogLines(result.err),
              "<stamp> clockhop[<pid>]: can't find host " + row.host + "\n\n");
    EXPECT_EQ(result.status, 2);
  }
  EXPECT_EQ(server.Requests().size(), 0u);
}

TEST_F(StartupTest, VerboseAndDebugGiveOneVersionNotice) {
  Serve("192.0.2.1", ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  struct Row {
    std::vector<std::string> options;
    std::size_t notices;
  } rows[] = {
      {{"-v"}, 1},   {{"-d"}, 1}, {{"-d", "-v"}, 1}, {{"-v", "-d", "-d"}, 1},
      {{"-dvd"}, 1}, {{"-n"}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options.front());
    std::vector<std::string> args = row.options;
    args.push_back("192.0.2.1");
    const ProgramResult result = Trace(args);
    const std::string out = MaskLogLines(result.out);
    std::size_t notices = 0;
    for (std::size_t at = out.find(kNotice); at != std::string::npos;
         at = out.find(kNotice, at + 1))
      ++notices;
    EXPECT_EQ(notices, row.notices) << out;
    if (row.notices != 0) {
      EXPECT_TRUE(out.starts_with(kNotice)) << out;
    }
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(CLOCKHOP_SOURCE_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(StartupTest, VersionNoticeNamesThisProgramAndItsVersion) {
  // The one version is the one in CMakeLists.txt; the notice and the
  // package carry it, and CMake checks that the manual page does.
  std::smatch match;
  const std::string cmake = SourceFile("CMakeLists.txt");
  ASSERT_TRUE(
      std::regex_search(cmake, match, std::regex(R"(project\(clockhop VERSION ([0-9.]+))")));
  const std::string version = match[1];
  EXPECT_TRUE(std::regex_match(version, std::regex(R"([0-9]+(\.[0-9]+)*)"))) << version;
  Serve("192.0.2.1", ReplyScript::Primary());
  const ProgramResult result = Trace({"-v", "-n", "192.0.2.1"});
  EXPECT_TRUE(
      MaskLogLines(result.out).starts_with("<stamp> clockhop[<pid>]: clockhop " + version + "\n"))
      << result.out;
  EXPECT_EQ(result.status, 0);
}

TEST_F(StartupTest, InheritedAndClosedDescriptors) {
  // Started with more descriptors open than a select() set can hold, or
  // with a standard one closed: the socket never takes a standard stream's
  // number, and a standard output found closed is a failed report.
  Serve("192.0.2.1", ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  const std::string report =
      "192.0.2.1: stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'\n";
  struct Row {
    const char* what;
    std::string shell;  // runs before the program, then "exec ... <redirect>"
    const char* redirect;
    std::string out;
    std::string err;
    int status;
  } rows[] = {
      {"1100 inherited descriptors",
       "ulimit -n 4096 && for i in $(seq 3 1102); do eval \"exec $i</dev/null\"; done; ", "",
       report, "", 0},
      {"standard input closed", "", "<&-", report, "", 0},
      {"standard error closed", "", "2>&-", report, "", 0},
      {"standard output closed", "", ">&-", "",
       "<stamp> clockhop[<pid>]: write error: " + std::string(std::strerror(EBADF)) + "\n", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::size_t before = server.Requests().size();
    const ProgramResult result = RunProgram(
        {"/bin/bash", "-c", row.shell + "exec \"$0\" -n -t 2 -r 1 192.0.2.1 " + row.redirect,
         CLOCKHOP_BINARY},
        {"TZ=UTC"}, 60);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(MaskMeasured(result.out).text, row.out);
    EXPECT_EQ(MaskLogLines(result.err), row.err);
    EXPECT_EQ(result.status, row.status);
    // One request, and nothing of the report written into the socket.
    EXPECT_EQ(server.Requests().size(), before + 1);
  }
}

TEST_F(StartupTest, RequestBytesCarryTheVersionAndTheSendTime) {
  Serve("192.0.2.1", ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  struct Row {
    std::vector<std::string> options;
    std::uint8_t first;  // leap 3, version, mode 3
  } rows[] = {
      {{}, 0xCB},          {{"-o", "4"}, 0xE3},  {{"-o", "9"}, 0xCB},
      {{"-o", "0"}, 0xC3}, {{"-o", "-1"}, 0xFB},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.first));
    std::vector<std::string> args = row.options;
    args.push_back("192.0.2.1");
    const std::size_t before_count = server.Requests().size();
    const NtpTime before = NtpClockNow();
    const ProgramResult result = Trace(args);
    const NtpTime after = NtpClockNow();
    EXPECT_EQ(result.status, 0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before_count + 1);
    const Datagram& request = requests.back();
    std::vector<std::uint8_t> expected = {row.first, 0x00, 0x04, 0xFA, 0x00, 0x01,
                                          0x00,      0x00, 0x00, 0x01, 0x00, 0x00};
    expected.resize(40, 0);
    expected.insert(expected.end(), request.bytes.begin() + 40, request.bytes.end());
    EXPECT_EQ(request.bytes, expected);
    ASSERT_EQ(request.bytes.size(), 48u);
    // Stamped from the same clock during this run, before the send: never
    // after the arrival (the program reads microseconds and drops the
    // rest). How long before is the scheduler's business on a busy machine;
    // that each request gets a stamp of its own shows in the exchange tests.
    const NtpTime xmt = TimeAt(request.bytes, kXmtAt);
    EXPECT_GE(xmt, before - static_cast<NtpTime>(kNtpSecond / 1000000));
    EXPECT_LE(xmt, request.time);
    EXPECT_LE(request.time, after);
  }
}

// The built-in defaults as a fresh process has them, seen from the wire: a
// silent server with no options gets 5 requests, each waited on for 2 s.
TEST_F(StartupTest, CompiledDefaultsHoldInAFreshProcess) {
  ReplyScript silent = ReplyScript::Primary();
  silent.answer = Answer::kIgnore;
  silent.kernel_arrival_time = true;  // free of the server thread's wake-up
  Serve("192.0.2.1", silent);
  const ProgramResult result = Trace({"192.0.2.1"}, 60);
  EXPECT_EQ(result.out, "hop1.clockhop.test: \t*Timeout*\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const auto requests = server.Requests("192.0.2.1");
  ASSERT_EQ(requests.size(), 5u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i + 1));
    // Each attempt waits out its limit before the next request; the clock
    // that stamps the arrivals is not the wait's, so a millisecond is left.
    const double apart = static_cast<double>(requests[i].time - requests[i - 1].time) /
                         static_cast<double>(kNtpSecond);
    EXPECT_GE(apart, 2.0 - 0.001);
    EXPECT_LT(apart, 2.0 + kRunMarginSeconds);
  }
  EXPECT_GE(result.seconds, 5 * 2.0);
  EXPECT_LT(result.seconds, 5 * 2.0 + kRunMarginSeconds);
}

TEST_F(StartupTest, OneSocketServesTheWholeRun) {
  ServeChain(3);
  ReplyScript quiet = ReplyScript::Primary();
  quiet.first_answers = {Answer::kIgnore};
  server.SetScript("192.0.2.3", quiet);
  const ProgramResult result = Trace({"-n", "-t", "1", "192.0.2.1"});
  EXPECT_EQ(result.status, 0);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u) << result.out;
  for (const auto& request : requests) {
    EXPECT_EQ(request.peer_port, requests.front().peer_port) << request.local_address;
    EXPECT_NE(request.peer_port, 123);
  }
}

}  // namespace
}  // namespace clockhop::testing
