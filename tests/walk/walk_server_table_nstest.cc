// Host texts through the real resolver. Each test runs in a private network
// namespace whose /etc/hosts is made from tests/rig/hosts.d, with no DNS.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

using testing::Octets;
using testing::OctetsOf;

using testing::kLongName;

class HostLookupTest : public testing::ProcessStateTest {};

// The first address that LookupHost gives for either family, when it is
// IPv4 (network byte order).
int LookupHost(const char* host, std::uint32_t& address) {
  HostAddresses found;
  if (LookupHost(host, 0, found) == 0) return 0;
  if (found.addresses[0].ss_family != AF_INET) return 0;
  address = reinterpret_cast<const sockaddr_in*>(&found.addresses[0])->sin_addr.s_addr;
  return 1;
}

// The first server's record as start-up makes it from a host text, with
// the family of -4 or -6 (0 for both).
ServerRecord* EnlistHost(ServerTable& table, const char* host, int family = 0) {
  HostAddresses found;
  if (ResolveHost(host, family, found) == 0) return nullptr;
  return EnlistAddress(table, found.addresses[0]);
}

// An address as text, written here with inet_ntop and the interface number.
std::string NumericText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
              sizeof text);
    return text;
  }
  const auto* inet6 = reinterpret_cast<const sockaddr_in6*>(&address);
  inet_ntop(AF_INET6, &inet6->sin6_addr, text, sizeof text);
  std::string result = text;
  if (inet6->sin6_scope_id != 0) {
    // Appended in two steps: g++ 12 at -O3 sees overlapping copies in
    // "%" + std::to_string(...) that are not there (-Wrestrict).
    result += '%';
    result += std::to_string(inet6->sin6_scope_id);
  }
  return result;
}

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

TEST_F(HostLookupTest, EveryAddressOfTheAllowedFamiliesIPv4First) {
  // The resolver itself puts IPv6 first for these names (its default
  // sorting); make sure, or the order below would prove nothing.
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  ASSERT_EQ(getaddrinfo("dual.clockhop.test", nullptr, &hints, &list), 0);
  ASSERT_EQ(list->ai_family, AF_INET6);
  freeaddrinfo(list);

  const std::string lo = std::to_string(if_nametoindex("lo"));
  struct Row {
    std::string text;
    int family;  // as -4 and -6 set it
    std::vector<std::string> found;
  };
  const Row rows[] = {
      {"several.clockhop.test", 0, {"203.0.113.2", "203.0.113.3"}},
      {"dual.clockhop.test", 0, {"192.0.2.21", "2001:db8::6"}},
      {"dual.clockhop.test", AF_INET, {"192.0.2.21"}},
      {"dual.clockhop.test", AF_INET6, {"2001:db8::6"}},
      {"three.clockhop.test", 0, {"192.0.2.22", "192.0.2.23", "2001:db8::7"}},
      {"aaaa-only.clockhop.test", 0, {"2001:db8::5"}},
      {"aaaa-only.clockhop.test", AF_INET6, {"2001:db8::5"}},
      {"aaaa-only.clockhop.test", AF_INET, {}},
      {"hop1.clockhop.test", AF_INET6, {}},
      // The C library answers an IPv4 look-up of a name of ::1 with
      // 127.0.0.1.
      {"ip6-localhost", 0, {"127.0.0.1", "::1"}},
      {"ip6-localhost", AF_INET6, {"::1"}},
      // Literals: one address each, with or without brackets, never the
      // resolver.
      {"2001:db8::1", 0, {"2001:db8::1"}},
      {"[2001:db8::1]", 0, {"2001:db8::1"}},
      {"2001:0db8:0000::0001", 0, {"2001:db8::1"}},
      {"[2001:db8::1]", AF_INET6, {"2001:db8::1"}},
      {"2001:db8::1", AF_INET, {}},
      {"192.0.2.1", AF_INET6, {}},
      {"::1", 0, {"::1"}},
      {"fe80::1%lo", 0, {"fe80::1%" + lo}},
      {"[fe80::1%lo]", 0, {"fe80::1%" + lo}},
      {"fe80::1%" + lo, 0, {"fe80::1%" + lo}},
      {"::ffff:192.0.2.1", 0, {"::ffff:192.0.2.1"}},
      // Brackets hold an IPv6 literal and nothing else.
      {"[192.0.2.1]", 0, {}},
      {"[hop1.clockhop.test]", 0, {}},
      {"[2001:db8::1", 0, {}},
      {"2001:db8::1]", 0, {}},
      {"[]", 0, {}},
      {"[", 0, {}},
      {"2001:db8::1::2", 0, {}},
      {"fe80::1%nosuchlink", 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " family " + std::to_string(row.family));
    HostAddresses found;
    EXPECT_EQ(LookupHost(row.text.c_str(), row.family, found), row.found.empty() ? 0 : 1);
    std::vector<std::string> texts;
    for (std::int32_t i = 0; i < found.count; ++i) {
      const sockaddr_storage& address = found.addresses[static_cast<std::size_t>(i)];
      texts.push_back(NumericText(address));
      // Every address is ready to be sent to: the NTP port.
      EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port), 123);
    }
    EXPECT_EQ(texts, row.found);
  }
}

TEST_F(HostLookupTest, UnresolvableHostIsLoggedAndMakesNoRecord) {
  const struct {
    const char* host;
    int family;
  } rows[] = {
      {"nosuch.clockhop.test", 0},
      {"256.1.1.1", 0},
      {"1.2.3.4.5", 0},
      {"1..2.3", 0},
      {"[192.0.2.1]", 0},
      {"aaaa-only.clockhop.test", AF_INET},
      {"2001:db8::1", AF_INET},
      {"hop1.clockhop.test", AF_INET6},
      {"192.0.2.1", AF_INET6},
  };
  for (const auto& row : rows) {
    const char* host = row.host;
    SCOPED_TRACE(host);
    testing::ResetProcessState();
    ServerTable table;
    CaptureStderr();
    ServerRecord* record = EnlistHost(table, host, row.family);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(record, nullptr);
    // The message carries its own line end and the log adds one more.
    EXPECT_EQ(MaskLogLines(err),
              std::string("<stamp> clockhop[<pid>]: can't find host ") + host + "\n\n");
    EXPECT_EQ(table.count, 0);
  }
}

TEST_F(HostLookupTest, ResolvedHostBecomesTheNextRecord) {
  // -n changes printing only: the look-up is not told of it.
  ServerTable table;
  CaptureStderr();
  ServerRecord* first = EnlistHost(table, "hop3.clockhop.test");
  ServerRecord* second = EnlistHost(table, "0x1.2.3.4");
  ServerRecord* third = EnlistHost(table, "198.51.100.7");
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
  EXPECT_EQ(table.count, 3);
  EXPECT_EQ(table.records[1], second);
}

TEST_F(HostLookupTest, FullTableRefusesAResolvedHostWithTheTableWarning) {
  ServerTable table;
  for (int i = 0; i < server_capacity; ++i) {
    ASSERT_NE(EnlistHost(table, ("hop" + std::to_string(i + 1) + ".clockhop.test").c_str()),
              nullptr);
  }
  CaptureStderr();
  EXPECT_EQ(EnlistHost(table, "hop17.clockhop.test"), nullptr);
  EXPECT_EQ(EnlistHost(table, "hop18.clockhop.test"), nullptr);
  EXPECT_EQ(MaskLogLines(GetCapturedStderr()),
            "<stamp> clockhop[<pid>]: more than 16 servers in the chain, the rest not traced\n");
  EXPECT_EQ(table.count, server_capacity);
}

}  // namespace
}  // namespace clockhop
