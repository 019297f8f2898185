// The local machine's chronyd synchronised over IPv6, traced from the
// local machine: a chain of real chronyd instances in the test's private
// network, hop 1 fed by a simulated GPS receiver, hop 2 following it, an
// IPv6 server (v6upstream.clockhop.test, 2001:db8::672:cdb4) following hop
// 2 over IPv4, and the local chronyd on 127.0.0.1 following that server
// over IPv6. Its reference id is the hash of the IPv6 address, which spells
// 192.0.2.9; with its monitoring port open the walk follows the real
// address, with it closed the walk takes the id for an IPv4 address as any
// client must.
#include <cmath>
#include <string>
#include <vector>

#include "daemons/daemon_rig.h"

namespace clockhop::testing {
namespace {

constexpr double kConvergeSeconds = 90;
constexpr double kSmallOffset = 0.05;  // generous: sanitizers, a loaded machine

const std::string kUpstream = "2001:db8::672:cdb4";

// Polling every 1/16 s, as the rig's other instances do, so the chain
// converges in seconds.
const std::string kFastPoll = " iburst minpoll -4 maxpoll -4\n";

class ChronyIpv6Test : public ::testing::Test {
 protected:
  void SetUp() override {
    CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
    CLOCKHOP_REQUIRE_PROGRAM("/usr/sbin/chronyd", "chrony");
    rig.StartChronyTop(HopAddress(1), ChronyTop::kGps);
    rig.StartChronyFollower(HopAddress(2), HopAddress(1));
    // Serves over IPv6, polls its upstream over IPv4.
    rig.StartChronyConfigured("v6upstream", "bindaddress " + kUpstream + "\nbindaddress " +
                                                HopAddress(3) + "\nbindacqaddress " +
                                                HopAddress(3) +
                                                "\nbindcmdaddress /\ncmdport 0\nallow\nserver " +
                                                HopAddress(2) + kFastPoll);
  }

  // The local chronyd: NTP on 127.0.0.1, its one source the IPv6 server,
  // its monitoring port on both loopback addresses or closed.
  pid_t StartLocal(bool monitoring_port) {
    std::string conf = "bindaddress 127.0.0.1\nbindacqaddress 2001:db8::10\nallow\n";
    conf += monitoring_port ? "bindcmdaddress 127.0.0.1\nbindcmdaddress ::1\ncmdport 323\n"
                            : "cmdport 0\n";
    conf += "bindcmdaddress /\nserver " + kUpstream + kFastPoll;
    return rig.StartChronyConfigured(monitoring_port ? "local-monitored" : "local", conf);
  }

  // Waits until a numeric trace from the local machine starts with `start`.
  void AwaitTrace(const std::vector<std::string>& start) {
    bool reached = false;
    const ProgramResult last = TraceUntil(
        {"-n", "-r", "1", "-t", "1"},
        [&start](const ProgramResult& r) {
          // Converged: the chain as it should be, and every hop's distance
          // down from the first samples' second or so.
          const Masked masked = MaskValues(r.out);
          if (masked.text.rfind(JoinLines(start), 0) != 0) return false;
          for (const double distance : masked.distances) {
            if (distance >= 0.01) return false;
          }
          return true;
        },
        kConvergeSeconds, &reached);
    ASSERT_TRUE(reached) << "the chain did not converge within " << kConvergeSeconds
                         << " s; the last trace was:\n"
                         << last.out << last.err << "\nlogs:\n"
                         << rig.Logs();
  }

  DaemonRig rig;
};

std::string Line(const std::string& host, int stratum) {
  return host + ": stratum " + std::to_string(stratum) +
         ", offset <offset>, synch distance <distance>";
}

void ExpectSmall(const Masked& masked, std::size_t hops) {
  ASSERT_EQ(masked.offsets.size(), hops);
  for (const double offset : masked.offsets) EXPECT_LT(std::fabs(offset), kSmallOffset);
  for (const double distance : masked.distances) EXPECT_LT(distance, 0.01);
}

TEST_F(ChronyIpv6Test, TheRealUpstreamIsFoundThroughTheMonitoringPort) {
  const pid_t local = StartLocal(true);
  ASSERT_GT(local, 0);
  const std::vector<std::string> numeric = {Line("127.0.0.1", 4), Line(kUpstream, 3),
                                            Line(HopAddress(2), 2),
                                            Line(HopAddress(1), 1) + ", refid 'GPS'"};
  ASSERT_NO_FATAL_FAILURE(AwaitTrace(numeric));

  // With no server: the local machine, by its names.
  ProgramResult r = RunClockhop({}, 60);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  Masked masked = MaskValues(r.out);
  EXPECT_EQ(masked.text, JoinLines({Line("localhost", 4), Line("v6upstream.clockhop.test", 3),
                                    Line(HopName(2), 2), Line(HopName(1), 1) + ", refid 'GPS'"}));
  ExpectSmall(masked, 4);

  // In full: the local server's id, the hash, reads as the address it
  // spells; the next block is the real upstream's.
  r = RunClockhop({"-v", "-n", "-m", "2"}, 60);
  EXPECT_EQ(r.status, 0);
  masked = MaskMeasuredVerbose(r.out);
  EXPECT_EQ(
      masked.text,
      kMaskedNotice +
          MaskedBlock("127.0.0.1", "stratum 4, precision <measured>, leap 00", "[192.0.2.9]") +
          MaskedBlock(kUpstream, "stratum 3, precision <measured>, leap 00",
                      std::string("[") + HopAddress(2) + "]") +
          JoinLines({"chain checked hop against hop: no primary server anchors it",
                     MaskedLocalClockLine(2)}));
}

TEST_F(ChronyIpv6Test, WithTheMonitoringPortClosedTheIdIsTakenForAnIPv4Address) {
  const pid_t local = StartLocal(false);
  ASSERT_GT(local, 0);
  // Nothing serves 192.0.2.9, what the hash spells: the walk's last hop is
  // silent there, and nothing goes to the real upstream.
  ASSERT_NO_FATAL_FAILURE(AwaitTrace({Line("127.0.0.1", 4), "192.0.2.9: \t*Timeout*"}));
  const ProgramResult r = RunClockhop({"-r", "2", "-t", "0.5"}, 60);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const Masked masked = MaskValues(r.out);
  EXPECT_EQ(masked.text, JoinLines({Line("localhost", 4), HopName(9) + ": \t*Timeout*"}));
  ExpectSmall(masked, 1);
  EXPECT_GE(r.seconds, 1.0) << "two attempts of 0.5 s at the silent address";
}

}  // namespace
}  // namespace clockhop::testing
