// NTPv4 packets authenticated by NTS (RFC 8915, section 5): the client
// request with its extension fields, and the check of a server's reply.
// Both are pure: bytes, keys and cookies in, bytes or a verdict out. An
// extension field (RFC 7822) is a 16-bit type, a 16-bit length that counts
// the whole field and is a multiple of 4, and the value with its padding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "exchange/nts_secret.h"
#include "exchange/nts_siv.h"
#include "ntp/packet.h"
#include "ntp/timestamp.h"

namespace clockhop {

// Extension field types.
enum NtsFieldType : std::uint16_t {
  kFieldUniqueIdentifier = 0x0104,
  kFieldNtsCookie = 0x0204,
  kFieldCookiePlaceholder = 0x0304,
  kFieldNtsAuthenticator = 0x0404,
};
inline constexpr std::size_t kFieldHeaderSize = 4;

// The request's unique identifier: 32 random bytes, which the reply must
// echo. The nonce of its authenticator: 16 random bytes.
inline constexpr std::size_t kNtsUidSize = 32;
inline constexpr std::size_t kNtsNonceSize = 16;
// The authenticator's value: the nonce's and the ciphertext's lengths, the
// nonce, and the ciphertext, which for the request's empty plaintext is the
// 16-byte tag alone.
inline constexpr std::size_t kRequestAuthenticatorSize =
    kFieldHeaderSize + 4 + kNtsNonceSize + kSivTagSize;
// A request asks for the cookies its jar lacks with placeholders: at most
// seven besides the cookie it sends.
inline constexpr std::size_t kNtsMostPlaceholders = kNtsCookieJarSize - 1;
inline constexpr std::size_t kNtsRequestCapacity =
    kNtpHeaderSize + kFieldHeaderSize + kNtsUidSize +
    (1 + kNtsMostPlaceholders) * (kFieldHeaderSize + kNtsCookieCapacity) +
    kRequestAuthenticatorSize;
// The placeholders for a request from `cookies` when replies may be
// `reply_room` bytes at most: one for each cookie the jar lacks besides the
// one the request takes (each unanswered request took one with it), so that
// a reply fills it again, and no more than keep the request, and with it a
// reply that is no longer, within `reply_room`. A full jar asks for none,
// nor does an empty one, which can send no request.
[[nodiscard]] std::size_t NtsPlaceholdersFor(const NtsCookieJar& cookies, std::size_t reply_room);

// Replies longer than this are refused unread: a server's reply with eight
// cookies is some 1000 bytes.
inline constexpr std::size_t kNtsReplyCapacity = 4096;

// A request as sent. It carries a cookie, so it is cleared when it goes.
struct NtsRequest {
  NtsRequest() = default;
  NtsRequest(const NtsRequest&) = delete;
  NtsRequest& operator=(const NtsRequest&) = delete;
  NtsRequest(NtsRequest&&) = delete;
  NtsRequest& operator=(NtsRequest&&) = delete;
  ~NtsRequest();

  std::array<std::uint8_t, kNtsRequestCapacity> bytes{};
  std::size_t length = 0;
  // What the reply must echo.
  std::array<std::uint8_t, kNtsUidSize> uid{};

  std::span<const std::uint8_t> view() const { return {bytes.data(), length}; }
};

// Builds an NTPv4 client request carrying `xmt` (BuildClientRequest's
// header) with a fresh unique identifier, one cookie taken from `cookies`,
// `placeholders` cookie placeholders (at most kNtsMostPlaceholders) and the
// authenticator over all of it, sealed with the client-to-server key and a
// fresh nonce. False, with `reason` set, when the jar is empty, there are
// too many placeholders, no random bytes can be had or the sealing fails.
[[nodiscard]] bool BuildNtsRequest(NtsRequest& out, NtsCookieJar& cookies, const NtsKey& c2s,
                                   std::size_t placeholders, NtpTimestamp xmt, const char** reason);

enum class NtsReplyVerdict {
  kAuthentic,  // the reply is the request's, authenticated by the server
  kNak,        // the kiss code NTSN: the server no longer takes the cookie
  kRefused,    // anything else; `reason` says which rule refused it
};

// Checks `datagram` as the reply to the request that carried `uid`, with the
// server-to-client key. When authentic, the cookies it carries inside its
// encryption are added to `cookies`. A NAK is unauthenticated by nature: it
// counts as one only when it echoes the unique identifier.
[[nodiscard]] NtsReplyVerdict CheckNtsReply(std::span<const std::uint8_t> datagram,
                                            std::span<const std::uint8_t, kNtsUidSize> uid,
                                            const NtsKey& s2c, NtsCookieJar& cookies,
                                            const char** reason);

}  // namespace clockhop
