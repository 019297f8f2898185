// Every server of the run, in creation order, and the look-up of host texts.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <span>

#include "cli/settings.h"
#include "ntp/server_record.h"

namespace clockhop {

inline constexpr std::uint16_t kNtpPort = 123;

// The walk's servers in the order they were enlisted. The records are the
// run's and are never freed.
struct ServerTable {
  std::array<ServerRecord*, server_capacity> records{};
  std::int32_t count = 0;
  bool full_warned = false;
};

// A new record for an IPv4 address in network byte order, or null when the
// table is full (warning once per table).
[[nodiscard]] ServerRecord* EnlistServer(ServerTable& table, const std::uint32_t& address);
// The same for a socket address of either family; its port becomes 123.
[[nodiscard]] ServerRecord* EnlistAddress(ServerTable& table, const sockaddr_storage& address);
// The warning that the chain goes on beyond the table, once per table.
void WarnTableFull(ServerTable& table);
// The records enlisted so far.
[[nodiscard]] std::span<ServerRecord* const> EnlistedServers(const ServerTable& table);

// The addresses of a host text in the order the walk tries them, each with
// port 123; never more than the table can hold.
struct HostAddresses {
  std::array<sockaddr_storage, server_capacity> addresses{};
  std::int32_t count = 0;
};

// The addresses of a host text of the family `family` (AF_INET, AF_INET6,
// or 0 for both): a dotted quad, an IPv6 literal with or without brackets
// and with an interface (fe80::1%lo), or a host name, whose IPv4 addresses
// come first in the resolver's order and then its IPv6 ones. 1 when there
// is at least one.
[[nodiscard]] int LookupHost(const char* host, int family, HostAddresses& found);
// LookupHost with the family of -4 and -6; 0 with "can't find host" logged
// when the text gives no address.
[[nodiscard]] int ResolveHost(const char* host, int family, HostAddresses& found);
// Exactly four decimal parts of at most 255 joined by single dots.
[[nodiscard]] int ParseDottedQuad(const char* text, std::uint32_t& address);

}  // namespace clockhop
