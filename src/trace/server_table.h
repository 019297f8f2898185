// Every server of the run, in creation order, and the look-up of host texts.
#pragma once

#include <cstdint>

#include "ntp/server_record.h"

namespace clockhop {

inline constexpr std::uint16_t kNtpPort = 123;

// Room for server_capacity pointers, allocated by start-up.
inline ServerRecord** server_table = nullptr;
inline std::int32_t server_count = 0;
inline int table_full_warned = 0;

// An empty table: records made before stay where they are, and the table
// array must be given again.
inline void ResetServerTable() {
  server_table = nullptr;
  server_count = 0;
  table_full_warned = 0;
}

// A new record for an IPv4 address in network byte order, or null when the
// table is full (warning once per run).
[[nodiscard]] ServerRecord* EnlistServer(const std::uint32_t& address);
// The warning that the chain goes on beyond the table, once per run.
void WarnTableFull();
// A dotted quad or a host name; null (with "can't find host") when it does
// not resolve, or when the table is full.
[[nodiscard]] ServerRecord* EnlistHost(const char* host);
[[nodiscard]] int LookupHost(const char* host, std::uint32_t& address);
// Exactly four decimal parts of at most 255 joined by single dots.
[[nodiscard]] int ParseDottedQuad(const char* text, std::uint32_t& address);

}  // namespace clockhop
