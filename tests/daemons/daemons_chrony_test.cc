// clockhop against chains of real chronyd instances in the test's private
// network namespace. chronyd serves the shared system clock, so offsets are
// tiny; they vary, and are compared by size, the rest of each line exactly.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "common/json_lines.h"
#include "common/sample_lines.h"
#include "daemons/daemon_rig.h"

namespace clockhop::testing {
namespace {

constexpr int kConvergeSeconds = 90;
// Generous: the tests also run under sanitizers on a loaded machine.
constexpr double kSmallOffset = 0.05;

class ChronyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
    CLOCKHOP_REQUIRE_PROGRAM("/usr/sbin/chronyd", "chrony");
  }

  // Starts a chain and waits until it has converged, each hop synchronised
  // to the one above it. `chain` holds the process ids, hop 1's first.
  void ConvergedChain(int length, ChronyTop top) {
    chain = rig.StartChronyChain(length, top);
    rig.AwaitChain(length, kConvergeSeconds);
  }

  DaemonRig rig;
  std::vector<pid_t> chain;
};

void ExpectSmall(const Masked& masked, std::size_t hops) {
  ASSERT_EQ(masked.offsets.size(), hops);
  for (const double offset : masked.offsets) EXPECT_LT(std::fabs(offset), kSmallOffset);
  for (const double distance : masked.distances) EXPECT_LT(distance, 0.01);
}

const std::string kNotice = kMaskedNotice;

TEST_F(ChronyTest, FourHopChainTracedTerseWithAndWithoutNames) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(4, ChronyTop::kGps));
  const struct {
    std::vector<std::string> args;
    bool numeric;
  } cases[] = {
      {{"-n", HopAddress(4)}, true},
      {{HopAddress(4)}, false},
      {{HopName(4)}, false},
      {{"-n", HopName(4)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramResult r = RunClockhop(c.args, 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Masked masked = MaskValues(r.out);
    EXPECT_EQ(masked.text, JoinLines(ChainTerseLines(4, 1, c.numeric, "GPS")));
    ExpectSmall(masked, 4);
  }
}

// Real daemons keep their clocks within their own bounds: the chain check,
// traced again and again, never blames a hop of a healthy chain, and chrony
// answers every exchange of -s.
TEST_F(ChronyTest, AHealthyChainTracedManyTimesHasNoHopFlagged) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(4, ChronyTop::kGps));
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const ProgramResult r = RunClockhop({"-j", "-n", "-s", "1", HopAddress(4)}, 60);
    EXPECT_EQ(r.status, 0);
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(r.out, objects)) << r.out;
    ASSERT_EQ(objects.size(), 5u) << r.out;
    const JsonObject& end = objects.back();
    EXPECT_EQ(end.String("chain_check"), "anchor");
    EXPECT_EQ(end.Number("anchor_hop"), "4");
    EXPECT_EQ(end.Value("flagged", "array"), "[]") << r.out;
    EXPECT_EQ(end.Number("local_offset_hops"), "4");
  }
  const ProgramResult sampled = RunClockhop({"-j", "-n", "-s", "4", HopAddress(4)}, 4 * 7 + 30);
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(sampled.out, objects)) << sampled.out;
  ASSERT_EQ(objects.size(), 5u) << sampled.out;
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(objects[i].Number("samples"), "4");
    EXPECT_EQ(objects[i].Number("attempts"), "4");
  }
  EXPECT_EQ(objects.back().Value("flagged", "array"), "[]");
}

TEST_F(ChronyTest, FourHopChainTracedVerboseWithAndWithoutNames) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(4, ChronyTop::kGps));
  for (const bool numeric : {true, false}) {
    SCOPED_TRACE(numeric ? "-n" : "names");
    const std::vector<std::string> args = Numeric(numeric, {"-v", HopAddress(4)});
    const ProgramResult r = RunClockhop(args, 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Masked masked = MaskMeasuredVerbose(r.out);
    std::string expected = kNotice;
    for (int k = 4; k >= 1; --k) expected += ChainVerboseBlock(k, numeric, "GPS");
    EXPECT_EQ(masked.text, expected);
    ExpectSmall(masked, 4);
  }
}

// `local stratum 1` answers at stratum 1 with the reference id 127.127.1.1:
// no primary, a free-running local clock posing as one. It is shown and
// judged as the local clock it is, in every form.
TEST_F(ChronyTest, LocalStratumOneTopIsTheLocalClockItIs) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(3, ChronyTop::kLocal));
  ProgramResult r = RunClockhop({"-n", HopAddress(3)}, 60);
  EXPECT_EQ(r.status, 0);
  Masked masked = MaskValues(r.out);
  std::vector<std::string> lines = ChainTerseLines(3, 2, true, "");
  lines.push_back(HopAddress(1) +
                  ": stratum 1, offset <offset>, synch distance <distance>, local clock "
                  "127.127.1.1");
  EXPECT_EQ(masked.text, JoinLines(lines));
  ExpectSmall(masked, 3);

  r = RunClockhop({"-v", HopAddress(1)}, 60);
  EXPECT_EQ(r.status, 0);
  masked = MaskMeasuredVerbose(r.out);
  std::string block = ChainVerboseBlock(1, false, "X");
  block.replace(block.find("refid 'X'"), 9, "refid 127.127.1.1");
  EXPECT_EQ(masked.text, kNotice + block);

  r = RunClockhop({"-n", "-j", HopAddress(3)}, 60);
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(r.out, objects));
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[2].String("refid_address"), "127.127.1.1");
  EXPECT_EQ(objects[3].String("end"), "local_clock");

  r = RunClockhop({"-n", "-w", "1", HopAddress(3)}, 60);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("CLOCKHOP WARNING - 3 hops to local clock 127.127.1.1,")) << r.out;
}

TEST_F(ChronyTest, HopBudgetCutsTheChain) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(5, ChronyTop::kGps));
  const struct {
    std::string budget;
    int last_hop;  // the lowest hop number still reported
  } cases[] = {{"1", 5}, {"0", 5}, {"-3", 5}, {"2", 4}, {"4", 2}, {"5", 1}, {"6", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("-m " + c.budget);
    const ProgramResult r = RunClockhop({"-n", "-m", c.budget, HopAddress(5)}, 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(MaskValues(r.out).text, JoinLines(ChainTerseLines(5, c.last_hop, true, "GPS")));
  }
}

// A chain of 17: hop 16's stratum-0 answer is followed, so a trace from it
// reaches the GPS clock again, 16 servers, as many as the server table
// holds, the walk ending at the primary server with no warning. Hop 17
// never synchronises: chronyd takes no source of stratum 16, so it answers
// with no reference at all. A chain longer than the table cannot be made of
// chronyd instances.
TEST_F(ChronyTest, SeventeenHopChainIsTracedFromItsSixteenthHopToTheClock) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(16, ChronyTop::kGps));
  rig.StartChronyFollower(HopAddress(17), HopAddress(16));
  ASSERT_NO_FATAL_FAILURE(rig.AwaitReport(HopAddress(17), "stratum", 30));

  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::size_t answered;  // the hops with an offset
  } cases[] = {
      {{"-n", HopAddress(16)}, ChainTerseLines(16, 1, true, "GPS"), 16},
      {{HopAddress(16)}, ChainTerseLines(16, 1, false, "GPS"), 16},
      {{"-n", "-m", "7", HopAddress(16)}, ChainTerseLines(16, 10, true, "GPS"), 7},
      {{"-n", HopAddress(15)}, ChainTerseLines(15, 1, true, "GPS"), 15},
      {{"-n", HopAddress(17)},
       {HopAddress(17) + ": stratum 16, offset <offset>, synch distance <distance>, unsynchronised",
        "0.0.0.0:\t*Not Synchronized*"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramResult r = RunClockhop(c.args, 120);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Masked masked = MaskValues(r.out);
    EXPECT_EQ(masked.text, JoinLines(c.lines));
    ASSERT_EQ(masked.offsets.size(), c.answered);
    for (const double offset : masked.offsets) EXPECT_LT(std::fabs(offset), kSmallOffset);
  }

  // In full: hop 16's answer has leap 00, its reference names hop 15.
  const ProgramResult r = RunClockhop({"-v", "-n", "-m", "2", HopAddress(16)}, 60);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(MaskMeasuredVerbose(r.out).text,
            kNotice + ChainVerboseBlock(16, true, "GPS") + ChainVerboseBlock(15, true, "GPS") +
                JoinLines({"chain checked hop against hop: no primary server anchors it",
                           MaskedLocalClockLine(2)}));
}

// The requests of a trace with -d, one "DoTransmit to ADDRESS" line each, counted by address.
std::map<std::string, int> RequestsOf(const std::string& out) {
  std::map<std::string, int> requests;
  const std::string mark = "DoTransmit to ";
  for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at)) {
    at += mark.size();
    requests[out.substr(at, out.find('\n', at) - at)]++;
  }
  return requests;
}

// Timing loops of two, three and four servers: hop 1 of a converged chain
// of that length is replaced by an instance that follows the chain's far
// end. Hop 2 cannot reach the new instance (it answers only the tracer,
// whose requests come from the address it queries) and so holds its old
// state, naming hop 1. The new instance polls from another address than
// it serves on (192.0.2.21), as a server with two addresses may: chronyd
// refuses a source whose reference id is its own polling address, so a
// loop of two could not form otherwise. The walk goes round the loop once
// and stops at the first server named again, without a second request to it.
class ChronyLoopTest : public ChronyTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChronyLoopTest, EndsAtTheFirstServerNamedAgain) {
  const int length = GetParam();
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(length, ChronyTop::kLocal));
  rig.Stop(chain[0]);
  rig.StartChrony(HopAddress(1), "server:" + HopAddress(length),
                  {"allow " + HopAddress(1), "bindacqaddress 192.0.2.21"});
  const std::string looped = ": stratum " + std::to_string(length + 1) + ",";
  ASSERT_NO_FATAL_FAILURE(rig.AwaitReport(HopAddress(1), looped, kConvergeSeconds));

  std::vector<std::string> lines;
  for (int k = length; k >= 1; --k) {
    lines.push_back(HopAddress(k) + ": stratum " + std::to_string(k == 1 ? length + 1 : k) +
                    ", offset <offset>, synch distance <distance>");
  }
  lines.push_back(HopAddress(length) + ":\t*Loop*");
  ProgramResult r = RunClockhop({"-n", HopAddress(length)}, 60);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(MaskValues(r.out).text, JoinLines(lines));

  r = RunClockhop({"-n", "-d", HopAddress(length)}, 60);
  std::map<std::string, int> once;
  for (int k = 1; k <= length; ++k) once[HopAddress(k)] = 1;
  EXPECT_EQ(RequestsOf(r.out), once) << r.out;
  EXPECT_TRUE(r.out.ends_with(HopAddress(length) + ":\t*Loop*\n")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Lengths, ChronyLoopTest, ::testing::Values(2, 3, 4));

// A server whose reference is its own clock (`local stratum N`, also in
// orphan mode, where it serves as its own source only while it has no
// other) names 127.127.1.1: the walk stops there and says so, by number.
TEST_F(ChronyTest, LocalClockEndsTheWalkWithItsReference) {
  rig.StartChrony(HopAddress(1), "local:3");
  rig.StartChronyFollower(HopAddress(2), HopAddress(1));
  // Nothing listens on 198.51.100.7.
  rig.StartChrony(HopAddress(7), "server:198.51.100.7", {"local stratum 5 orphan"});
  const std::string local = ", local clock 127.127.1.1";
  const struct {
    int traced;
    std::string awaited;             // in the traced hop's own line, once it is ready
    std::vector<std::string> lines;  // after each label
  } cases[] = {
      {2,
       "stratum 4,",
       {": stratum 4, offset <offset>, synch distance <distance>",
        ": stratum 3, offset <offset>, synch distance <distance>" + local}},
      {7, local, {": stratum 5, offset <offset>, synch distance <distance>" + local}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from hop " + std::to_string(c.traced));
    ASSERT_NO_FATAL_FAILURE(rig.AwaitReport(HopAddress(c.traced), c.awaited, kConvergeSeconds));
    for (const bool numeric : {true, false}) {
      SCOPED_TRACE(numeric ? "-n" : "names");
      const ProgramResult r = RunClockhop(Numeric(numeric, {HopAddress(c.traced)}), 60);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      std::vector<std::string> expected;
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        const int k = c.traced - static_cast<int>(i);
        expected.push_back((numeric ? HopAddress(k) : HopName(k)) + c.lines[i]);
      }
      EXPECT_EQ(MaskValues(r.out).text, JoinLines(expected));
    }
  }
  // In full: the reference as an address, never a name.
  for (const bool numeric : {true, false}) {
    SCOPED_TRACE(numeric ? "-v -n" : "-v");
    const ProgramResult r = RunClockhop(Numeric(numeric, {"-v", HopAddress(7)}), 60);
    EXPECT_EQ(MaskMeasuredVerbose(r.out).text,
              kNotice + MaskedBlock(HopAddress(7), "stratum 5, precision <measured>, leap 00",
                                    numeric ? "[127.127.1.1]" : "127.127.1.1"));
  }
}

TEST_F(ChronyTest, SilentUpstreamLeavesTheServerUnsynchronised) {
  // Nothing listens on 198.51.100.7: the instance never synchronises.
  rig.StartChronyFollower(HopAddress(5), "198.51.100.7");
  ASSERT_NO_FATAL_FAILURE(rig.AwaitReport(HopAddress(5), "stratum", 30));

  ProgramResult r = RunClockhop({"-n", HopAddress(5)}, 60);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  Masked masked = MaskValues(r.out);
  EXPECT_EQ(masked.text, JoinLines({HopAddress(5) + ": stratum 16, offset <offset>, synch "
                                                    "distance <distance>, unsynchronised",
                                    "0.0.0.0:\t*Not Synchronized*"}));
  ASSERT_EQ(masked.offsets.size(), 1u);
  EXPECT_LT(std::fabs(masked.offsets[0]), kSmallOffset);
  EXPECT_EQ(masked.distances, std::vector<double>{1.5});

  // In full: leap 3, stratum 0 (shown as 16), no reference, root values of 1 s.
  for (const bool numeric : {true, false}) {
    SCOPED_TRACE(numeric ? "-n" : "names");
    const std::vector<std::string> args = Numeric(numeric, {"-v", HopAddress(5)});
    r = RunClockhop(args, 60);
    EXPECT_EQ(r.status, 0);
    masked = MaskMeasuredVerbose(r.out);
    EXPECT_EQ(masked.text,
              kNotice +
                  MaskedBlock(HopAddress(5), "stratum 16, precision <measured>, leap 11",
                              numeric ? "[0.0.0.0]" : "0.0.0.0", "unsynchronised") +
                  "0.0.0.0:\t*Not Synchronized*\n");
    EXPECT_EQ(masked.distances, std::vector<double>{1.5});
    EXPECT_NE(r.out.find("rootdelay 1.00000, rootdispersion 1.00000,"), std::string::npos);
    // No reference time: the zero timestamp, which reads as the end of NTP era 0.
    EXPECT_NE(r.out.find("reference time:      00000000.00000000  Thu, Feb  7 2036  6:28:16.000\n"),
              std::string::npos);
  }
}

TEST_F(ChronyTest, HopsBelowAStoppedUpstreamStillAnswer) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(4, ChronyTop::kGps));
  rig.Stop(chain[1]);
  // Hops 3 and 4 keep the state they had (chronyd holds over without its
  // source), so they still answer with their strata; hop 2 is silent. Each
  // trace costs hop 2 two seconds of silence, during which hop 3 misses some
  // 30 polls of its lost source.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("trace " + std::to_string(round + 1) + " after the stop");
    const ProgramResult r = RunClockhop({"-n", "-r", "2", "-t", "1", HopAddress(4)}, 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = ChainTerseLines(4, 3, true, "");
    lines.push_back(HopAddress(2) + ": \t*Timeout*");
    const Masked masked = MaskValues(r.out);
    EXPECT_EQ(masked.text, JoinLines(lines));
    ExpectSmall(masked, 2);
  }
}

// Where the benchmark's relay listens for the tests of a long path.
const std::string kRelayed = "192.0.2.36";

// Starts the relay: each datagram to kRelayed goes on to `target`, `out_us`
// after it came, and the answer back `back_us` after it came; `more` adds
// the relay's other options. Its pid once it has bound its port (5 s at
// most), -1 where it did not.
pid_t StartRelay(DaemonRig& rig, const std::string& target, int out_us, int back_us,
                 const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"-o", std::to_string(out_us), "-i", std::to_string(back_us)};
  args.insert(args.end(), more.begin(), more.end());
  return rig.StartRelay(kRelayed, target, args);
}

// A real chronyd behind a path of 400 ms, asked with -t 0.3: each reply comes
// during the next attempt's wait. It is the server's answer, late, and is
// measured from the request it answers: its delay is the path's.
TEST_F(ChronyTest, AReplyLaterThanTheWaitIsTheAnswerOfItsRequest) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(1, ChronyTop::kGps));
  const std::string& relayed = kRelayed;
  const pid_t relay = StartRelay(rig, HopAddress(1), 200000, 200000);
  ASSERT_GT(relay, 0) << "the relay did not start and bind";

  ProgramResult r = RunClockhop({"-n", "-t", "0.3", "-r", "3", relayed}, 30);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(MaskValues(r.out).text,
            relayed + ": stratum 1, offset <offset>, synch distance <distance>, refid 'GPS'\n");
  r = RunClockhop({"-n", "-j", "-t", "0.3", "-r", "3", relayed}, 30);
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(r.out, objects));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].String("state"), "ok");
  EXPECT_GE(std::stoi(objects[0].Number("late_replies")), 1);
  const double delay = std::stod(objects[0].Number("delay"));
  EXPECT_GE(delay, 0.4);
  EXPECT_LT(delay, 0.6);
  rig.Stop(relay);
}

// The wide-area case: hop 2 of a real chain seen through a path of 10 ms
// out and 40 ms back. Its offset reads about -15 ms, half the asymmetry,
// and its own bound (half the 50 ms round trip) holds that: the chain's
// check flags no hop, and the bound is there in the verbose block.
TEST_F(ChronyTest, AnAsymmetricPathStaysInsideItsBound) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(2, ChronyTop::kGps));
  const std::string& relayed = kRelayed;
  const pid_t relay = StartRelay(rig, HopAddress(2), 10000, 40000);
  ASSERT_GT(relay, 0) << "the relay did not start and bind";

  ProgramResult r = RunClockhop({"-n", "-j", relayed}, 30);
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(r.out, objects));
  ASSERT_EQ(objects.size(), 3u) << r.out;
  const double offset = std::stod(objects[0].Number("offset"));
  const double bound = std::stod(objects[0].Number("bound"));
  EXPECT_LT(offset, -0.010) << "half the asymmetry, about -15 ms";
  EXPECT_GT(offset, -0.020);
  EXPECT_GE(bound, 0.025) << "half the round trip of about 50 ms";
  EXPECT_EQ(objects[2].String("chain_check"), "anchor");
  EXPECT_EQ(objects[2].Value("flagged", "array"), "[]");
  r = RunClockhop({"-n", "-w", "1", relayed}, 30);
  EXPECT_EQ(r.status, 0) << r.out;
  rig.Stop(relay);
}

// A jittery wide-area path: 10 ms out and 40 ms back, and each way up to
// 20 ms more, drawn by a seeded relay, so that a fresh relay gives the
// same path delays to its first exchanges in every run.
const std::vector<std::string> kJitter = {"-j", "20000", "-S", "7"};

struct HopInterval {
  double bound = 0;
  double low = 0;
  double high = 0;
};

// The relayed hop of a JSON trace of a two-hop chain, whose check flags no
// hop: the hop of a real chronyd stays inside its bound on any path.
void ExpectUnflagged(const ProgramResult& r, HopInterval& hop) {
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(r.out, objects)) << r.out;
  ASSERT_EQ(objects.size(), 3u) << r.out;
  EXPECT_EQ(objects[0].String("state"), "ok");
  EXPECT_EQ(objects[2].String("chain_check"), "anchor");
  EXPECT_EQ(objects[2].Value("flagged", "array"), "[]") << r.out;
  hop = {std::stod(objects[0].Number("bound")), std::stod(objects[0].Number("interval_low")),
         std::stod(objects[0].Number("interval_high"))};
  // chronyd serves this host's own clock: the true offset is about 0.
  EXPECT_LE(hop.low, 0.0);
  EXPECT_GE(hop.high, 0.0);
}

// With -s 4 the hop keeps the exchange of least delay, and its bound is
// that exchange's half delay and the clocks' precisions: never wider than
// what -s 1 shows over the same path. The -s 1 traces make the first
// exchanges of one fresh relay, the -s 4 trace those of another with the
// same seed, so its four include theirs; a margin of 0.5 ms holds what the
// relay's and the machine's timing add to a path delay drawn alike.
TEST_F(ChronyTest, FourSamplesOnAJitteryPathKeepTheBoundOfTheLeastDelay) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(2, ChronyTop::kGps));
  const std::string& relayed = kRelayed;
  pid_t relay = StartRelay(rig, HopAddress(2), 10000, 40000, kJitter);
  ASSERT_GT(relay, 0) << "the relay did not start and bind";
  double least_single = 1.0;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("-s 1, trace " + std::to_string(run + 1));
    HopInterval hop;
    ASSERT_NO_FATAL_FAILURE(ExpectUnflagged(RunClockhop({"-n", "-j", relayed}, 30), hop));
    least_single = std::min(least_single, hop.bound);
  }
  rig.Stop(relay);
  relay = StartRelay(rig, HopAddress(2), 10000, 40000, kJitter);
  ASSERT_GT(relay, 0) << "the relay did not start and bind again";

  // Two hops of four exchanges each, 2 s apart: 12 s and the path.
  const ProgramResult r = RunClockhop({"-n", "-j", "-d", "-s", "4", relayed}, 2 * 7 + 30);
  HopInterval hop;
  ASSERT_NO_FATAL_FAILURE(ExpectUnflagged(r, hop));
  const std::vector<SampleLine> all = SampleLines(r.err);
  ASSERT_EQ(all.size(), 8u) << r.err;
  const std::vector<SampleLine> samples(all.begin(), all.begin() + 4);
  const SampleLine* least = LeastDelay(samples);
  ASSERT_NE(least, nullptr);
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(r.out, objects));
  EXPECT_EQ(objects[0].Number("samples"), "4");
  EXPECT_EQ(objects[0].Number("delay"), least->delay) << r.err;
  EXPECT_EQ(objects[0].Number("offset"), least->offset) << r.err;
  // The path's jitter is there: the seed's draws spread the delays by
  // more than 20 ms.
  double longest = 0;
  for (const SampleLine& sample : samples) longest = std::max(longest, std::stod(sample.delay));
  EXPECT_GT(longest - std::stod(least->delay), 0.020) << r.err;
  // b = delta/2 + 2^precision of the server + 2^precision of this host,
  // whose clock steps by a power of two seconds below a millisecond; the
  // 12 decimals of each figure leave 1e-12 s unsaid.
  const double server_step = std::ldexp(1.0, std::stoi(objects[0].Number("precision")));
  const double local_step = hop.bound - std::stod(least->delay) / 2 - server_step;
  ASSERT_GT(local_step, 0.0) << r.out;
  const double log2_step = std::log2(local_step);
  EXPECT_NEAR(log2_step, std::round(log2_step), 1e-3) << local_step;
  EXPECT_LE(local_step, std::ldexp(1.0, -10));
  EXPECT_LE(hop.bound, least_single + 0.0005);
  rig.Stop(relay);
}

}  // namespace
}  // namespace clockhop::testing
