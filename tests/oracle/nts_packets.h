// The server's side of NTS-protected NTPv4 (RFC 8915, section 5), written
// from the RFC's field layout independently of the program's code: replies
// as a server builds them, sealed with the server-to-client key, and the
// reading of a client's request as a server reads it. The sealing itself is
// the program's AES-SIV, which its own test checks against RFC 5297.
#pragma once

#include <cstdint>
#include <vector>

#include "exchange/nts_secret.h"
#include "exchange/nts_siv.h"

namespace clockhop::oracle {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kUniqueIdentifier = 0x0104;
inline constexpr std::uint16_t kNtsCookie = 0x0204;
inline constexpr std::uint16_t kCookiePlaceholder = 0x0304;
inline constexpr std::uint16_t kAuthenticator = 0x0404;

// Byte by byte: g++ 12 at -O3 sees overflows and null pointers that are
// not there in the block copies of a vector's insert and resize.
inline void Append(Bytes& out, const Bytes& more) {
  for (const std::uint8_t byte : more) out.push_back(byte);
}
inline void AppendZeros(Bytes& out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out.push_back(0);
}
inline void Append16(Bytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
inline std::size_t Read16(const Bytes& in, std::size_t at) {
  return std::size_t{in[at]} << 8 | in[at + 1];
}

// An extension field (RFC 7822): type, length of the whole field, value,
// zero padding to a multiple of four.
inline Bytes Field(std::uint16_t type, const Bytes& value) {
  Bytes out;
  const std::size_t padded = (value.size() + 3) / 4 * 4;
  Append16(out, type);
  Append16(out, 4 + padded);
  Append(out, value);
  AppendZeros(out, padded - value.size());
  return out;
}

// A server's header: mode 4, version 4, the given stratum and refid.
inline Bytes ReplyHeader(std::uint8_t stratum, const Bytes& refid) {
  Bytes out(48, 0);
  out[0] = 0x24;
  out[1] = stratum;
  for (std::size_t i = 0; i < 4 && i < refid.size(); ++i) out[12 + i] = refid[i];
  for (std::size_t i = 16; i < 48; ++i) out[i] = static_cast<std::uint8_t>(i * 7);
  return out;
}

// What a reply is made of, in the order it is laid out: the header, the
// unencrypted fields (the echoed identifier among them), then the
// authenticator whose ciphertext holds `sealed_fields`.
struct ReplyParts {
  Bytes header = ReplyHeader(1, {0x7F, 0x7F, 0x01, 0x01});
  std::vector<Bytes> plain_fields;
  std::vector<Bytes> sealed_fields;
  Bytes nonce = Bytes(16, 0x5A);
};

// The authenticator over `before` as associated data: nonce length,
// ciphertext length, the nonce and the sealed fields, each padded.
inline Bytes Authenticator(const Bytes& before, const ReplyParts& parts, const NtsKey& s2c) {
  Bytes plaintext;
  for (const auto& field : parts.sealed_fields) Append(plaintext, field);
  Bytes sealed(plaintext.size() + kSivTagSize);
  const char* reason = "";
  if (!SivSeal(s2c, parts.nonce, before, plaintext, sealed, &reason)) return {};
  Bytes value;
  Append16(value, parts.nonce.size());
  Append16(value, sealed.size());
  Append(value, parts.nonce);
  AppendZeros(value, (parts.nonce.size() + 3) / 4 * 4 - parts.nonce.size());
  Append(value, sealed);
  return Field(kAuthenticator, value);
}

inline Bytes Unsealed(const ReplyParts& parts) {
  Bytes out = parts.header;
  for (const auto& field : parts.plain_fields) Append(out, field);
  return out;
}

inline Bytes SealedReply(const ReplyParts& parts, const NtsKey& s2c) {
  Bytes out = Unsealed(parts);
  Append(out, Authenticator(out, parts, s2c));
  return out;
}

// A request as a server reads it.
struct ReadRequest {
  bool authentic = false;
  Bytes uid;
  Bytes cookie;
  std::size_t placeholders = 0;
  std::size_t placeholder_length = 0;  // of the last one, whole field
  std::size_t authenticator_at = 0;
};

inline ReadRequest ReadClientRequest(const Bytes& request, const NtsKey& c2s) {
  ReadRequest read;
  std::size_t at = 48;
  while (at + 4 <= request.size()) {
    const std::size_t type = Read16(request, at);
    const std::size_t length = Read16(request, at + 2);
    if (length < 4 || at + length > request.size()) return read;
    const Bytes value(request.begin() + static_cast<std::ptrdiff_t>(at + 4),
                      request.begin() + static_cast<std::ptrdiff_t>(at + length));
    if (type == kUniqueIdentifier) read.uid = value;
    if (type == kNtsCookie) read.cookie = value;
    if (type == kCookiePlaceholder) {
      ++read.placeholders;
      read.placeholder_length = length;
    }
    if (type == kAuthenticator && at + length == request.size() && value.size() >= 4) {
      read.authenticator_at = at;
      const std::size_t nonce_length = Read16(value, 0);
      const std::size_t sealed_length = Read16(value, 2);
      const std::size_t sealed_at = 4 + (nonce_length + 3) / 4 * 4;
      if (sealed_at + sealed_length > value.size() || sealed_length < kSivTagSize) return read;
      const Bytes nonce(value.begin() + 4,
                        value.begin() + 4 + static_cast<std::ptrdiff_t>(nonce_length));
      const Bytes sealed(value.begin() + static_cast<std::ptrdiff_t>(sealed_at),
                         value.begin() + static_cast<std::ptrdiff_t>(sealed_at + sealed_length));
      const Bytes associated(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(at));
      Bytes opened(sealed_length - kSivTagSize);
      const char* reason = "";
      read.authentic = SivOpen(c2s, nonce, associated, sealed, opened, &reason);
    }
    at += length;
  }
  return read;
}

}  // namespace clockhop::oracle
