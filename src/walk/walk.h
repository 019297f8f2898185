// The walk from hop to hop: one loop asks each server, judges its answer
// with the stop rule, has it reported, and goes on to the server it names
// or stops.
#pragma once

#include <array>
#include <cstdint>

#include "cli/settings.h"
#include "exchange/ntp_exchange.h"
#include "ntp/error_bound.h"
#include "ntp/server_record.h"
#include "walk/chain_check.h"
#include "walk/server_table.h"
#include "walk/walk_rule.h"

namespace clockhop {

// How the walk came to ask a server.
enum class NamedBy : std::uint8_t {
  kCommandLine,  // an address of the server the command line named
  kRefid,        // the previous hop's reference id, read as an IPv4 address
  kChronyd,      // the local chronyd's word for the previous hop's upstream
};
[[nodiscard]] const char* NamedByName(NamedBy named_by);

// One line of the walk: a server and what became of it.
struct WalkHop {
  const ServerRecord* record = nullptr;
  HopVerdict verdict;
  NamedBy named_by = NamedBy::kCommandLine;
  // The hop whose answer named this server; null for the command line's.
  const ServerRecord* named_from = nullptr;
  // Where the walk went next from this hop (the server named again, for a
  // loop), and what named it there; family 0 where it went nowhere.
  sockaddr_storage next{};
  // For a local-clock or no-address end from the local chronyd's upstream:
  // what that upstream is (next then holds it).
  const char* upstream_why = nullptr;
  // With -N, the hop's authentication; null for a plain run and for a hop
  // that was sent no request.
  const NtsHop* nts = nullptr;
  // Set once the walk has ended, for a hop that answered with a time: how
  // its interval stands against the chain's (walk/chain_check.h), and for
  // kInconsistent by how much it misses the anchor's.
  bool checked = false;
  HopCheck check = HopCheck::kAgrees;
  std::uint64_t gap = 0;
};

// Every hop in walk order, and why the walk ended. A record may appear
// twice: once traced, once named again (a loop).
struct WalkLog {
  std::array<WalkHop, server_capacity + 2> hops{};
  std::int32_t count = 0;
  WalkEnd end = WalkEnd::kNone;
  // The server text of the command line, whose addresses the first hops are.
  const char* first_server = nullptr;
  // The walk's start and end on the monotonic clock, in nanoseconds.
  std::int64_t started_ns = 0;
  std::int64_t ended_ns = 0;
  // The chain checked against itself once the walk has ended: its anchor
  // (an index of `hops`, -1 for none) and our clock's offset as the hops
  // counted tell it; `checked` hops answered with a time.
  ChainFinding chain;
  std::int32_t checked = 0;
};

// The error bound and interval of a hop that answered with a time, with
// this host's clock precision.
[[nodiscard]] HopBound BoundOf(const ServerRecord& record);
// Whether the check flags the hop: inconsistent with the anchor, or with no
// anchor outvoted or undecided.
[[nodiscard]] bool Flagged(const WalkHop& hop);

// Told of each hop as the walk goes: the form of output the run shows.
class WalkObserver {
 public:
  WalkObserver(const WalkObserver&) = delete;
  WalkObserver& operator=(const WalkObserver&) = delete;
  WalkObserver(WalkObserver&&) = delete;
  WalkObserver& operator=(WalkObserver&&) = delete;

  // Before the first request to a server.
  virtual void HopStarted(const ServerRecord& record) = 0;
  // A hop has ended: it is the latest entry of `log`.
  virtual void HopEnded(const WalkHop& hop, const WalkLog& log) = 0;

 protected:
  // Never destroyed through this class: no virtual destructor, which would
  // bring in operator delete and the C++ runtime with it.
  WalkObserver() = default;
  ~WalkObserver() = default;
};

// With -N, each asked hop's authentication, in walk order: the most a walk
// can ask (the table's servers and the first server's spare addresses).
using NtsHops = std::array<NtsHop, server_capacity + 2>;

// What a walk holds while it runs: the settings it was given, the sockets,
// the servers it has enlisted, the hops left of -m, and its log.
struct Walk {
  explicit Walk(const Settings& run_settings)
      : settings(run_settings),
        exchange{run_settings, {}, {}, 0},
        hops_left(run_settings.hop_budget) {}
  const Settings& settings;
  NtpExchange exchange;
  ServerTable table;
  std::int32_t hops_left;
  WalkLog log;
  // The hops' authentications, given only with -N: some 100 KiB that a
  // plain run neither clears nor touches.
  NtsHops* nts = nullptr;
  std::size_t nts_used = 0;
};

// Walks from the first server, `first_text` as the command line gave it:
// each address of its name in turn until one answers (each that does not
// is a hop of its own that does not end the walk), then from hop to hop
// until the stop rule, or the run's time, ends it; then checks the chain
// against itself. The exchange must be open.
void RunWalk(Walk& walk, const char* first_text, const HostAddresses& first,
             WalkObserver& observer);

}  // namespace clockhop
