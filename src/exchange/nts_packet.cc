#include "exchange/nts_packet.h"

#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "support/byte_order.h"

namespace clockhop {
namespace {

constexpr int kNtpVersion4 = 4;

constexpr std::size_t PaddedTo4(std::size_t length) {
  return (length + 3) & ~std::size_t{3};
}
static_assert(PaddedTo4(0) == 0 && PaddedTo4(1) == 4 && PaddedTo4(4) == 4 && PaddedTo4(5) == 8);
static_assert(kNtsRequestCapacity == 48 + 36 + 8 * 260 + 40);

bool FillRandom(std::span<std::uint8_t> out) {
  std::size_t have = 0;
  // Bounded: getrandom gives up to 256 bytes at once without fail, and
  // an interruption gives what it has.
  for (int tries = 0; have < out.size() && tries < 16; ++tries) {
    const ssize_t got = getrandom(out.data() + have, out.size() - have, 0);
    if (got > 0)
      have += static_cast<std::size_t>(got);
    else if (errno != EINTR)
      return false;
  }
  return have == out.size();
}

// Appends a field of `type` with room for `value_length` bytes of value,
// padded; the value is left zero. Returns where the value begins.
std::size_t AppendField(NtsRequest& out, std::uint16_t type, std::size_t value_length) {
  const std::size_t at = out.length;
  const std::size_t length = kFieldHeaderSize + PaddedTo4(value_length);
  StoreBe16(out.bytes, at, type);
  StoreBe16(out.bytes, at + 2, static_cast<std::uint16_t>(length));
  std::fill_n(out.bytes.begin() + static_cast<std::ptrdiff_t>(at + kFieldHeaderSize),
              length - kFieldHeaderSize, std::uint8_t{0});
  out.length += length;
  return at + kFieldHeaderSize;
}

// Copies `from` into the request at `at`, where the layout has made room:
// the check only states that bound where the compiler sees it.
void Put(NtsRequest& out, std::size_t at, std::span<const std::uint8_t> from) {
  if (at > out.bytes.size() || from.size() > out.bytes.size() - at) return;
  std::copy_n(from.data(), from.size(), out.bytes.data() + at);
}

// One field of a run of extension fields, as read.
struct Field {
  std::uint16_t type;
  std::size_t start;  // of its header
  std::span<const std::uint8_t> value;
};

// Walks the fields of `bytes` (which holds nothing else) one by one; every
// length is checked against what is left before anything is read.
class FieldWalk {
 public:
  explicit FieldWalk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // The next field into `field`; false at the end or at a malformed field
  // (then broken() is set).
  bool Next(Field& field) {
    const std::size_t left = bytes_.size() - at_;
    if (left == 0) return false;
    if (left < kFieldHeaderSize) return Break();
    const std::size_t length = LoadBe16(bytes_, at_ + 2);
    if (length < kFieldHeaderSize || length % 4 != 0 || length > left) return Break();
    field = {LoadBe16(bytes_, at_), at_, bytes_.subspan(at_ + kFieldHeaderSize, length - 4)};
    at_ += length;
    return true;
  }
  bool broken() const { return broken_; }

 private:
  bool Break() {
    broken_ = true;
    return false;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool broken_ = false;
};

NtsReplyVerdict Refuse(const char** reason, const char* text) {
  *reason = text;
  return NtsReplyVerdict::kRefused;
}

// The kiss code of a server that cannot read the cookie it was sent.
bool IsNtsNak(PacketView header) {
  return header[wire::kStratum] == 0 && header[wire::kRefid] == 'N' &&
         header[wire::kRefid + 1] == 'T' && header[wire::kRefid + 2] == 'S' &&
         header[wire::kRefid + 3] == 'N';
}

}  // namespace

std::size_t NtsPlaceholdersFor(const NtsCookieJar& cookies, std::size_t reply_room) {
  const std::size_t held = cookies.count();
  if (held == 0) return 0;
  // The newest cookie goes next, and each placeholder is as long as it.
  const std::size_t field = kFieldHeaderSize + PaddedTo4(cookies.at(held - 1).size());
  const std::size_t fixed =
      kNtpHeaderSize + kFieldHeaderSize + kNtsUidSize + field + kRequestAuthenticatorSize;
  if (fixed >= reply_room) return 0;
  return std::min(kNtsCookieJarSize - held, (reply_room - fixed) / field);
}

NtsRequest::~NtsRequest() {
  explicit_bzero(bytes.data(), bytes.size());
}

bool BuildNtsRequest(NtsRequest& out, NtsCookieJar& cookies, const NtsKey& c2s,
                     std::size_t placeholders, NtpTimestamp xmt, const char** reason) {
  if (placeholders > kNtsMostPlaceholders) {
    *reason = "more cookie placeholders than a request may carry";
    return false;
  }
  std::array<std::uint8_t, kNtsNonceSize> nonce{};
  if (!FillRandom(out.uid) || !FillRandom(nonce)) {
    *reason = "no random bytes for the request";
    return false;
  }
  NtsCookie cookie;
  if (!cookies.Take(cookie)) {
    *reason = "no cookie left";
    return false;
  }
  out.length = kNtpHeaderSize;
  BuildClientRequest(std::span<std::uint8_t, kNtpHeaderSize>(out.bytes.data(), kNtpHeaderSize),
                     kNtpVersion4, xmt);
  const std::size_t uid_at = AppendField(out, kFieldUniqueIdentifier, kNtsUidSize);
  Put(out, uid_at, out.uid);
  const std::size_t cookie_at = AppendField(out, kFieldNtsCookie, cookie.size());
  Put(out, cookie_at, cookie.view());
  // A placeholder is as long as the cookie, so the reply, which carries a
  // cookie for each, is no longer than the request: no amplification.
  for (std::size_t i = 0; i < placeholders; ++i)
    (void)AppendField(out, kFieldCookiePlaceholder, cookie.size());
  // The authenticator covers everything before it as associated data.
  const std::size_t associated_length = out.length;
  const std::size_t value_at =
      AppendField(out, kFieldNtsAuthenticator, 4 + kNtsNonceSize + kSivTagSize);
  StoreBe16(out.bytes, value_at, kNtsNonceSize);
  StoreBe16(out.bytes, value_at + 2, kSivTagSize);
  Put(out, value_at + 4, nonce);
  const std::span<std::uint8_t> all(out.bytes);
  return SivSeal(c2s, nonce, all.first(associated_length), {},
                 all.subspan(value_at + 4 + kNtsNonceSize, kSivTagSize), reason);
}

NtsReplyVerdict CheckNtsReply(std::span<const std::uint8_t> datagram,
                              std::span<const std::uint8_t, kNtsUidSize> uid, const NtsKey& s2c,
                              NtsCookieJar& cookies, const char** reason) {
  if (datagram.size() < kNtpHeaderSize) return Refuse(reason, "shorter than an NTP header");
  if (datagram.size() > kNtsReplyCapacity)
    return Refuse(reason, "longer than any NTS reply this program reads");
  const PacketView header = datagram.first<kNtpHeaderSize>();
  if (PacketMode(header) != kModeServer) return Refuse(reason, "not a server reply");
  if (PacketVersion(header) != kNtpVersion4) return Refuse(reason, "not NTPv4");

  // The fields: where the unique identifier and the authenticator are, and
  // whether anything follows the authenticator.
  Field field{};
  Field echoed{};
  Field authenticator{};
  bool after_authenticator = false;
  bool second = false;
  FieldWalk walk(datagram.subspan(kNtpHeaderSize));
  while (walk.Next(field)) {
    field.start += kNtpHeaderSize;
    if (authenticator.type != 0) after_authenticator = true;
    if (field.type == kFieldUniqueIdentifier) {
      second = second || echoed.type != 0;
      echoed = field;
    } else if (field.type == kFieldNtsAuthenticator) {
      second = second || authenticator.type != 0;
      authenticator = field;
    }
  }
  if (walk.broken()) return Refuse(reason, "a malformed extension field");
  if (echoed.type == 0) return Refuse(reason, "no unique identifier");
  if (second) return Refuse(reason, "a second unique identifier or authenticator");
  if (!std::equal(echoed.value.begin(), echoed.value.end(), uid.begin(), uid.end()))
    return Refuse(reason, "the unique identifier is not the request's");
  // A NAK carries no authenticator: the echoed identifier is all that ties
  // it to the request.
  if (IsNtsNak(header)) {
    *reason = "the server sent NTSN: it does not take the cookie";
    return NtsReplyVerdict::kNak;
  }
  if (authenticator.type == 0) return Refuse(reason, "no authenticator");
  // What follows the authenticator would be unauthenticated.
  if (after_authenticator) return Refuse(reason, "extension fields after the authenticator");

  const std::span<const std::uint8_t> value = authenticator.value;
  if (value.size() < 4) return Refuse(reason, "an authenticator too short for its lengths");
  const std::size_t nonce_length = LoadBe16(value, 0);
  const std::size_t sealed_length = LoadBe16(value, 2);
  if (4 + PaddedTo4(nonce_length) + PaddedTo4(sealed_length) > value.size())
    return Refuse(reason, "an authenticator's nonce and ciphertext run past it");
  if (nonce_length == 0) return Refuse(reason, "an authenticator with no nonce");
  if (sealed_length < kSivTagSize) return Refuse(reason, "a ciphertext shorter than its tag");
  const auto nonce = value.subspan(4, nonce_length);
  const auto sealed = value.subspan(4 + PaddedTo4(nonce_length), sealed_length);
  // The decrypted fields hold cookies: cleared when they go.
  SecretBytes<kNtsReplyCapacity> plaintext;
  const std::span<std::uint8_t> opened =
      plaintext.Fill(sealed_length - kSivTagSize).first(sealed_length - kSivTagSize);
  const char* why = "";
  if (!SivOpen(s2c, nonce, datagram.first(authenticator.start), sealed, opened, &why))
    return Refuse(reason, "the authenticator does not verify");

  // Inside the encryption: the new cookies, and fields this program does
  // not know, which it passes over.
  FieldWalk inner(opened);
  while (inner.Next(field)) {
  }
  if (inner.broken()) return Refuse(reason, "a malformed encrypted extension field");
  FieldWalk collect(opened);
  while (collect.Next(field)) {
    if (field.type == kFieldNtsCookie) (void)cookies.Add(field.value);
  }
  *reason = "";
  return NtsReplyVerdict::kAuthentic;
}

}  // namespace clockhop
