// What a reference id can and cannot name: the ranges that hold no
// server's address, the id of an IPv4 or IPv6 upstream, and the walk's stop
// rule with and without the address that the local chronyd told.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <vector>

#include "net/net_test_addresses.h"
#include "net/reference_id.h"
#include "ntp/server_record.h"
#include "walk/walk_rule.h"

namespace clockhop {
namespace {

using Id = std::array<std::uint8_t, 4>;

TEST(ReferenceRule, IdsThatNoServersAddressCanBe) {
  struct Row {
    Id id;
    bool no_address;
  } rows[] = {
      {{0, 0, 0, 0}, false},  // the id of no source, shown as such
      {{0, 0, 0, 1}, true},    {{0, 255, 255, 255}, true},   {{1, 0, 0, 0}, false},
      {{192, 0, 2, 1}, false}, {{127, 127, 1, 0}, false},    {{223, 255, 255, 255}, false},
      {{224, 0, 0, 0}, true},  {{224, 0, 0, 1}, true},       {{239, 255, 255, 255}, true},
      {{240, 0, 0, 0}, true},  {{255, 255, 255, 254}, true}, {{255, 255, 255, 255}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.id));
    EXPECT_EQ(IsNoAddress(row.id), row.no_address);
  }
}

TEST(ReferenceRule, TheIdOfAnUpstreamIsItsIPv4AddressOrTheHashOfItsIPv6One) {
  // The hashes: the first four bytes of MD5 over the 16 address bytes, as
  // Python's hashlib gives them.
  struct Row {
    sockaddr_storage upstream;
    Id id;
  } rows[] = {
      {testing::SocketAddressOf({192, 0, 2, 7}), {192, 0, 2, 7}},
      {testing::Inet6SocketAddressOf("2001:db8::1"), {0x39, 0xab, 0x9b, 0x37}},
      {testing::Inet6SocketAddressOf("2001:db8::672:cdb4"), {192, 0, 2, 9}},
      {testing::Inet6SocketAddressOf("2001:db8::7"), {0xe1, 0xb2, 0xc2, 0x9d}},
      {testing::Inet6SocketAddressOf("::1"), {0xcf, 0x40, 0x4d, 0xc8}},
      {sockaddr_storage{}, {0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.id));
    EXPECT_EQ(ReferenceIdOf(row.upstream), row.id);
  }
}

// A stratum-2 record that names `id`.
ServerRecord Naming(const Id& id, int stratum = 2) {
  ServerRecord record{};
  record.address = testing::SocketAddressOf({127, 0, 0, 1});
  record.stratum = static_cast<std::uint8_t>(stratum);
  record.refid = id;
  return record;
}

TEST(ReferenceRule, TheNextStepFromTheIdOrFromTheUpstreamChronydTold) {
  const sockaddr_storage v6 = testing::Inet6SocketAddressOf("2001:db8::7", 0);
  const sockaddr_storage v4 = testing::SocketAddressOf({192, 0, 2, 9});
  ServerRecord v6_known{};
  v6_known.address = testing::Inet6SocketAddressOf("2001:db8::7");
  ServerRecord v4_known{};
  v4_known.address = testing::SocketAddressOf({192, 0, 2, 9});
  const Id hash = {0xe1, 0xb2, 0xc2, 0x9d};
  struct Row {
    const char* name;
    ServerRecord record;
    const sockaddr_storage* upstream;
    std::int32_t hops_left;
    std::vector<ServerRecord*> table;
    WalkEnd end;
    const sockaddr_storage* next;  // when the walk goes on
  };
  const Row rows[] = {
      {"a hash in 224/4, alone", Naming(hash), nullptr, 5, {}, WalkEnd::kNoAddress, nullptr},
      {"the same hash, with its address", Naming(hash), &v6, 5, {}, WalkEnd::kNone, &v6},
      {"an id in 127/8 with an address", Naming({127, 0, 0, 9}), &v6, 5, {}, WalkEnd::kNone, &v6},
      {"an id in 127/8 alone",
       Naming({127, 0, 0, 9}),
       nullptr,
       5,
       {},
       WalkEnd::kLocalClock,
       nullptr},
      {"an IPv4 id", Naming({192, 0, 2, 9}), nullptr, 5, {}, WalkEnd::kNone, &v4},
      {"an IPv4 id with its address", Naming({192, 0, 2, 9}), &v4, 5, {}, WalkEnd::kNone, &v4},
      {"the budget spent", Naming(hash), &v6, 0, {}, WalkEnd::kHopLimit, nullptr},
      {"a primary", Naming(hash, 1), &v6, 5, {}, WalkEnd::kPrimary, nullptr},
      {"an IPv6 server traced already", Naming(hash), &v6, 5, {&v6_known}, WalkEnd::kLoop, nullptr},
      {"an IPv4 server traced already",
       Naming({192, 0, 2, 9}),
       nullptr,
       5,
       {&v4_known},
       WalkEnd::kLoop,
       nullptr},
      {"an IPv6 upstream is not the IPv4 server of its hash",
       Naming({192, 0, 2, 9}),
       &v6,
       5,
       {&v4_known},
       WalkEnd::kNone,
       &v6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const NextStep step = DecideNextStep(row.record, row.hops_left, row.table, 16, row.upstream);
    EXPECT_EQ(step.end, row.end);
    if (row.end == WalkEnd::kLoop) {
      EXPECT_EQ(step.revisited, row.table.front());
    }
    if (row.next != nullptr) {
      ASSERT_EQ(step.address.ss_family, row.next->ss_family);
      const std::size_t length =
          row.next->ss_family == AF_INET6 ? sizeof(in6_addr) : sizeof(in_addr);
      const std::size_t at = row.next->ss_family == AF_INET6 ? offsetof(sockaddr_in6, sin6_addr)
                                                             : offsetof(sockaddr_in, sin_addr);
      EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&step.address) + at,
                            reinterpret_cast<const char*>(row.next) + at, length),
                0);
    }
  }
}

}  // namespace
}  // namespace clockhop
