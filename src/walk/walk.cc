#include "walk/walk.h"

#include <netinet/in.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <span>
#include <tuple>

#include "exchange/chrony_upstream.h"
#include "exchange/nts_hop.h"
#include "net/address_text.h"
#include "net/bounded_lookup.h"
#include "net/clock_precision.h"
#include "net/socket_address.h"
#include "support/deadline.h"

namespace clockhop {
namespace {

// The hop under way: the server, how the walk came to it, and from where.
struct Asked {
  ServerRecord* record = nullptr;
  NamedBy named_by = NamedBy::kCommandLine;
  const ServerRecord* named_from = nullptr;
  NtsHop* nts = nullptr;
};

// Notes a hop that has ended, with the end of the walk if it is the last,
// and has it shown.
void EndHop(Walk& walk, WalkObserver& observer, WalkHop hop) {
  WalkLog& log = walk.log;
  if (hop.verdict.end != WalkEnd::kNone) {
    log.end = hop.verdict.end;
    log.ended_ns = MonotonicNanoseconds();
  }
  if (log.count < static_cast<std::int32_t>(log.hops.size())) {
    log.hops[static_cast<std::size_t>(log.count++)] = hop;
  }
  observer.HopEnded(hop, log);
}

WalkHop HopOf(const Asked& asked, HopState state, WalkEnd end) {
  WalkHop hop;
  hop.record = asked.record;
  hop.verdict = {state, end};
  hop.named_by = asked.named_by;
  hop.named_from = asked.named_from;
  hop.nts = asked.nts;
  return hop;
}

// A zero address is how the previous hop said it has no source.
bool NamesNoSource(const ServerRecord& record) {
  return record.address.ss_family == AF_INET &&
         reinterpret_cast<const sockaddr_in*>(&record.address)->sin_addr.s_addr == 0;
}

// Whether no hop before this one has answered (the addresses of the first
// server's name that did not may have been tried).
bool FirstToAnswer(const WalkLog& log) {
  for (std::int32_t i = 0; i < log.count; ++i) {
    if (!DidNotAnswer(log.hops[static_cast<std::size_t>(i)].verdict.state)) return false;
  }
  return true;
}

// Whether the local chronyd may know what the reference id stands for: the
// first server is this machine, its id names a source (not zero), and the
// walk would go on from it but for what the id's bytes spell.
bool WorthAskingChronyd(const Walk& walk, const ServerRecord& record, WalkEnd end) {
  if (end == WalkEnd::kPrimary || end == WalkEnd::kKiss || end == WalkEnd::kHopLimit) return false;
  const bool zero_id = record.refid == std::array<std::uint8_t, 4>{};
  return !zero_id && IsLoopback(record.address) && FirstToAnswer(walk.log);
}

// The stop rule for a server that answered, with the local chronyd asked
// where the id alone cannot tell.
NextStep DecideStep(Walk& walk, const ServerRecord& record, NamedBy& named_by) {
  // -m takes any int, INT_MIN included: count down without wrapping.
  if (walk.hops_left > INT_MIN) --walk.hops_left;
  const std::span<ServerRecord* const> table = EnlistedServers(walk.table);
  NextStep step = DecideNextStep(record, walk.hops_left, table, server_capacity);
  named_by = NamedBy::kRefid;
  // The local chronyd names its real upstream, an IPv6 one too, where the
  // reference id is only a hash of it.
  sockaddr_storage upstream{};
  if (WorthAskingChronyd(walk, record, step.end) &&
      AskChronyUpstream(walk.settings, walk.exchange.run_deadline, record, upstream) != 0) {
    step = DecideNextStep(record, walk.hops_left, table, server_capacity, &upstream);
    named_by = NamedBy::kChronyd;
    // Not followed, the upstream is still what the report names.
    if (step.why != nullptr) step.address = upstream;
  }
  return step;
}

// The state of a hop whose attempts ended without an accepted reply, and
// the walk's end when it can go nowhere else.
HopVerdict UnansweredVerdict(HopAnswer answer, bool last) {
  switch (answer) {
    case HopAnswer::kTimeLimit:
      return {HopState::kTimeout, WalkEnd::kTimeLimit};
    case HopAnswer::kRefused:
      return {HopState::kRefused, last ? WalkEnd::kRefused : WalkEnd::kNone};
    case HopAnswer::kUnreachable:
      return {HopState::kUnreachable, last ? WalkEnd::kUnreachable : WalkEnd::kNone};
    case HopAnswer::kSilent:
    case HopAnswer::kAccepted:
      break;
  }
  return {HopState::kTimeout, last ? WalkEnd::kTimeout : WalkEnd::kNone};
}

// Whether the command line's server text is an address, not a name: its
// certificate is then checked as any address is.
bool IsAddressText(const char* text) {
  std::uint32_t quad = 0;
  return ParseDottedQuad(text, quad) != 0 || text[0] == '[' || std::strchr(text, ':') != nullptr;
}

// The reverse look-up name of `address` where it resolves back to that
// address (forward-confirmed): a name that anyone who controls the reverse
// zone alone could claim is no name to check a certificate against.
bool ConfirmedName(const sockaddr_storage& address, char* name, std::size_t size) {
  if (LookupAddressName(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, size,
                        nullptr, 0, 0) != kLookupSuccess)
    return false;
  HostAddresses found;
  if (LookupHost(name, address.ss_family, found) == 0) return false;
  for (std::int32_t i = 0; i < found.count; ++i) {
    if (SameHost(found.addresses[static_cast<std::size_t>(i)], address)) return true;
  }
  return false;
}

// The NTP server that the hop's key exchange named by name, looked up as
// every name of the walk is (within the run's time), in the hop's family
// first.
void LookUpNtpServer(NtsHop& hop, int family) {
  const char* name = NtpServerToLookUp(hop);
  if (name == nullptr) return;
  HostAddresses found;
  if (LookupHost(name, family, found) != 0 ||
      (!LookupsCutShort() && LookupHost(name, 0, found) != 0)) {
    UseNtpServer(hop, found.addresses[0]);
    return;
  }
  NtpServerNotFound(hop, LookupsCutShort());
}

// With -N, the hop's key exchange, the certificate checked against the
// name the command line gave, else the address itself, else (names on)
// its forward-confirmed reverse look-up name. Null without -N.
NtsHop* KeyExchangeOf(Walk& walk, const Asked& asked, const char* first_text) {
  const Settings& settings = walk.settings;
  if (settings.nts_level <= 0 || walk.nts == nullptr || walk.nts_used >= walk.nts->size())
    return nullptr;
  NtsHop& hop = (*walk.nts)[walk.nts_used++];
  NtsHopAsk ask;
  ask.address = asked.record->address;
  ask.trust_file = settings.trust_file;
  ask.timeout_ms = static_cast<int>(settings.timeout_ms);
  ask.deadline = walk.exchange.run_deadline;
  if (asked.named_by == NamedBy::kCommandLine && first_text != nullptr &&
      !IsAddressText(first_text)) {
    ask.name = first_text;
    ask.name_source = NameSource::kCommandLine;
  }
  AuthenticateHop(ask, hop);
  if (!NamesAnotherHost(hop)) return &hop;
  const char* address = FormatSocketAddress(reinterpret_cast<const sockaddr*>(&ask.address));
  char why[kNtsTextSize];
  if (settings.numeric_only != 0) {
    std::snprintf(why, sizeof why,
                  "no name to check: the certificate does not name %s, and -n looks up no name",
                  address);
    NoNameToCheck(hop, why);
    return &hop;
  }
  char name[kNtsTextSize];
  if (!ConfirmedName(ask.address, name, sizeof name)) {
    std::snprintf(
        why, sizeof why,
        "no name to check: the certificate does not name %s, and no name of it resolves back to it",
        address);
    NoNameToCheck(hop, why);
    return &hop;
  }
  ask.name = name;
  ask.name_source = NameSource::kReverseLookup;
  AuthenticateHop(ask, hop);
  return &hop;
}

// The hop's authentication with -N: its key exchange, then the server it
// named for the requests. Null without -N.
NtsHop* AuthenticateAsked(Walk& walk, const Asked& asked, const char* first_text) {
  NtsHop* hop = KeyExchangeOf(walk, asked, first_text);
  if (hop != nullptr) LookUpNtpServer(*hop, asked.record->address.ss_family);
  return hop;
}

// A hop that answered with a real reference: a synchronised stratum-1
// server whose reference is no local clock (the local chronyd's word for
// the upstream included).
bool RealPrimary(const WalkHop& hop) {
  return hop.verdict.state == HopState::kOk && hop.record->stratum == 1 &&
         !IsLocalClockId(hop.record->refid) && hop.verdict.end != WalkEnd::kLocalClock;
}

// Every hop that answered with a time goes into the check, in walk order;
// the loop's line of a server named again is no measurement of its own.
void CheckWalkChain(WalkLog& log) {
  std::array<ChainHop, std::tuple_size_v<decltype(log.hops)>> chain{};
  std::array<std::int32_t, chain.size()> at{};
  std::size_t count = 0;
  for (std::int32_t i = 0; i < log.count; ++i) {
    const WalkHop& hop = log.hops[static_cast<std::size_t>(i)];
    if (!AnsweredWithTime(hop.verdict.state)) continue;
    chain[count].interval = BoundOf(*hop.record).interval;
    chain[count].primary = RealPrimary(hop);
    at[count++] = i;
  }
  log.checked = static_cast<std::int32_t>(count);
  log.chain = CheckChain(std::span<ChainHop>(chain.data(), count));
  if (log.chain.anchor >= 0) log.chain.anchor = at[static_cast<std::size_t>(log.chain.anchor)];
  for (std::size_t k = 0; k < count; ++k) {
    WalkHop& hop = log.hops[static_cast<std::size_t>(at[k])];
    hop.checked = true;
    hop.check = chain[k].check;
    hop.gap = chain[k].gap;
  }
}

}  // namespace

HopBound BoundOf(const ServerRecord& record) {
  return BoundHop(SampleOf(record), LocalClockPrecision());
}

bool Flagged(const WalkHop& hop) {
  return hop.checked && (hop.check == HopCheck::kInconsistent || hop.check == HopCheck::kOutvoted ||
                         hop.check == HopCheck::kUndecided);
}

const char* NamedByName(NamedBy named_by) {
  switch (named_by) {
    case NamedBy::kCommandLine:
      return "command_line";
    case NamedBy::kRefid:
      return "refid";
    case NamedBy::kChronyd:
      return "chronyd";
  }
  return "command_line";
}

namespace {

void TraceHops(Walk& walk, const char* first_text, const HostAddresses& first,
               WalkObserver& observer) {
  walk.log.first_server = first_text;
  walk.log.started_ns = MonotonicNanoseconds();
  // Each address of the first server's name in turn, as a client of a pool
  // does: one that does not answer shows so and the next is tried; the
  // first that answers carries the walk on, and ends the search.
  std::int32_t first_left = first.count;
  const sockaddr_storage* first_address = first.addresses.data();
  Asked asked;
  asked.record = first_left > 0 ? EnlistAddress(walk.table, *first_address) : nullptr;
  while (asked.record != nullptr) {
    ServerRecord& record = *asked.record;
    --first_left;
    if (NamesNoSource(record)) {
      EndHop(walk, observer, HopOf(asked, HopState::kNoSource, WalkEnd::kNoSource));
      return;
    }
    observer.HopStarted(record);
    asked.nts = AuthenticateAsked(walk, asked, first_text);
    // A hop whose key exchange failed still gives its values, plainly, and
    // its report says that they are not authenticated.
    NtsHop* nts = asked.nts != nullptr && asked.nts->auth == NtsAuth::kNts ? asked.nts : nullptr;
    HopAnswer answer = AskServer(walk.exchange, record, nts);
    if (nts != nullptr) {
      FinishNtsHop(*nts, answer == HopAnswer::kAccepted, answer == HopAnswer::kTimeLimit, record);
      // So does a hop whose authenticated exchange failed (no reply, a NAK,
      // replies that did not verify): its values come from a plain exchange
      // with the hop itself, shown as not authenticated, and the walk goes
      // on.
      if (nts->auth == NtsAuth::kFailed && answer != HopAnswer::kTimeLimit) {
        const std::int64_t started_ns = record.started_ns;
        answer = AskServer(walk.exchange, record, nullptr);
        record.started_ns = started_ns;  // the hop's time counts both exchanges
      }
    }
    if (answer != HopAnswer::kAccepted) {
      const HopVerdict verdict = UnansweredVerdict(answer, first_left <= 0);
      EndHop(walk, observer, HopOf(asked, verdict.state, verdict.end));
      if (verdict.end != WalkEnd::kNone) return;
      asked.record = EnlistAddress(walk.table, *++first_address);
      asked.nts = nullptr;
      continue;
    }
    first_left = 0;  // the first server has answered: its other addresses are not tried
    NamedBy named_by = NamedBy::kRefid;
    const NextStep step = DecideStep(walk, record, named_by);
    WalkHop hop = HopOf(asked, AnsweredState(record), step.end);
    if (step.end == WalkEnd::kLoop) hop.verdict.end = WalkEnd::kNone;
    if (step.end == WalkEnd::kNone || step.end == WalkEnd::kLoop || step.why != nullptr)
      hop.next = step.address;
    hop.upstream_why = step.why;
    EndHop(walk, observer, hop);
    if (step.end == WalkEnd::kLoop) {
      // The server named again gets no request: its line says it was traced.
      WalkHop loop;
      loop.record = step.revisited;
      loop.verdict = {HopState::kLoop, WalkEnd::kLoop};
      loop.named_by = named_by;
      loop.named_from = &record;
      EndHop(walk, observer, loop);
      return;
    }
    if (step.end == WalkEnd::kTableFull) WarnTableFull(walk.table);
    if (step.end != WalkEnd::kNone) return;
    asked = {EnlistAddress(walk.table, step.address), named_by, &record, nullptr};
  }
}

}  // namespace

void RunWalk(Walk& walk, const char* first_text, const HostAddresses& first,
             WalkObserver& observer) {
  TraceHops(walk, first_text, first, observer);
  CheckWalkChain(walk.log);
}

}  // namespace clockhop
