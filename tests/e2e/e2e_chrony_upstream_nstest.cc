// The local machine's chronyd names its real upstream through its
// monitoring port: the walk from the local machine follows it, over IPv6
// too, where the reply's reference id is only a hash of the address; where
// no monitoring port answers, or its answer does not fit, the walk is the
// one of a server that is not asked. Fake chronyd monitoring ports on
// 127.0.0.1 and ::1, fake NTP servers elsewhere.
#include <gtest/gtest.h>

#include "common/json_lines.h"
#include "e2e/e2e_rig.h"
#include "fake_server/fake_chrony_monitor.h"

namespace clockhop::testing {
namespace {

// 2001:db8::672:cdb4's hash, the reference id of a server synchronised to
// it, spells 192.0.2.9; 2001:db8::7's spells 225.178.194.157, multicast.
// (The first four bytes of MD5 over the 16 address bytes, as Python's
// hashlib computes them.)
const std::string kUpstream = "2001:db8::672:cdb4";
const std::string kHashAddress = "192.0.2.9";
const std::array<std::uint8_t, 4> kMulticastHash = {0xe1, 0xb2, 0xc2, 0x9d};

const std::string kPrimaryEnd = ": stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'";

class ChronyUpstreamTest : public E2eTest {
 protected:
  // The local server at `local` (127.0.0.1 or ::1) synchronised to
  // kUpstream, which follows hop 1, a primary; kHashAddress answers as a
  // primary with the refid HASH, so that a walk that follows the hash shows
  // it.
  void ServeWorld(const std::string& local = "127.0.0.1") {
    Serve(local, ReplyScript::Synchronised(kHashAddress, 3));
    Serve(kUpstream, ReplyScript::Synchronised(HopAddress(1), 2));
    Serve(HopAddress(1), ReplyScript::Primary());
    Serve(kHashAddress, ReplyScript::Primary("HASH"));
  }

  std::size_t RequestsTo(const std::string& address) const {
    return server.Requests(address).size();
  }
};

const std::string kLocalLine = ": stratum 3, offset <offset>, synch distance 0.03125";
const std::vector<std::string> kRealWalk = {
    "v6upstream.clockhop.test: stratum 2, offset <offset>, synch distance 0.03125",
    HopName(1) + kPrimaryEnd};
const std::vector<std::string> kHashWalk = {
    HopName(9) + ": stratum 1, offset <offset>, synch distance 0.00066, refid 'HASH'"};

std::vector<std::string> Lines(const std::string& first, const std::vector<std::string>& rest) {
  std::vector<std::string> lines = {first};
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

TEST_F(ChronyUpstreamTest, TheLocalChronydsIPv6UpstreamIsFollowed) {
  ServeWorld();
  ASSERT_TRUE(server.Start());
  FakeChronyMonitor monitor;
  ASSERT_TRUE(monitor.Serve("127.0.0.1", TrackingScript::Reference(kUpstream))) << monitor.Error();
  ASSERT_TRUE(monitor.Start());
  // No server is the local machine, and so is any name of it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"localhost"},
        std::vector<std::string>{"127.0.0.1"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const std::size_t hash_before = RequestsTo(kHashAddress);
    const ProgramResult result = RunClockhop(args, 30);
    EXPECT_EQ(MaskMeasured(result.out).text, JoinLines(Lines("localhost" + kLocalLine, kRealWalk)));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(RequestsTo(kHashAddress), hash_before) << "nothing goes to what the hash spells";
  }
  // One tracking request per run, as chronyd's protocol has it: version 6,
  // a request, the tracking command, padded to the reply's 104 bytes.
  const auto requests = monitor.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    ASSERT_EQ(request.size(), 104u);
    EXPECT_EQ(request[0], 6);
    EXPECT_EQ(request[1], 1);
    EXPECT_EQ(request[4] << 8 | request[5], 33);
    for (std::size_t i = 20; i < request.size(); ++i) EXPECT_EQ(request[i], 0) << "byte " << i;
  }
  EXPECT_NE(requests[0], requests[1]) << "each request its own sequence number";
  EXPECT_EQ(RequestsTo(kUpstream), 3u);

  // The debug lines say whom the program asked and what it heard.
  const ProgramResult result = RunClockhop({"-d", "-n"}, 30);
  EXPECT_NE(result.out.find("ChronyTracking(127.0.0.1)\ntracking: reference " + kUpstream + "\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("DoTransmit(" + kUpstream + ")\n"), std::string::npos);
}

TEST_F(ChronyUpstreamTest, TheLocalMachineOverIPv6AsksChronydOnIPv6) {
  ServeWorld("::1");
  ASSERT_TRUE(server.Start());
  FakeChronyMonitor monitor;
  ASSERT_TRUE(monitor.Serve("::1", TrackingScript::Reference(kUpstream))) << monitor.Error();
  FakeChronyMonitor ipv4_monitor;
  ASSERT_TRUE(ipv4_monitor.Serve("127.0.0.1", TrackingScript::Reference("2001:db8::3")));
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(ipv4_monitor.Start());
  for (const std::string server_text : {"::1", "[::1]", "ip6-localhost"}) {
    SCOPED_TRACE(server_text);
    const ProgramResult result = RunClockhop({"-6", server_text}, 30);
    EXPECT_EQ(MaskMeasured(result.out).text,
              JoinLines(Lines("ip6-localhost" + kLocalLine, kRealWalk)));
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(monitor.Requests().size(), 3u);
  EXPECT_EQ(ipv4_monitor.Requests().size(), 0u);
  EXPECT_EQ(RequestsTo(kHashAddress), 0u);
}

TEST_F(ChronyUpstreamTest, WithoutAFittingAnswerTheWalkFollowsTheIdAsAlways) {
  ServeWorld();
  ASSERT_TRUE(server.Start());
  struct Row {
    const char* name;
    bool monitor;  // a monitoring port listens
    TrackingScript script;
    double waits;  // seconds of -t 0.2 that the exchange may cost
  };
  TrackingScript silent = TrackingScript::Reference(kUpstream);
  silent.answer = false;
  TrackingScript failed = TrackingScript::Reference(kUpstream);
  failed.status = 6;  // "not enabled"
  TrackingScript old_version = TrackingScript::Reference(kUpstream);
  old_version.version = 5;
  TrackingScript short_reply = TrackingScript::Reference(kUpstream);
  short_reply.length = 60;
  TrackingScript stale = TrackingScript::Reference(kUpstream);
  stale.echo_sequence = false;
  const Row rows[] = {
      {"no monitoring port", false, {}, 0},
      {"a silent one", true, silent, 0.2},
      {"another reference", true, TrackingScript::Reference("2001:db8::3"), 0},
      {"an IPv4 reference that the id does not name", true, TrackingScript::Reference("192.0.2.8"),
       0},
      {"a reference clock", true, TrackingScript::Reference(""), 0},
      {"a refusal", true, failed, 0},
      {"another protocol version", true, old_version, 0},
      {"a reply cut short", true, short_reply, 0},
      {"the answer to another request", true, stale, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeChronyMonitor monitor;
    if (row.monitor) {
      ASSERT_TRUE(monitor.Serve("127.0.0.1", row.script)) << monitor.Error();
      ASSERT_TRUE(monitor.Start());
    }
    const std::size_t upstream_before = RequestsTo(kUpstream);
    const ProgramResult result = RunClockhop({"-t", "0.2"}, 30);
    EXPECT_EQ(MaskMeasured(result.out).text, JoinLines(Lines("localhost" + kLocalLine, kHashWalk)));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(RequestsTo(kUpstream), upstream_before);
    EXPECT_EQ(monitor.Requests().size(), row.monitor ? 1u : 0u) << "one exchange";
    EXPECT_GE(result.seconds, row.waits);
    EXPECT_LT(result.seconds, row.waits + kRunMarginSeconds);
  }
}

TEST_F(ChronyUpstreamTest, OnlyTheLocalMachineIsAskedAndOnlyWhenTheWalkCanGoOn) {
  ServeWorld();
  // A remote server synchronised over IPv6, reached over IPv4 or IPv6: its
  // id is a hash that no client can follow, and the walk takes it for the
  // IPv4 address it spells, as from any server.
  Serve("2001:db8::2", ReplyScript::Synchronised(kHashAddress, 3));
  Serve(HopAddress(5), ReplyScript::Synchronised(kHashAddress, 3));
  ASSERT_TRUE(server.Start());
  FakeChronyMonitor monitor;
  ASSERT_TRUE(monitor.Serve("127.0.0.1", TrackingScript::Reference(kUpstream)));
  FakeChronyMonitor ipv6_monitor;
  ASSERT_TRUE(ipv6_monitor.Serve("::1", TrackingScript::Reference(kUpstream)));
  ASSERT_TRUE(monitor.Start());
  ASSERT_TRUE(ipv6_monitor.Start());
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } rows[] = {
      {{"-n", "2001:db8::2"},
       {"2001:db8::2" + kLocalLine, HopAddress(9) + ": stratum 1, offset "
                                                    "<offset>, synch distance 0.00066, "
                                                    "refid 'HASH'"}},
      {{"-n", HopAddress(5)},
       {HopAddress(5) + kLocalLine, HopAddress(9) + ": stratum 1, offset "
                                                    "<offset>, synch distance 0.00066, "
                                                    "refid 'HASH'"}},
      // The budget ends the walk at the local machine: nothing to ask.
      {{"-m", "1"}, {"localhost" + kLocalLine}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ProgramResult result = RunClockhop(row.args, 30);
    EXPECT_EQ(MaskMeasured(result.out).text, JoinLines(row.lines));
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(monitor.Requests().size(), 0u);
  EXPECT_EQ(ipv6_monitor.Requests().size(), 0u);
  EXPECT_EQ(RequestsTo(kUpstream), 0u);
}

TEST_F(ChronyUpstreamTest, AHashThatSpellsNoAddressIsFollowedWhereChronydNamesIt) {
  // The local server follows 2001:db8::7, whose hash lies in 224.0.0.0/4.
  ReplyScript local = ReplyScript::Synchronised(HopAddress(1), 2);
  local.refid = kMulticastHash;
  Serve("127.0.0.1", local);
  Serve("2001:db8::7", ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  ProgramResult result = RunClockhop({"-n"}, 30);
  EXPECT_EQ(MaskMeasured(result.out).text,
            "127.0.0.1: stratum 2, offset <offset>, synch distance 0.03125, refid 0xe1b2c29d is no "
            "address\n");
  EXPECT_EQ(server.Requests().size(), 1u) << "nothing sent for the id";

  FakeChronyMonitor monitor;
  ASSERT_TRUE(monitor.Serve("127.0.0.1", TrackingScript::Reference("2001:db8::7")));
  ASSERT_TRUE(monitor.Start());
  result = RunClockhop({"-n"}, 30);
  EXPECT_EQ(MaskMeasured(result.out).text,
            JoinLines({"127.0.0.1: stratum 2, offset <offset>, synch distance 0.03125",
                       "2001:db8::7" + kPrimaryEnd}));
  EXPECT_EQ(result.status, 0);
}

// The upstream that the local chronyd names passes the tests of an address
// read from a reference id: each row's local server (127.0.0.1) gives the
// hash of the upstream as its id, as chronyd does for an IPv6 source, and
// the monitoring port names the upstream. (Hashes: the first four bytes of
// MD5 over the 16 address bytes, as Python's hashlib computes them.)
TEST_F(ChronyUpstreamTest, TheUpstreamPassesTheTestsOfAnAddress) {
  struct Row {
    const char* upstream;
    std::array<std::uint8_t, 4> hash;
    std::string line;  // the local server's terse line, after "127.0.0.1: stratum 2, ..."
    std::string end;
    int status;  // of the check with -w 1
  } rows[] = {
      {"ff02::1",
       {0x43, 0xeb, 0x32, 0xc5},
       ", upstream ff02::1 is no server's address",
       "no_address",
       1},
      {"::1", {0xcf, 0x40, 0x4d, 0xc8}, ", upstream ::1 is a loopback address", "local_clock", 1},
      {"fe80::1",
       {0x89, 0xe5, 0x30, 0x1f},
       ", upstream fe80::1 is link-local, on an interface that is not known",
       "no_address",
       1},
      // The local machine names itself, over IPv4 mapped into IPv6: a loop.
      {"::ffff:127.0.0.1", {0xe4, 0x75, 0xb8, 0x96}, "\n127.0.0.1:\t*Loop*", "loop", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.upstream);
    FakeNtpServer fresh;
    ReplyScript local = ReplyScript::Synchronised(HopAddress(1), 2);
    local.refid = row.hash;
    ASSERT_TRUE(fresh.Serve("127.0.0.1", local)) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    FakeChronyMonitor monitor;
    ASSERT_TRUE(monitor.Serve("127.0.0.1", TrackingScript::Reference(row.upstream)))
        << monitor.Error();
    ASSERT_TRUE(monitor.Start());
    ProgramResult result = RunClockhop({"-n"}, 30);
    EXPECT_EQ(MaskMeasured(result.out).text,
              "127.0.0.1: stratum 2, offset <offset>, synch distance 0.03125" + row.line + "\n");
    EXPECT_EQ(result.status, 0);
    result = RunClockhop({"-n", "-j"}, 30);
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(result.out, objects));
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back().String("end"), row.end);
    result = RunClockhop({"-n", "-w", "1"}, 30);
    EXPECT_EQ(result.status, row.status) << result.out;
    fresh.Stop();
    EXPECT_EQ(fresh.Requests().size(), 3u) << "one request a run, to the local server only";
  }
}

// An IPv4-mapped upstream is the IPv4 server it holds: asked over IPv4, and
// shown so.
TEST_F(ChronyUpstreamTest, AMappedUpstreamIsItsIPv4Server) {
  ReplyScript local = ReplyScript::Synchronised(HopAddress(1), 2);
  local.refid = {0x90, 0x7c, 0x77, 0x13};  // the hash of ::ffff:192.0.2.39
  Serve("127.0.0.1", local);
  Serve("192.0.2.39", ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  FakeChronyMonitor monitor;
  ASSERT_TRUE(monitor.Serve("127.0.0.1", TrackingScript::Reference("::ffff:192.0.2.39")));
  ASSERT_TRUE(monitor.Start());
  const ProgramResult result = RunClockhop({"-n"}, 30);
  EXPECT_EQ(MaskMeasured(result.out).text,
            JoinLines({"127.0.0.1: stratum 2, offset <offset>, synch distance 0.03125",
                       "192.0.2.39" + kPrimaryEnd}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(server.Requests("192.0.2.39").size(), 1u);
}

}  // namespace
}  // namespace clockhop::testing
