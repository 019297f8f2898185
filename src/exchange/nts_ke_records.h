// The records of NTS key establishment (RFC 8915, section 4): the client's
// request, the reader of the server's reply and the TLS exporter's context
// for the two keys. Pure: bytes in, verdicts out; the reader takes the
// reply in pieces of any size as TLS hands them over, so a record may be
// split at any byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "exchange/nts_secret.h"
#include "support/byte_order.h"

namespace clockhop {

// A record: the critical bit and a 15-bit type, a 16-bit body length, the
// body; big-endian.
inline constexpr std::size_t kKeRecordHeaderSize = 4;
inline constexpr std::uint16_t kKeCritical = 0x8000;

// Record types, as IANA numbers them.
enum KeRecordType : std::uint16_t {
  kKeEndOfMessage = 0,
  kKeNextProtocol = 1,
  kKeError = 2,
  kKeWarning = 3,
  kKeAeadAlgorithm = 4,
  kKeNewCookie = 5,
  kKeServerNegotiation = 6,
  kKePortNegotiation = 7,
};

// The protocol that the keys are for: NTPv4 is protocol 0.
inline constexpr std::uint16_t kNextProtocolNtpV4 = 0;

// The request: Next Protocol (NTPv4), AEAD Algorithm (15, AES-SIV-CMAC-256)
// and End of Message, each marked critical, as the server must not ignore
// any of them.
inline constexpr std::size_t kKeRequestSize = 16;
constexpr std::array<std::uint8_t, kKeRequestSize> KeRequest() {
  std::array<std::uint8_t, kKeRequestSize> out{};
  StoreBe16(out, 0, kKeCritical | kKeNextProtocol);
  StoreBe16(out, 2, 2);
  StoreBe16(out, 4, kNextProtocolNtpV4);
  StoreBe16(out, 6, kKeCritical | kKeAeadAlgorithm);
  StoreBe16(out, 8, 2);
  StoreBe16(out, 10, 15);
  StoreBe16(out, 12, kKeCritical | kKeEndOfMessage);
  StoreBe16(out, 14, 0);
  return out;
}

// The keys come from the TLS exporter (RFC 5705) with this label and a
// five-byte context: the protocol (0 for NTPv4), the AEAD algorithm, and 0
// for the client-to-server key or 1 for the server-to-client one.
inline constexpr const char* kNtsExporterLabel = "EXPORTER-network-time-security";
enum class KeyDirection : std::uint8_t { kClientToServer = 0, kServerToClient = 1 };
inline constexpr std::size_t kExporterContextSize = 5;
constexpr std::array<std::uint8_t, kExporterContextSize> ExporterContext(std::uint16_t aead,
                                                                         KeyDirection direction) {
  std::array<std::uint8_t, kExporterContextSize> out{};
  StoreBe16(out, 0, kNextProtocolNtpV4);
  StoreBe16(out, 2, aead);
  out[4] = static_cast<std::uint8_t>(direction);
  return out;
}

// A negotiated server name is a host name or an address as text: at most
// 255 bytes.
inline constexpr std::size_t kKeServerNameCapacity = 256;

// What a server's reply said, as far as the client needs it.
struct KeReply {
  bool next_protocol = false;                        // NTPv4 agreed
  bool aead = false;                                 // AES-SIV-CMAC-256 agreed
  std::array<char, kKeServerNameCapacity> server{};  // "" where none was negotiated
  std::uint16_t port = 0;                            // 0 where none was negotiated
  NtsCookieJar cookies;
  // New Cookie records read, kept or not (past eight, or too long to keep).
  std::size_t cookies_offered = 0;
};

class KeReplyReader {
 public:
  enum class Status { kMore, kDone, kFailed };

  // Reads the next bytes of the reply. kMore: the reply goes on; kDone: End
  // of Message was read and the reply holds all the client needs; kFailed:
  // the reply is refused, reason() says why. Once done or failed, nothing
  // more is read.
  Status Feed(std::span<const std::uint8_t> bytes);

  Status status() const { return status_; }
  const char* reason() const { return reason_.data(); }
  KeReply& reply() { return reply_; }
  const KeReply& reply() const { return reply_; }

 private:
  Status StartRecord();
  Status EndRecord();
  Status EndOfMessage();
  Status Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The record being read.
  std::array<std::uint8_t, kKeRecordHeaderSize> header_{};
  std::size_t header_have_ = 0;
  std::uint16_t type_ = 0;
  bool critical_ = false;
  std::size_t length_ = 0;
  std::size_t body_have_ = 0;
  bool keep_ = false;  // whether the body is kept in body_, or only passed over
  // A body is kept while it fits: a cookie, a server name, a protocol list.
  std::array<std::uint8_t, kNtsCookieCapacity> body_{};

  Status status_ = Status::kMore;
  std::array<char, 96> reason_{};
  KeReply reply_;
};

}  // namespace clockhop
