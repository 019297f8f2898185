// NTS against a real chronyd NTS server in the test's private network
// namespace: the key exchange with the test's own certificate authority,
// one authenticated NTPv4 exchange with the keys and cookies it gave, and
// the key exchange's failures at each stage, against chronyd and against
// GnuTLS's own test server (gnutls-serv) where a server must misbehave.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "daemons/daemon_rig.h"
#include "exchange/nts_ke.h"
#include "exchange/nts_packet.h"
#include "exchange/tls_library.h"
#include "ntp/packet.h"
#include "support/byte_order.h"
#include "support/deadline.h"

namespace clockhop::testing {
namespace {

constexpr const char* kServerAddress = "192.0.2.30";
constexpr const char* kOtherAddress = "192.0.2.31";
constexpr const char* kServerName = "nts-ke.test";
constexpr const char* kCertTool = "/usr/bin/certtool";
constexpr const char* kGnutlsServer = "/usr/bin/gnutls-serv";
// chronyd needs well under a second to open its ports; the bound leaves room
// for a machine busy with other tests.
constexpr double kStartSeconds = 30;
constexpr int kTimeoutMs = 2000;

void Pause(long milliseconds) {
  timespec t{0, milliseconds * 1000000};
  nanosleep(&t, nullptr);
}

sockaddr_storage Address(const std::string& text, std::uint16_t port) {
  sockaddr_storage storage{};
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &in->sin_addr), 1) << text;
  return storage;
}

class ChronyNtsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
    CLOCKHOP_REQUIRE_PROGRAM("/usr/sbin/chronyd", "chrony");
    CLOCKHOP_REQUIRE_PROGRAM(kCertTool, "gnutls-bin");
    CLOCKHOP_REQUIRE(NtsBuilt(), "this build has no NTS code");
    const char* reason = "";
    ASSERT_TRUE(LoadTlsLibrary(&reason)) << reason;
    ASSERT_NO_FATAL_FAILURE(MakeCertificates());
  }

  std::string Path(const std::string& name) const { return rig.work() + "/" + name; }

  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name)) << text;
  }

  void CertTool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{kCertTool};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult r = RunProgram(argv, {}, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // A CA of the test's own, a server certificate from it for the test name
  // and the server's address, and a second CA that signed nothing here.
  void MakeCertificates() {
    Write("ca.tmpl", "cn = \"clockhop test CA\"\nca\ncert_signing_key\nexpiration_days = 2\n");
    Write("server.tmpl", std::string("cn = \"") + kServerName + "\"\ndns_name = \"" + kServerName +
                             "\"\nip_address = \"" + kServerAddress +
                             "\"\ntls_www_server\nsigning_key\nexpiration_days = 2\n");
    Write("other.tmpl", "cn = \"clockhop other CA\"\nca\ncert_signing_key\nexpiration_days = 2\n");
    for (const char* key : {"ca.key", "server.key", "other.key"})
      CertTool({"--generate-privkey", "--key-type=ecdsa", "--outfile", Path(key)});
    CertTool({"--generate-self-signed", "--load-privkey", Path("ca.key"), "--template",
              Path("ca.tmpl"), "--outfile", Path("ca.pem")});
    CertTool({"--generate-self-signed", "--load-privkey", Path("other.key"), "--template",
              Path("other.tmpl"), "--outfile", Path("other.pem")});
    CertTool({"--generate-certificate", "--load-privkey", Path("server.key"),
              "--load-ca-certificate", Path("ca.pem"), "--load-ca-privkey", Path("ca.key"),
              "--template", Path("server.tmpl"), "--outfile", Path("server.pem")});
  }

  void StartChronydNts() {
    rig.StartChronyConfigured(
        "nts", std::string("bindaddress ") + kServerAddress +
                   "\nbindcmdaddress /\ncmdport 0\nallow\nlocal stratum 1\nntsserverkey " +
                   Path("server.key") + "\nntsservercert " + Path("server.pem") + "\nntsdumpdir " +
                   rig.work() + "\n");
  }

  NtsKeRequest Request(const char* name, const std::string& trust,
                       const char* address = kServerAddress, std::uint16_t port = kNtsKePort) {
    trust_path = trust;
    NtsKeRequest request;
    request.address = Address(address, port);
    request.name = name;
    request.trust_file = trust_path.empty() ? nullptr : trust_path.c_str();
    request.timeout_ms = kTimeoutMs;
    return request;
  }

  // Runs key exchanges until the server takes the connection (the port
  // opens as the server starts), at most kStartSeconds.
  void AwaitServer(const NtsKeRequest& request, NtsKeResult& result) {
    const double end = MonotonicSeconds() + kStartSeconds;
    while (!RunNtsKeyExchange(request, result) && result.stage == NtsKeStage::kConnect &&
           MonotonicSeconds() < end)
      Pause(50);
    ASSERT_NE(result.stage == NtsKeStage::kConnect && !result.ok, true)
        << "the server did not take connections within " << kStartSeconds
        << " s: " << result.error.data() << "\n"
        << rig.Logs();
  }

  DaemonRig rig;
  std::string trust_path;
};

// One authenticated exchange: the request, up to three tries of two
// seconds each for the reply.
NtsReplyVerdict AuthenticatedExchange(NtsKeResult& ke, std::size_t placeholders,
                                      std::vector<std::uint8_t>& reply, const char** reason) {
  const sockaddr_storage server = Address(ke.ntp_server.data(), ke.ntp_port);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(sockaddr_in)), 0);
  NtsReplyVerdict verdict = NtsReplyVerdict::kRefused;
  *reason = "no reply";
  for (int attempt = 0; attempt < 3 && verdict == NtsReplyVerdict::kRefused; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const NtpTimestamp xmt{static_cast<std::uint32_t>(now.tv_sec) + kUnixEpochInNtp,
                           static_cast<std::uint32_t>(now.tv_nsec)};
    NtsRequest request;
    if (!BuildNtsRequest(request, ke.cookies, ke.c2s, placeholders, xmt, reason)) break;
    EXPECT_EQ(send(fd, request.bytes.data(), request.length, 0),
              static_cast<ssize_t>(request.length));
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 2000) != 1) continue;
    reply.assign(kNtsReplyCapacity, 0);
    const ssize_t got = recv(fd, reply.data(), reply.size(), 0);
    reply.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    verdict = CheckNtsReply(reply, request.uid, ke.s2c, ke.cookies, reason);
    // The header is the plain exchange's: the reply answers this request.
    if (reply.size() >= kNtpHeaderSize) {
      EXPECT_EQ(LoadBe32(reply, 24), xmt.seconds);
      EXPECT_EQ(LoadBe32(reply, 28), xmt.fraction);
    }
  }
  close(fd);
  return verdict;
}

bool IsHex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(ChronyNtsTest, KeyExchangeThenAnAuthenticatedExchange) {
  StartChronydNts();
  NtsKeResult ke;
  const NtsKeRequest request = Request(kServerName, Path("ca.pem"));
  ASSERT_NO_FATAL_FAILURE(AwaitServer(request, ke));
  ASSERT_TRUE(ke.ok) << NtsKeStageName(ke.stage) << ": " << ke.error.data() << "\n" << rig.Logs();
  const NtsKeDetails& d = ke.details;
  EXPECT_STREQ(d.ke_address.data(), kServerAddress);
  EXPECT_EQ(d.ke_port, kNtsKePort);
  EXPECT_STREQ(d.tls_version.data(), "TLS1.3");
  EXPECT_STRNE(d.cipher.data(), "");
  EXPECT_STREQ(d.aead, "AEAD_AES_SIV_CMAC_256");
  EXPECT_STREQ(d.verified_name.data(), kServerName);
  EXPECT_EQ(d.name_check, NameCheck::kDnsName);
  EXPECT_STREQ(d.subject.data(), "CN=nts-ke.test");
  EXPECT_STREQ(d.issuer.data(), "CN=clockhop test CA");
  EXPECT_EQ(std::string(d.not_before.data()).size(), 23u) << d.not_before.data();
  EXPECT_EQ(std::string(d.not_after.data()).substr(19), " UTC");
  const ProgramResult fingerprint =
      RunProgram({kCertTool, "--fingerprint", "--hash=sha256", "--infile", Path("server.pem")});
  EXPECT_EQ(std::string(d.fingerprint.data()) + "\n", fingerprint.out);
  EXPECT_TRUE(IsHex(d.fingerprint.data()) && std::string(d.fingerprint.data()).size() == 64);
  EXPECT_EQ(d.cookies, 8u);
  EXPECT_EQ(ke.cookies.count(), 8u);
  // chronyd names no other server or port: its own address and NTP's port.
  EXPECT_STREQ(ke.ntp_server.data(), kServerAddress);
  EXPECT_EQ(ke.ntp_port, kNtsNtpPort);
  EXPECT_EQ(ke.c2s.size(), kNtsKeySize);
  EXPECT_EQ(ke.s2c.size(), kNtsKeySize);

  std::vector<std::uint8_t> reply;
  const char* reason = "";
  // One cookie sent and one placeholder: two cookies come back.
  ASSERT_EQ(AuthenticatedExchange(ke, 1, reply, &reason), NtsReplyVerdict::kAuthentic)
      << reason << "\n"
      << rig.Logs();
  EXPECT_EQ(ke.cookies.count(), 8u);  // 7 left, two more kept up to eight
  EXPECT_EQ(reply[0] & 7, kModeServer);
}

TEST_F(ChronyNtsTest, KeyExchangeVerifiesAnAddressByItsIpEntry) {
  StartChronydNts();
  NtsKeResult ke;
  ASSERT_NO_FATAL_FAILURE(AwaitServer(Request(kServerAddress, Path("ca.pem")), ke));
  ASSERT_TRUE(ke.ok) << NtsKeStageName(ke.stage) << ": " << ke.error.data();
  EXPECT_EQ(ke.details.name_check, NameCheck::kIpAddress);
  EXPECT_STREQ(NameCheckName(ke.details.name_check), "ip address");
  EXPECT_STREQ(ke.details.verified_name.data(), kServerAddress);
}

TEST_F(ChronyNtsTest, KeyExchangeFailsAtTheStageThatRefuses) {
  StartChronydNts();
  NtsKeResult ke;
  ASSERT_NO_FATAL_FAILURE(AwaitServer(Request(kServerName, Path("ca.pem")), ke));
  ASSERT_TRUE(ke.ok) << ke.error.data();
  const struct {
    const char* what;
    const char* name;
    const char* trust;
    std::uint16_t port;
    const char* stage;
    std::string error;
  } rows[] = {
      {"unknown CA", kServerName, "other.pem", kNtsKePort, "certificate",
       "The certificate is NOT trusted. The certificate issuer is unknown."},
      {"other name", "other.test", "ca.pem", kNtsKePort, "certificate",
       "The certificate is NOT trusted. The name in the certificate does not match the "
       "expected."},
      {"other address", kOtherAddress, "ca.pem", kNtsKePort, "certificate",
       "The certificate is NOT trusted. The name in the certificate does not match the "
       "expected."},
      {"no trust file", kServerName, "none.pem", kNtsKePort, "certificate",
       "cannot load trust anchors from " + Path("none.pem") + ": Error while reading file."},
      {"port refused", kServerName, "ca.pem", 4461, "connect", "Connection refused"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(
        RunNtsKeyExchange(Request(row.name, Path(row.trust), kServerAddress, row.port), ke));
    EXPECT_STREQ(NtsKeStageName(ke.stage), row.stage);
    EXPECT_EQ(ke.error.data(), row.error);
    EXPECT_EQ(ke.cookies.count(), 0u);
    EXPECT_TRUE(ke.c2s.empty() && ke.s2c.empty());
  }
  // Where the certificate failed, it is still described.
  ASSERT_FALSE(RunNtsKeyExchange(Request(kServerName, Path("other.pem")), ke));
  EXPECT_STREQ(ke.details.subject.data(), "CN=nts-ke.test");
  EXPECT_STREQ(ke.details.issuer.data(), "CN=clockhop test CA");
}

// Without a bundle the system's store holds the trust anchors, and the
// test's own CA is none of them (a machine without any says so).
TEST_F(ChronyNtsTest, KeyExchangeTrustsTheSystemStoreByDefault) {
  StartChronydNts();
  NtsKeResult ke;
  ASSERT_NO_FATAL_FAILURE(AwaitServer(Request(kServerName, ""), ke));
  EXPECT_FALSE(ke.ok);
  EXPECT_STREQ(NtsKeStageName(ke.stage), "certificate");
  const std::string error = ke.error.data();
  EXPECT_TRUE(error == "The certificate is NOT trusted. The certificate issuer is unknown." ||
              error == "no trust anchors in the system's store")
      << error;
}

// A TLS server that offers no ntske/1, or only TLS 1.2: GnuTLS's own.
TEST_F(ChronyNtsTest, KeyExchangeNeedsAlpnAndTls13) {
  CLOCKHOP_REQUIRE_PROGRAM(kGnutlsServer, "gnutls-bin");
  const struct {
    const char* what;
    std::uint16_t port;
    const char* priority;
    std::string error;
  } rows[] = {
      {"no ALPN", 4470, "NORMAL:-VERS-ALL:+VERS-TLS1.3",
       "the server did not agree to the protocol ntske/1 (ALPN)"},
      {"TLS 1.2 only", 4471, "NORMAL:-VERS-ALL:+VERS-TLS1.2", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    rig.StartProgram(
        {kGnutlsServer, "--port", std::to_string(row.port), "--x509keyfile", Path("server.key"),
         "--x509certfile", Path("server.pem"), "--priority", row.priority},
        std::string("gnutls-serv-") + std::to_string(row.port) + ".log");
    NtsKeResult ke;
    ASSERT_NO_FATAL_FAILURE(
        AwaitServer(Request(kServerName, Path("ca.pem"), kServerAddress, row.port), ke));
    EXPECT_FALSE(ke.ok);
    EXPECT_STREQ(NtsKeStageName(ke.stage), "tls");
    if (!row.error.empty()) {
      EXPECT_EQ(ke.error.data(), row.error);
    } else {
      EXPECT_STRNE(ke.error.data(), "");
    }
  }
}

// A server that takes the connection and never speaks: the handshake's
// time-out ends it.
TEST_F(ChronyNtsTest, KeyExchangeEndsAtItsTimeOut) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const sockaddr_storage address = Address(kServerAddress, 4472);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_in)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  NtsKeRequest request = Request(kServerName, Path("ca.pem"), kServerAddress, 4472);
  request.timeout_ms = 300;
  NtsKeResult ke;
  const std::int64_t started = MonotonicNanoseconds();
  EXPECT_FALSE(RunNtsKeyExchange(request, ke));
  const std::int64_t took_ms = (MonotonicNanoseconds() - started) / 1000000;
  EXPECT_STREQ(NtsKeStageName(ke.stage), "tls");
  EXPECT_STREQ(ke.error.data(), "no TLS handshake within 300 ms");
  EXPECT_GE(took_ms, 300);
  // The overall deadline is the sooner bound.
  request.timeout_ms = 60000;
  request.deadline = DeadlineAfter(200);
  EXPECT_FALSE(RunNtsKeyExchange(request, ke));
  EXPECT_STREQ(NtsKeStageName(ke.stage), "tls");
  EXPECT_STREQ(ke.error.data(), "no TLS handshake within 200 ms");
  close(listener);
}

}  // namespace
}  // namespace clockhop::testing
