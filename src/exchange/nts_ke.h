// The NTS key exchange as a client (RFC 8915, section 4): TLS 1.3 over TCP
// to the key exchange server, the protocol ntske/1 agreed by ALPN, the
// server's certificate verified against the trust anchors and the name the
// user gave, one request and its reply, and the two AEAD keys taken from the
// TLS exporter. The result says what an operator wants to see of it, or at
// which stage it failed and the library's or the protocol's own words why.
// It holds the keys and the cookies, which no output ever shows.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "exchange/nts_secret.h"

namespace clockhop {

inline constexpr std::uint16_t kNtsKePort = 4460;
// Where the reply negotiates no port, NTP's own serves.
inline constexpr std::uint16_t kNtsNtpPort = 123;
inline constexpr const char* kNtsKeAlpn = "ntske/1";

// Where a key exchange stopped, in the order it goes.
enum class NtsKeStage {
  kLibrary,      // GnuTLS could not be had (or this build has no NTS)
  kConnect,      // the TCP connection
  kTls,          // the handshake, TLS 1.3, ALPN, the exporter
  kCertificate,  // the trust anchors and the server's certificate
  kRecords,      // the request and the reply's records
};
// "library", "connect", "tls", "certificate", "records".
[[nodiscard]] const char* NtsKeStageName(NtsKeStage stage);

// How the certificate was matched to the name asked for.
enum class NameCheck {
  kDnsName,    // a host name, against the certificate's DNS names
  kIpAddress,  // an address, against its IP address entries
};
// "dns name", "ip address".
[[nodiscard]] const char* NameCheckName(NameCheck check);

struct NtsKeRequest {
  sockaddr_storage address{};        // of the key exchange server, its port included
  const char* name = nullptr;        // the host name or address text the certificate must name
  const char* trust_file = nullptr;  // a PEM bundle of trust anchors; null: the system's store
  // The connection may take this long, and then the handshake and the
  // records together as long again.
  int timeout_ms = 0;
  // Nothing goes on past this MonotonicNanoseconds reading; 0: no such
  // bound.
  std::int64_t deadline = 0;
};

inline constexpr std::size_t kNtsTextSize = 256;
using NtsText = std::array<char, kNtsTextSize>;

// What an operator wants to see of a key exchange; nothing secret. The
// certificate's texts come from the server: escape them before showing.
struct NtsKeDetails {
  NtsText ke_address{};  // numeric
  std::uint16_t ke_port = 0;
  NtsText tls_version{};  // "TLS1.3"
  NtsText cipher{};       // "AES-256-GCM"
  const char* aead = "";  // "AEAD_AES_SIV_CMAC_256"
  NtsText verified_name{};
  NameCheck name_check = NameCheck::kDnsName;
  NtsText subject{};
  NtsText issuer{};
  std::array<char, 32> not_before{};  // "2026-01-02 03:04:05 UTC"
  std::array<char, 32> not_after{};
  std::array<char, 65> fingerprint{};  // SHA-256 of the leaf certificate, hex
  std::size_t cookies = 0;
};

struct NtsKeResult {
  bool ok = false;
  NtsKeStage stage = NtsKeStage::kLibrary;  // where it failed, when not ok
  NtsText error{};
  // The connection was refused: no key exchange server listens there.
  bool refused = false;
  // The certificate is trusted and fit for a TLS server, and only the name
  // asked for is not one of its own.
  bool name_mismatch = false;
  // Where to send the NTP requests: the negotiated server (a name or an
  // address) or else the key exchange server's address, and port.
  NtsText ntp_server{};
  std::uint16_t ntp_port = kNtsNtpPort;
  NtsKey c2s;
  NtsKey s2c;
  NtsCookieJar cookies;
  // Filled as far as the exchange got (the certificate's texts also when
  // its verification failed).
  NtsKeDetails details;
};

// Runs one key exchange; true when `result` holds the keys, the cookies and
// where to send the requests. Whatever `result` held before is cleared.
[[nodiscard]] bool RunNtsKeyExchange(const NtsKeRequest& request, NtsKeResult& result);

}  // namespace clockhop
