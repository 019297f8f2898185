// Start-up and the request on the wire: the version notice, a first server
// that cannot be found, the request's bytes and the run's one socket.
#include <gtest/gtest.h>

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
    // Stamped from the same clock just before the send: never after the
    // arrival (the program reads microseconds and drops the rest).
    const NtpTime xmt = TimeAt(request.bytes, kXmtAt);
    EXPECT_GE(xmt, before - static_cast<NtpTime>(kNtpSecond / 1000000));
    EXPECT_LE(xmt, request.time);
    EXPECT_LE(request.time, after);
    EXPECT_LT(static_cast<double>(request.time - xmt) / static_cast<double>(kNtpSecond),
              kLoopbackTolerance);
  }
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
