// The dotted-quad parser and the table of server records. Nothing here asks
// the resolver: the look-ups of host texts are in trace_server_table_nstest.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "cli/settings.h"
#include "common/process_state.h"
#include "common/run_program.h"
#include "net/net_test_addresses.h"
#include "walk/server_table.h"

namespace clockhop {
namespace {

using testing::MaskLogLines;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

using testing::AddressOf;
using testing::Octets;
using testing::OctetsOf;

struct QuadCase {
  const char* text;
  bool accepted;
  Octets octets;  // meaningful only when accepted
};

TEST(ParseDottedQuad, AcceptsOnlyFourDecimalPartsOfAtMost255) {
  const QuadCase cases[] = {
      {"192.0.2.1", true, {192, 0, 2, 1}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"001.002.003.004", true, {1, 2, 3, 4}},
      {"010.1.1.1", true, {10, 1, 1, 1}},  // leading zeros are decimal, not octal
      {"1.2.3.010", true, {1, 2, 3, 10}},
      {"0000000255.1.1.1", true, {255, 1, 1, 1}},  // ten digits still make one part
      {"256.1.1.1", false, {}},
      {"1.256.1.1", false, {}},
      {"1.1.1.256", false, {}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.4.", false, {}},
      {".1.2.3.4", false, {}},
      {"1..2.3", false, {}},
      {"1.2..3.4", false, {}},
      {"", false, {}},
      {".", false, {}},
      {"...", false, {}},
      {" 1.2.3.4", false, {}},
      {"1.2.3.4 ", false, {}},
      {"1.2. 3.4", false, {}},
      {"1.2.3.4\n", false, {}},
      {"+1.2.3.4", false, {}},
      {"-1.2.3.4", false, {}},
      {"1.+2.3.4", false, {}},
      {"0x1.2.3.4", false, {}},
      {"0x7f000001", false, {}},
      {"1.2.3.0xff", false, {}},
      {"1.2.3.4a", false, {}},
      {"00000000001.2.3.4", false, {}},  // eleven digits are too long a run
      {"1.2.3.000000000000000000000000000000000000000000000000000000000000000000000000000001",
       false,
       {}},
      {"99999999999999999999999999999999.1.1.1", false, {}},
      // Runs that would land on a small value if they wrapped in 32 or 64 bits.
      {"4294967296.1.1.1", false, {}},
      {"4294967297.1.1.1", false, {}},
      {"1.2.3.4294967300", false, {}},
      {"18446744073709551617.0.0.1", false, {}},
      // Bytes with the high bit set are never digits (superscript one in
      // Latin-1, the Arabic-Indic digit one in UTF-8, a fullwidth one).
      {"1.2.3.\xB9", false, {}},
      {"\xD9\xA1.2.3.4", false, {}},
      {"1.2.\xEF\xBC\x91.4", false, {}},
      {"1.2.3.4\xB9", false, {}},
      {"192\xAE"
       "0.2.1",
       false,
       {}},  // 0xAE is '.' with the high bit set
  };
  for (const QuadCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    std::uint32_t address = 0x5A5A5A5Au;
    const int result = ParseDottedQuad(c.text, address);
    EXPECT_EQ(result, c.accepted ? 1 : 0);
    if (c.accepted) {
      EXPECT_EQ(OctetsOf(address), c.octets);
    }
  }
}

class ServerTableTest : public testing::ProcessStateTest {
 protected:
  ServerTable table;
};

TEST_F(ServerTableTest, NewRecordIsZeroApartFromFamilyPortAndAddress) {
  ServerRecord* record = EnlistServer(table, AddressOf({192, 0, 2, 1}));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(table.count, 1);
  EXPECT_EQ(table.records[0], record);

  sockaddr_in inet{};
  std::memcpy(&inet, &record->address, sizeof inet);
  EXPECT_EQ(inet.sin_family, AF_INET);
  Octets port{};
  std::memcpy(port.data(), &inet.sin_port, 2);
  EXPECT_EQ(port[0], 0);
  EXPECT_EQ(port[1], 123);  // the NTP port, high byte first
  EXPECT_EQ(OctetsOf(inet.sin_addr.s_addr), (Octets{192, 0, 2, 1}));

  // Every byte of the record after the address bytes is zero: the rest of the
  // socket address and every NTP field.
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  const std::size_t first_zero = offsetof(sockaddr_in, sin_addr) + sizeof inet.sin_addr;
  for (std::size_t i = first_zero; i < sizeof(ServerRecord); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    EXPECT_EQ(bytes[i], 0);
  }
}

TEST_F(ServerTableTest, AddressBytesAreKeptAsGiven) {
  const Octets rows[] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {10, 1, 2, 3}, {1, 0, 0, 0x80}};
  for (const Octets& octets : rows) {
    SCOPED_TRACE(::testing::PrintToString(octets));
    ServerRecord* record = EnlistServer(table, AddressOf(octets));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(OctetsOf(record->address), octets);
  }
}

TEST_F(ServerTableTest, SeventeenthRecordIsRefusedWithOneWarning) {
  ServerRecord* made[server_capacity] = {};
  for (int i = 0; i < server_capacity; ++i) {
    made[i] = EnlistServer(table, AddressOf({192, 0, 2, static_cast<std::uint8_t>(i + 1)}));
    ASSERT_NE(made[i], nullptr) << "record " << i + 1;
  }
  CaptureStderr();
  ServerRecord* seventeenth = EnlistServer(table, AddressOf({192, 0, 2, 17}));
  const std::string first_refusal = GetCapturedStderr();
  EXPECT_EQ(seventeenth, nullptr);
  EXPECT_EQ(MaskLogLines(first_refusal),
            "<stamp> clockhop[<pid>]: more than 16 servers in the chain, the rest not traced\n");

  CaptureStderr();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(EnlistServer(table, AddressOf({192, 0, 2, 18})), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "");

  EXPECT_EQ(table.count, server_capacity);
  EXPECT_TRUE(table.full_warned);
  for (int i = 0; i < server_capacity; ++i) {
    SCOPED_TRACE("index " + std::to_string(i));
    EXPECT_EQ(table.records[static_cast<std::size_t>(i)], made[i]);
    EXPECT_EQ(OctetsOf(table.records[static_cast<std::size_t>(i)]->address)[3], i + 1);
  }
}

}  // namespace
}  // namespace clockhop
