// clockhop against toybox's `sntp -S`, which answers every request as a
// stratum-3 server with the reference id 'LOCL'. Taken as an address that is
// 76.79.67.76, which has no route inside the test's private network: every
// send to it fails at once and the walk ends with the time-out line.
#include <cmath>
#include <string>
#include <vector>

#include "daemons/daemon_rig.h"

namespace clockhop::testing {
namespace {

const char kToybox[] = "192.0.2.25";

class ToyboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
    CLOCKHOP_REQUIRE_PROGRAM("/usr/bin/toybox", "toybox");
    rig.StartToyboxServer(kToybox);
    ASSERT_NO_FATAL_FAILURE(rig.AwaitReport(kToybox, "stratum 3,", 30));
  }

  DaemonRig rig;
};

std::string SendFailures(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines += "<stamp> clockhop[<pid>]: sendto(76.79.67.76): Network is unreachable\n";
  }
  return lines;
}

TEST_F(ToyboxTest, TerseTraceEndsAtTheUnreachableLoclAddress) {
  const struct {
    std::vector<std::string> args;
    int attempts;
  } cases[] = {
      {{"-n", "-r", "3", "-t", "1", kToybox}, 3},
      {{"-r", "1", "-t", "1", kToybox}, 1},
      {{"-n", "-o", "4", "-r", "2", "-t", "1", kToybox}, 2},
      {{"-n", "-o", "3", "-r", "2", "-t", "1", kToybox}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramResult r = RunClockhop(c.args, 60);
    EXPECT_EQ(r.status, 0);
    const Masked masked = MaskValues(r.out);
    EXPECT_EQ(masked.text,
              JoinLines({std::string(kToybox) + ": stratum 3, offset <offset>, synch distance "
                                                "<distance>",
                         "76.79.67.76: \t*Timeout*"}));
    ASSERT_EQ(masked.offsets.size(), 1u);
    EXPECT_LT(std::fabs(masked.offsets[0]), 0.05);
    // toybox claims no root delay or dispersion at all.
    EXPECT_EQ(masked.distances, std::vector<double>{0});
    EXPECT_EQ(MaskLogLines(r.err), SendFailures(c.attempts));
    // A send that cannot leave ends its attempt at once: the unreachable
    // address costs not even one time limit.
    EXPECT_LT(r.seconds, 1.0);
  }
}

TEST_F(ToyboxTest, VerboseTraceShowsTheLoclIdentifierAsAnAddress) {
  for (const bool numeric : {true, false}) {
    SCOPED_TRACE(numeric ? "-n" : "names");
    const std::vector<std::string> args = Numeric(numeric, {"-v", "-r", "2", "-t", "1", kToybox});
    const ProgramResult r = RunClockhop(args, 60);
    EXPECT_EQ(r.status, 0);
    // 76.79.67.76 has no name in the test network, so both forms print it
    // as a number, in brackets only with -n.
    EXPECT_EQ(MaskVerbose(r.out).text, kMaskedNotice +
                                           MaskedBlock(kToybox, "stratum 3, precision -6, leap 00",
                                                       numeric ? "[76.79.67.76]" : "76.79.67.76") +
                                           "76.79.67.76:\t*Timeout*\n"
                                           // The blame is not a stranger's: it
                                           // is the id's, and a hash can be.
                                           "\tnamed by the reference id of " +
                                           kToybox +
                                           "; a server synchronised over IPv6 gives a hash "
                                           "there\n");
    EXPECT_NE(r.out.find("rootdelay 0.00000, rootdispersion 0.00000, synch dist 0.00000\n"),
              std::string::npos);
    EXPECT_EQ(MaskLogLines(r.err), SendFailures(2));
  }
}

}  // namespace
}  // namespace clockhop::testing
