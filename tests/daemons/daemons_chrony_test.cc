// clockhop against chains of real chronyd instances in the test's private
// network namespace. chronyd serves the shared system clock, so offsets are
// tiny; they vary, and are compared by size, the rest of each line exactly.
#include <cmath>
#include <string>
#include <vector>

#include "daemons/daemon_rig.h"

namespace clockhop::testing {
namespace {

constexpr double kConvergeSeconds = 90;
// Generous: the tests also run under sanitizers on a loaded machine.
constexpr double kSmallOffset = 0.05;

class ChronyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLOCKHOP_REQUIRE_NETNS();
    CLOCKHOP_REQUIRE_PROGRAM("/usr/sbin/chronyd", "chrony");
  }

  // Starts a chain and waits until a trace of its far end (or of hop
  // `traced`) shows every hop synchronised, each to the one above it.
  // `chain` holds the process ids, hop 1's first.
  void ConvergedChain(int length, ChronyTop top, int traced = 0) {
    chain = rig.StartChronyChain(length, top);
    if (traced == 0) traced = length;
    bool reached = false;
    const ProgramResult last = TraceUntil(
        {"-n", "-r", "1", "-t", "1", HopAddress(traced)},
        [traced](const ProgramResult& r) { return ChainConverged(r.out, traced); },
        kConvergeSeconds, &reached);
    ASSERT_TRUE(reached) << "a chain of " << length << " chronyd instances did not converge within "
                         << kConvergeSeconds << " s; the last trace was:\n"
                         << last.out << last.err << "\nlogs:\n"
                         << rig.Logs();
  }

  DaemonRig rig;
  std::vector<pid_t> chain;
};

// The terse lines of hops `from` down to `to` with the offset and distance masked.
std::vector<std::string> TerseLines(int from, int to, bool numeric, const std::string& top_refid) {
  std::vector<std::string> lines;
  for (int k = from; k >= to; --k) {
    std::string line = (numeric ? HopAddress(k) : HopName(k)) + ": stratum " + std::to_string(k) +
                       ", offset <offset>, synch distance <distance>";
    if (k == 1) line += ", refid '" + top_refid + "'";
    lines.push_back(line);
  }
  return lines;
}

void ExpectSmall(const Masked& masked, std::size_t hops) {
  ASSERT_EQ(masked.offsets.size(), hops);
  for (const double offset : masked.offsets) EXPECT_LT(std::fabs(offset), kSmallOffset);
  for (const double distance : masked.distances) EXPECT_LT(distance, 0.01);
}

// The verbose block of hop k of a converged chain, values masked.
std::string VerboseBlock(int k, bool numeric, const std::string& top_refid) {
  std::string refid;
  if (k == 1) {
    refid = "'" + top_refid + "'";
  } else if (numeric) {
    // Appended in place: "[" + a temporary makes g++ -O2 warn (-Wrestrict)
    // about the insertion at the front of that temporary.
    refid = "[";
    refid += HopAddress(k - 1);
    refid += "]";
  } else {
    refid = HopName(k - 1);
  }
  return MaskedBlock(HopAddress(k),
                     "stratum " + std::to_string(k) + ", precision <measured>, leap 00", refid);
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
    EXPECT_EQ(masked.text, JoinLines(TerseLines(4, 1, c.numeric, "GPS")));
    ExpectSmall(masked, 4);
  }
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
    for (int k = 4; k >= 1; --k) expected += VerboseBlock(k, numeric, "GPS");
    EXPECT_EQ(masked.text, expected);
    ExpectSmall(masked, 4);
  }
}

TEST_F(ChronyTest, LocalStratumOneTopPrintsItsReferenceBytesEscaped) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(3, ChronyTop::kLocal));
  // `local stratum 1` answers with the reference id 127.127.1.1; as a
  // stratum-1 id it is text between quotes, none of its bytes printable.
  const std::string shown = "\\x7f\\x7f\\x01\\x01";
  ProgramResult r = RunClockhop({"-n", HopAddress(3)}, 60);
  EXPECT_EQ(r.status, 0);
  Masked masked = MaskValues(r.out);
  EXPECT_EQ(masked.text, JoinLines(TerseLines(3, 1, true, shown)));
  ExpectSmall(masked, 3);

  r = RunClockhop({"-v", HopAddress(1)}, 60);
  EXPECT_EQ(r.status, 0);
  masked = MaskMeasuredVerbose(r.out);
  EXPECT_EQ(masked.text, kNotice + VerboseBlock(1, false, shown));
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
    EXPECT_EQ(MaskValues(r.out).text, JoinLines(TerseLines(5, c.last_hop, true, "GPS")));
  }
}

// chronyd serves strata up to 15. Hop 16 of a chain still follows hop 15 but
// answers stratum 0 ("unspecified"), which the walk shows as 16 and follows;
// hop 17 never accepts a stratum-0 server and stays unsynchronised.
// chronyd serves strata up to 15: hop 16 of a longer chain, synchronised to
// hop 15, answers with stratum 0 and hop 15's address as its reference id.
// A stratum-0 reference id is a kiss code, never an address, so the report
// shows it as text (its bytes C0 00 02 0F up to the first zero: '\xc0') and
// the walk ends there. From hop 15 the chain is traced in full; hop 17,
// which cannot synchronise to hop 16, ends with the unsynchronised line.
TEST_F(ChronyTest, ChainBeyondStratum15EndsAtTheStratumZeroAnswer) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(16, ChronyTop::kGps, 15));
  rig.StartChronyFollower(HopAddress(17), HopAddress(16));
  const std::string hop16 = HopAddress(16) +
                            ": stratum 16, offset <offset>, synch distance <distance>, kiss code "
                            "'\\xc0'";
  bool reached = false;
  const ProgramResult last = TraceUntil(
      {"-n", "-r", "1", "-t", "1", HopAddress(16)},
      [&hop16](const ProgramResult& r) { return MaskValues(r.out).text == hop16 + "\n"; },
      kConvergeSeconds, &reached);
  ASSERT_TRUE(reached) << "hop 16 did not take hop 15 as its source; the last trace was:\n"
                       << last.out << last.err;

  ProgramResult r = RunClockhop({"-n", HopAddress(15)}, 120);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  Masked masked = MaskValues(r.out);
  EXPECT_EQ(masked.text, JoinLines(TerseLines(15, 1, true, "GPS")));
  ExpectSmall(masked, 15);

  r = RunClockhop({HopAddress(15)}, 120);
  EXPECT_EQ(MaskValues(r.out).text, JoinLines(TerseLines(15, 1, false, "GPS")));

  r = RunClockhop({"-n", "-m", "7", HopAddress(15)}, 60);
  EXPECT_EQ(MaskValues(r.out).text, JoinLines(TerseLines(15, 9, true, "GPS")));

  // From hop 16, with or without names: its report alone, nothing sent on.
  r = RunClockhop({"-n", HopAddress(16)}, 60);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(MaskValues(r.out).text, hop16 + "\n");
  r = RunClockhop({HopAddress(16)}, 60);
  EXPECT_EQ(MaskValues(r.out).text, HopName(16) + hop16.substr(HopAddress(16).size()) + "\n");
  // In full: the stratum-0 answer of hop 16 still has leap 00.
  r = RunClockhop({"-v", "-n", HopAddress(16)}, 60);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(MaskMeasuredVerbose(r.out).text,
            kNotice + MaskedBlock(HopAddress(16), "stratum 16, precision <measured>, leap 00",
                                  "'\\xc0'"));

  // Hop 17 never synchronises: its report, then the unsynchronised line.
  r = RunClockhop({"-n", HopAddress(17)}, 60);
  EXPECT_EQ(r.status, 0);
  masked = MaskValues(r.out);
  EXPECT_EQ(masked.text, JoinLines({HopAddress(17) + ": stratum 16, offset <offset>, synch "
                                                     "distance <distance>",
                                    "0.0.0.0:\t*Not Synchronized*"}));
}

// A timing loop: hop 1 of a converged chain is replaced by an instance that
// follows the chain's far end. Hop 2 cannot reach the new instance (it only
// answers hop 4 and the tracer) and so holds its old state, naming hop 1; the
// walk goes round the loop until the server table is full.
TEST_F(ChronyTest, TimingLoopEndsAtTheSixteenthReportWithTheTableWarning) {
  ASSERT_NO_FATAL_FAILURE(ConvergedChain(4, ChronyTop::kLocal));
  rig.Stop(chain[0]);
  // Replies from the looped instance go to the tracer, whose requests come
  // from the address it queries (the loopback picks it as the source).
  rig.StartChronyFollower(HopAddress(1), HopAddress(4), {HopAddress(1), HopAddress(4)});
  bool reached = false;
  const ProgramResult last = TraceUntil(
      {"-n", "-m", "1", "-r", "1", "-t", "1", HopAddress(1)},
      [](const ProgramResult& r) { return r.out.find("stratum 5,") != std::string::npos; },
      kConvergeSeconds, &reached);
  ASSERT_TRUE(reached) << "the looped instance did not follow hop 4:\n" << last.out << rig.Logs();

  const ProgramResult r = RunClockhop({"-n", HopAddress(4)}, 120);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines;
  for (int round = 0; round < 4; ++round) {
    for (const int k : {4, 3, 2, 1}) {
      lines.push_back(HopAddress(k) + ": stratum " + std::to_string(k == 1 ? 5 : k) +
                      ", offset <offset>, synch distance <distance>");
    }
  }
  EXPECT_EQ(MaskValues(r.out).text, JoinLines(lines));
  EXPECT_EQ(MaskLogLines(r.err),
            "<stamp> clockhop[<pid>]: too many servers (> 16) specified, remainder not used\n");
}

TEST_F(ChronyTest, SilentUpstreamLeavesTheServerUnsynchronised) {
  // Nothing listens on 198.51.100.7: the instance never synchronises.
  rig.StartChronyFollower(HopAddress(5), "198.51.100.7");
  bool reached = false;
  const ProgramResult first = TraceUntil(
      {"-n", "-m", "1", "-r", "1", "-t", "1", HopAddress(5)},
      [](const ProgramResult& r) { return r.out.find("stratum") != std::string::npos; }, 30,
      &reached);
  ASSERT_TRUE(reached) << "chronyd on " << HopAddress(5) << " did not answer:\n"
                       << first.out << rig.Logs();

  ProgramResult r = RunClockhop({"-n", HopAddress(5)}, 60);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  Masked masked = MaskValues(r.out);
  EXPECT_EQ(masked.text,
            JoinLines({HopAddress(5) + ": stratum 16, offset <offset>, synch distance <distance>",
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
                              numeric ? "[0.0.0.0]" : "0.0.0.0") +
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
    std::vector<std::string> lines = TerseLines(4, 3, true, "");
    lines.push_back(HopAddress(2) + ": \t*Timeout*");
    const Masked masked = MaskValues(r.out);
    EXPECT_EQ(masked.text, JoinLines(lines));
    ExpectSmall(masked, 2);
  }
}

}  // namespace
}  // namespace clockhop::testing
