// Chains of servers as the user sees them: one line per hop, or one block
// per hop with every field of the reply and the times on the wire.
#include <gtest/gtest.h>

#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using ChainTest = E2eTest;

TEST_F(ChainTest, ThreeHopsTerseWithNamesOrNumbers) {
  ServeChain(3);
  ASSERT_TRUE(server.Start());
  struct Row {
    std::vector<std::string> args;
    bool numeric;
  } rows[] = {
      {{"-n", "192.0.2.1"}, true},
      {{"192.0.2.1"}, false},
      {{"hop1.clockhop.test"}, false},
      {{"-n", "hop1.clockhop.test"}, true},
  };
  std::size_t runs = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front());
    const ProgramResult result = Trace(row.args);
    ++runs;
    const auto label = [&](int n) { return row.numeric ? HopAddress(n) : HopName(n); };
    const Measured measured = MaskMeasured(result.out);
    EXPECT_EQ(measured.text,
              JoinLines({
                  label(1) + ": stratum 3, offset <offset>, synch distance 0.03125",
                  label(2) + ": stratum 2, offset <offset>, synch distance 0.03125",
                  label(3) + ": stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'",
              }));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    for (double offset : measured.offsets) EXPECT_TRUE(OffsetFits(offset, 0, result.seconds));
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(server.Requests(HopAddress(n)).size(), runs);
  }
}

TEST_F(ChainTest, VerboseBlocksShowTheTimesOnTheWire) {
  struct Row {
    bool numeric;
    std::string refid1, refid2;
  } rows[] = {
      {false, HopName(2), HopName(3)},
      {true, "[192.0.2.2]", "[192.0.2.3]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.numeric ? "-n" : "names");
    FakeNtpServer fresh;  // one request per server in each run
    for (int n = 1; n <= 3; ++n) {
      ReplyScript script = ChainScript(n, 3, ReplyScript::Primary("PPS1"));
      script.precision = -18 - n;
      script.leap = n;  // 1, 2, 3
      ASSERT_TRUE(fresh.Serve(HopAddress(n), script)) << fresh.Error();
    }
    ASSERT_TRUE(fresh.Start());
    std::vector<std::string> args = {"-v", "192.0.2.1"};
    if (row.numeric) args.insert(args.begin(), "-n");
    const ProgramResult result = RunClockhop(args, 30);
    fresh.Stop();
    const std::string synchronised_root =
        "rootdelay 0.03125, rootdispersion 0.01563, synch dist 0.03125";
    const Measured measured = MaskMeasured(MaskLogLines(result.out));
    EXPECT_EQ(measured.text,
              kVersionNotice +
                  VerboseBlock(fresh, 1, "stratum 3, precision -19, leap 01", row.refid1,
                               synchronised_root) +
                  VerboseBlock(fresh, 2, "stratum 2, precision -20, leap 10", row.refid2,
                               synchronised_root) +
                  // leap 3: the server says it is not synchronised
                  VerboseBlock(fresh, 3, "stratum 1, precision -21, leap 11\nstate: unsynchronised",
                               "'PPS1'",
                               "rootdelay 0.00000, rootdispersion 0.00066, synch dist 0.00066") +
                  // an unsynchronised primary anchors nothing
                  JoinLines({"chain checked hop against hop: no primary server anchors it",
                             MaskedLocalClockLine(3)}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(measured.delays.size(), 3u);
    ASSERT_EQ(measured.offsets.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_TRUE(OffsetAndDelayFit(measured.offsets[i], measured.delays[i], 0, 0, result.seconds));
    }
  }
}

TEST_F(ChainTest, PrimaryServerShowsItsRefidQuoted) {
  struct Row {
    std::array<std::uint8_t, 4> refid;
    std::string text;
  } rows[] = {
      {RefidText("GPS"), "'GPS'"},
      {RefidText("PPS1"), "'PPS1'"},
      {{0, 'A', 'B', 'C'}, "''"},
      {{'G', 0, 'S', 0}, "'G'"},
  };
  Serve("192.0.2.1", ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    ReplyScript script = ReplyScript::Primary();
    script.refid = row.refid;
    server.SetScript("192.0.2.1", script);
    for (const char* mode : {"-n", "-v"}) {
      const ProgramResult result = Trace({mode, "192.0.2.1"});
      const std::string out = MaskMeasured(result.out).text;
      const std::string expected = mode == std::string("-n")
                                       ? "192.0.2.1: stratum 1, offset <offset>, synch distance "
                                         "0.00066, refid " +
                                             row.text + "\n"
                                       : "\nrefid " + row.text + " delay <delay>,";
      EXPECT_NE(out.find(expected), std::string::npos) << out;
      EXPECT_EQ(result.status, 0);
    }
  }
}

TEST_F(ChainTest, OffsetAndDelayFollowTheServersClock) {
  constexpr std::int64_t kMs = kNtpSecond / 1000;
  struct Row {
    std::int64_t rec_shift, xmt_shift;  // from the server's real clock
    int delay_ms;                       // before the server replies
    double offset, delay;
  } rows[] = {
      {250 * kMs, 250 * kMs, 0, 0.25, 0},      // a clock a quarter second ahead
      {-1500 * kMs, -1500 * kMs, 0, -1.5, 0},  // one and a half behind
      {0, -150 * kMs, 200, -0.075, 0.15},      // 0.2 s away, 0.05 s of it claimed inside
      {-40000 * kNtpSecond, -40000 * kNtpSecond, 0, -40000, 0},  // far off: not narrowed
      // A reply that claims more time inside the server than the round trip
      // took (a negative delay) is refused: e2e_walk_end_nstest.cc.
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "offset " << row.offset << " delay " << row.delay);
    FakeNtpServer fresh;
    ReplyScript script = ReplyScript::Primary();
    script.rec = TimeSource::Arrival(row.rec_shift);
    script.xmt = TimeSource::Clock(row.xmt_shift);
    script.delay_ms = row.delay_ms;
    ASSERT_TRUE(fresh.Serve("192.0.2.1", script)) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    const ProgramResult result = RunClockhop({"-v", "-n", "192.0.2.1"}, 30);
    fresh.Stop();
    const Measured measured = MaskMeasured(result.out);
    ASSERT_EQ(measured.offsets.size(), 1u) << result.out;
    ASSERT_EQ(measured.delays.size(), 1u) << result.out;
    EXPECT_TRUE(OffsetAndDelayFit(measured.offsets[0], measured.delays[0], row.offset, row.delay,
                                  result.seconds));
    EXPECT_EQ(result.status, 0);
  }
}

}  // namespace
}  // namespace clockhop::testing
