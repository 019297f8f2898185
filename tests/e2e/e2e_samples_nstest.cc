// Several exchanges with each server (-s): as many requests as asked, the
// exchange of least delay kept for the hop, the offsets' spread shown as
// its jitter, and with -s 1 the requests of a single exchange.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/json_lines.h"
#include "common/sample_lines.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using SamplesTest = E2eTest;

std::string HexOf(NtpTime time) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(time));
  return text;
}

// A server that holds each reply after stamping its receive time at the
// send: the hold is path delay to the client, `hold_ms` for the requests
// in turn.
ReplyScript Holding(ReplyScript script, std::vector<int> hold_ms) {
  script.rec = TimeSource::Clock();
  script.first_delays_ms = std::move(hold_ms);
  return script;
}

TEST_F(SamplesTest, FourSamplesAskEachServerFourTimesAndKeepTheLeastDelay) {
  Serve(HopAddress(1), Holding(ChainScript(1, 2), {60, 10, 80, 40}));
  Serve(HopAddress(2), Holding(ChainScript(2, 2), {30, 50, 70, 5}));
  // Three waits of 2 s between a server's exchanges, and the holds. The
  // debug lines (on standard error, beside -j) give each exchange's values.
  const ProgramResult result = Trace({"-j", "-d", "-n", "-s", "4", HopAddress(1)}, 2 * 7 + 30);
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(result.out, objects)) << result.out;
  ASSERT_EQ(objects.size(), 3u);
  const std::vector<SampleLine> samples = SampleLines(result.err);
  ASSERT_EQ(samples.size(), 8u) << result.err;
  const struct {
    int n;
    std::size_t least;       // the request (from 0) of least delay
    double jitter_at_least;  // half the holds' spread, in seconds
  } rows[] = {{1, 1, 0.035}, {2, 3, 0.0325}};
  for (const auto& row : rows) {
    SCOPED_TRACE(HopAddress(row.n));
    const JsonObject& hop = objects[static_cast<std::size_t>(row.n - 1)];
    const std::vector<Datagram> requests = server.Requests(HopAddress(row.n));
    const std::vector<Datagram> replies = server.Sent(HopAddress(row.n));
    ASSERT_EQ(requests.size(), 4u);
    ASSERT_EQ(replies.size(), 4u);
    // Spaced by two seconds each, by the server's clock of arrival.
    for (std::size_t i = 1; i < requests.size(); ++i)
      EXPECT_GE(requests[i].time - requests[i - 1].time, 2 * kNtpSecond - kNtpSecond / 100);
    EXPECT_EQ(hop.Number("samples"), "4");
    EXPECT_EQ(hop.Number("attempts"), "4");
    // The hop's exchange is the reply to the request held least.
    EXPECT_EQ(hop.String("t3_hex"), HexOf(TimeAt(replies[row.least].bytes, kXmtAt)));
    EXPECT_EQ(hop.String("t2_hex"), HexOf(TimeAt(replies[row.least].bytes, kRecAt)));
    // Its line is the one of least delay, and the hop shows its values.
    const std::vector<SampleLine> own(samples.begin() + 4 * (row.n - 1),
                                      samples.begin() + 4 * row.n);
    for (std::size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(own[i].sample, static_cast<int>(i + 1));
      EXPECT_EQ(own[i].of, 4);
    }
    ASSERT_EQ(LeastDelay(own), &own[row.least]) << result.err;
    EXPECT_EQ(hop.Number("delay"), own[row.least].delay);
    EXPECT_EQ(hop.Number("offset"), own[row.least].offset);
    // Each offset is half its hold or more: their spread is at least half
    // the holds' spread, less what a busy machine adds to the shortest.
    EXPECT_GE(std::stod(hop.Number("jitter")), row.jitter_at_least - 0.01);
  }
  EXPECT_EQ(objects.back().Number("samples"), "4");
}

TEST_F(SamplesTest, OneSampleSendsTheRequestsOfASingleExchange) {
  ServeChain(3);
  const ProgramResult plain = Trace({"-n", HopAddress(1)});
  const std::vector<Datagram> before = server.Requests();
  const ProgramResult one = Trace({"-n", "-s", "1", HopAddress(1)});
  const std::vector<Datagram> all = server.Requests();
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(all.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Datagram& today = before[i];
    const Datagram& sampled = all[3 + i];
    EXPECT_EQ(sampled.served_address, today.served_address);
    // Byte for byte but the transmit time.
    ASSERT_EQ(sampled.bytes.size(), today.bytes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(sampled.bytes.begin(), sampled.bytes.begin() + kXmtAt),
              std::vector<std::uint8_t>(today.bytes.begin(), today.bytes.begin() + kXmtAt));
  }
  EXPECT_EQ(MaskMeasured(one.out).text, MaskMeasured(plain.out).text);
  EXPECT_EQ(one.status, plain.status);
}

TEST_F(SamplesTest, ASilentSampleCostsItsAttemptsAndTheServerStillAnswers) {
  ReplyScript script = ReplyScript::Primary();
  script.first_answers = {Answer::kIgnore, Answer::kIgnore};
  Serve(HopAddress(1), script);
  // The first exchange's two attempts go unanswered (0.3 s each), the
  // second's first is answered.
  const ProgramResult result =
      Trace({"-j", "-n", "-s", "2", "-r", "2", "-t", "0.3", HopAddress(1)});
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(result.out, objects)) << result.out;
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].String("state"), "ok");
  EXPECT_EQ(objects[0].Number("attempts"), "3");
  EXPECT_EQ(objects[0].Number("samples"), "1");
  EXPECT_EQ(objects[0].Number("jitter"), "0.000000000000");
  EXPECT_EQ(server.Requests(HopAddress(1)).size(), 3u);
  EXPECT_EQ(objects.back().Number("answered"), "1");
}

TEST_F(SamplesTest, TheRunsTimeLimitEndsTheSamplesWithWhatTheyGave) {
  Serve(HopAddress(1), ReplyScript::Primary());
  // The next exchange would start 2 s after the first, past the limit.
  const ProgramResult result = Trace({"-j", "-n", "-s", "3", "-T", "1", HopAddress(1)});
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(result.out, objects)) << result.out;
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].String("state"), "ok");
  EXPECT_EQ(objects[0].Number("samples"), "1");
  EXPECT_EQ(objects.back().String("end"), "primary");
  EXPECT_EQ(server.Requests(HopAddress(1)).size(), 1u);
  // No wait for an exchange that could not be made: waiting for it would
  // have taken the 2 s of the spacing, one exchange over loopback takes
  // milliseconds.
  EXPECT_LT(result.seconds, 2.0);
}

}  // namespace
}  // namespace clockhop::testing
