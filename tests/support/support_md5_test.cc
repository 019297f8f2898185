// MD5 against the test suite of RFC 1321 (appendix A.5), and messages whose
// padding falls at each edge of a block.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/md5.h"

namespace clockhop {
namespace {

std::string Hex(const Md5Digest& digest) {
  std::string text;
  for (const std::uint8_t byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

std::string Md5Hex(const std::string& message) {
  return Hex(Md5(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size())));
}

TEST(Md5, DigestsOfTheRfc1321TestSuite) {
  struct Row {
    const char* message;
    const char* digest;
  };
  const Row rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890"
       "123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(Md5Hex(row.message), row.digest);
  }
}

TEST(Md5, PaddingAtTheEdgesOfABlock) {
  // 55 bytes leave room for the length in the same block, 56 do not; 64 is a
  // whole block and 119/120 the same edges of the second. Digests from
  // another implementation (Python's hashlib).
  struct Row {
    std::size_t length;
    const char* digest;
  };
  const Row rows[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
      {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    EXPECT_EQ(Md5Hex(std::string(row.length, 'a')), row.digest);
  }
}

}  // namespace
}  // namespace clockhop
