// NTS-protected NTPv4 packets: the request's layout, field by field, as a
// server reads it, and the checks of replies built as a server builds them
// (tests/oracle/nts_packets.h): the echoed identifier, every rule's refusal,
// every bit of an authentic reply changed, and the NAK.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/nts_packet.h"
#include "exchange/tls_library.h"
#include "ntp/packet.h"
#include "oracle/nts_packets.h"

namespace clockhop {
namespace {

using oracle::Bytes;
using oracle::Field;
using oracle::ReplyParts;

Bytes Pattern(std::uint8_t seed, std::size_t length) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(seed + 3 * i);
  return out;
}

Bytes View(std::span<const std::uint8_t> bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

class NtsPacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NtsBuilt()) GTEST_SKIP() << "this build has no NTS code";
    const char* reason = "";
    ASSERT_TRUE(LoadTlsLibrary(&reason)) << reason;
    ASSERT_TRUE(c2s.Assign(Pattern(0x10, 32)));
    ASSERT_TRUE(s2c.Assign(Pattern(0x90, 32)));
    uid = Pattern(0x33, kNtsUidSize);
  }

  // A reply as a server sends it: the echoed identifier, then the
  // authenticator sealing two new cookies.
  ReplyParts GoodParts() const {
    ReplyParts parts;
    parts.plain_fields = {Field(oracle::kUniqueIdentifier, uid)};
    parts.sealed_fields = {Field(oracle::kNtsCookie, Pattern(0xA0, 100)),
                           Field(oracle::kNtsCookie, Pattern(0xB0, 100))};
    return parts;
  }

  NtsReplyVerdict Check(const Bytes& datagram, NtsCookieJar& jar, const char** reason) const {
    return CheckNtsReply(datagram,
                         std::span<const std::uint8_t, kNtsUidSize>(uid.data(), kNtsUidSize), s2c,
                         jar, reason);
  }

  NtsKey c2s;
  NtsKey s2c;
  Bytes uid;
};

TEST_F(NtsPacketTest, RequestCarriesEachFieldWhereTheLayoutPutsIt) {
  const NtpTimestamp xmt{0xE0000011u, 0x01234567u};
  std::array<std::uint8_t, kNtpHeaderSize> header{};
  BuildClientRequest(header, 4, xmt);
  for (const std::size_t cookie_length : {100u, 30u}) {
    for (std::size_t placeholders = 0; placeholders <= kNtsMostPlaceholders; ++placeholders) {
      SCOPED_TRACE(::testing::Message() << "cookie of " << cookie_length << " bytes, "
                                        << placeholders << " placeholders");
      NtsCookieJar jar;
      ASSERT_TRUE(jar.Add(Pattern(1, 20)));
      ASSERT_TRUE(jar.Add(Pattern(7, cookie_length)));
      NtsRequest request;
      const char* reason = "";
      ASSERT_TRUE(BuildNtsRequest(request, jar, c2s, placeholders, xmt, &reason)) << reason;
      const Bytes bytes = View(request.view());
      const std::size_t cookie_field = 4 + (cookie_length + 3) / 4 * 4;
      // Header, identifier (4 + 32), cookie, placeholders, authenticator
      // (4 + 2 + 2 + 16-byte nonce + 16-byte tag).
      ASSERT_EQ(bytes.size(), 48 + 36 + cookie_field * (1 + placeholders) + 40);
      EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 48), Bytes(header.begin(), header.end()));
      EXPECT_EQ(Bytes(bytes.begin() + 48, bytes.begin() + 52), (Bytes{0x01, 0x04, 0x00, 36}));
      EXPECT_EQ(Bytes(bytes.begin() + 52, bytes.begin() + 84), View(request.uid));
      EXPECT_EQ(Bytes(bytes.begin() + 84, bytes.begin() + 88),
                (Bytes{0x02, 0x04, 0x00, static_cast<std::uint8_t>(cookie_field)}));
      Bytes padded_cookie = Pattern(7, cookie_length);
      padded_cookie.resize(cookie_field - 4, 0);
      EXPECT_EQ(
          Bytes(bytes.begin() + 88, bytes.begin() + 84 + static_cast<std::ptrdiff_t>(cookie_field)),
          padded_cookie);
      for (std::size_t i = 0; i < placeholders; ++i) {
        const std::size_t at = 84 + cookie_field * (1 + i);
        Bytes expected(cookie_field, 0);
        expected[0] = 0x03;
        expected[1] = 0x04;
        expected[3] = static_cast<std::uint8_t>(cookie_field);
        EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + cookie_field)),
                  expected)
            << "placeholder " << i;
      }
      const std::size_t auth = bytes.size() - 40;
      EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(auth),
                      bytes.begin() + static_cast<std::ptrdiff_t>(auth + 8)),
                (Bytes{0x04, 0x04, 0x00, 40, 0x00, 16, 0x00, 16}));
      // A server reads the same fields and verifies the authenticator with
      // the client-to-server key, and only with it.
      const oracle::ReadRequest read = oracle::ReadClientRequest(bytes, c2s);
      EXPECT_TRUE(read.authentic);
      EXPECT_EQ(read.uid, View(request.uid));
      EXPECT_EQ(read.cookie, padded_cookie);
      EXPECT_EQ(read.placeholders, placeholders);
      EXPECT_EQ(read.authenticator_at, auth);
      EXPECT_FALSE(oracle::ReadClientRequest(bytes, s2c).authentic);
      // The newest cookie went; the older one stays for the next request.
      ASSERT_EQ(jar.count(), 1u);
      EXPECT_EQ(View(jar.at(0).view()), Pattern(1, 20));
    }
  }
}

TEST_F(NtsPacketTest, EachRequestHasItsOwnIdentifierAndNonce) {
  NtsCookieJar jar;
  ASSERT_TRUE(jar.Add(Pattern(7, 100)));
  ASSERT_TRUE(jar.Add(Pattern(7, 100)));
  NtsRequest first;
  NtsRequest second;
  const char* reason = "";
  ASSERT_TRUE(BuildNtsRequest(first, jar, c2s, 0, {}, &reason)) << reason;
  ASSERT_TRUE(BuildNtsRequest(second, jar, c2s, 0, {}, &reason)) << reason;
  EXPECT_NE(View(first.uid), View(second.uid));
  const Bytes a = View(first.view());
  const Bytes b = View(second.view());
  ASSERT_EQ(a.size(), b.size());
  // The nonces, 16 bytes after the authenticator's eight-byte head.
  EXPECT_NE(Bytes(a.end() - 32, a.end() - 16), Bytes(b.end() - 32, b.end() - 16));
}

// A request asks again for the cookies that unanswered requests took, as
// far as a reply as long as the request fits the receive room; a request
// from a full jar is as it ever was, with none.
TEST_F(NtsPacketTest, PlaceholdersReplaceTheCookiesTheJarLacks) {
  const struct {
    std::size_t held;
    std::size_t cookie_length;
    std::size_t room;
    std::size_t placeholders;
  } rows[] = {
      {8, 100, 1000, 0},  // full: the first request of a hop
      {7, 100, 1000, 1}, {3, 100, 1000, 5},
      {1, 100, 1000, 7},  // 48 + 36 + 8 * 104 + 40 = 956 bytes
      {1, 100, 955, 6},   // one byte short of room for the seventh
      {1, 200, 1000, 3},  // 48 + 36 + 4 * 204 + 40 = 940
      {1, 30, 1000, 7},   // never more than the jar lacks
      {2, 200, 300, 0},   // 48 + 36 + 204 + 40 = 328: not even the cookie fits
      {0, 100, 1000, 0},  // empty: no request at all
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.held << " cookies of " << row.cookie_length
                                      << " bytes, " << row.room << " bytes of room");
    NtsCookieJar jar;
    for (std::size_t i = 0; i < row.held; ++i) ASSERT_TRUE(jar.Add(Pattern(7, row.cookie_length)));
    const std::size_t placeholders = NtsPlaceholdersFor(jar, row.room);
    EXPECT_EQ(placeholders, row.placeholders);
    if (row.held == 0) continue;
    NtsRequest request;
    const char* reason = "";
    ASSERT_TRUE(BuildNtsRequest(request, jar, c2s, placeholders, {}, &reason)) << reason;
    const oracle::ReadRequest read = oracle::ReadClientRequest(View(request.view()), c2s);
    EXPECT_TRUE(read.authentic);
    EXPECT_EQ(read.placeholders, row.placeholders);
    if (row.placeholders > 0) {
      EXPECT_LE(request.length, row.room);
    }
  }
}

TEST_F(NtsPacketTest, RequestNeedsACookieAndAtMostSevenPlaceholders) {
  NtsCookieJar jar;
  NtsRequest request;
  const char* reason = "";
  EXPECT_FALSE(BuildNtsRequest(request, jar, c2s, 0, {}, &reason));
  EXPECT_STREQ(reason, "no cookie left");
  ASSERT_TRUE(jar.Add(Pattern(7, 100)));
  EXPECT_FALSE(BuildNtsRequest(request, jar, c2s, 8, {}, &reason));
  EXPECT_STREQ(reason, "more cookie placeholders than a request may carry");
  EXPECT_EQ(jar.count(), 1u);
}

TEST_F(NtsPacketTest, AcceptsTheEchoAndTakesTheSealedCookiesOnly) {
  ReplyParts parts = GoodParts();
  // A cookie outside the encryption could come from anyone: passed over.
  parts.plain_fields.push_back(Field(oracle::kNtsCookie, Pattern(0xC0, 100)));
  NtsCookieJar jar;
  const char* reason = "";
  ASSERT_EQ(Check(oracle::SealedReply(parts, s2c), jar, &reason), NtsReplyVerdict::kAuthentic)
      << reason;
  ASSERT_EQ(jar.count(), 2u);
  EXPECT_EQ(View(jar.at(0).view()), Pattern(0xA0, 100));
  EXPECT_EQ(View(jar.at(1).view()), Pattern(0xB0, 100));
}

Bytes Concat(Bytes front, const Bytes& back) {
  oracle::Append(front, back);
  return front;
}

// A field whose length says `length` whatever its value holds.
Bytes RawField(std::uint16_t type, std::size_t length, std::size_t value_bytes) {
  Bytes out;
  oracle::Append16(out, type);
  oracle::Append16(out, length);
  oracle::AppendZeros(out, value_bytes);
  return out;
}

TEST_F(NtsPacketTest, RefusesEachBrokenRuleWithItsReason) {
  struct Row {
    const char* what;
    Bytes datagram;
    NtsReplyVerdict verdict;
    const char* reason;
  };
  const auto with = [this](auto change) {
    ReplyParts parts = GoodParts();
    change(parts);
    return oracle::SealedReply(parts, s2c);
  };
  Bytes changed_uid = uid;
  changed_uid[31] ^= 1;
  NtsKey other;
  ASSERT_TRUE(other.Assign(Pattern(0x91, 32)));
  ReplyParts good = GoodParts();
  const Bytes nak_header = oracle::ReplyHeader(0, {'N', 'T', 'S', 'N'});
  Bytes manual = oracle::Unsealed(good);
  const std::vector<Row> rows = {
      {"shorter than a header", Bytes(47, 0x24), NtsReplyVerdict::kRefused,
       "shorter than an NTP header"},
      {"longer than read", Bytes(kNtsReplyCapacity + 1, 0x24), NtsReplyVerdict::kRefused,
       "longer than any NTS reply this program reads"},
      {"client mode", with([](ReplyParts& p) { p.header[0] = 0x23; }), NtsReplyVerdict::kRefused,
       "not a server reply"},
      {"version 3", with([](ReplyParts& p) { p.header[0] = 0x1C; }), NtsReplyVerdict::kRefused,
       "not NTPv4"},
      {"field length not a multiple of 4",
       with([](ReplyParts& p) { p.plain_fields.push_back(RawField(0x7777, 6, 4)); }),
       NtsReplyVerdict::kRefused, "a malformed extension field"},
      {"field length under its header",
       with([](ReplyParts& p) { p.plain_fields.push_back(RawField(0x7777, 0, 0)); }),
       NtsReplyVerdict::kRefused, "a malformed extension field"},
      {"field past the datagram", Concat(oracle::Unsealed(good), RawField(0x7777, 64, 8)),
       NtsReplyVerdict::kRefused, "a malformed extension field"},
      {"three stray bytes", Concat(oracle::SealedReply(good, s2c), {0, 0, 0}),
       NtsReplyVerdict::kRefused, "a malformed extension field"},
      {"no identifier", with([](ReplyParts& p) { p.plain_fields.clear(); }),
       NtsReplyVerdict::kRefused, "no unique identifier"},
      {"identifier twice", with([this](ReplyParts& p) {
         p.plain_fields.push_back(Field(oracle::kUniqueIdentifier, uid));
       }),
       NtsReplyVerdict::kRefused, "a second unique identifier or authenticator"},
      {"changed identifier", with([&](ReplyParts& p) {
         p.plain_fields = {Field(oracle::kUniqueIdentifier, changed_uid)};
       }),
       NtsReplyVerdict::kRefused, "the unique identifier is not the request's"},
      {"shortened identifier", with([this](ReplyParts& p) {
         p.plain_fields = {Field(oracle::kUniqueIdentifier, Bytes(uid.begin(), uid.end() - 4))};
       }),
       NtsReplyVerdict::kRefused, "the unique identifier is not the request's"},
      {"no authenticator", oracle::Unsealed(good), NtsReplyVerdict::kRefused, "no authenticator"},
      {"a field after the authenticator",
       Concat(oracle::SealedReply(good, s2c), Field(0x7777, Bytes(12, 0))),
       NtsReplyVerdict::kRefused, "extension fields after the authenticator"},
      {"authenticator twice",
       Concat(oracle::SealedReply(good, s2c),
              oracle::Authenticator(oracle::SealedReply(good, s2c), good, s2c)),
       NtsReplyVerdict::kRefused, "a second unique identifier or authenticator"},
      {"authenticator without its lengths", Concat(manual, RawField(oracle::kAuthenticator, 4, 0)),
       NtsReplyVerdict::kRefused, "an authenticator too short for its lengths"},
      {"authenticator lengths past it",
       Concat(manual, Field(oracle::kAuthenticator, {0x00, 0x10, 0x00, 0x20, 1, 2, 3, 4})),
       NtsReplyVerdict::kRefused, "an authenticator's nonce and ciphertext run past it"},
      {"authenticator with no nonce",
       Concat(manual,
              Field(oracle::kAuthenticator, Concat({0x00, 0x00, 0x00, 0x10}, Bytes(16, 0)))),
       NtsReplyVerdict::kRefused, "an authenticator with no nonce"},
      {"ciphertext shorter than a tag",
       Concat(manual,
              Field(oracle::kAuthenticator, Concat({0x00, 0x04, 0x00, 0x0C}, Bytes(16, 0)))),
       NtsReplyVerdict::kRefused, "a ciphertext shorter than its tag"},
      {"sealed with another key", oracle::SealedReply(good, other), NtsReplyVerdict::kRefused,
       "the authenticator does not verify"},
      {"sealed fields malformed",
       with([](ReplyParts& p) { p.sealed_fields.push_back(RawField(oracle::kNtsCookie, 3, 0)); }),
       NtsReplyVerdict::kRefused, "a malformed encrypted extension field"},
      {"unknown sealed field passed over",
       with([](ReplyParts& p) { p.sealed_fields.push_back(Field(0x7777, Bytes(8, 1))); }),
       NtsReplyVerdict::kAuthentic, ""},
      {"NAK", Concat(nak_header, Field(oracle::kUniqueIdentifier, uid)), NtsReplyVerdict::kNak,
       "the server sent NTSN: it does not take the cookie"},
      {"NAK for another request", Concat(nak_header, Field(oracle::kUniqueIdentifier, changed_uid)),
       NtsReplyVerdict::kRefused, "the unique identifier is not the request's"},
      {"NAK with no identifier", nak_header, NtsReplyVerdict::kRefused, "no unique identifier"},
      {"stratum 0 without NTSN is no NAK", with([](ReplyParts& p) {
         p.header = oracle::ReplyHeader(0, {'R', 'A', 'T', 'E'});
       }),
       NtsReplyVerdict::kAuthentic, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    NtsCookieJar jar;
    const char* reason = "unset";
    EXPECT_EQ(Check(row.datagram, jar, &reason), row.verdict);
    EXPECT_STREQ(reason, row.reason);
    // Cookies come only from an authentic reply.
    EXPECT_EQ(jar.count(), row.verdict == NtsReplyVerdict::kAuthentic ? 2u : 0u);
  }
}

TEST_F(NtsPacketTest, RefusesEveryChangedBitAndEveryCut) {
  const Bytes reply = oracle::SealedReply(GoodParts(), s2c);
  NtsCookieJar jar;
  const char* reason = "";
  ASSERT_EQ(Check(reply, jar, &reason), NtsReplyVerdict::kAuthentic) << reason;
  // The authenticator is last and has no padding after its ciphertext:
  // every bit of the reply is covered by it or is part of it.
  for (std::size_t bit = 0; bit < reply.size() * 8; ++bit) {
    Bytes changed = reply;
    changed[bit / 8] ^= static_cast<std::uint8_t>(0x80u >> (bit % 8));
    NtsCookieJar fresh;
    EXPECT_EQ(Check(changed, fresh, &reason), NtsReplyVerdict::kRefused) << "bit " << bit;
    EXPECT_EQ(fresh.count(), 0u) << "bit " << bit;
  }
  for (std::size_t length = 0; length < reply.size(); ++length) {
    NtsCookieJar fresh;
    EXPECT_EQ(Check(Bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length)),
                    fresh, &reason),
              NtsReplyVerdict::kRefused)
        << "cut to " << length;
  }
}

}  // namespace
}  // namespace clockhop
