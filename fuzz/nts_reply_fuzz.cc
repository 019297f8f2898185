// The check of an NTS-protected NTPv4 reply. An input is either
// - (first byte even) a datagram of any bytes, checked against the
//   request whose unique identifier is bytes 0, 1, ..., 31: memory safety,
//   and a verdict that never gives a cookie unless authentic; or
// - (first byte odd) a reply built as a server builds it
//   (tests/oracle/nts_packets.h) from the input: its stratum and reference
//   id, unencrypted fields and sealed ones (each a type and a value from
//   the input), sealed with the server-to-client key, and then perhaps one
//   bit of it changed. Unchanged, it must be authentic (or a NAK where its
//   header is NTSN's) with the sealed cookies in the jar, up to eight;
//   with any bit changed it must be refused, or stay a NAK where only its
//   header changed and still is NTSN's.
#include <cstdint>
#include <vector>

#include "exchange/nts_packet.h"
#include "exchange/tls_library.h"
#include "fuzz_input.h"
#include "oracle/nts_packets.h"

namespace {

using namespace clockhop;
using clockhop::fuzz::Expect;
using clockhop::fuzz::FuzzInput;
using oracle::Bytes;

std::array<std::uint8_t, kNtsUidSize> Uid() {
  std::array<std::uint8_t, kNtsUidSize> uid{};
  for (std::size_t i = 0; i < uid.size(); ++i) uid[i] = static_cast<std::uint8_t>(i);
  return uid;
}

// RFC 8915's NAK: a server's NTPv4 reply (mode 4, version 4) of stratum 0
// with the kiss code NTSN.
bool IsNak(const Bytes& datagram) {
  return datagram.size() >= 48 && (datagram[0] & 7) == 4 && (datagram[0] >> 3 & 7) == 4 &&
         datagram[1] == 0 && datagram[12] == 'N' && datagram[13] == 'T' && datagram[14] == 'S' &&
         datagram[15] == 'N';
}

// A field from the input: a type from a short list (the NTS ones and an
// unknown one) and a value of up to 63 bytes.
Bytes InputField(FuzzInput& input) {
  static constexpr std::uint16_t kTypes[] = {oracle::kNtsCookie, oracle::kUniqueIdentifier,
                                             oracle::kCookiePlaceholder, 0x7777};
  const std::uint8_t choice = input.Byte();
  Bytes value(choice >> 2);
  for (auto& byte : value) byte = input.Byte();
  return oracle::Field(kTypes[choice & 3], value);
}

void CheckBuilt(FuzzInput& input, const NtsKey& s2c) {
  const auto uid = Uid();
  oracle::ReplyParts parts;
  const std::uint8_t stratum = input.Byte();
  const Bytes refid{input.Byte(), input.Byte(), input.Byte(), input.Byte()};
  parts.header = oracle::ReplyHeader(stratum, refid);
  parts.plain_fields.push_back(
      oracle::Field(oracle::kUniqueIdentifier, Bytes(uid.begin(), uid.end())));
  const std::uint8_t counts = input.Byte();
  for (int i = 0; i < (counts & 3); ++i) {
    Bytes field = InputField(input);
    // A second identifier would be refused: the unencrypted extras are
    // other fields.
    if (field[0] == 0x01) field[0] = 0x77;
    parts.plain_fields.push_back(field);
  }
  std::size_t sealed_cookies = 0;
  for (int i = 0; i < (counts >> 2 & 15); ++i) {
    parts.sealed_fields.push_back(InputField(input));
    // An empty cookie field carries no cookie.
    if (parts.sealed_fields.back()[0] == 0x02 && parts.sealed_fields.back().size() > 4)
      ++sealed_cookies;
  }
  for (auto& byte : parts.nonce) byte = input.Byte();
  const Bytes reply = oracle::SealedReply(parts, s2c);
  Expect(!reply.empty(), "the oracle could not seal");
  const std::uint16_t flip = input.Word16();

  NtsCookieJar jar;
  const char* reason = "";
  const NtsReplyVerdict verdict = CheckNtsReply(reply, uid, s2c, jar, &reason);
  if (IsNak(reply)) {
    Expect(verdict == NtsReplyVerdict::kNak, "an echoed NTSN is no NAK");
  } else {
    Expect(verdict == NtsReplyVerdict::kAuthentic, "a reply sealed as a server seals is refused");
    Expect(jar.count() == std::min<std::size_t>(sealed_cookies, kNtsCookieJarSize),
           "the sealed cookies are not the ones kept");
  }
  // 0xFFFF: no change.
  if (flip == 0xFFFF) return;
  Bytes changed = reply;
  const std::size_t bit = flip % (changed.size() * 8);
  changed[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
  NtsCookieJar none;
  const NtsReplyVerdict after = CheckNtsReply(changed, uid, s2c, none, &reason);
  // A NAK is tied to its request by the echoed identifier alone: a change
  // in its header keeps it a NAK; one in its fields may leave it one, or
  // break the fields or the echo and have it refused.
  if (IsNak(changed) && bit / 8 < 48) {
    Expect(after == NtsReplyVerdict::kNak, "an echoed NTSN is no NAK");
  } else if (IsNak(changed)) {
    Expect(after != NtsReplyVerdict::kAuthentic, "a changed NAK is authentic");
  } else {
    Expect(after == NtsReplyVerdict::kRefused, "a changed reply is not refused");
  }
  Expect(none.count() == 0, "a changed reply gave cookies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* reason = "";
  // Without the NTS code there is nothing to check.
  if (!NtsBuilt() || !LoadTlsLibrary(&reason)) return 0;
  static NtsKey s2c;
  if (s2c.empty()) {
    Bytes key(kNtsKeySize);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x90 + i);
    Expect(s2c.Assign(key), "the key does not fit");
  }
  FuzzInput input(data, size);
  if ((input.Byte() & 1) != 0) {
    CheckBuilt(input, s2c);
    return 0;
  }
  const Bytes datagram(input.Rest(), input.Rest() + input.RestSize());
  NtsCookieJar jar;
  const NtsReplyVerdict verdict = CheckNtsReply(datagram, Uid(), s2c, jar, &reason);
  Expect(verdict == NtsReplyVerdict::kAuthentic || jar.count() == 0,
         "cookies from a reply that is not authentic");
  Expect(reason != nullptr, "no reason");
  return 0;
}
