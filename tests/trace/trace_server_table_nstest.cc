// Host texts through the real resolver. Each test runs in a private network
// namespace whose /etc/hosts is made from tests/rig/hosts.d, with no DNS.

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "common/process_state.h"
#include "common/run_program.h"
#include "net/net_test_addresses.h"
#include "trace/server_table.h"
#include "trace/settings.h"

namespace clockhop {
namespace {

using testing::MaskLogLines;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

using testing::Octets;
using testing::OctetsOf;

using testing::kLongName;

class HostLookupTest : public testing::ProcessStateTest {};

TEST_F(HostLookupTest, TextsTheParserRefusesGoToTheResolver) {
  struct Row {
    const char* text;
    std::optional<Octets> found;
  };
  const Row rows[] = {
      {"192.0.2.1", Octets{192, 0, 2, 1}},
      {"hop5.clockhop.test", Octets{192, 0, 2, 5}},
      {"localhost", Octets{127, 0, 0, 1}},
      {kLongName, Octets{203, 0, 113, 9}},
      // Not dotted quads for the parser, but names in the private hosts file.
      {"1.2.3.4.", Octets{192, 0, 2, 17}},
      {"0x1.2.3.4", Octets{192, 0, 2, 18}},
      {"+1.2.3.4", Octets{192, 0, 2, 19}},
      // glibc's resolver reads a three-part number itself, as inet_aton does.
      {"1.2.3", Octets{1, 2, 0, 3}},
      {"nosuch.clockhop.test", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1..2.3", std::nullopt},
      {" 192.0.2.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("host \"") + row.text + "\"");
    std::uint32_t address = 0;
    const int result = LookupHost(row.text, address);
    ASSERT_EQ(result, row.found.has_value() ? 1 : 0);
    if (row.found) {
      EXPECT_EQ(OctetsOf(address), *row.found);
    }
  }
}

TEST_F(HostLookupTest, NameWithSeveralAddressesGivesTheFirst) {
  // The rig's hosts file gives this name two addresses; make sure the
  // resolver really answers with both, or the test would prove nothing.
  const hostent* entry = gethostbyname("several.clockhop.test");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->h_addr_list[0], nullptr);
  ASSERT_NE(entry->h_addr_list[1], nullptr);

  std::uint32_t address = 0;
  ASSERT_EQ(LookupHost("several.clockhop.test", address), 1);
  EXPECT_EQ(OctetsOf(address), (Octets{203, 0, 113, 2}));
}

TEST_F(HostLookupTest, UnresolvableHostIsLoggedAndMakesNoRecord) {
  const char* hosts[] = {"nosuch.clockhop.test", "256.1.1.1", "1.2.3.4.5", "1..2.3"};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    CaptureStderr();
    ServerRecord* record = EnlistHost(host);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(record, nullptr);
    // The message carries its own line end and the log adds one more.
    EXPECT_EQ(MaskLogLines(err),
              std::string("<stamp> clockhop[<pid>]: can't find host ") + host + "\n\n");
    EXPECT_EQ(server_count, 0);
  }
}

TEST_F(HostLookupTest, ResolvedHostBecomesTheNextRecord) {
  for (const std::int32_t numeric : {0, 1}) {
    SCOPED_TRACE("numeric_only " + std::to_string(numeric));
    testing::ResetProcessState();
    settings.numeric_only = numeric;  // -n changes printing only, never resolving
    CaptureStderr();
    ServerRecord* first = EnlistHost("hop3.clockhop.test");
    ServerRecord* second = EnlistHost("0x1.2.3.4");
    ServerRecord* third = EnlistHost("198.51.100.7");
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(OctetsOf(first->address), (Octets{192, 0, 2, 3}));
    EXPECT_EQ(OctetsOf(second->address), (Octets{192, 0, 2, 18}));
    EXPECT_EQ(OctetsOf(third->address), (Octets{198, 51, 100, 7}));
    const auto* inet = reinterpret_cast<const sockaddr_in*>(&first->address);
    EXPECT_EQ(inet->sin_family, AF_INET);
    EXPECT_EQ(ntohs(inet->sin_port), 123);
    EXPECT_EQ(server_count, 3);
    EXPECT_EQ(server_table[1], second);
  }
}

TEST_F(HostLookupTest, FullTableRefusesAResolvedHostWithTheTableWarning) {
  for (int i = 0; i < server_capacity; ++i) {
    ASSERT_NE(EnlistHost(("hop" + std::to_string(i + 1) + ".clockhop.test").c_str()), nullptr);
  }
  CaptureStderr();
  EXPECT_EQ(EnlistHost("hop17.clockhop.test"), nullptr);
  EXPECT_EQ(EnlistHost("hop18.clockhop.test"), nullptr);
  EXPECT_EQ(MaskLogLines(GetCapturedStderr()),
            "<stamp> clockhop[<pid>]: more than 16 servers in the chain, the rest not traced\n");
  EXPECT_EQ(server_count, server_capacity);
}

}  // namespace
}  // namespace clockhop
