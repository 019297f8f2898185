// clockhop against BusyBox's ntpd as a server (-l), built from Debian's
// source package by bench/build-busybox (Debian's binary packages leave
// ntpd out), inside the test's private network namespace.
//
// With no upstream to follow it answers at once, with the leap bits 11 and
// stratum 16: an answering server that is not synchronised, not a dead one.
#include <string>
#include <vector>

#include "daemons/daemon_rig.h"

namespace clockhop::testing {
namespace {

const std::string kBusyBox = CLOCKHOP_BUSYBOX;
// BusyBox's ntpd serves on every address; the test queries it on this one.
const std::string kServer = "192.0.2.30";
// No route leads to this address inside the namespace: every request BusyBox
// sends its upstream fails at once, and nothing answers.
const std::string kSilentUpstream = "203.0.113.99";

class BusyBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
    CLOCKHOP_REQUIRE_PROGRAM(kBusyBox, "(build it with: bench/build-busybox DIR)");
    rig.StartBusyBoxNtpd(kBusyBox, kSilentUpstream);
    ASSERT_NO_FATAL_FAILURE(rig.AwaitReport(kServer, "stratum", 30));
  }

  DaemonRig rig;
};

TEST_F(BusyBoxTest, SilentUpstreamAnswersAtOnceAsUnsynchronised) {
  // Five requests of 5 s each would be 25 s, had the answer been refused;
  // accepted, the first one ends the hop. 192.0.2.30 has no name, so both
  // forms print its number.
  for (const bool numeric : {true, false}) {
    SCOPED_TRACE(numeric ? "-n" : "names");
    const ProgramResult r = RunClockhop(Numeric(numeric, {"-t", "5", kServer}), 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.seconds, 5);
    const Masked masked = MaskValues(r.out);
    EXPECT_EQ(masked.text, JoinLines({kServer + ": stratum 16, offset <offset>, synch distance "
                                                "<distance>, unsynchronised",
                                      "0.0.0.0:\t*Not Synchronized*"}));
    // BusyBox claims no root delay or dispersion at all.
    EXPECT_EQ(masked.distances, std::vector<double>{0});
  }
  const ProgramResult r = RunClockhop({"-n", "-d", "-t", "5", kServer}, 60);
  const std::string request = "DoTransmit to " + kServer + "\n";
  EXPECT_NE(r.out.find(request), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(request), r.out.rfind(request)) << "more than one request:\n" << r.out;
}

TEST_F(BusyBoxTest, VerboseBlockShowsTheAlarmLeapBitsAndTheState) {
  for (const bool numeric : {true, false}) {
    SCOPED_TRACE(numeric ? "-n" : "names");
    const ProgramResult r = RunClockhop(Numeric(numeric, {"-v", kServer}), 60);
    EXPECT_EQ(r.status, 0);
    // BusyBox states a fixed precision of 2^-9 s rather than measuring it.
    EXPECT_EQ(MaskVerbose(r.out).text,
              kMaskedNotice +
                  MaskedBlock(kServer, "stratum 16, precision -9, leap 11",
                              numeric ? "[0.0.0.0]" : "0.0.0.0", "unsynchronised") +
                  "0.0.0.0:\t*Not Synchronized*\n");
  }
}

// Following a real stratum-1 chronyd, BusyBox's ntpd -w still never
// disciplines a clock and so still answers unsynchronised, with no
// reference: the walk ends at it, and nothing below it could synchronise
// (chronyd refuses a server with the alarm leap bits). With one hop and no
// anchor the chain check compares nothing; the one hop's interval is our
// clock's, and traced again and again it flags nothing.
TEST(BusyBoxChain, FollowingARealPrimaryItStaysUnsynchronisedAndNothingIsFlagged) {
  CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
  CLOCKHOP_REQUIRE_PROGRAM(kBusyBox, "(build it with: bench/build-busybox DIR)");
  CLOCKHOP_REQUIRE_PROGRAM("/usr/sbin/chronyd", "chrony");
  DaemonRig rig;
  rig.StartChronyChain(1, ChronyTop::kGps);
  ASSERT_NO_FATAL_FAILURE(rig.AwaitChain(1, 90));
  rig.StartBusyBoxNtpd(kBusyBox, HopAddress(1));
  ASSERT_NO_FATAL_FAILURE(rig.AwaitReport(kServer, "stratum", 30));
  TraceSteadily(kServer, 20, 1, "none", "null");
  const ProgramResult r = RunClockhop({"-n", kServer}, 60);
  EXPECT_EQ(MaskValues(r.out).text,
            JoinLines({kServer + ": stratum 16, offset <offset>, synch distance <distance>, "
                                 "unsynchronised",
                       "0.0.0.0:\t*Not Synchronized*"}));
}

}  // namespace
}  // namespace clockhop::testing
