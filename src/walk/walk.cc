#include "walk/walk.h"

#include <netinet/in.h>

#include <climits>

#include "exchange/chrony_upstream.h"
#include "net/socket_address.h"

namespace clockhop {
namespace {

// Notes a hop that has ended, with the end of the walk if it is the last,
// and has it shown.
void EndHop(Walk& walk, WalkObserver& observer, const ServerRecord& record, HopState state,
            WalkEnd end) {
  WalkLog& log = walk.log;
  const WalkHop hop{&record, {state, end}};
  if (log.count < static_cast<std::int32_t>(log.hops.size())) {
    log.hops[static_cast<std::size_t>(log.count++)] = hop;
  }
  if (end != WalkEnd::kNone) log.end = end;
  observer.HopEnded(hop, log);
}

// A zero address is how the previous hop said it has no source.
bool NamesNoSource(const ServerRecord& record) {
  return record.address.ss_family == AF_INET &&
         reinterpret_cast<const sockaddr_in*>(&record.address)->sin_addr.s_addr == 0;
}

// Whether no hop before this one has answered (the silent addresses of the
// first server's name may have been tried).
bool FirstToAnswer(const WalkLog& log) {
  for (std::int32_t i = 0; i < log.count; ++i) {
    if (log.hops[static_cast<std::size_t>(i)].verdict.state != HopState::kTimeout) return false;
  }
  return true;
}

// Whether the local chronyd may know what the reference id stands for: the
// first server is this machine, its id names a source (not zero), and the
// walk would go on from it but for what the id's bytes spell.
bool WorthAskingChronyd(const WalkLog& log, const ServerRecord& record, WalkEnd end) {
  if (end == WalkEnd::kPrimary || end == WalkEnd::kKiss || end == WalkEnd::kHopLimit) return false;
  const bool zero_id = record.refid == std::array<std::uint8_t, 4>{};
  return !zero_id && IsLoopback(record.address) && FirstToAnswer(log);
}

// The stop rule for a server that answered, with the local chronyd asked
// where the id alone cannot tell.
NextStep DecideStep(Walk& walk, const ServerRecord& record) {
  // -m takes any int, INT_MIN included: count down without wrapping.
  if (walk.hops_left > INT_MIN) --walk.hops_left;
  const std::span<ServerRecord* const> table = EnlistedServers(walk.table);
  NextStep step = DecideNextStep(record, walk.hops_left, table, server_capacity);
  // The local chronyd names its real upstream, an IPv6 one too, where the
  // reference id is only a hash of it.
  sockaddr_storage upstream{};
  if (WorthAskingChronyd(walk.log, record, step.end) &&
      AskChronyUpstream(walk.settings, record, upstream) != 0)
    step = DecideNextStep(record, walk.hops_left, table, server_capacity, &upstream);
  return step;
}

}  // namespace

void RunWalk(Walk& walk, const HostAddresses& first, WalkObserver& observer) {
  // Each address of the first server's name in turn, as a client of a pool
  // does: a silent one shows its time-out and the next is tried; the first
  // that answers carries the walk on, and ends the search.
  std::int32_t first_left = first.count;
  const sockaddr_storage* first_address = first.addresses.data();
  ServerRecord* record = first_left > 0 ? EnlistAddress(walk.table, *first_address) : nullptr;
  while (record != nullptr) {
    --first_left;
    if (NamesNoSource(*record)) {
      EndHop(walk, observer, *record, HopState::kNoSource, WalkEnd::kNoSource);
      return;
    }
    observer.HopStarted(*record);
    if (AskServer(walk.exchange, *record) == 0) {
      if (first_left <= 0) {
        EndHop(walk, observer, *record, HopState::kTimeout, WalkEnd::kTimeout);
        return;
      }
      EndHop(walk, observer, *record, HopState::kTimeout, WalkEnd::kNone);
      record = EnlistAddress(walk.table, *++first_address);
      continue;
    }
    first_left = 0;  // the first server has answered: its other addresses are not tried
    const NextStep step = DecideStep(walk, *record);
    const WalkEnd end = step.end == WalkEnd::kLoop ? WalkEnd::kNone : step.end;
    EndHop(walk, observer, *record, AnsweredState(*record), end);
    if (step.end == WalkEnd::kLoop) {
      // The server named again gets no request: its line says it was traced.
      EndHop(walk, observer, *step.revisited, HopState::kLoop, WalkEnd::kLoop);
      return;
    }
    if (step.end == WalkEnd::kTableFull) WarnTableFull(walk.table);
    if (step.end != WalkEnd::kNone) return;
    record = EnlistAddress(walk.table, step.address);
  }
}

}  // namespace clockhop
