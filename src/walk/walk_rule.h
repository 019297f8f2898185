// What each hop's answer says and why the walk ends: decided here once, from
// the record and the walk's state alone, for every form of output to show.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <span>

#include "ntp/server_record.h"

namespace clockhop {

// A hop's state as the reports name it.
enum class HopState : std::uint8_t {
  kOk,              // answered, synchronised
  kUnsynchronised,  // answered with leap 3, or stratum 16 (a reply's 0 or 16)
  kKiss,            // answered with a kiss code: no time, no source
  kTimeout,         // no reply accepted after every attempt
  kNoSource,        // the previous hop named no reference (a zero id)
  kLoop,            // named again by a later hop: traced already
  kRefused,         // answered, but a test refused every reply
  kUnreachable,     // no request could leave: never asked
};

// Why the walk ended; kNone while it goes on.
enum class WalkEnd : std::uint8_t {
  kNone,
  kPrimary,     // a stratum-1 server
  kLocalClock,  // a reference inside 127.0.0.0/8: a local clock driver
  kNoAddress,   // a reference id that no server's address can be
  kHopLimit,    // -m used up
  kTableFull,   // more servers in the chain than the table holds
  kTimeout,
  kKiss,
  kNoSource,
  kLoop,
  kTimeLimit,    // the run's time (-T) ran out
  kRefused,      // the last server tried answered, and every reply was refused
  kUnreachable,  // the last server tried could not be sent to
};

// A hop's state with the walk's end where this hop ended it (kNone where
// the walk went on from it).
struct HopVerdict {
  HopState state = HopState::kOk;
  WalkEnd end = WalkEnd::kNone;
};

// The names the JSON lines and the man page give them.
[[nodiscard]] const char* HopStateName(HopState state);
[[nodiscard]] const char* WalkEndName(WalkEnd end);

// Every state, and every reason a walk ends for (kNone is none), in the
// order of the enums: each value that has a name above, so a new one is in
// these lists, and so in the documents' checks, once it is named.
[[nodiscard]] std::span<const HopState> EveryHopState();
[[nodiscard]] std::span<const WalkEnd> EveryWalkEnd();

// The state of a hop whose reply was accepted: kOk, kUnsynchronised or kKiss.
[[nodiscard]] HopState AnsweredState(const ServerRecord& record);

// What a state says of the server, for every form and the walk alike:
// whether a reply was accepted (with a time, or a kiss code); whether it
// carries a time (kOk, kUnsynchronised); whether the server was asked and
// no reply was accepted (kTimeout, kRefused, kUnreachable). The line of a
// zero reference id and that of a server named again are none of these.
[[nodiscard]] bool ReplyAccepted(HopState state);
[[nodiscard]] bool AnsweredWithTime(HopState state);
[[nodiscard]] bool DidNotAnswer(HopState state);

// The reference id 127.127.1.1 that a server fed by its own free-running
// clock gives (chrony's "local" directive, at whatever stratum it is set).
[[nodiscard]] bool IsLocalClockId(const std::array<std::uint8_t, 4>& refid);

// Whether a reference id can name no server at all (0.0.0.0/8 but the zero
// id, multicast 224.0.0.0/4, reserved 240.0.0.0/4 with the broadcast
// address): it is never followed.
[[nodiscard]] bool IsNoAddress(const std::array<std::uint8_t, 4>& refid);

// What the hand-off does after an answered hop.
struct NextStep {
  WalkEnd end = WalkEnd::kNone;  // kNone: enlist `address` and trace it
  // The next server (its port is not set), or for kLoop the one named
  // again; family 0 where the id names none.
  sockaddr_storage address{};
  // For kLoop: the record of the server named again.
  const ServerRecord* revisited = nullptr;
  // For kLocalClock and kNoAddress from the local chronyd's upstream: what
  // the upstream is, for the report to say why it is not followed.
  const char* why = nullptr;
};

// The walk's stop rule for an answered hop. `hops_left` is the hop budget
// once this hop's step is paid for; `table` holds every record made so far,
// of `capacity` at most. In order: a primary server, a kiss code, a local
// clock, an id that is no address, the budget, a server traced already, a
// full table; otherwise the id is the next server, as an IPv4 address (the
// zero id too: the next hop then shows that there is no source).
// `upstream`, when given, is the address behind the id as the server itself
// told it (the local chronyd, whose IPv6 upstream's id is a hash): the id
// then names that address, whatever its bytes spell (an IPv4-mapped IPv6
// address as the IPv4 address it holds). A server traced already is a
// loop; then the tests of an id apply to the address itself: a loopback
// address is a local clock; a multicast, unspecified or reserved one is no
// address; a link-local one is not followed, as no interface is known for
// it.
[[nodiscard]] NextStep DecideNextStep(const ServerRecord& record, std::int32_t hops_left,
                                      std::span<ServerRecord* const> table, std::int32_t capacity,
                                      const sockaddr_storage* upstream = nullptr);

}  // namespace clockhop
