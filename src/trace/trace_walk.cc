#include "trace/trace_walk.h"

#include <netinet/in.h>

#include <climits>
#include <span>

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

}  // namespace

void RunTrace(ServerRecord& record) {
  // A zero address is how the previous hop said it has no source.
  if (record.address.ss_family == AF_INET &&
      reinterpret_cast<const sockaddr_in*>(&record.address)->sin_addr.s_addr == 0) {
    EndHop(record, HopState::kNoSource, WalkEnd::kNoSource);
    return;
  }
  ShowHopStart(record);
  const int attempts = settings.retry_limit;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    ++record.attempts;
    DoTransmit(record);
    if (QueryServer(record) != 0) return;
  }
  EndHop(record, HopState::kTimeout, WalkEnd::kTimeout);
}

void HandOffHop(ServerRecord& record) {
  // -m takes any int, INT_MIN included: count down without wrapping.
  if (settings.hop_budget > INT_MIN) --settings.hop_budget;
  const NextStep step = DecideNextStep(
      record, settings.hop_budget,
      std::span<ServerRecord* const>(server_table, static_cast<std::size_t>(server_count)),
      server_capacity);
  EndHop(record, AnsweredState(record), step.end == WalkEnd::kLoop ? WalkEnd::kNone : step.end);
  if (step.end == WalkEnd::kLoop) {
    // The server named again gets no request: its line says it was traced.
    EndHop(*step.revisited, HopState::kLoop, WalkEnd::kLoop);
    return;
  }
  if (step.end == WalkEnd::kTableFull) WarnTableFull();
  if (step.end != WalkEnd::kNone) return;
  ServerRecord* next = EnlistServer(step.address);
  if (next == nullptr) return;
  RunTrace(*next);
}

}  // namespace clockhop
