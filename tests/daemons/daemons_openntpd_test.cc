// clockhop against OpenNTPD, unpacked from its Debian package (it cannot be
// installed beside chrony), inside the test's private network namespace.
// OpenNTPD takes over a minute to trust its upstream, so these tests are slow.
//
// It runs without CAP_SYS_TIME, so every adjustment of the clock fails: it
// still takes the upstream's stratum and address once it trusts it, but
// keeps answering with the leap bits 11 (alarm), having never set the clock,
// as it does for its first minutes anywhere. clockhop marks such a hop
// unsynchronised, whatever stratum it claims.
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "daemons/daemon_rig.h"

namespace clockhop::testing {
namespace {

const std::string kRoot = CLOCKHOP_OPENNTPD_ROOT;
constexpr int kSyncSeconds = 420;

// OpenNTPD drops its privileges to the user ntpd: that needs a real root,
// not the root of a user namespace, which maps no other user.
bool RealRoot() {
  std::ifstream map("/proc/self/uid_map");
  long inside = -1, outside = -1, count = -1;
  map >> inside >> outside >> count;
  return inside == 0 && outside == 0 && count > 1;
}

class OpenNtpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
    CLOCKHOP_REQUIRE_PROGRAM("/usr/sbin/chronyd", "chrony");
    CLOCKHOP_REQUIRE_PROGRAM(kRoot + "/usr/sbin/ntpd",
                             "(unpack with: apt-get download openntpd && dpkg-deb -x "
                             "openntpd_*.deb " +
                                 kRoot + ")");
    CLOCKHOP_REQUIRE(RealRoot(), "OpenNTPD needs real root to drop its privileges");
  }

  // Waits until `address` answers at all; OpenNTPD binds its socket a moment
  // after it starts.
  void AwaitAnswer(const std::string& address) {
    ASSERT_NO_FATAL_FAILURE(rig.AwaitReport(address, "stratum", 60));
  }

  void ExpectUnsynchronised(const std::string& address) {
    ProgramResult r = RunClockhop({"-n", address}, 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Masked masked = MaskValues(r.out);
    EXPECT_EQ(masked.text, JoinLines({address + ": stratum 16, offset <offset>, synch distance "
                                                "<distance>, unsynchronised",
                                      "0.0.0.0:\t*Not Synchronized*"}));
    // Unlike chronyd, OpenNTPD claims no root delay or dispersion at all.
    EXPECT_EQ(masked.distances, std::vector<double>{0});

    r = RunClockhop({"-v", address}, 60);
    EXPECT_EQ(MaskMeasuredVerbose(r.out).text,
              kMaskedNotice +
                  MaskedBlock(address, "stratum 16, precision <measured>, leap 11", "0.0.0.0",
                              "unsynchronised") +
                  "0.0.0.0:\t*Not Synchronized*\n");
    // No reference time: the zero timestamp, which reads as the end of NTP era 0.
    EXPECT_NE(r.out.find("reference time:      00000000.00000000  Thu, Feb  7 2036  6:28:16.000\n"),
              std::string::npos);
  }

  DaemonRig rig;
};

TEST_F(OpenNtpdTest, SilentUpstreamLeavesItUnsynchronised) {
  // Nothing listens on 198.51.100.7.
  rig.StartOpenNtpd(kRoot, HopAddress(7), "198.51.100.7");
  ASSERT_NO_FATAL_FAILURE(AwaitAnswer(HopAddress(7)));
  ExpectUnsynchronised(HopAddress(7));
}

// chrony GPS top (hop 1) -> chronyd (hop 2) -> OpenNTPD (hop 3) -> chronyd (hop 4).
TEST_F(OpenNtpdTest, MixedChainThroughAnOpenNtpdHop) {
  rig.StartChronyChain(2, ChronyTop::kGps);
  ASSERT_NO_FATAL_FAILURE(rig.AwaitChain(2, 90));

  // OpenNTPD may never query again a server that was silent when it started,
  // so it starts only now that hop 2 answers.
  rig.StartOpenNtpd(kRoot, HopAddress(3), HopAddress(2));
  rig.StartChronyFollower(HopAddress(4), HopAddress(3));
  ASSERT_NO_FATAL_FAILURE(AwaitAnswer(HopAddress(3)));
  SCOPED_TRACE("OpenNTPD at start");
  ExpectUnsynchronised(HopAddress(3));

  // It follows hop 2 once it trusts it.
  ASSERT_NO_FATAL_FAILURE(rig.AwaitReport(HopAddress(3), ": stratum 3,", kSyncSeconds));
  ProgramResult r;

  for (const bool numeric : {true, false}) {
    SCOPED_TRACE(numeric ? "-n" : "names");
    const auto label = [numeric](int k) { return numeric ? HopAddress(k) : HopName(k); };
    r = RunClockhop(Numeric(numeric, {HopAddress(3)}), 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Masked masked = MaskValues(r.out);
    EXPECT_EQ(
        masked.text,
        JoinLines({
            label(3) + ": stratum 3, offset <offset>, synch distance <distance>, unsynchronised",
            label(2) + ": stratum 2, offset <offset>, synch distance <distance>",
            label(1) + ": stratum 1, offset <offset>, synch distance <distance>, refid 'GPS'",
        }));
    for (const double offset : masked.offsets) EXPECT_LT(std::fabs(offset), 0.05);

    r = RunClockhop(Numeric(numeric, {"-v", HopAddress(3)}), 60);
    EXPECT_EQ(MaskMeasuredVerbose(r.out).text,
              kMaskedNotice +
                  MaskedBlock(HopAddress(3), "stratum 3, precision <measured>, leap 11",
                              numeric ? std::string("[") + HopAddress(2) + "]" : HopName(2),
                              "unsynchronised") +
                  MaskedBlock(HopAddress(2), "stratum 2, precision <measured>, leap 00",
                              numeric ? std::string("[") + HopAddress(1) + "]" : HopName(1)) +
                  MaskedBlock(HopAddress(1), "stratum 1, precision <measured>, leap 00", "'GPS'"));
    // OpenNTPD's root dispersion is always 0.
    EXPECT_NE(r.out.find("rootdispersion 0.00000, synch dist"), std::string::npos);
  }

  // Steady: the chain checked against hop 1, traced again and again, blames
  // no hop, OpenNTPD's unsynchronised answer included.
  TraceSteadily(HopAddress(3), 20, 3, "anchor", "3");

  // chronyd refuses a server that announces the alarm leap bits, so hop 4
  // below OpenNTPD never synchronises.
  r = RunClockhop({"-n", HopAddress(4)}, 60);
  EXPECT_EQ(MaskValues(r.out).text,
            JoinLines({HopAddress(4) + ": stratum 16, offset <offset>, synch distance "
                                       "<distance>, unsynchronised",
                       "0.0.0.0:\t*Not Synchronized*"}));
}

}  // namespace
}  // namespace clockhop::testing
