#include "exchange/nts_ke.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "exchange/nts_ke_records.h"
#include "exchange/nts_siv.h"
#include "exchange/tls_library.h"
#include "net/address_text.h"
#include "net/socket_address.h"
#include "support/deadline.h"

#ifdef CLOCKHOP_HAVE_GNUTLS
#include "exchange/tls_functions.h"
#endif

namespace clockhop {

const char* NtsKeStageName(NtsKeStage stage) {
  switch (stage) {
    case NtsKeStage::kLibrary:
      return "library";
    case NtsKeStage::kConnect:
      return "connect";
    case NtsKeStage::kTls:
      return "tls";
    case NtsKeStage::kCertificate:
      return "certificate";
    case NtsKeStage::kRecords:
      return "records";
  }
  return "library";
}

const char* NameCheckName(NameCheck check) {
  return check == NameCheck::kIpAddress ? "ip address" : "dns name";
}

namespace {

template <std::size_t N>
void CopyText(std::array<char, N>& out, const char* text) {
  std::snprintf(out.data(), out.size(), "%s", text);
}

void ClearResult(NtsKeResult& result) {
  result.ok = false;
  result.stage = NtsKeStage::kLibrary;
  result.error = {};
  result.refused = false;
  result.name_mismatch = false;
  result.ntp_server = {};
  result.ntp_port = kNtsNtpPort;
  result.c2s.Clear();
  result.s2c.Clear();
  result.cookies.Clear();
  result.details = {};
}

bool Fail(NtsKeResult& result, NtsKeStage stage, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool Fail(NtsKeResult& result, NtsKeStage stage, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(result.error.data(), result.error.size(), format, args);
  va_end(args);
  result.ok = false;
  result.stage = stage;
  result.c2s.Clear();
  result.s2c.Clear();
  result.cookies.Clear();
  return false;
}

#ifdef CLOCKHOP_HAVE_GNUTLS

// The sooner of the two; 0 stands for no bound.
std::int64_t Sooner(std::int64_t a, std::int64_t b) {
  if (b == 0) return a;
  return a < b ? a : b;
}

// The milliseconds from now until `deadline`, for the texts.
int BoundOf(std::int64_t deadline) {
  return MillisecondsUntil(deadline);
}

// 1 when `fd` is ready for `events`, 0 when the deadline came first, -1 on
// an error of poll.
int AwaitReady(int fd, short events, std::int64_t deadline) {
  for (;;) {
    pollfd ready{fd, events, 0};
    const int result = poll(&ready, 1, MillisecondsUntil(deadline));
    if (result > 0) return 1;
    if (result == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

class Socket {
 public:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&&) = delete;
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
};

// A non-blocking connection bounded by `deadline`, without Nagle's delay:
// the request is one small write that should leave at once.
bool Connect(const NtsKeRequest& request, std::int64_t deadline, Socket& socket_out,
             NtsKeResult& result) {
  const int bound = BoundOf(deadline);
  const int fd =
      socket(request.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Fail(result, NtsKeStage::kConnect, "socket: %s", strerror(errno));
  socket_out.fd = fd;
  const int one = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const auto* address = reinterpret_cast<const sockaddr*>(&request.address);
  if (connect(fd, address, SocketAddressLength(request.address)) == 0) return true;
  result.refused = errno == ECONNREFUSED;
  if (errno != EINPROGRESS) return Fail(result, NtsKeStage::kConnect, "%s", strerror(errno));
  const int ready = AwaitReady(fd, POLLOUT, deadline);
  if (ready == 0) return Fail(result, NtsKeStage::kConnect, "no connection within %d ms", bound);
  int error = 0;
  socklen_t length = sizeof error;
  if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  result.refused = error == ECONNREFUSED;
  if (error != 0) return Fail(result, NtsKeStage::kConnect, "%s", strerror(error));
  return true;
}

const TlsFunctions& tls = Tls();

struct FreeCredentials {
  void operator()(gnutls_certificate_credentials_t handle) const {
    Tls().gnutls_certificate_free_credentials(handle);
  }
};
struct EndSession {
  void operator()(gnutls_session_t handle) const { Tls().gnutls_deinit(handle); }
};
struct ReleaseCertificate {
  void operator()(gnutls_x509_crt_t handle) const { Tls().gnutls_x509_crt_deinit(handle); }
};
using Credentials = TlsOwned<gnutls_certificate_credentials_t, FreeCredentials>;
using Session = TlsOwned<gnutls_session_t, EndSession>;
using Certificate = TlsOwned<gnutls_x509_crt_t, ReleaseCertificate>;

// Runs a GnuTLS call on the non-blocking socket until it completes, waiting
// in between for what it needs, reading or writing, until `deadline`:
// GNUTLS_E_TIMEDOUT then.
template <typename Call>
int Drive(gnutls_session_t session, int fd, std::int64_t deadline, Call call) {
  for (;;) {
    const int result = call();
    if (result >= 0) return result;
    if (result != GNUTLS_E_AGAIN && result != GNUTLS_E_INTERRUPTED &&
        Tls().gnutls_error_is_fatal(result) != 0)
      return result;
    const short events = Tls().gnutls_record_get_direction(session) == 1 ? POLLOUT : POLLIN;
    if (AwaitReady(fd, events, deadline) <= 0) return GNUTLS_E_TIMEDOUT;
  }
}

// The name asked for, as the verification takes it: an address as its raw
// bytes, a host name as text.
struct ExpectedName {
  NameCheck check = NameCheck::kDnsName;
  std::array<unsigned char, 16> address{};
  unsigned address_length = 0;
};

ExpectedName ParseName(const char* name) {
  ExpectedName expected;
  if (inet_pton(AF_INET, name, expected.address.data()) == 1) {
    expected.check = NameCheck::kIpAddress;
    expected.address_length = 4;
  } else if (inet_pton(AF_INET6, name, expected.address.data()) == 1) {
    expected.check = NameCheck::kIpAddress;
    expected.address_length = 16;
  }
  return expected;
}

template <std::size_t N>
void CopyDatum(std::array<char, N>& out, const gnutls_datum_t& datum) {
  std::snprintf(out.data(), out.size(), "%.*s", static_cast<int>(datum.size),
                reinterpret_cast<const char*>(datum.data));
}

void FormatUtc(std::array<char, 32>& out, time_t when) {
  tm broken{};
  if (when == static_cast<time_t>(-1) || gmtime_r(&when, &broken) == nullptr ||
      strftime(out.data(), out.size(), "%Y-%m-%d %H:%M:%S UTC", &broken) == 0)
    CopyText(out, "unknown");
}

// The leaf certificate's texts, for the report whether or not it verifies.
void DescribeCertificate(const gnutls_datum_t& der, NtsKeDetails& details) {
  std::array<unsigned char, 32> digest{};
  std::size_t digest_size = digest.size();
  if (tls.gnutls_fingerprint(GNUTLS_DIG_SHA256, &der, digest.data(), &digest_size) == 0) {
    for (std::size_t i = 0; i < digest_size && i < 32; ++i)
      std::snprintf(details.fingerprint.data() + 2 * i, 3, "%02x", digest[i]);
  }
  Certificate certificate;
  if (tls.gnutls_x509_crt_init(&certificate.handle) < 0 ||
      tls.gnutls_x509_crt_import(certificate.handle, &der, GNUTLS_X509_FMT_DER) < 0)
    return;
  gnutls_datum_t text{};
  if (tls.gnutls_x509_crt_get_dn3(certificate.handle, &text, 0) >= 0) {
    CopyDatum(details.subject, text);
    tls.release(text.data);
  }
  if (tls.gnutls_x509_crt_get_issuer_dn3(certificate.handle, &text, 0) >= 0) {
    CopyDatum(details.issuer, text);
    tls.release(text.data);
  }
  FormatUtc(details.not_before, tls.gnutls_x509_crt_get_activation_time(certificate.handle));
  FormatUtc(details.not_after, tls.gnutls_x509_crt_get_expiration_time(certificate.handle));
}

bool LoadTrust(const NtsKeRequest& request, Credentials& credentials, NtsKeResult& result) {
  if (tls.gnutls_certificate_allocate_credentials(&credentials.handle) < 0)
    return Fail(result, NtsKeStage::kTls, "cannot allocate TLS credentials");
  const int loaded = request.trust_file != nullptr
                         ? tls.gnutls_certificate_set_x509_trust_file(
                               credentials.handle, request.trust_file, GNUTLS_X509_FMT_PEM)
                         : tls.gnutls_certificate_set_x509_system_trust(credentials.handle);
  const char* where = request.trust_file != nullptr ? request.trust_file : "the system's store";
  if (loaded < 0)
    return Fail(result, NtsKeStage::kCertificate, "cannot load trust anchors from %s: %s", where,
                tls.gnutls_strerror(loaded));
  if (loaded == 0) return Fail(result, NtsKeStage::kCertificate, "no trust anchors in %s", where);
  return true;
}

bool StartSession(const NtsKeRequest& request, const ExpectedName& expected, int fd,
                  Credentials& credentials, Session& session, NtsKeResult& result) {
  if (tls.gnutls_init(&session.handle, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0)
    return Fail(result, NtsKeStage::kTls, "cannot start a TLS session");
  const char* error_at = nullptr;
  // TLS 1.3 only: NTS asks for it, and only its exporter is defined for
  // the keys.
  const int priority =
      tls.gnutls_priority_set_direct(session.handle, "NORMAL:-VERS-ALL:+VERS-TLS1.3", &error_at);
  if (priority < 0)
    return Fail(result, NtsKeStage::kTls, "TLS priorities: %s", tls.gnutls_strerror(priority));
  if (tls.gnutls_credentials_set(session.handle, GNUTLS_CRD_CERTIFICATE, credentials.handle) < 0)
    return Fail(result, NtsKeStage::kTls, "cannot set the TLS credentials");
  // Server name indication carries host names only, never addresses.
  if (expected.check == NameCheck::kDnsName &&
      tls.gnutls_server_name_set(session.handle, GNUTLS_NAME_DNS, request.name,
                                 strlen(request.name)) < 0)
    return Fail(result, NtsKeStage::kTls, "cannot set the server name");
  gnutls_datum_t alpn{ReadOnlyBytes(kNtsKeAlpn), static_cast<unsigned>(strlen(kNtsKeAlpn))};
  if (tls.gnutls_alpn_set_protocols(session.handle, &alpn, 1, 0) < 0)
    return Fail(result, NtsKeStage::kTls, "cannot offer the protocol %s", kNtsKeAlpn);
  tls.gnutls_transport_set_int2(session.handle, fd, fd);
  return true;
}

bool Handshake(gnutls_session_t session, int fd, std::int64_t deadline, NtsKeResult& result) {
  const int bound = BoundOf(deadline);
  const int done =
      Drive(session, fd, deadline, [session] { return tls.gnutls_handshake(session); });
  if (done == GNUTLS_E_TIMEDOUT)
    return Fail(result, NtsKeStage::kTls, "no TLS handshake within %d ms", bound);
  if (done < 0) return Fail(result, NtsKeStage::kTls, "%s", tls.gnutls_strerror(done));
  const gnutls_protocol_t version = tls.gnutls_protocol_get_version(session);
  CopyText(result.details.tls_version, tls.gnutls_protocol_get_name(version));
  CopyText(result.details.cipher, tls.gnutls_cipher_get_name(tls.gnutls_cipher_get(session)));
  if (version != GNUTLS_TLS1_3)
    return Fail(result, NtsKeStage::kTls, "the server agreed to %s, not TLS1.3",
                result.details.tls_version.data());
  gnutls_datum_t agreed{};
  if (tls.gnutls_alpn_get_selected_protocol(session, &agreed) < 0 ||
      agreed.size != strlen(kNtsKeAlpn) || memcmp(agreed.data, kNtsKeAlpn, agreed.size) != 0)
    return Fail(result, NtsKeStage::kTls, "the server did not agree to the protocol %s (ALPN)",
                kNtsKeAlpn);
  return true;
}

bool VerifyCertificate(const NtsKeRequest& request, const ExpectedName& expected,
                       gnutls_session_t session, NtsKeResult& result) {
  unsigned count = 0;
  const gnutls_datum_t* chain = tls.gnutls_certificate_get_peers(session, &count);
  if (chain == nullptr || count == 0)
    return Fail(result, NtsKeStage::kCertificate, "the server sent no certificate");
  DescribeCertificate(chain[0], result.details);
  result.details.name_check = expected.check;
  CopyText(result.details.verified_name, request.name);
  // The name, and the purpose: a certificate for a TLS server.
  gnutls_typed_vdata_st checks[2]{};
  if (expected.check == NameCheck::kIpAddress) {
    checks[0] = {GNUTLS_DT_IP_ADDRESS, ReadOnlyBytes(expected.address.data()),
                 expected.address_length};
  } else {
    checks[0] = {GNUTLS_DT_DNS_HOSTNAME, ReadOnlyBytes(request.name), 0};
  }
  checks[1] = {GNUTLS_DT_KEY_PURPOSE_OID, ReadOnlyBytes(GNUTLS_KP_TLS_WWW_SERVER), 0};
  unsigned status = 0;
  const int verified = tls.gnutls_certificate_verify_peers(session, checks, 2, &status);
  if (verified < 0)
    return Fail(result, NtsKeStage::kCertificate, "%s", tls.gnutls_strerror(verified));
  if (status == 0) return true;
  result.name_mismatch = status == (GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER);
  gnutls_datum_t text{};
  if (tls.gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) < 0)
    return Fail(result, NtsKeStage::kCertificate, "the certificate does not verify (0x%x)", status);
  Fail(result, NtsKeStage::kCertificate, "%.*s", static_cast<int>(text.size),
       reinterpret_cast<const char*>(text.data));
  tls.release(text.data);
  // GnuTLS ends each sentence with a blank.
  const std::size_t length = strlen(result.error.data());
  if (length > 0 && result.error[length - 1] == ' ') result.error[length - 1] = '\0';
  return false;
}

// Sends the request and reads the reply until its End of Message.
bool ExchangeRecords(gnutls_session_t session, int fd, std::int64_t deadline, KeReplyReader& reader,
                     NtsKeResult& result) {
  const int bound = BoundOf(deadline);
  static constexpr auto kRequest = KeRequest();
  const int sent = Drive(session, fd, deadline, [session] {
    return static_cast<int>(tls.gnutls_record_send(session, kRequest.data(), kRequest.size()));
  });
  if (sent == GNUTLS_E_TIMEDOUT)
    return Fail(result, NtsKeStage::kRecords, "the request was not sent within %d ms", bound);
  if (sent < 0) return Fail(result, NtsKeStage::kRecords, "%s", tls.gnutls_strerror(sent));
  // What arrives holds cookies: cleared when it goes.
  SecretBytes<4096> buffer;
  const std::span<std::uint8_t> room = buffer.Fill(4096);
  for (;;) {
    const int got = Drive(session, fd, deadline, [session, room] {
      return static_cast<int>(tls.gnutls_record_recv(session, room.data(), room.size()));
    });
    if (got == GNUTLS_E_TIMEDOUT)
      return Fail(result, NtsKeStage::kRecords, "no complete reply within %d ms", bound);
    if (got == 0 || got == GNUTLS_E_PREMATURE_TERMINATION)
      return Fail(result, NtsKeStage::kRecords,
                  "the server closed the connection before End of Message");
    if (got < 0) return Fail(result, NtsKeStage::kRecords, "%s", tls.gnutls_strerror(got));
    const KeReplyReader::Status status = reader.Feed(room.first(static_cast<std::size_t>(got)));
    if (status == KeReplyReader::Status::kFailed)
      return Fail(result, NtsKeStage::kRecords, "%s", reader.reason());
    if (status == KeReplyReader::Status::kDone) return true;
  }
}

bool ExportKey(gnutls_session_t session, KeyDirection direction, NtsKey& key, NtsKeResult& result) {
  const auto context = ExporterContext(kAeadAesSivCmac256, direction);
  const int exported =
      tls.gnutls_prf_rfc5705(session, strlen(kNtsExporterLabel), kNtsExporterLabel, context.size(),
                             reinterpret_cast<const char*>(context.data()), kNtsKeySize,
                             reinterpret_cast<char*>(key.Fill(kNtsKeySize).data()));
  if (exported < 0)
    return Fail(result, NtsKeStage::kTls, "cannot export the keys: %s",
                tls.gnutls_strerror(exported));
  return true;
}

bool Exchange(const NtsKeRequest& request, NtsKeResult& result) {
  const std::int64_t connect_deadline = Sooner(DeadlineAfter(request.timeout_ms), request.deadline);
  Socket socket_fd;
  if (!Connect(request, connect_deadline, socket_fd, result)) return false;
  const std::int64_t deadline = Sooner(DeadlineAfter(request.timeout_ms), request.deadline);
  const ExpectedName expected = ParseName(request.name);
  Credentials credentials;
  Session session;
  if (!LoadTrust(request, credentials, result)) return false;
  if (!StartSession(request, expected, socket_fd.fd, credentials, session, result)) return false;
  if (!Handshake(session.handle, socket_fd.fd, deadline, result)) return false;
  if (!VerifyCertificate(request, expected, session.handle, result)) return false;
  KeReplyReader reader;
  if (!ExchangeRecords(session.handle, socket_fd.fd, deadline, reader, result)) return false;
  if (!ExportKey(session.handle, KeyDirection::kClientToServer, result.c2s, result)) return false;
  if (!ExportKey(session.handle, KeyDirection::kServerToClient, result.s2c, result)) return false;
  // The server closes after its reply; one try at saying goodbye, which
  // nothing waits for.
  (void)tls.gnutls_bye(session.handle, GNUTLS_SHUT_WR);
  KeReply& reply = reader.reply();
  result.cookies.MoveFrom(reply.cookies);
  result.details.cookies = result.cookies.count();
  result.details.aead = kAeadAesSivCmac256Name;
  if (reply.server[0] != '\0') {
    CopyText(result.ntp_server, reply.server.data());
  } else {
    result.ntp_server = result.details.ke_address;
  }
  if (reply.port != 0) result.ntp_port = reply.port;
  result.ok = true;
  return true;
}

#endif

}  // namespace

bool RunNtsKeyExchange(const NtsKeRequest& request, NtsKeResult& result) {
  ClearResult(result);
  const char* reason = "";
  if (!LoadTlsLibrary(&reason)) return Fail(result, NtsKeStage::kLibrary, "%s", reason);
  CopyText(result.details.ke_address,
           FormatSocketAddress(reinterpret_cast<const sockaddr*>(&request.address)));
  result.details.ke_port = PortOf(request.address);
  if (request.name == nullptr || request.name[0] == '\0')
    return Fail(result, NtsKeStage::kCertificate, "no name to verify the certificate against");
#ifdef CLOCKHOP_HAVE_GNUTLS
  return Exchange(request, result);
#else
  return false;
#endif
}

}  // namespace clockhop
