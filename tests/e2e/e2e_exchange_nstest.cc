// The exchange with one server as the debug trace shows it: which datagrams
// are refused with which line, which pass, and that a refused datagram costs
// its attempt at once and a new request follows.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using ExchangeTest = E2eTest;

const std::string kNotice = "<stamp> clockhop[<pid>]: zorad 4.2.0-os2-libc06b4 build 3\n";
const std::string kPrimaryReport =
    "stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'\n";

// One attempt as the debug trace shows it, up to the refusal line if any.
std::string Attempt(const std::string& source, const std::string& refusal = "") {
  std::string text =
      "DoTransmit(192.0.2.1)\nDoTransmit to 192.0.2.1\nReceiveBuf(192.0.2.1, " + source + ")\n";
  if (!refusal.empty()) text += refusal + "\n";
  return text;
}

// Changes the reply to the first request only.
std::function<void(std::vector<std::uint8_t>&, int)> First(
    std::function<void(std::vector<std::uint8_t>&)> change) {
  return [change](std::vector<std::uint8_t>& bytes, int index) {
    if (index == 0) change(bytes);
  };
}

std::function<void(std::vector<std::uint8_t>&, int)> FirstByte(std::size_t at, std::uint8_t value) {
  return First([at, value](std::vector<std::uint8_t>& bytes) { bytes[at] = value; });
}

std::uint8_t LeapVersionMode(int version, int mode) {
  return static_cast<std::uint8_t>(version << 3 | mode);
}

std::function<void(std::vector<std::uint8_t>&, int)> FirstHeader(std::uint8_t leap_version_mode,
                                                                 std::uint8_t stratum) {
  return First([=](std::vector<std::uint8_t>& bytes) {
    bytes[0] = leap_version_mode;
    bytes[1] = stratum;
  });
}

struct Row {
  std::string name;
  std::function<void(ReplyScript&)> setup;
  // The refusal line of the first reply: none when it is accepted, empty
  // when it is refused without a line.
  std::optional<std::string> refusal;
  std::string source = "192.0.2.1";
  std::vector<std::string> options = {};
};

void RunRows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ReplyScript script = ReplyScript::Primary();
    row.setup(script);
    FakeNtpServer server;
    ASSERT_TRUE(server.Serve("192.0.2.1", script)) << server.Error();
    ASSERT_TRUE(server.Start());
    std::vector<std::string> args = {"-d", "-n", "-t", "3", "-r", "2"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("192.0.2.1");
    const ProgramResult result = RunClockhop(args, 30);
    server.Stop();
    std::string expected = kNotice + "192.0.2.1: " + Attempt(row.source, row.refusal.value_or(""));
    if (row.refusal) expected += Attempt("192.0.2.1");
    expected += kPrimaryReport;
    EXPECT_EQ(MaskMeasured(MaskLogLines(result.out)).text, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(server.Requests().size(), row.refusal ? 2u : 1u);
    // A refused datagram ends its attempt at once; waiting out the 3 s
    // time limit would show here.
    EXPECT_LT(result.seconds, 2.5);
  }
}

TEST_F(ExchangeTest, RefusedRepliesCostTheirAttemptWithTheirLine) {
  std::vector<Row> rows = {
      {"from another server",
       [](ReplyScript& s) {
         s.first_answers = {Answer::kIgnore};
         std::vector<std::uint8_t> bytes =
             FakeNtpServer::BuildReply(s, {}, NtpClockNow(), NtpClockNow());
         s.unsolicited = {{bytes, "192.0.2.9", 123}};
       },
       "receive: wrong server", "192.0.2.9"},
      {"from an address without a name",
       [](ReplyScript& s) {
         s.first_answers = {Answer::kIgnore};
         s.unsolicited = {{std::vector<std::uint8_t>(48, 0), "198.51.100.7", 4000}};
       },
       "receive: wrong server", "198.51.100.7"},
      {"47 bytes",
       [](ReplyScript& s) {
         s.mutate = First([](std::vector<std::uint8_t>& bytes) { bytes.resize(47); });
       },
       "receive: packet length 47"},
      {"no bytes",
       [](ReplyScript& s) {
         s.mutate = First([](std::vector<std::uint8_t>& bytes) { bytes.clear(); });
       },
       "receive: packet length 0"},
      {"stratum 16", [](ReplyScript& s) { s.mutate = FirstByte(1, 16); },
       "receive: mode 4 stratum 16"},
      {"stratum 17", [](ReplyScript& s) { s.mutate = FirstByte(1, 17); },
       "receive: mode 4 stratum 17"},
      {"stratum 255", [](ReplyScript& s) { s.mutate = FirstByte(1, 255); },
       "receive: mode 4 stratum 255"},
      {"version 0 before mode 3",
       [](ReplyScript& s) { s.mutate = FirstByte(0, LeapVersionMode(0, 3)); },
       "receive: version 0"},
      // The rules are tested in order: the first that fails gives the line.
      {"version 5 with mode 0 and stratum 16",
       [](ReplyScript& s) { s.mutate = FirstHeader(LeapVersionMode(5, 0), 16); },
       "receive: version 5"},
      {"mode 3 with stratum 16",
       [](ReplyScript& s) { s.mutate = FirstHeader(LeapVersionMode(4, 3), 16); },
       "receive: mode 3 stratum 16"},
      {"mode 5 with a wrong originate time",
       [](ReplyScript& s) {
         s.mutate = First([](std::vector<std::uint8_t>& bytes) {
           bytes[0] = LeapVersionMode(4, 5);
           bytes[31] ^= 1;
         });
       },
       "receive: mode 5 stratum 1"},
      {"originate time off by 2^-32 s",
       [](ReplyScript& s) { s.mutate = First([](std::vector<std::uint8_t>& b) { b[31] ^= 1; }); },
       "receive: pkt.org and peer.xmt differ"},
      {"originate seconds off by one",
       [](ReplyScript& s) { s.mutate = First([](std::vector<std::uint8_t>& b) { b[27] ^= 1; }); },
       "receive: pkt.org and peer.xmt differ"},
      {"zero originate time",
       [](ReplyScript& s) {
         s.mutate = First(
             [](std::vector<std::uint8_t>& b) { std::fill(b.begin() + 24, b.begin() + 32, 0); });
       },
       "receive: pkt.org and peer.xmt differ"},
      // Refused without a line: no receive time, or sent before received.
      {"zero receive time",
       [](ReplyScript& s) {
         s.mutate = First(
             [](std::vector<std::uint8_t>& b) { std::fill(b.begin() + 32, b.begin() + 40, 0); });
       },
       ""},
      {"transmit 2^-32 s before receive",
       [](ReplyScript& s) {
         s.mutate = First([](std::vector<std::uint8_t>& b) {
           std::copy(b.begin() + 32, b.begin() + 40, b.begin() + 40);
           // One less in the fraction, borrowing from the seconds at zero.
           for (std::size_t at = 47; at >= 40; --at) {
             if (b[at]-- != 0) break;
           }
         });
       },
       ""},
  };
  for (int version : {0, 5, 6, 7}) {
    rows.push_back(
        {"version " + std::to_string(version),
         [version](ReplyScript& s) { s.mutate = FirstByte(0, LeapVersionMode(version, 4)); },
         "receive: version " + std::to_string(version)});
  }
  for (int mode : {0, 1, 3, 5, 6, 7}) {
    rows.push_back({"mode " + std::to_string(mode),
                    [mode](ReplyScript& s) { s.mutate = FirstByte(0, LeapVersionMode(4, mode)); },
                    "receive: mode " + std::to_string(mode) + " stratum 1"});
  }
  RunRows(rows);
}

TEST_F(ExchangeTest, WhatPassesIsAcceptedAtTheFirstAttempt) {
  const auto version = [](int v) { return [v](ReplyScript& s) { s.version = v; }; };
  std::vector<Row> rows = {
      {"version 1 to a version 4 request", version(1), std::nullopt, "192.0.2.1", {"-o", "4"}},
      {"version 2", version(2), std::nullopt},
      {"version 3 to a version 9 request", version(3), std::nullopt, "192.0.2.1", {"-o", "9"}},
      {"version 4 to a version 1 request", version(4), std::nullopt, "192.0.2.1", {"-o", "1"}},
      {"version 4 to a version 0 request", version(4), std::nullopt, "192.0.2.1", {"-o", "0"}},
      {"symmetric passive", [](ReplyScript& s) { s.mode = 2; }, std::nullopt},
      {"100 bytes", [](ReplyScript& s) { s.length = 100; }, std::nullopt},
      {"from another port", [](ReplyScript& s) { s.from_port = 4123; }, std::nullopt},
      {"transmit equal to receive",
       [](ReplyScript& s) {
         s.rec = TimeSource::Arrival();
         s.xmt = TimeSource::Arrival();
       },
       std::nullopt},
  };
  RunRows(rows);
}

TEST_F(ExchangeTest, ServerAnsweringFromAnotherAddressIsNeverHeard) {
  ReplyScript script = ReplyScript::Primary();
  script.from_address = "192.0.2.9";
  Serve("192.0.2.1", script);
  const ProgramResult result = Trace({"-d", "-n", "-t", "3", "-r", "2", "192.0.2.1"});
  EXPECT_EQ(MaskLogLines(result.out),
            kNotice + "192.0.2.1: " + Attempt("192.0.2.9", "receive: wrong server") +
                Attempt("192.0.2.9", "receive: wrong server") + "\t*Timeout*\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_LT(result.seconds, 2.5) << "each refusal ends its attempt at once";
}

// Strata 0 and 15 pass; the report then names no reference and the local
// refid ends the walk.
TEST_F(ExchangeTest, StrataZeroAndFifteenPass) {
  for (int stratum : {0, 15}) {
    SCOPED_TRACE(stratum);
    FakeNtpServer fresh;
    ReplyScript script = ReplyScript::Synchronised("127.127.1.0", stratum);
    ASSERT_TRUE(fresh.Serve("192.0.2.1", script)) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    const ProgramResult result = RunClockhop({"-d", "-n", "-t", "3", "-r", "1", "192.0.2.1"}, 30);
    fresh.Stop();
    EXPECT_EQ(MaskMeasured(MaskLogLines(result.out)).text,
              kNotice + "192.0.2.1: " + Attempt("192.0.2.1") + "stratum " +
                  std::to_string(stratum == 0 ? 16 : 15) +
                  ", offset <offset>, synch distance 0.03125\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fresh.Requests().size(), 1u);
  }
}

TEST_F(ExchangeTest, LateReplyToAnEarlierRequestIsRefused) {
  ReplyScript script = ReplyScript::Primary();
  // The first reply waits for the second request, which gets none; the
  // third is answered at once.
  script.first_answers = {Answer::kHold, Answer::kIgnore};
  Serve("192.0.2.1", script);
  const ProgramResult result = Trace({"-d", "-n", "-t", "1", "-r", "3", "192.0.2.1"});
  EXPECT_EQ(MaskMeasured(MaskLogLines(result.out)).text,
            kNotice + "192.0.2.1: DoTransmit(192.0.2.1)\nDoTransmit to 192.0.2.1\ntimeout\n" +
                Attempt("192.0.2.1", "receive: pkt.org and peer.xmt differ") +
                Attempt("192.0.2.1") + kPrimaryReport);
  EXPECT_EQ(result.status, 0);
  const auto requests = server.Requests();
  const auto replies = server.Sent();
  ASSERT_EQ(requests.size(), 3u);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(TimeAt(replies[0].bytes, kOrgAt), TimeAt(requests[0].bytes, kXmtAt));
  EXPECT_EQ(TimeAt(replies[1].bytes, kOrgAt), TimeAt(requests[2].bytes, kXmtAt));
  EXPECT_LT(TimeAt(requests[0].bytes, kXmtAt), TimeAt(requests[1].bytes, kXmtAt));
  EXPECT_LT(TimeAt(requests[1].bytes, kXmtAt), TimeAt(requests[2].bytes, kXmtAt));
}

TEST_F(ExchangeTest, ServerIgnoringItsFirstRequestsIsReachedByRetries) {
  ReplyScript script = ReplyScript::Primary();
  script.first_answers = {Answer::kIgnore, Answer::kIgnore};
  Serve("192.0.2.1", script);
  ReplyScript never = ReplyScript::Primary();
  never.answer = Answer::kIgnore;
  Serve("192.0.2.2", never);
  ASSERT_TRUE(server.Start());
  // Default retries: two time-outs, then the answer.
  ProgramResult result = Trace({"-n", "-t", "1", "192.0.2.1"});
  EXPECT_EQ(MaskMeasured(result.out).text, "192.0.2.1: " + kPrimaryReport);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(server.Requests("192.0.2.1").size(), 3u);
  // Each retry is a fresh request; the given count of them, no more.
  result = Trace({"-n", "-t", "1", "-r", "2", "192.0.2.2"});
  EXPECT_EQ(result.out, "192.0.2.2: \t*Timeout*\n");
  EXPECT_EQ(result.status, 0);
  const auto requests = server.Requests("192.0.2.2");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(TimeAt(requests[0].bytes, kXmtAt), TimeAt(requests[1].bytes, kXmtAt));
}

}  // namespace
}  // namespace clockhop::testing
