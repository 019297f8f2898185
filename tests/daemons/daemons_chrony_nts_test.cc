// NTS against a real chronyd NTS server in the test's private network
// namespace: the key exchange with the test's own certificate authority,
// one authenticated NTPv4 exchange with the keys and cookies it gave, and
// the key exchange's failures at each stage, against chronyd and against
// GnuTLS's own test server (gnutls-serv) where a server must misbehave, and
// the NTP exchange's, with the benchmark's relay as an attacker on the path
// that breaks the request's cookie or the reply's fields.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "common/fake_dns.h"
#include "common/json_lines.h"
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
    Write("other.tmpl", "cn = \"clockhop other CA\"\nca\ncert_signing_key\nexpiration_days = 2\n");
    for (const char* key : {"ca.key", "other.key"})
      CertTool({"--generate-privkey", "--key-type=ecdsa", "--outfile", Path(key)});
    CertTool({"--generate-self-signed", "--load-privkey", Path("ca.key"), "--template",
              Path("ca.tmpl"), "--outfile", Path("ca.pem")});
    CertTool({"--generate-self-signed", "--load-privkey", Path("other.key"), "--template",
              Path("other.tmpl"), "--outfile", Path("other.pem")});
    MakeServerCertificate("server", kServerName, {kServerName}, {kServerAddress});
  }

  // NAME.key and NAME.pem: a TLS server's certificate from the test's CA
  // with the common name `cn` and these DNS names and IP address entries,
  // valid as `validity` says (certtool's template lines).
  void MakeServerCertificate(const std::string& name, const std::string& cn,
                             const std::vector<std::string>& dns,
                             const std::vector<std::string>& ips,
                             const std::string& validity = "expiration_days = 2\n") {
    std::string tmpl = "cn = \"" + cn + "\"\n";
    for (const std::string& d : dns) tmpl += "dns_name = \"" + d + "\"\n";
    for (const std::string& ip : ips) tmpl += "ip_address = \"" + ip + "\"\n";
    Write(name + ".tmpl", tmpl + "tls_www_server\nsigning_key\n" + validity);
    CertTool({"--generate-privkey", "--key-type=ecdsa", "--outfile", Path(name + ".key")});
    CertTool({"--generate-certificate", "--load-privkey", Path(name + ".key"),
              "--load-ca-certificate", Path("ca.pem"), "--load-ca-privkey", Path("ca.key"),
              "--template", Path(name + ".tmpl"), "--outfile", Path(name + ".pem")});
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

// The walk with -N through the real program, against chronyd NTS servers
// that are each an NTS client of the next: hop 1 named on the command line
// (its certificate names only that name), hop 2 with a certificate for its
// reverse look-up name alone, hop 3 with one for its address alone.
constexpr const char* kHop1 = "192.0.2.33";
constexpr const char* kHop1Name = "nts1.clockhop.test";
constexpr const char* kHop1Alias =
    "nts-alias.clockhop.test";  // resolves to hop 1, not in its certificate
constexpr const char* kHop2 = "192.0.2.34";
constexpr const char* kHop2Name = "nts2.clockhop.test";
constexpr const char* kHop3 = "192.0.2.35";
constexpr const char* kPlain = "192.0.2.36";      // plain chronyd: nothing on 4460
constexpr const char* kSilent = "192.0.2.37";     // plain chronyd, and a 4460 that never speaks
constexpr const char* kBeside = "192.0.2.38";     // NTS-KE that sends the requests to kPlain
constexpr const char* kOtherPort = "192.0.2.32";  // NTS, serving NTP on port 1123 alone
// chronyd converges in a few seconds polling every 1/16 s; the bound leaves
// room for NTS key exchanges on a busy machine.
constexpr double kConvergeSeconds = 60;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// What a hop whose NTS failed, or that has none, shows in each output form:
// the terse line's end, the JSON line's state and auth keys, and the
// monitoring check's status and line (a failed hop is CRITICAL, status 2).
struct NtsFailure {
  const char* what;
  std::vector<std::string> args;  // after -N -C ca.pem -m 1
  std::string state;              // the JSON hop's
  const char* auth;
  const char* stage;  // null for none
  std::string error;  // auth_error
  std::string end;    // of the terse line
  int status;         // of the monitoring check, -c 10
  std::string check;  // the start of its status line
};

class ChronyNtsWalkTest : public ChronyNtsTest {
 protected:
  // chronyd on `address` serving NTS with the certificate `cert`, its
  // source written as chrony-chain takes it; an NTS client too where the
  // source says "nts".
  void StartNtsServer(const std::string& address, const std::string& source,
                      const std::string& cert, const std::vector<std::string>& more = {}) {
    std::vector<std::string> lines{"ntsserverkey " + Path(cert + ".key"),
                                   "ntsservercert " + Path(cert + ".pem"),
                                   "ntstrustedcerts " + Path("ca.pem")};
    lines.insert(lines.end(), more.begin(), more.end());
    rig.StartChrony(address, source, lines);
  }

  // A stratum-1 source of its own, refid GPS, for a server at `address`.
  std::string GpsSource(const std::string& address) {
    const std::string socket = rig.work() + "/gps-" + address + ".sock";
    rig.StartProgram({CLOCKHOP_GPS_FEED, socket, "900"}, "gps-" + address + ".log");
    return "gps:" + socket;
  }

  std::vector<std::string> Args(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"-N", "-C", Path("ca.pem")};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // Runs `row` in each output form and checks what it shows.
  void ExpectFailure(const NtsFailure& row) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args{"-m", "1"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ProgramResult text = RunClockhop(Args(args));
    EXPECT_EQ(text.status, 0) << text.err;  // outside a check the status is as ever
    const std::vector<std::string> lines = LinesOf(text.out);
    ASSERT_EQ(lines.size(), 1u) << text.out << text.err;
    EXPECT_TRUE(EndsWith(lines[0], row.end)) << lines[0];
    std::vector<std::string> json_args = args;
    json_args.insert(json_args.begin(), "-j");
    const ProgramResult json = RunClockhop(Args(json_args));
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(json.out, objects)) << json.out;
    ASSERT_EQ(objects.size(), 2u) << json.out;
    const JsonObject& hop = objects[0];
    EXPECT_EQ(hop.String("state"), row.state);
    EXPECT_EQ(hop.String("auth"), row.auth);
    if (row.stage != nullptr) {
      EXPECT_EQ(hop.String("auth_stage"), row.stage);
    } else {
      ASSERT_NE(hop.Find("auth_stage"), nullptr);
      EXPECT_EQ(hop.Find("auth_stage")->type, "null");
    }
    EXPECT_EQ(hop.String("auth_error"), row.error);
    std::vector<std::string> check_args = args;
    check_args.insert(check_args.begin(), {"-c", "10"});
    const ProgramResult check = RunClockhop(Args(check_args));
    EXPECT_EQ(check.status, row.status) << check.out;
    EXPECT_EQ(check.out.rfind(row.check, 0), 0u) << check.out;
  }

  // Traces `args` until `lines` lines come, the last at stratum 1 and every
  // one authenticated or saying why not.
  ProgramResult AwaitTrace(const std::vector<std::string>& args, std::size_t lines) {
    bool reached = false;
    ProgramResult r = TraceUntil(
        args,
        [&](const ProgramResult& run) {
          const std::vector<std::string> got = LinesOf(run.out);
          return got.size() == lines && got.back().find("stratum 1,") != std::string::npos &&
                 run.out.find("NTS failed") == std::string::npos;
        },
        kConvergeSeconds, &reached);
    EXPECT_TRUE(reached) << r.out << r.err << "\n" << rig.Logs();
    return r;
  }
};

TEST_F(ChronyNtsWalkTest, ChainOfNtsServersIsVerifiedByNameAndByAddress) {
  MakeServerCertificate("nts1", kHop1Name, {kHop1Name}, {});
  MakeServerCertificate("nts2", kHop2Name, {kHop2Name}, {});
  MakeServerCertificate("nts3", "nts3 by address", {}, {kHop3});
  StartNtsServer(kHop3, GpsSource(kHop3), "nts3");
  // chrony-chain writes "server ADDRESS iburst minpoll -4 maxpoll -4": the
  // word nts after the address makes the hop an NTS client of its source.
  StartNtsServer(kHop2, std::string("server:") + kHop3 + " nts", "nts2");
  StartNtsServer(kHop1, std::string("server:") + kHop2Name + " nts", "nts1");

  const ProgramResult named = AwaitTrace(Args({kHop1Name}), 3);
  ASSERT_EQ(named.status, 0) << named.err;
  std::vector<std::string> lines = LinesOf(named.out);
  ASSERT_EQ(lines.size(), 3u) << named.out;
  const struct {
    std::string start;
    std::string end;
  } named_rows[] = {
      {std::string(kHop1Name) + ": stratum 3,", std::string(", NTS verified as ") + kHop1Name},
      {std::string(kHop2Name) + ": stratum 2,",
       std::string(", NTS verified as ") + kHop2Name + " (reverse lookup)"},
      {std::string(kHop3) + ": stratum 1,",
       std::string(", refid 'GPS', NTS verified as ") + kHop3 + " (address)"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(lines[i].rfind(named_rows[i].start, 0), 0u);
    EXPECT_TRUE(EndsWith(lines[i], named_rows[i].end));
  }

  // The JSON lines name each check and where its name came from.
  const ProgramResult json = RunClockhop(Args({"-j", kHop1Name}));
  ASSERT_EQ(json.status, 0) << json.err;
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(json.out, objects));
  ASSERT_EQ(objects.size(), 4u) << json.out;
  const struct {
    const char* address;
    const char* name;
    const char* source;
    const char* check;
  } json_rows[] = {
      {kHop1, kHop1Name, "command line", "dns name"},
      {kHop2, kHop2Name, "reverse lookup", "dns name"},
      {kHop3, kHop3, "address", "ip address"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const JsonObject& hop = objects[i];
    SCOPED_TRACE(json_rows[i].address);
    EXPECT_EQ(hop.String("address"), json_rows[i].address);
    EXPECT_EQ(hop.String("auth"), "nts");
    EXPECT_EQ(hop.Find("auth_stage")->type, "null");
    EXPECT_EQ(hop.Find("auth_error")->type, "null");
    EXPECT_EQ(hop.String("auth_name"), json_rows[i].name);
    EXPECT_EQ(hop.String("auth_name_source"), json_rows[i].source);
    EXPECT_EQ(hop.String("auth_name_check"), json_rows[i].check);
    EXPECT_EQ(hop.String("nts_ke_address"), json_rows[i].address);
    EXPECT_EQ(hop.Number("nts_ke_port"), "4460");
    EXPECT_EQ(hop.String("tls_version"), "TLS1.3");
    EXPECT_EQ(hop.String("nts_aead"), "AEAD_AES_SIV_CMAC_256");
    EXPECT_EQ(hop.String("cert_issuer"), "CN=clockhop test CA");
    EXPECT_TRUE(IsHex(hop.String("cert_sha256")) && hop.String("cert_sha256").size() == 64);
    EXPECT_EQ(hop.String("nts_server"), json_rows[i].address);
    EXPECT_EQ(hop.Number("nts_port"), "123");
    EXPECT_EQ(hop.Number("nts_cookies"), "8");
    // An NTS request is NTPv4 whatever -o says: the reply's version is 4.
    EXPECT_EQ(hop.Number("version"), "4");
    EXPECT_EQ(hop.String("state"), "ok");
  }

  // The verbose block says what the key exchange showed, and where the
  // name came from.
  const ProgramResult verbose = RunClockhop(Args({"-v", "-m", "1", kHop1Name}));
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  const ProgramResult fingerprint =
      RunProgram({kCertTool, "--fingerprint", "--hash=sha256", "--infile", Path("nts1.pem")});
  for (const std::string& line :
       {std::string("\nNTS: nts\n"),
        std::string("\nNTS name ") + kHop1Name + " (dns name, from the command line) verified\n",
        std::string("\nNTS-KE ") + kHop1 + " port 4460, ", std::string("\nTLS TLS1.3, cipher "),
        std::string("\ncertificate subject CN=") + kHop1Name + ", issuer CN=clockhop test CA\n",
        std::string("\ncertificate valid "), "\ncertificate SHA-256 " + fingerprint.out,
        std::string("\nNTS server ") + kHop1 +
            " port 123, AEAD AEAD_AES_SIV_CMAC_256, 8 cookies received\n\n"}) {
    EXPECT_NE(verbose.out.find(line), std::string::npos) << line << "\n" << verbose.out;
  }

  // With -n only the address's own entry can be checked: the hops whose
  // certificates name host names say why they are not authenticated, and
  // a monitoring check that needs every hop authenticated fails.
  const ProgramResult numeric = RunClockhop(Args({"-n", kHop1}));
  ASSERT_EQ(numeric.status, 0) << numeric.err;
  lines = LinesOf(numeric.out);
  ASSERT_EQ(lines.size(), 3u) << numeric.out;
  for (const char* address : {kHop1, kHop2}) {
    SCOPED_TRACE(address);
    const std::string& line = lines[address == kHop1 ? 0 : 1];
    EXPECT_TRUE(EndsWith(line, std::string(", no NTS (no name to check: the certificate does not "
                                           "name ") +
                                   address + ", and -n looks up no name)"));
  }
  EXPECT_TRUE(
      EndsWith(lines[2], std::string(", refid 'GPS', NTS verified as ") + kHop3 + " (address)"))
      << lines[2];
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } checks[] = {
      {{"-n", "-c", "10", kHop1}, 0, "CLOCKHOP OK - 3 hops to stratum 1 'GPS', largest"},
      {{"-N", "-n", "-c", "10", kHop1},
       2,
       std::string("CLOCKHOP CRITICAL - 3 hops to stratum 1 'GPS', no NTS at ") + kHop1 +
           ", no NTS at " + kHop2 + ", largest"},
      {{"-N", "-c", "10", kHop1Name}, 0, "CLOCKHOP OK - 3 hops to stratum 1 'GPS', largest"},
      {{"-N", "-c", "10", "-T", "20", kHop1Name},
       0,
       "CLOCKHOP OK - 3 hops to stratum 1 'GPS', largest"},
  };
  for (const auto& row : checks) {
    SCOPED_TRACE(row.says);
    const ProgramResult r = RunClockhop(Args(row.args));
    EXPECT_EQ(r.status, row.status) << r.out << r.err;
    EXPECT_EQ(r.out.rfind(row.says, 0), 0u) << r.out;
  }
}

TEST_F(ChronyNtsWalkTest, FailuresSayTheirStageAndFailTheCheck) {
  MakeServerCertificate("nts1", kHop1Name, {kHop1Name}, {});
  MakeServerCertificate("beside", "beside", {}, {kBeside});
  StartNtsServer(kHop1, GpsSource(kHop1), "nts1");
  rig.StartChronyTop(kPlain, ChronyTop::kGps);
  rig.StartChronyTop(kSilent, ChronyTop::kGps);
  // The key exchange names the plain server for the NTP requests.
  StartNtsServer(kBeside, GpsSource(kBeside), "beside", {std::string("ntsntpserver ") + kPlain});
  // Takes connections and never says a word. Each run leaves one in the
  // queue, unaccepted: the queue holds every run of the test.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const sockaddr_storage silent = Address(kSilent, kNtsKePort);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&silent), sizeof(sockaddr_in)), 0);
  ASSERT_EQ(listen(listener, 128), 0);
  AwaitTrace(Args({"-m", "1", "-t", "1", kHop1Name}), 1);
  for (const char* server : {kPlain, kSilent, kBeside}) rig.AwaitReport(server, "stratum 1,", 30);

  const std::string unknown = "The certificate is NOT trusted. The certificate issuer is unknown.";
  const std::string mismatch =
      "The certificate is NOT trusted. The name in the certificate does not match the expected.";
  const std::string refused = std::string(kPlain) + ":4460 refused";
  const NtsFailure rows[] = {
      {"unknown CA",
       {"-t", "1", "-C", Path("other.pem"), kHop1Name},
       "ok",
       "failed",
       "certificate",
       unknown,
       ", NTS failed at certificate: " + unknown,
       2,
       std::string("CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', NTS failed at ") + kHop1Name +
           " (certificate), largest offset "},
      {"name mismatch",
       {"-t", "1", kHop1Alias},
       "ok",
       "failed",
       "certificate",
       mismatch,
       ", NTS failed at certificate: " + mismatch,
       2,
       std::string("CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', NTS failed at ") + kHop1Name +
           " (certificate), largest offset "},
      {"key exchange refused",
       {"-t", "1", kPlain},
       "ok",
       "none",
       nullptr,
       refused,
       ", no NTS (" + refused + ")",
       0,
       "CLOCKHOP OK - 1 hop to stratum 1 'GPS', largest offset "},
      {"key exchange refused, NTS required",
       {"-t", "1", "-N", kPlain},
       "ok",
       "none",
       nullptr,
       refused,
       ", no NTS (" + refused + ")",
       2,
       std::string("CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', no NTS at ") + kPlain +
           ", largest offset "},
      {"key exchange silent",
       {"-t", "1", kSilent},
       "ok",
       "failed",
       "tls",
       "no TLS handshake within 1000 ms",
       ", NTS failed at tls: no TLS handshake within 1000 ms",
       2,
       std::string("CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', NTS failed at ") + kSilent +
           " (tls), largest offset "},
      // chronyd drops an NTS request that it has no keys for: the hop gets
      // no authenticated reply, and its values come from a plain exchange
      // with the hop itself, shown as not authenticated.
      {"plain server beside",
       {"-t", "1", "-r", "2", kBeside},
       "ok",
       "failed",
       "ntp",
       "no reply to 2 NTS requests",
       ", refid 'GPS', NTS failed at ntp: no reply to 2 NTS requests",
       2,
       std::string("CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', NTS failed at ") + kBeside +
           " (ntp), largest offset "},
  };
  for (const NtsFailure& row : rows) ExpectFailure(row);
  // The run's limit bounds the key exchange too: a silent one ends at -T,
  // well before -t, and so does the run (a few seconds more for starting
  // the program on a busy machine).
  const ProgramResult limited =
      RunClockhop(Args({"-j", "-m", "1", "-t", "20", "-T", "1", kSilent}));
  EXPECT_LT(limited.seconds, 1 + 5.0);
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(limited.out, objects));
  ASSERT_EQ(objects.size(), 2u) << limited.out;
  EXPECT_EQ(objects[0].String("auth"), "failed");
  EXPECT_EQ(objects[0].String("auth_stage"), "tls");
  EXPECT_EQ(objects[0].String("auth_error").rfind("no TLS handshake within ", 0), 0u)
      << objects[0].String("auth_error");
  EXPECT_EQ(objects[1].String("end"), "time_limit");
  close(listener);
}

class ChronyNtsFaultTest : public ChronyNtsWalkTest {
 protected:
  // An NTS chronyd on kFaulty whose key exchange sends the requests to
  // `path` (kPath unless a name), where a relay passes them on to it.
  void StartFaultyServer(const std::string& path = kPath) {
    MakeServerCertificate("faulty", "faulty", {}, {kFaulty});
    StartNtsServer(kFaulty, GpsSource(kFaulty), "faulty", {"ntsntpserver " + path});
    rig.AwaitReport(kFaulty, "stratum 1,", 30);
  }

  // The relay's lines that tell what it did to the datagrams.
  std::vector<std::string> RelayLines() const {
    std::ifstream in(rig.work() + "/relay.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line != "ready" && line.rfind("sent ", 0) != 0) lines.push_back(line);
    }
    return lines;
  }

  static constexpr const char* kFaulty = "192.0.2.21";
  static constexpr const char* kPath = "192.0.2.22";
};

// A certificate whose time is over: the handshake's check says so in
// GnuTLS's words.
TEST_F(ChronyNtsFaultTest, AnExpiredCertificateFailsAtTheCertificate) {
  constexpr const char* kExpired = "192.0.2.39";
  MakeServerCertificate("expired", "expired", {}, {kExpired},
                        "activation_date = \"2020-01-01 00:00:00 UTC\"\n"
                        "expiration_date = \"2020-01-02 00:00:00 UTC\"\n");
  StartNtsServer(kExpired, GpsSource(kExpired), "expired");
  rig.AwaitReport(kExpired, "stratum 1,", 30);
  const std::string error =
      "The certificate is NOT trusted. The certificate chain uses expired certificate.";
  ExpectFailure({"expired",
                 {"-t", "1", kExpired},
                 "ok",
                 "failed",
                 "certificate",
                 error,
                 ", NTS failed at certificate: " + error,
                 2,
                 std::string("CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', NTS failed at ") +
                     kExpired + " (certificate), largest offset "});
}

// Each request's cookie broken on the way: chronyd cannot open it and
// answers with the kiss code NTSN, which echoes the request's identifier.
// The hop's values come from a plain exchange with the hop itself, which
// goes around the relay.
TEST_F(ChronyNtsFaultTest, ABrokenCookieGetsANak) {
  StartFaultyServer();
  const pid_t relay =
      rig.StartRelay(kPath, kFaulty, {"-o", "0", "-i", "0", "-x", "request-cookie"});
  ASSERT_GT(relay, 0) << "the relay did not start and bind";
  const std::string error = "NTS NAK: the server took no cookie of ours (kiss code NTSN)";
  ExpectFailure({"NAK",
                 {"-n", "-r", "2", "-t", "1", kFaulty},
                 "ok",
                 "failed",
                 "ntp",
                 error,
                 ", refid 'GPS', NTS failed at ntp: " + error,
                 2,
                 std::string("CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', NTS failed at ") +
                     kFaulty + " (ntp), largest offset "});
  const std::vector<std::string> lines = RelayLines();
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines)
    EXPECT_TRUE(EndsWith(line, ": cookie byte flipped")) << line;
  rig.Stop(relay);
}

// A bit of the reply's authenticator flipped, a different one in each
// reply, across its nonce and its ciphertext: every reply is refused, and
// the hop's values come from a plain exchange around the relay.
TEST_F(ChronyNtsFaultTest, AFlippedAuthenticatorBitIsRefused) {
  StartFaultyServer();
  const pid_t relay = rig.StartRelay(kPath, kFaulty, {"-o", "0", "-i", "0", "-x", "reply-auth"});
  ASSERT_GT(relay, 0) << "the relay did not start and bind";
  const std::string error = "8 replies failed the NTS check: the authenticator does not verify";
  ExpectFailure({"authenticator",
                 {"-n", "-r", "8", "-t", "0.5", kFaulty},
                 "ok",
                 "failed",
                 "authenticator",
                 error,
                 ", refid 'GPS', NTS failed at authenticator: " + error,
                 2,
                 std::string("CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', NTS failed at ") +
                     kFaulty + " (authenticator), largest offset "});
  // Three runs of eight replies: each flipped at a bit of its own, in the
  // nonce and in the ciphertext.
  const std::vector<std::string> lines = RelayLines();
  EXPECT_EQ(lines.size(), 24u);
  std::vector<std::string> bits;
  std::size_t nonce = 0;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::size_t at = line.find(": authenticator ");
    ASSERT_NE(at, std::string::npos);
    bits.push_back(line.substr(at));
    if (line.find(" nonce ") != std::string::npos) ++nonce;
  }
  std::sort(bits.begin(), bits.end());
  EXPECT_EQ(std::unique(bits.begin(), bits.end()), bits.end()) << "a bit flipped twice";
  EXPECT_GT(nonce, 0u);
  EXPECT_LT(nonce, lines.size());
  rig.Stop(relay);
}

// The reply's unique identifier taken out or changed: the reply is no
// answer to the request, whatever its authenticator.
TEST_F(ChronyNtsFaultTest, ARepliesIdentifierMustBeTheRequests) {
  StartFaultyServer();
  const struct {
    const char* mode;
    std::string reason;
  } rows[] = {
      {"reply-uid-drop", "no unique identifier"},
      {"reply-uid-flip", "the unique identifier is not the request's"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    const pid_t relay = rig.StartRelay(kPath, kFaulty, {"-o", "0", "-i", "0", "-x", row.mode});
    ASSERT_GT(relay, 0) << "the relay did not start and bind";
    const std::string error = "2 replies failed the NTS check: " + row.reason;
    ExpectFailure({row.mode,
                   {"-n", "-r", "2", "-t", "0.3", kFaulty},
                   "ok",
                   "failed",
                   "authenticator",
                   error,
                   ", refid 'GPS', NTS failed at authenticator: " + error,
                   2,
                   std::string("CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', NTS failed at ") +
                       kFaulty + " (authenticator), largest offset "});
    EXPECT_EQ(RelayLines().size(), 6u);
    rig.Stop(relay);
  }
}

// Four of every five replies lost on the way, three samples of five
// attempts: each sample loses four cookies with its unanswered requests,
// more than the eight of the key exchange last for, unless each answered
// request asks for them again with placeholders.
TEST_F(ChronyNtsFaultTest, LostRepliesDoNotUseTheCookiesUp) {
  StartFaultyServer();
  const pid_t relay = rig.StartRelay(kPath, kFaulty, {"-o", "0", "-i", "0", "-d", "4"});
  ASSERT_GT(relay, 0) << "the relay did not start and bind";
  const ProgramResult r =
      RunClockhop(Args({"-j", "-n", "-m", "1", "-s", "3", "-r", "5", "-t", "0.3", kFaulty}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no request went without a cookie
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(r.out, objects)) << r.out;
  ASSERT_EQ(objects.size(), 2u) << r.out;
  EXPECT_EQ(objects[0].String("state"), "ok");
  EXPECT_EQ(objects[0].String("auth"), "nts");
  EXPECT_EQ(objects[0].Number("samples"), "3") << r.out << r.err;
  EXPECT_EQ(objects[0].Find("auth_error")->type, "null");
  // Twelve replies dropped, three passed on.
  const std::vector<std::string> lines = RelayLines();
  EXPECT_EQ(lines.size(), 12u);
  for (const std::string& line : lines) EXPECT_TRUE(EndsWith(line, ": dropped")) << line;
  rig.Stop(relay);
}

// A key exchange that names the NTP server by name: the name is looked up
// as the walk's names are, within the run's time (-T), and a resolver that
// never answers is cut off there.
TEST_F(ChronyNtsFaultTest, TheNamedServerIsLookedUpWithinTheRunsTime) {
  StartFaultyServer(kHop1Name);
  const pid_t relay = rig.StartRelay(kHop1, kFaulty, {"-o", "0", "-i", "0"});
  ASSERT_GT(relay, 0) << "the relay did not start and bind";
  ProgramResult r = RunClockhop(Args({"-j", "-n", "-m", "1", "-T", "20", kFaulty}));
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(r.out, objects)) << r.out;
  ASSERT_EQ(objects.size(), 2u) << r.out;
  EXPECT_EQ(objects[0].String("auth"), "nts") << objects[0].String("auth_error");
  EXPECT_EQ(objects[0].String("nts_server"), kHop1);
  EXPECT_EQ(objects[0].String("state"), "ok");

  FakeDns resolver(FakeDns::kSilent, 5);
  ASSERT_TRUE(resolver.Route()) << resolver.Error();
  const std::string error =
      std::string("the run's time limit came while looking up the NTP server ") + kHop1Name +
      " that the key exchange named";
  for (const char* form : {"-j", "-c"}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args{form, "-n", "-m", "1", "-T", "1", kFaulty};
    if (form == std::string("-c")) args.insert(args.begin() + 1, "10");
    // Five questions of a second each, twice: far more than the limit and
    // the margin of starting the program on a busy machine.
    r = RunClockhop(Args(args));
    EXPECT_LT(r.seconds, 1 + kRunMarginSeconds);
    if (form == std::string("-c")) {
      // A check whose time ran out before any server answered checked
      // nothing: UNKNOWN, whatever the hop's NTS.
      EXPECT_EQ(r.status, 3) << r.out;
      EXPECT_EQ(r.out.rfind(std::string("CLOCKHOP UNKNOWN - 0 hops, time limit of 1 s reached "
                                        "after 1 server, NTS failed at ") +
                                kFaulty + " (records) |",
                            0),
                0u)
          << r.out;
      continue;
    }
    ASSERT_TRUE(ParseJsonLines(r.out, objects)) << r.out;
    ASSERT_EQ(objects.size(), 2u) << r.out;
    EXPECT_EQ(objects[0].String("state"), "timeout");
    EXPECT_EQ(objects[0].String("auth"), "failed");
    EXPECT_EQ(objects[0].String("auth_stage"), "records");
    EXPECT_EQ(objects[0].String("auth_error"), error);
    EXPECT_EQ(objects[1].String("end"), "time_limit");
  }
  EXPECT_EQ(resolver.TakeQuestions().front(), kHop1Name);
  rig.Stop(relay);
}

// A TLS server on 4460 that agrees to no ntske/1 beside a plain chronyd: a
// key exchange offered and refused at the handshake, so failed, not none;
// the hop's values come from a plain exchange.
TEST_F(ChronyNtsWalkTest, AKeyExchangeWithoutAlpnFailsAtTheHandshake) {
  CLOCKHOP_REQUIRE_PROGRAM(kGnutlsServer, "gnutls-bin");
  MakeServerCertificate("no-alpn", "no alpn", {}, {kPlain});
  rig.StartChronyTop(kPlain, ChronyTop::kGps);
  rig.StartProgram(
      {kGnutlsServer, "--port", "4460", "--x509keyfile", Path("no-alpn.key"), "--x509certfile",
       Path("no-alpn.pem"), "--priority", "NORMAL:-VERS-ALL:+VERS-TLS1.3"},
      "gnutls-serv.log");
  rig.AwaitReport(kPlain, "stratum 1,", 30);
  const std::string error = "the server did not agree to the protocol ntske/1 (ALPN)";
  bool reached = false;
  const ProgramResult r = TraceUntil(
      Args({"-n", "-m", "1", "-r", "1", "-t", "1", kPlain}),
      [&error](const ProgramResult& run) { return run.out.find(error) != std::string::npos; },
      kConvergeSeconds, &reached);
  ASSERT_TRUE(reached) << r.out << r.err << rig.Logs();
  ExpectFailure({"no ALPN",
                 {"-t", "1", kPlain},
                 "ok",
                 "failed",
                 "tls",
                 error,
                 ", refid 'GPS', NTS failed at tls: " + error,
                 2,
                 std::string("CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', NTS failed at ") +
                     kPlain + " (tls), largest offset "});
}

// A key exchange that names another port: the requests go there, and the
// reports say so.
TEST_F(ChronyNtsWalkTest, RequestsGoWhereTheKeyExchangeSays) {
  MakeServerCertificate("other-port", "other port", {}, {kOtherPort});
  StartNtsServer(kOtherPort, GpsSource(kOtherPort), "other-port", {"port 1123"});
  const ProgramResult r =
      AwaitTrace(Args({"-n", "-m", "1", "-r", "1", "-t", "0.5", kOtherPort}), 1);
  EXPECT_TRUE(EndsWith(LinesOf(r.out).front(),
                       std::string(", NTS verified as ") + kOtherPort + " (address)"))
      << r.out;
  const ProgramResult json = RunClockhop(Args({"-j", "-n", "-m", "1", kOtherPort}));
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(json.out, objects));
  ASSERT_EQ(objects.size(), 2u) << json.out;
  EXPECT_EQ(objects[0].String("auth"), "nts");
  EXPECT_EQ(objects[0].String("nts_server"), kOtherPort);
  EXPECT_EQ(objects[0].Number("nts_port"), "1123");
  EXPECT_EQ(objects[0].String("state"), "ok");
  // Port 123 itself is closed: a plain trace gets nothing.
  const ProgramResult plain = RunClockhop({"-n", "-m", "1", "-r", "1", "-t", "0.5", kOtherPort});
  EXPECT_NE(plain.out.find("*Timeout*"), std::string::npos) << plain.out;
}

// A key exchange that sends the requests to a server answering plain
// replies (the fake server, which answers any request as a primary would):
// each reply is refused by the NTS check, and the hop's values come from a
// plain exchange with the hop itself.
TEST_F(ChronyNtsWalkTest, PlainRepliesToNtsRequestsAreRefused) {
  MakeServerCertificate("beside", "beside", {}, {kBeside});
  StartNtsServer(kBeside, GpsSource(kBeside), "beside",
                 {std::string("ntsntpserver ") + kOtherAddress});
  FakeNtpServer fake;
  ASSERT_TRUE(fake.Serve(kOtherAddress, ReplyScript::Primary())) << fake.Error();
  ASSERT_TRUE(fake.Start()) << fake.Error();
  std::vector<std::string> args = Args({"-n", "-m", "1", "-r", "2", "-t", "0.5", kBeside});
  bool reached = false;
  const ProgramResult r = TraceUntil(
      args,
      [](const ProgramResult& run) { return run.out.find("NTS failed at ") != std::string::npos; },
      kConvergeSeconds, &reached);
  ASSERT_TRUE(reached) << r.out << r.err << rig.Logs();
  const std::vector<std::string> lines = LinesOf(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out << r.err;
  EXPECT_EQ(lines[0].rfind(std::string(kBeside) + ": stratum 1, offset ", 0), 0u) << lines[0];
  EXPECT_TRUE(EndsWith(lines[0],
                       ", refid 'GPS', NTS failed at authenticator: 2 replies failed the NTS "
                       "check: no unique identifier"))
      << lines[0];
  // Every request was an NTS one: NTPv4 with extension fields after the
  // header.
  ASSERT_FALSE(fake.Requests(kOtherAddress).empty());
  for (const Datagram& request : fake.Requests(kOtherAddress)) {
    EXPECT_GT(request.bytes.size(), kNtpHeaderSize);
    EXPECT_EQ(request.bytes[0] >> 3 & 7, 4);
  }
  args.insert(args.begin(), "-j");
  const ProgramResult json = RunClockhop(args);
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(json.out, objects));
  ASSERT_EQ(objects.size(), 2u) << json.out;
  EXPECT_EQ(objects[0].String("state"), "ok");
  EXPECT_EQ(objects[0].String("auth"), "failed");
  EXPECT_EQ(objects[0].String("auth_stage"), "authenticator");
  EXPECT_EQ(objects[0].String("nts_server"), kOtherAddress);
  // The plain exchange went to the hop, not where the key exchange sent
  // the NTS requests: the fake server saw NTS requests only.
  EXPECT_NE(objects[0].Find("offset"), nullptr);
}

// The dynamic loader names each library it loads (LD_DEBUG=files): a plain
// run loads no TLS library, a run with -N loads GnuTLS.
TEST_F(ChronyNtsWalkTest, OnlyNtsLoadsTheTlsLibrary) {
  rig.StartChronyTop(kPlain, ChronyTop::kGps);
  rig.AwaitReport(kPlain, "stratum 1,", 30);
  const struct {
    std::vector<std::string> args;
    bool loads;
  } rows[] = {
      {{"-n", "-m", "1", kPlain}, false},
      {{"-n", "-m", "1", "-N", kPlain}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.loads ? "-N" : "plain");
    std::vector<std::string> argv{CLOCKHOP_BINARY};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const ProgramResult r = RunProgram(argv, {"LD_DEBUG=files"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stratum 1,"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("libgnutls") != std::string::npos, row.loads) << r.err;
  }
}

}  // namespace
}  // namespace clockhop::testing
