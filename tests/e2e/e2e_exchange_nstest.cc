// The exchange with one server as the debug trace shows it: which datagrams
// are refused with which line, which pass, and that a refused datagram is
// dropped while the attempt goes on waiting for the reply to its request.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json_lines.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using ExchangeTest = E2eTest;

const std::string kNotice = kVersionNotice;
const std::string kPrimaryReport =
    "stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'\n";

// One attempt as the debug trace shows it, up to the refusal line if any.
std::string Attempt(const std::string& source, const std::string& refusal = "") {
  return AttemptLines("192.0.2.1", source, refusal.empty() ? "" : refusal + "\n");
}

// A changed copy of the reply to the first request, sent just before it.
std::function<std::vector<Unsolicited>(const std::vector<std::uint8_t>&, int)> First(
    std::function<void(std::vector<std::uint8_t>&)> change) {
  return [change](const std::vector<std::uint8_t>& reply, int index) {
    std::vector<Unsolicited> before;
    if (index != 0) return before;
    before.push_back({reply, "", 123});
    change(before.back().bytes);
    return before;
  };
}

std::function<std::vector<Unsolicited>(const std::vector<std::uint8_t>&, int)> FirstByte(
    std::size_t at, std::uint8_t value) {
  return First([at, value](std::vector<std::uint8_t>& bytes) { bytes[at] = value; });
}

std::uint8_t LeapVersionMode(int version, int mode) {
  return static_cast<std::uint8_t>(version << 3 | mode);
}

std::function<std::vector<Unsolicited>(const std::vector<std::uint8_t>&, int)> FirstHeader(
    std::uint8_t leap_version_mode, std::uint8_t stratum) {
  return First([=](std::vector<std::uint8_t>& bytes) {
    bytes[0] = leap_version_mode;
    bytes[1] = stratum;
  });
}

struct Row {
  std::string name;
  std::function<void(ReplyScript&)> setup;
  // The refusal line of a datagram that comes before the reply: none when
  // no such datagram is sent, empty when it is refused without a line.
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
    // One request: the refused datagram is read and dropped, and the reply
    // that follows it is accepted in the same attempt, without a "timeout".
    std::string expected = kNotice + "192.0.2.1: " + Attempt(row.source, row.refusal.value_or(""));
    if (row.refusal) expected += "ReceiveBuf(192.0.2.1, 192.0.2.1)\n";
    expected += kPrimaryReport;
    EXPECT_EQ(MaskMeasured(MaskLogLines(result.out)).text, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST_F(ExchangeTest, RefusedDatagramsShowTheirLineAndTheWaitGoesOn) {
  std::vector<Row> rows = {
      {"a copy of the reply from another server",
       [](ReplyScript& s) {
         s.precede = [](const std::vector<std::uint8_t>& reply, int) {
           return std::vector<Unsolicited>{{reply, "192.0.2.9", 123}};
         };
       },
       "receive: wrong server", "192.0.2.9"},
      {"from an address without a name",
       [](ReplyScript& s) {
         s.unsolicited = {{std::vector<std::uint8_t>(48, 0), "198.51.100.7", 4000}};
       },
       "receive: wrong server", "198.51.100.7"},
      {"47 bytes",
       [](ReplyScript& s) {
         s.precede = First([](std::vector<std::uint8_t>& bytes) { bytes.resize(47); });
       },
       "receive: packet length 47"},
      {"no bytes",
       [](ReplyScript& s) {
         s.precede = First([](std::vector<std::uint8_t>& bytes) { bytes.clear(); });
       },
       "receive: packet length 0"},
      {"stratum 17", [](ReplyScript& s) { s.precede = FirstByte(1, 17); },
       "receive: mode 4 stratum 17"},
      {"stratum 255", [](ReplyScript& s) { s.precede = FirstByte(1, 255); },
       "receive: mode 4 stratum 255"},
      {"version 0 before mode 3",
       [](ReplyScript& s) { s.precede = FirstByte(0, LeapVersionMode(0, 3)); },
       "receive: version 0"},
      // The rules are tested in order: the first that fails gives the line.
      {"version 5 with mode 0 and stratum 16",
       [](ReplyScript& s) { s.precede = FirstHeader(LeapVersionMode(5, 0), 16); },
       "receive: version 5"},
      {"mode 3 with stratum 16",
       [](ReplyScript& s) { s.precede = FirstHeader(LeapVersionMode(4, 3), 16); },
       "receive: mode 3 stratum 16"},
      {"mode 5 with a wrong originate time",
       [](ReplyScript& s) {
         s.precede = First([](std::vector<std::uint8_t>& bytes) {
           bytes[0] = LeapVersionMode(4, 5);
           bytes[31] ^= 1;
         });
       },
       "receive: mode 5 stratum 1"},
      {"originate time off by 2^-32 s",
       [](ReplyScript& s) { s.precede = First([](std::vector<std::uint8_t>& b) { b[31] ^= 1; }); },
       "receive: pkt.org and peer.xmt differ"},
      {"originate seconds off by one",
       [](ReplyScript& s) { s.precede = First([](std::vector<std::uint8_t>& b) { b[27] ^= 1; }); },
       "receive: pkt.org and peer.xmt differ"},
      {"zero originate time",
       [](ReplyScript& s) {
         s.precede = First(
             [](std::vector<std::uint8_t>& b) { std::fill(b.begin() + 24, b.begin() + 32, 0); });
       },
       "receive: pkt.org and peer.xmt differ"},
      // The server's answer, refused by the times it carries: no receive
      // time, or sent before received.
      {"zero receive time",
       [](ReplyScript& s) {
         s.precede = First(
             [](std::vector<std::uint8_t>& b) { std::fill(b.begin() + 32, b.begin() + 40, 0); });
       },
       "receive: receive time zero"},
      {"transmit 2^-32 s before receive",
       [](ReplyScript& s) {
         s.precede = First([](std::vector<std::uint8_t>& b) {
           std::copy(b.begin() + 32, b.begin() + 40, b.begin() + 40);
           // One less in the fraction, borrowing from the seconds at zero.
           for (std::size_t at = 47; at >= 40; --at) {
             if (b[at]-- != 0) break;
           }
         });
       },
       "receive: transmit time before receive time"},
  };
  for (int version : {0, 5, 6, 7}) {
    rows.push_back(
        {"version " + std::to_string(version),
         [version](ReplyScript& s) { s.precede = FirstByte(0, LeapVersionMode(version, 4)); },
         "receive: version " + std::to_string(version)});
  }
  for (int mode : {0, 1, 3, 5, 6, 7}) {
    rows.push_back({"mode " + std::to_string(mode),
                    [mode](ReplyScript& s) { s.precede = FirstByte(0, LeapVersionMode(4, mode)); },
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

// Only the address counts (a reply from another port passes): a server that
// answers from another address, even one of its own network, is never
// heard. Each reply is refused, and each attempt then waits out its limit.
TEST_F(ExchangeTest, ServerAnsweringFromAnotherAddressIsNeverHeard) {
  const struct {
    const char* address;
    const char* answers_from;
  } rows[] = {
      {"192.0.2.1", "192.0.2.9"},
      {"2001:db8::3", "2001:db8::4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    ReplyScript script = ReplyScript::Primary();
    script.from_address = row.answers_from;
    FakeNtpServer fresh;
    ASSERT_TRUE(fresh.Serve(row.address, script)) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    const ProgramResult result = RunClockhop({"-d", "-n", "-t", "0.5", "-r", "2", row.address}, 30);
    fresh.Stop();
    const std::string attempt =
        AttemptLines(row.address, row.answers_from, "receive: wrong server\ntimeout\n");
    EXPECT_EQ(MaskLogLines(result.out),
              kNotice + row.address + ": " + attempt + attempt + "\t*Timeout*\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fresh.Requests().size(), 2u);
    EXPECT_GE(result.seconds, 2 * 0.5);
  }
}

// Strata 0, 15 and 16 pass. The local refid ends the walk, which says so;
// at 0 and 16 the server is unsynchronised (the bytes 7F 7F 01 00 are no
// kiss code: not text).
TEST_F(ExchangeTest, StrataZeroFifteenAndSixteenPass) {
  for (int stratum : {0, 15, 16}) {
    SCOPED_TRACE(stratum);
    FakeNtpServer fresh;
    ReplyScript script = ReplyScript::Synchronised("127.127.1.0", stratum);
    ASSERT_TRUE(fresh.Serve("192.0.2.1", script)) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    const ProgramResult result = RunClockhop({"-d", "-n", "-t", "3", "-r", "1", "192.0.2.1"}, 30);
    fresh.Stop();
    EXPECT_EQ(MaskMeasured(MaskLogLines(result.out)).text,
              kNotice + "192.0.2.1: " + Attempt("192.0.2.1") + "stratum " +
                  std::to_string(stratum == 15 ? 15 : 16) +
                  ", offset <offset>, synch distance 0.03125, local clock 127.127.1.0" +
                  (stratum == 15 ? "" : ", unsynchronised") + "\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fresh.Requests().size(), 1u);
  }
}

// A round trip longer than the wait: the reply to the first request comes
// during the second attempt. It is the server's answer, late, and is
// measured from the request it answers: its delay spans the first wait.
TEST_F(ExchangeTest, LateReplyToAnEarlierRequestIsItsAnswer) {
  ReplyScript script = ReplyScript::Primary();
  // The first reply waits for the second request, which gets none.
  script.first_answers = {Answer::kHold, Answer::kIgnore};
  Serve("192.0.2.1", script);
  Serve("192.0.2.3", script);  // the same, for the JSON run below
  const ProgramResult result = Trace({"-d", "-n", "-t", "1", "-r", "3", "192.0.2.1"});
  EXPECT_EQ(MaskMeasured(MaskLogLines(result.out)).text,
            kNotice + "192.0.2.1: DoTransmit(192.0.2.1)\nDoTransmit to 192.0.2.1\ntimeout\n" +
                Attempt("192.0.2.1", "receive: late answer to request 1 of 2") + kPrimaryReport);
  EXPECT_EQ(result.status, 0);
  const auto requests = server.Requests("192.0.2.1");
  const auto replies = server.Sent("192.0.2.1");
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(TimeAt(replies[0].bytes, kOrgAt), TimeAt(requests[0].bytes, kXmtAt));
  EXPECT_LT(TimeAt(requests[0].bytes, kXmtAt), TimeAt(requests[1].bytes, kXmtAt));

  // The same in JSON: t1 is the first request's send (its clock reading or,
  // just after it, the kernel's), before the second request's, and the
  // object counts the late reply.
  const ProgramResult json = Trace({"-j", "-n", "-t", "1", "-r", "3", "192.0.2.3"});
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(json.out, objects));
  ASSERT_EQ(objects.size(), 2u) << json.out;
  EXPECT_EQ(objects[0].Number("late_replies"), "1");
  EXPECT_EQ(objects[0].Number("attempts"), "2");
  const auto sent = server.Requests("192.0.2.3");
  ASSERT_EQ(sent.size(), 2u);
  const NtpTime t1 = std::stoull(objects[0].String("t1_hex"), nullptr, 16);
  EXPECT_GE(t1, TimeAt(sent[0].bytes, kXmtAt));
  EXPECT_LT(t1, TimeAt(sent[1].bytes, kXmtAt));
}

// Datagrams that are not the reply to the latest request, at the moments
// they meet a real network: none of them costs an attempt, and none makes
// the client fall behind its requests. Each row traces 192.0.2.1, which
// names the primary 192.0.2.2; `-t 1 -r 3`.
TEST_F(ExchangeTest, StrayDuplicateLateAndFloodedDatagramsCostNoAttempt) {
  constexpr int kJunk = 100;
  std::vector<Unsolicited> junk;
  std::string junk_lines;
  for (int i = 0; i < kJunk; ++i) {
    // Short enough that the whole flood fits the socket's receive queue.
    const std::size_t length = static_cast<std::size_t>(i * 37 % 150);
    junk.push_back({std::vector<std::uint8_t>(length, static_cast<std::uint8_t>(i)), "198.51.100.7",
                    static_cast<std::uint16_t>(2000 + i)});
    junk_lines += "ReceiveBuf(192.0.2.2, 198.51.100.7)\n" +
                  (length < 48 ? "receive: packet length " + std::to_string(length) + "\n"
                               : std::string("receive: wrong server\n"));
  }
  const std::string hop1 = "DoTransmit(192.0.2.1)\nDoTransmit to 192.0.2.1\n";
  const std::string hop2 = "DoTransmit(192.0.2.2)\nDoTransmit to 192.0.2.2\n";
  const std::string reply1 =
      "ReceiveBuf(192.0.2.1, 192.0.2.1)\nstratum 2, offset <offset>, synch distance 0.03125\n";
  const std::string reply2 = "ReceiveBuf(192.0.2.2, 192.0.2.2)\n" + kPrimaryReport;
  struct Case {
    std::string name;
    std::function<void(ReplyScript& hop1, ReplyScript& hop2, std::vector<std::uint8_t>& kept)>
        setup;
    std::string out;  // after the notice
    std::size_t hop2_requests;
    double min_seconds;  // the time limits that were waited out
  };
  const std::vector<Case> cases = {
      {"a stray from another address just before the reply",
       [](ReplyScript&, ReplyScript& second, std::vector<std::uint8_t>&) {
         second.unsolicited = {{std::vector<std::uint8_t>(48, 0x24), "203.0.113.9", 123}};
       },
       "192.0.2.1: " + hop1 + reply1 + "192.0.2.2: " + hop2 +
           "ReceiveBuf(192.0.2.2, 203.0.113.9)\nreceive: wrong server\n" + reply2,
       1, 0},
      {"a duplicate of the previous hop's reply during the next hop's wait",
       [](ReplyScript& first, ReplyScript& second, std::vector<std::uint8_t>& kept) {
         first.mutate = [&kept](std::vector<std::uint8_t>& bytes, int) { kept = bytes; };
         second.precede = [&kept](const std::vector<std::uint8_t>&, int) {
           return std::vector<Unsolicited>{{kept, "192.0.2.1", 1123}};
         };
       },
       "192.0.2.1: " + hop1 + reply1 + "192.0.2.2: " + hop2 +
           "ReceiveBuf(192.0.2.2, 192.0.2.1)\nreceive: wrong server\n" + reply2,
       1, 0},
      {"a reply 0.3 s after its attempt timed out is its answer, late",
       [](ReplyScript&, ReplyScript& second, std::vector<std::uint8_t>&) {
         // The first reply leaves 1.3 s after the first request arrived,
         // the second 0.4 s after the second, which is sent when the first
         // attempt's 1 s are over: the late one always comes first.
         second.first_delays_ms = {1300, 400};
       },
       "192.0.2.1: " + hop1 + reply1 + "192.0.2.2: " + hop2 + "timeout\n" + hop2 +
           "ReceiveBuf(192.0.2.2, 192.0.2.2)\nreceive: late answer to request 1 of 2\n" +
           kPrimaryReport,
       2, 1.0},
      {"a flood of junk from another address during the wait",
       [&junk](ReplyScript&, ReplyScript& second, std::vector<std::uint8_t>&) {
         second.unsolicited = junk;
       },
       "192.0.2.1: " + hop1 + reply1 + "192.0.2.2: " + hop2 + junk_lines + reply2, 1, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> kept;
    ReplyScript first = ReplyScript::Synchronised("192.0.2.2");
    ReplyScript second = ReplyScript::Primary();
    row.setup(first, second, kept);
    FakeNtpServer fresh;
    ASSERT_TRUE(fresh.Serve("192.0.2.1", first)) << fresh.Error();
    ASSERT_TRUE(fresh.Serve("192.0.2.2", second)) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    constexpr int kRetries = 3;
    constexpr int kTimeout = 1;
    const ProgramResult result = RunClockhop(
        {"-d", "-n", "-t", std::to_string(kTimeout), "-r", std::to_string(kRetries), "192.0.2.1"},
        60);
    fresh.Stop();
    EXPECT_EQ(MaskMeasured(MaskLogLines(result.out)).text, kNotice + row.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fresh.Requests("192.0.2.1").size(), 1u);
    EXPECT_EQ(fresh.Requests("192.0.2.2").size(), row.hop2_requests);
    // The limits that the output shows were waited out, and no attempt
    // (one at hop 1, those at hop 2) lasted longer than its limit.
    EXPECT_GE(result.seconds, row.min_seconds);
    EXPECT_LT(result.seconds,
              static_cast<double>(1 + row.hop2_requests) * kTimeout + kRunMarginSeconds);
  }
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
