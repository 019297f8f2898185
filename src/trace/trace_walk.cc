#include "trace/trace_walk.h"

#include <netinet/in.h>

#include <climits>
#include <span>

#include "net/socket_address.h"
#include "trace/chrony_upstream.h"
#include "trace/query.h"
#include "trace/server_table.h"
#include "trace/walk_output.h"

namespace clockhop {
namespace {

// Notes a hop that has ended, with the end of the walk if it is the last,
// and shows it.
void EndHop(const ServerRecord& record, HopState state, WalkEnd end) {
  WalkHop hop{&record, {state, end}};
  if (walk_log.count < static_cast<std::int32_t>(walk_log.hops.size())) {
    walk_log.hops[static_cast<std::size_t>(walk_log.count++)] = hop;
  }
  if (end != WalkEnd::kNone) walk_log.end = end;
  ShowHop(hop);
}

// Queries one server with retries; 1 when it answered (and the rest of the
// walk has run), 0 when it stayed silent. A silent server's hop is logged
// and shown, with the walk's end when `last` (the walk has nowhere else to
// go).
int TraceOne(ServerRecord& record, bool last) {
  ShowHopStart(record);
  const int attempts = settings.retry_limit;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    ++record.attempts;
    // A request that cannot leave ends its attempt at once: no reply can come.
    if (DoTransmit(record) == 0) continue;
    if (QueryServer(record) != 0) return 1;
  }
  EndHop(record, HopState::kTimeout, last ? WalkEnd::kTimeout : WalkEnd::kNone);
  return 0;
}

// A zero address is how the previous hop said it has no source.
bool NamesNoSource(const ServerRecord& record) {
  return record.address.ss_family == AF_INET &&
         reinterpret_cast<const sockaddr_in*>(&record.address)->sin_addr.s_addr == 0;
}

// Whether the hop is the first server of the walk: no hop before it has
// answered (the silent addresses of its name may have been tried).
bool FirstToAnswer() {
  for (std::int32_t i = 0; i < walk_log.count; ++i) {
    if (walk_log.hops[static_cast<std::size_t>(i)].verdict.state != HopState::kTimeout)
      return false;
  }
  return true;
}

// Whether the local chronyd may know what the reference id stands for: the
// first server is this machine, its id names a source (not zero), and the
// walk would go on from it but for what the id's bytes spell.
bool WorthAskingChronyd(const ServerRecord& record, WalkEnd end) {
  if (end == WalkEnd::kPrimary || end == WalkEnd::kKiss || end == WalkEnd::kHopLimit) return false;
  const bool zero_id = record.refid == std::array<std::uint8_t, 4>{};
  return !zero_id && IsLoopback(record.address) && FirstToAnswer();
}

}  // namespace

void RunTrace(ServerRecord& record) {
  if (NamesNoSource(record)) {
    EndHop(record, HopState::kNoSource, WalkEnd::kNoSource);
    return;
  }
  (void)TraceOne(record, true);
}

void TraceFirstServer(const HostAddresses& first) {
  // Each address of the first server's name in turn, as a client of a pool
  // does: a silent one shows its time-out and the next is tried; the first
  // that answers carries the walk on, and ends the search.
  for (std::int32_t i = 0; i < first.count; ++i) {
    ServerRecord* record = EnlistAddress(first.addresses[static_cast<std::size_t>(i)]);
    if (record == nullptr) return;
    if (i + 1 == first.count || NamesNoSource(*record)) {
      RunTrace(*record);
      return;
    }
    if (TraceOne(*record, false) != 0) return;
  }
}

void HandOffHop(ServerRecord& record) {
  // -m takes any int, INT_MIN included: count down without wrapping.
  if (settings.hop_budget > INT_MIN) --settings.hop_budget;
  const std::span<ServerRecord* const> table(server_table, static_cast<std::size_t>(server_count));
  NextStep step = DecideNextStep(record, settings.hop_budget, table, server_capacity);
  // The local chronyd names its real upstream, an IPv6 one too, where the
  // reference id is only a hash of it.
  sockaddr_storage upstream{};
  if (WorthAskingChronyd(record, step.end) && AskChronyUpstream(record, upstream) != 0)
    step = DecideNextStep(record, settings.hop_budget, table, server_capacity, &upstream);
  EndHop(record, AnsweredState(record), step.end == WalkEnd::kLoop ? WalkEnd::kNone : step.end);
  if (step.end == WalkEnd::kLoop) {
    // The server named again gets no request: its line says it was traced.
    EndHop(*step.revisited, HopState::kLoop, WalkEnd::kLoop);
    return;
  }
  if (step.end == WalkEnd::kTableFull) WarnTableFull();
  if (step.end != WalkEnd::kNone) return;
  ServerRecord* next = EnlistAddress(step.address);
  if (next == nullptr) return;
  RunTrace(*next);
}

}  // namespace clockhop
