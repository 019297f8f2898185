// The walk from hop to hop: one loop asks each server, judges its answer
// with the stop rule, has it reported, and goes on to the server it names
// or stops.
#pragma once

#include <array>
#include <cstdint>

#include "cli/settings.h"
#include "exchange/ntp_exchange.h"
#include "ntp/server_record.h"
#include "walk/server_table.h"
#include "walk/walk_rule.h"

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

// Told of each hop as the walk goes: the form of output the run shows.
class WalkObserver {
 public:
  // Before the first request to a server.
  virtual void HopStarted(const ServerRecord& record) = 0;
  // A hop has ended: it is the latest entry of `log`.
  virtual void HopEnded(const WalkHop& hop, const WalkLog& log) = 0;

 protected:
  ~WalkObserver() = default;
};

// What a walk holds while it runs: the settings it was given, the sockets,
// the servers it has enlisted, the hops left of -m, and its log.
struct Walk {
  explicit Walk(const Settings& run_settings)
      : settings(run_settings),
        exchange{run_settings, {}, {}},
        hops_left(run_settings.hop_budget) {}
  const Settings& settings;
  NtpExchange exchange;
  ServerTable table;
  std::int32_t hops_left;
  WalkLog log;
};

// Walks from the first server: each address of its name in turn until one
// answers (each silent one is a hop of state timeout that does not end the
// walk), then from hop to hop until the stop rule ends it. The exchange
// must be open.
void RunWalk(Walk& walk, const HostAddresses& first, WalkObserver& observer);

}  // namespace clockhop
