// The fake server's own wire format and behaviours, checked with a plain UDP
// client socket against hand-written bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/private_network.h"
#include "common/run_program.h"
#include "fake_server/fake_ntp_server.h"

namespace clockhop::testing {
namespace {

struct Received {
  std::vector<std::uint8_t> bytes;
  std::string from_address;
  std::uint16_t from_port = 0;
};

class FakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    server_.Stop();
    if (fd_ >= 0) close(fd_);
  }

  void SendTo(const std::string& address, const std::vector<std::uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(123);
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &to.sin_addr), 1);
    ASSERT_EQ(
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(bytes.size()));
  }

  // The next datagram within `timeout_ms`, or none.
  bool Receive(Received& out, int timeout_ms = 1000) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) != 1) return false;
    std::vector<std::uint8_t> bytes(2048);
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = recvfrom(fd_, bytes.data(), bytes.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) return false;
    bytes.resize(static_cast<std::size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    out = {bytes, text, ntohs(from.sin_port)};
    return true;
  }

  static std::vector<std::uint8_t> Request(std::uint32_t seconds, std::uint32_t fraction) {
    std::vector<std::uint8_t> bytes(48, 0);
    bytes[0] = 0xE3;
    for (int i = 0; i < 4; ++i) {
      bytes[static_cast<std::size_t>(40 + i)] = static_cast<std::uint8_t>(seconds >> (24 - 8 * i));
      bytes[static_cast<std::size_t>(44 + i)] = static_cast<std::uint8_t>(fraction >> (24 - 8 * i));
    }
    return bytes;
  }

  FakeNtpServer server_;
  int fd_ = -1;
};

TEST_F(FakeServerTest, PutsEveryHeaderFieldInItsPlace) {
  ReplyScript script;
  script.leap = 3;
  script.version = 2;
  script.mode = 5;
  script.stratum = 0xAB;
  script.poll = -3;
  script.precision = -20;
  script.root_delay = 0x01020304;
  script.root_dispersion = 0x05060708;
  script.refid = {0xC0, 0x00, 0x02, 0x63};
  script.reftime = TimeSource::Raw(MakeNtpTime(0x11121314, 0x15161718));
  script.org = TimeSource::RequestXmt(1);
  script.rec = TimeSource::Raw(MakeNtpTime(0x21222324, 0x25262728));
  script.xmt = TimeSource::Raw(MakeNtpTime(0x31323334, 0x35363738));
  ASSERT_TRUE(server_.Serve("192.0.2.1", script)) << server_.Error();
  ASSERT_TRUE(server_.Start());
  SendTo("192.0.2.1", Request(0xE0000000, 0xFFFFFFFF));
  Received reply;
  ASSERT_TRUE(Receive(reply));
  const std::vector<std::uint8_t> expected = {
      0xD5, 0xAB, 0xFD, 0xEC, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  //
      0xC0, 0x00, 0x02, 0x63, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  //
      0xE0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // org: request xmt + 2^-32 s carries
      0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,  //
      0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};
  EXPECT_EQ(reply.bytes, expected);
  EXPECT_EQ(reply.from_address, "192.0.2.1");
  EXPECT_EQ(reply.from_port, 123);
}

TEST_F(FakeServerTest, RecordsRequestsAndStampsFromTheClock) {
  ReplyScript script = ReplyScript::Primary();
  script.xmt = TimeSource::Clock(kNtpSecond / 4);
  ASSERT_TRUE(server_.Serve("192.0.2.1", script)) << server_.Error();
  ASSERT_TRUE(server_.Start());
  const NtpTime before = NtpClockNow();
  const std::vector<std::uint8_t> request = Request(1, 2);
  SendTo("192.0.2.1", request);
  Received reply;
  ASSERT_TRUE(Receive(reply));
  const NtpTime after = NtpClockNow();
  const auto requests = server_.Requests("192.0.2.1");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes, request);
  // Linux sends from the destination itself when it is a local address.
  EXPECT_EQ(requests[0].peer_address, "192.0.2.1");
  EXPECT_NE(requests[0].peer_port, 0);
  EXPECT_GE(requests[0].time, before);
  EXPECT_LE(requests[0].time, after);
  NtpTime rec = 0, xmt = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    rec = rec << 8 | reply.bytes[32 + i];
    xmt = xmt << 8 | reply.bytes[40 + i];
  }
  EXPECT_EQ(rec, requests[0].time);
  EXPECT_GE(xmt, before + kNtpSecond / 4);
  EXPECT_LE(xmt, after + kNtpSecond / 4);
  ASSERT_EQ(server_.Sent("192.0.2.1").size(), 1u);
  EXPECT_EQ(server_.Sent("192.0.2.1")[0].bytes, reply.bytes);
}

TEST_F(FakeServerTest, IgnoresHoldsAndAnswersInScriptedOrder) {
  ReplyScript script = ReplyScript::Primary();
  script.first_answers = {Answer::kIgnore, Answer::kHold};
  ASSERT_TRUE(server_.Serve("192.0.2.1", script)) << server_.Error();
  ASSERT_TRUE(server_.Start());
  Received reply;
  SendTo("192.0.2.1", Request(10, 0));
  EXPECT_FALSE(Receive(reply, 200)) << "the first request is ignored";
  SendTo("192.0.2.1", Request(11, 0));
  EXPECT_FALSE(Receive(reply, 200)) << "the second is held";
  SendTo("192.0.2.1", Request(12, 0));
  ASSERT_TRUE(Receive(reply));
  EXPECT_EQ(reply.bytes[24 + 3], 11) << "the held reply to the second request comes first";
  ASSERT_TRUE(Receive(reply));
  EXPECT_EQ(reply.bytes[24 + 3], 12);
  EXPECT_EQ(server_.Requests().size(), 3u);
}

TEST_F(FakeServerTest, SendsFromOtherAddressesAndPortsWithOtherLengths) {
  ReplyScript script = ReplyScript::Primary();
  script.from_address = "198.51.100.7";
  script.from_port = 4123;
  script.length = 100;
  script.unsolicited = {{std::vector<std::uint8_t>(47, 0x24), "203.0.113.5", 123}};
  ASSERT_TRUE(server_.Serve("192.0.2.1", script)) << server_.Error();
  ASSERT_TRUE(server_.Start());
  SendTo("192.0.2.1", Request(10, 0));
  Received first, second;
  ASSERT_TRUE(Receive(first));
  ASSERT_TRUE(Receive(second));
  EXPECT_EQ(first.bytes, std::vector<std::uint8_t>(47, 0x24));
  EXPECT_EQ(first.from_address, "203.0.113.5");
  EXPECT_EQ(second.bytes.size(), 100u);
  EXPECT_EQ(second.bytes[27], 10) << "the header stays whole: org echoes the request";
  EXPECT_EQ(second.bytes[99], 0);
  EXPECT_EQ(second.from_address, "198.51.100.7");
  EXPECT_EQ(second.from_port, 4123);
}

TEST_F(FakeServerTest, DelaysAndStopsInBoundedTime) {
  ReplyScript script = ReplyScript::Primary();
  script.delay_ms = 300;
  ASSERT_TRUE(server_.Serve("192.0.2.1", script)) << server_.Error();
  ASSERT_TRUE(server_.Start());
  SendTo("192.0.2.1", Request(10, 0));
  Received reply;
  EXPECT_FALSE(Receive(reply, 150));
  EXPECT_TRUE(Receive(reply, 1000));
  SendTo("192.0.2.1", Request(11, 0));
  ASSERT_TRUE(server_.WaitForRequests("192.0.2.1", 2, 1000));
  const NtpTime before = NtpClockNow();
  server_.Stop();
  EXPECT_LT(NtpClockNow() - before, static_cast<NtpTime>(kNtpSecond / 2));
  EXPECT_FALSE(Receive(reply, 400)) << "a reply still delayed at Stop is dropped";
}

TEST_F(FakeServerTest, RefusesAnAddressItCannotBind) {
  EXPECT_FALSE(server_.Serve("192.0.2.200", ReplyScript::Primary()));
  EXPECT_NE(server_.Error().find("bind 192.0.2.200"), std::string::npos) << server_.Error();
}

TEST_F(FakeServerTest, ProgramServesAChainForAScript) {
  // The program runs in the background of a shell that waits (bounded) for
  // its "ready", traces through it, and then ends it by its process id.
  const std::string script =
      std::string("\"") + CLOCKHOP_FAKE_NTP_BINARY +
      "\" -s 20 192.0.2.1=sync:192.0.2.2:3,offset_ms=250 192.0.2.2=primary:PPS,ignore=1 "
      "192.0.2.3=silent > \"$0/served\" & server=$!\n"
      "for i in $(seq 50); do grep -q ready \"$0/served\" && break; sleep 0.1; done\n"
      "\"" +
      CLOCKHOP_BINARY +
      "\" -n -t 1 192.0.2.1\n"
      "kill $server; wait $server; cat \"$0/served\"\n";
  char directory[] = "/tmp/clockhop-fake-ntp.XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const ProgramResult result = RunProgram({"/bin/sh", "-c", script, directory}, {"TZ=UTC"}, 60);
  std::remove((std::string(directory) + "/served").c_str());
  rmdir(directory);
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = result.out.find('\n', at)) != std::string::npos;
       at = end + 1)
    lines.push_back(result.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 7u) << result.out;
  const std::string first = "192.0.2.1: stratum 3, offset ";
  ASSERT_EQ(lines[0].substr(0, first.size()), first);
  EXPECT_NEAR(std::strtod(lines[0].c_str() + first.size(), nullptr), 0.25, 0.05) << lines[0];
  EXPECT_NE(lines[0].find(", synch distance 0.03125"), std::string::npos) << lines[0];
  // The primary's clock is the machine's own: its offset is the loopback
  // exchange's asymmetry, a few microseconds either way on a busy machine.
  const std::string second = "192.0.2.2: stratum 1, offset ";
  ASSERT_EQ(lines[1].substr(0, second.size()), second);
  EXPECT_NEAR(std::strtod(lines[1].c_str() + second.size(), nullptr), 0.0, 0.05) << lines[1];
  EXPECT_NE(lines[1].find(", synch distance 0.00066, refid 'PPS'"), std::string::npos);
  // 250 ms ahead, the first hop is far outside the 31 ms its root distance
  // allows against the primary it names.
  const std::string flag = "192.0.2.1: off ";
  ASSERT_EQ(lines[2].substr(0, flag.size()), flag);
  EXPECT_NEAR(std::strtod(lines[2].c_str() + flag.size(), nullptr), 0.25 - 0.03125, 0.05)
      << lines[2];
  EXPECT_TRUE(lines[2].ends_with(" s beyond its error bound against 192.0.2.2")) << lines[2];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{"ready", "192.0.2.1 requests 1", "192.0.2.2 requests 2",
                                      "192.0.2.3 requests 0"}));
}

TEST_F(FakeServerTest, ServesIPv6AddressesAndAnswersFromThem) {
  struct Row {
    const char* served;   // as Serve takes it
    const char* address;  // the client's destination
    std::uint32_t scope;
  };
  const Row rows[] = {
      {"2001:db8::1", "2001:db8::1", 0},
      {"fe80::1%lo", "fe80::1", if_nametoindex("lo")},
  };
  for (const Row& row : rows) ASSERT_TRUE(server_.Serve(row.served, ReplyScript())) << row.served;
  ASSERT_TRUE(server_.Start());
  const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.served);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(123);
    to.sin6_scope_id = row.scope;
    ASSERT_EQ(inet_pton(AF_INET6, row.address, &to.sin6_addr), 1);
    const auto request = Request(0xE0000000, 7);
    ASSERT_EQ(
        sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        48);
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    std::vector<std::uint8_t> bytes(2048);
    sockaddr_in6 from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        recvfrom(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    ASSERT_EQ(n, 48);
    EXPECT_EQ(std::memcmp(&from.sin6_addr, &to.sin6_addr, sizeof to.sin6_addr), 0)
        << "the reply comes from the address asked";
    EXPECT_EQ(bytes[24], 0xE0) << "the reply answers the request";
    const auto requests = server_.Requests(row.served);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].local_address, row.served);
    EXPECT_EQ(requests[0].peer_address, row.address) << "loopback sends from the address asked";
    EXPECT_EQ(server_.Sent(row.served).size(), 1u);
  }
  close(fd);
}

}  // namespace
}  // namespace clockhop::testing
