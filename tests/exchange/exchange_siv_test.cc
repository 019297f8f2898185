// AEAD_AES_SIV_CMAC_256 through the loaded GnuTLS, checked against an
// independent AES-SIV built here from AES and CMAC alone (RFC 5297, section
// 2), which in turn reproduces the RFC's own worked examples exactly.
//
// GnuTLS's SIV takes exactly two strings before the plaintext, the
// associated data and a non-empty nonce, the form NTS uses. RFC 5297's A.1
// (one string, no nonce) and A.2 (three strings) cannot go through it; they
// check the reference, and the reference checks GnuTLS.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/private_network.h"
#include "exchange/nts_ke.h"
#include "exchange/nts_siv.h"
#include "exchange/tls_library.h"

#ifdef CLOCKHOP_TEST_NETTLE
#include <nettle/aes.h>
#include <nettle/cmac.h>
#endif

namespace clockhop {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

void SetKey(NtsKey& key, const Bytes& bytes) {
  ASSERT_TRUE(key.Assign(bytes));
}

#ifdef CLOCKHOP_TEST_NETTLE

using Block = std::array<std::uint8_t, 16>;

// doubling in GF(2^128): a shift left by one bit, and the reduction
// 0x87 into the last byte when a bit falls off the top.
Block Double(const Block& in) {
  Block out{};
  for (std::size_t i = 0; i < 16; ++i)
    out[i] = static_cast<std::uint8_t>(in[i] << 1 | (i + 1 < 16 ? in[i + 1] >> 7 : 0));
  if ((in[0] & 0x80) != 0) out[15] ^= 0x87;
  return out;
}

Block Cmac(const std::uint8_t* key, const Bytes& data) {
  cmac_aes128_ctx context;
  cmac_aes128_set_key(&context, key);
  cmac_aes128_update(&context, data.size(), data.data());
  Block out{};
  cmac_aes128_digest(&context, out.size(), out.data());
  return out;
}

// SIV-encrypt of RFC 5297, section 2.6, over any number of strings:
// V = S2V(K1, strings..., P), then P in CTR mode under K2 from V with bits
// 31 and 63 cleared. The output is V || C.
Bytes ReferenceSeal(const Bytes& key, const std::vector<Bytes>& strings, const Bytes& plaintext) {
  const std::uint8_t* k1 = key.data();
  const std::uint8_t* k2 = key.data() + 16;
  Block d = Cmac(k1, Bytes(16, 0));
  for (const auto& s : strings) {
    const Block mac = Cmac(k1, s);
    d = Double(d);
    for (std::size_t i = 0; i < 16; ++i) d[i] ^= mac[i];
  }
  Bytes t = plaintext;
  if (t.size() >= 16) {
    for (std::size_t i = 0; i < 16; ++i) t[t.size() - 16 + i] ^= d[i];
  } else {
    const Block doubled = Double(d);
    t.push_back(0x80);
    t.resize(16, 0);
    for (std::size_t i = 0; i < 16; ++i) t[i] ^= doubled[i];
  }
  const Block v = Cmac(k1, t);
  Block counter = v;
  counter[8] &= 0x7F;
  counter[12] &= 0x7F;
  aes128_ctx aes;
  aes128_set_encrypt_key(&aes, k2);
  Bytes out(v.begin(), v.end());
  for (std::size_t at = 0; at < plaintext.size(); at += 16) {
    Block stream{};
    aes128_encrypt(&aes, 16, stream.data(), counter.data());
    for (std::size_t i = at; i < plaintext.size() && i < at + 16; ++i)
      out.push_back(plaintext[i] ^ stream[i - at]);
    for (std::size_t i = 16; i-- > 0;)
      if (++counter[i] != 0) break;
  }
  return out;
}

TEST(ReferenceSiv, ReproducesTheDeterministicExample) {
  // RFC 5297, A.1: one string of associated data, no nonce.
  const Bytes key = Hex("fffefdfc fbfaf9f8 f7f6f5f4 f3f2f1f0 f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff");
  const Bytes ad = Hex("10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627");
  const Bytes plaintext = Hex("11223344 55667788 99aabbcc ddee");
  EXPECT_EQ(ReferenceSeal(key, {ad}, plaintext),
            Hex("85632d07 c6e8f37f 950acd32 0a2ecc93 40c02b96 90c4dc04 daef7f6a fe5c"));
}

TEST(ReferenceSiv, ReproducesTheNonceBasedExample) {
  // RFC 5297, A.2: two strings of associated data and a nonce.
  const Bytes key = Hex("7f7e7d7c 7b7a7978 77767574 73727170 40414243 44454647 48494a4b 4c4d4e4f");
  const Bytes ad1 =
      Hex("00112233 44556677 8899aabb ccddeeff deaddada deaddada ffeeddcc bbaa9988 77665544 "
          "33221100");
  const Bytes ad2 = Hex("10203040 50607080 90a0");
  const Bytes nonce = Hex("09f91102 9d74e35b d84156c5 635688c0");
  const Bytes plaintext =
      Hex("74686973 20697320 736f6d65 20706c61 696e7465 78742074 6f20656e 63727970 74207573 "
          "696e6720 5349562d 414553");
  EXPECT_EQ(ReferenceSeal(key, {ad1, ad2, nonce}, plaintext),
            Hex("7bdb6e3b 432667eb 06f4d14b ff2fbd0f cb900f2f ddbe4043 26601965 c889bf17 "
                "dba77ceb 094fa663 b7a3f748 ba8af829 ea64ad54 4a272e9c 485b62a3 fd5c0d"));
}

#endif

class SivTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* reason = "";
    if (!NtsBuilt()) GTEST_SKIP() << "this build has no NTS code";
    ASSERT_TRUE(LoadTlsLibrary(&reason)) << reason;
  }
};

// RFC 5297 A.1's 256-bit key, AES-SIV-CMAC-256's size.
const Bytes kKey = Hex("fffefdfc fbfaf9f8 f7f6f5f4 f3f2f1f0 f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff");
const Bytes kNonce = Hex("09f91102 9d74e35b d84156c5 635688c0");
const Bytes kAssociated = Hex("10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627");

Bytes Plaintext(std::size_t length) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
  return out;
}

TEST_F(SivTest, SealsAsTheReferenceAndOpensAgain) {
  NtsKey key;
  SetKey(key, kKey);
  for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 48u}) {
    SCOPED_TRACE(::testing::Message() << "plaintext of " << length << " bytes");
    const Bytes plaintext = Plaintext(length);
    Bytes sealed(length + kSivTagSize, 0xAA);
    const char* reason = "";
    ASSERT_TRUE(SivSeal(key, kNonce, kAssociated, plaintext, sealed, &reason)) << reason;
#ifdef CLOCKHOP_TEST_NETTLE
    EXPECT_EQ(sealed, ReferenceSeal(kKey, {kAssociated, kNonce}, plaintext));
#else
    CLOCKHOP_REQUIRE(false, "built without Nettle's headers: no reference AES-SIV");
#endif
    Bytes opened(length, 0xAA);
    ASSERT_TRUE(SivOpen(key, kNonce, kAssociated, sealed, opened, &reason)) << reason;
    EXPECT_EQ(opened, plaintext);
  }
}

TEST_F(SivTest, RefusesAnyChangedBit) {
  NtsKey key;
  SetKey(key, kKey);
  const Bytes plaintext = Plaintext(17);
  Bytes sealed(plaintext.size() + kSivTagSize);
  const char* reason = "";
  ASSERT_TRUE(SivSeal(key, kNonce, kAssociated, plaintext, sealed, &reason)) << reason;
  Bytes opened(plaintext.size());
  // Each of the sealed bytes, the associated data and the nonce in turn.
  for (const int part : {0, 1, 2}) {
    Bytes changed = part == 0 ? sealed : part == 1 ? kAssociated : kNonce;
    for (std::size_t bit = 0; bit < changed.size() * 8; ++bit) {
      SCOPED_TRACE(::testing::Message() << "part " << part << ", bit " << bit);
      changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      EXPECT_FALSE(SivOpen(key, part == 2 ? changed : kNonce, part == 1 ? changed : kAssociated,
                           part == 0 ? changed : sealed, opened, &reason));
      EXPECT_STREQ(reason, "the authentication tag does not verify");
      EXPECT_EQ(opened, Bytes(plaintext.size(), 0));
      changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
  }
}

TEST_F(SivTest, RefusesWrongSizesAndAnEmptyNonce) {
  NtsKey key;
  SetKey(key, kKey);
  NtsKey short_key;
  SetKey(short_key, Bytes(16, 1));
  const Bytes plaintext = Plaintext(4);
  Bytes sealed(plaintext.size() + kSivTagSize);
  Bytes too_small(plaintext.size() + kSivTagSize - 1);
  const char* reason = "";
  EXPECT_FALSE(SivSeal(key, kNonce, kAssociated, plaintext, too_small, &reason));
  EXPECT_STREQ(reason, "wrong AEAD buffer sizes");
  EXPECT_FALSE(SivSeal(short_key, kNonce, kAssociated, plaintext, sealed, &reason));
  EXPECT_STREQ(reason, "wrong AEAD buffer sizes");
  EXPECT_FALSE(SivSeal(key, {}, kAssociated, plaintext, sealed, &reason));
  EXPECT_STREQ(reason, "empty AEAD nonce");
  Bytes opened(3);
  ASSERT_TRUE(SivSeal(key, kNonce, kAssociated, plaintext, sealed, &reason)) << reason;
  EXPECT_FALSE(SivOpen(key, kNonce, kAssociated, sealed, opened, &reason));
  EXPECT_STREQ(reason, "wrong AEAD buffer sizes");
  Bytes none;
  EXPECT_FALSE(SivOpen(key, kNonce, kAssociated, Bytes(kSivTagSize - 1), none, &reason));
  EXPECT_STREQ(reason, "wrong AEAD buffer sizes");
}

// The one test that runs in both kinds of build: with the NTS code GnuTLS
// loads, and without it every NTS function says why not.
TEST(TlsLibrary, LoadsWhereNtsIsBuiltAndSaysSoWhereNot) {
  const char* reason = "";
  NtsKey key;
  SetKey(key, kKey);
  Bytes sealed(kSivTagSize);
  if (NtsBuilt()) {
    EXPECT_TRUE(LoadTlsLibrary(&reason)) << reason;
    EXPECT_TRUE(SivSeal(key, kNonce, kAssociated, {}, sealed, &reason)) << reason;
    return;
  }
  EXPECT_FALSE(LoadTlsLibrary(&reason));
  EXPECT_STREQ(reason, "NTS is not available in this build");
  reason = "";
  EXPECT_FALSE(SivSeal(key, kNonce, kAssociated, {}, sealed, &reason));
  EXPECT_STREQ(reason, "NTS is not available in this build");
  // The key exchange stops before it sends anything.
  NtsKeRequest request;
  request.name = "nts.test";
  NtsKeResult result;
  EXPECT_FALSE(RunNtsKeyExchange(request, result));
  EXPECT_STREQ(NtsKeStageName(result.stage), "library");
  EXPECT_STREQ(result.error.data(), "NTS is not available in this build");
}

}  // namespace
}  // namespace clockhop
