// The walk from hop to hop: each further server is traced from inside the
// reception of the previous one's reply.
#pragma once

#include <array>
#include <cstdint>

#include "ntp/server_record.h"
#include "trace/server_table.h"
#include "trace/settings.h"
#include "trace/walk_rule.h"

namespace clockhop {

// One line of the walk: a server and what became of it.
struct WalkHop {
  const ServerRecord* record = nullptr;
  HopVerdict verdict;
};

// Every hop in walk order, and why the walk ended. A record may appear
// twice: once traced, once named again (a loop).
struct WalkLog {
  std::array<WalkHop, server_capacity + 2> hops{};
  std::int32_t count = 0;
  WalkEnd end = WalkEnd::kNone;
};
inline WalkLog walk_log{};

inline void ResetWalk() {
  walk_log = {};
}

// Queries one server with retries and shows its line, block or object.
void RunTrace(ServerRecord& record);
// Traces the first server: each of its addresses in turn, until one answers
// (each silent one is a hop of state timeout that does not end the walk) or
// the last has stayed silent too.
void TraceFirstServer(const HostAddresses& first);
// After an accepted reply: decides the next step, shows the hop and follows
// its reference.
void HandOffHop(ServerRecord& record);

}  // namespace clockhop
