#include "walk/walk_rule.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstring>
#include <optional>

#include "net/socket_address.h"

namespace clockhop {
namespace {

// The name of each value, null for a number that is no value. The switches
// have no default, so a value without its name is a -Wswitch warning, which
// CI's build (-DCLOCKHOP_WERROR=ON) makes an error.
constexpr const char* NameOf(HopState state) {
  switch (state) {
    case HopState::kOk:
      return "ok";
    case HopState::kUnsynchronised:
      return "unsynchronised";
    case HopState::kKiss:
      return "kiss";
    case HopState::kTimeout:
      return "timeout";
    case HopState::kNoSource:
      return "no_source";
    case HopState::kLoop:
      return "loop";
    case HopState::kRefused:
      return "refused";
    case HopState::kUnreachable:
      return "unreachable";
  }
  return nullptr;
}

constexpr const char* NameOf(WalkEnd end) {
  switch (end) {
    case WalkEnd::kNone:
      return "none";
    case WalkEnd::kPrimary:
      return "primary";
    case WalkEnd::kLocalClock:
      return "local_clock";
    case WalkEnd::kNoAddress:
      return "no_address";
    case WalkEnd::kHopLimit:
      return "hop_limit";
    case WalkEnd::kTableFull:
      return "table_full";
    case WalkEnd::kTimeout:
      return "timeout";
    case WalkEnd::kKiss:
      return "kiss";
    case WalkEnd::kNoSource:
      return "no_source";
    case WalkEnd::kLoop:
      return "loop";
    case WalkEnd::kTimeLimit:
      return "time_limit";
    case WalkEnd::kRefused:
      return "refused";
    case WalkEnd::kUnreachable:
      return "unreachable";
  }
  return nullptr;
}

// The named values of an enum over std::uint8_t (which holds any number of
// that type), in the order of their numbers, but `left_out`.
template <typename Enum>
struct NamedValues {
  std::array<Enum, 256> values{};
  std::size_t count = 0;
};
template <typename Enum>
constexpr NamedValues<Enum> ListNamed(std::optional<Enum> left_out = std::nullopt) {
  NamedValues<Enum> list;
  for (int number = 0; number <= 255; ++number) {
    const auto value = static_cast<Enum>(number);
    if (NameOf(value) != nullptr && value != left_out) list.values[list.count++] = value;
  }
  return list;
}

constexpr NamedValues<HopState> kHopStates = ListNamed<HopState>();
constexpr NamedValues<WalkEnd> kWalkEnds = ListNamed<WalkEnd>(WalkEnd::kNone);

}  // namespace

const char* HopStateName(HopState state) {
  const char* name = NameOf(state);
  return name != nullptr ? name : NameOf(HopState::kOk);
}

const char* WalkEndName(WalkEnd end) {
  const char* name = NameOf(end);
  return name != nullptr ? name : NameOf(WalkEnd::kNone);
}

std::span<const HopState> EveryHopState() {
  return {kHopStates.values.data(), kHopStates.count};
}

std::span<const WalkEnd> EveryWalkEnd() {
  return {kWalkEnds.values.data(), kWalkEnds.count};
}

bool IsLocalClockId(const std::array<std::uint8_t, 4>& refid) {
  return refid == std::array<std::uint8_t, 4>{127, 127, 1, 1};
}

bool IsNoAddress(const std::array<std::uint8_t, 4>& refid) {
  const bool zero = refid[0] == 0 && refid[1] == 0 && refid[2] == 0 && refid[3] == 0;
  if (zero) return false;  // the id of no source, shown as such
  // "This network" (0/8) is a source address only; 224/4 and 240/4 hold
  // multicast, reserved and broadcast addresses, none a server's.
  return refid[0] == 0 || refid[0] >= 224;
}

namespace {

sockaddr_storage InetAddressOf(const std::array<std::uint8_t, 4>& bytes) {
  sockaddr_in inet{};
  inet.sin_family = AF_INET;
  std::memcpy(&inet.sin_addr, bytes.data(), 4);
  sockaddr_storage address{};
  std::memcpy(&address, &inet, sizeof inet);
  return address;
}

// An IPv4-mapped IPv6 address (::ffff:192.0.2.39) is the IPv4 address it
// holds: the same server, reached over IPv4, and the same for the loop test.
sockaddr_storage InetFormOf(const sockaddr_storage& address) {
  if (address.ss_family != AF_INET6) return address;
  sockaddr_in6 inet6{};
  std::memcpy(&inet6, &address, sizeof inet6);
  if (!IN6_IS_ADDR_V4MAPPED(&inet6.sin6_addr)) return address;
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), inet6.sin6_addr.s6_addr + 12, 4);
  return InetAddressOf(bytes);
}

// The record of a server traced already at `address`; null for none.
const ServerRecord* Traced(std::span<ServerRecord* const> table, const sockaddr_storage& address) {
  for (const ServerRecord* known : table) {
    if (known != nullptr && SameHost(known->address, address)) return known;
  }
  return nullptr;
}

// The tests of a reference id, applied to an upstream's address.
WalkEnd UpstreamEnd(const sockaddr_storage& address, const char*& why) {
  if (address.ss_family == AF_INET) {
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, 4);
    if (bytes[0] == 127) {
      why = "a loopback address";
      return WalkEnd::kLocalClock;
    }
    if (bytes == std::array<std::uint8_t, 4>{} || IsNoAddress(bytes)) {
      why = "no server's address";
      return WalkEnd::kNoAddress;
    }
    return WalkEnd::kNone;
  }
  sockaddr_in6 inet6{};
  std::memcpy(&inet6, &address, sizeof inet6);
  const in6_addr& bytes = inet6.sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&bytes)) {
    why = "a loopback address";
    return WalkEnd::kLocalClock;
  }
  if (IN6_IS_ADDR_UNSPECIFIED(&bytes) || IN6_IS_ADDR_MULTICAST(&bytes)) {
    why = "no server's address";
    return WalkEnd::kNoAddress;
  }
  // The local chronyd does not say on which interface it reaches it.
  if (IN6_IS_ADDR_LINKLOCAL(&bytes) && inet6.sin6_scope_id == 0) {
    why = "link-local, on an interface that is not known";
    return WalkEnd::kNoAddress;
  }
  return WalkEnd::kNone;
}

}  // namespace

bool ReplyAccepted(HopState state) {
  switch (state) {
    case HopState::kOk:
    case HopState::kUnsynchronised:
    case HopState::kKiss:
      return true;
    case HopState::kTimeout:
    case HopState::kRefused:
    case HopState::kUnreachable:
    case HopState::kNoSource:
    case HopState::kLoop:
      return false;
  }
  return false;
}

bool AnsweredWithTime(HopState state) {
  return state == HopState::kOk || state == HopState::kUnsynchronised;
}

bool DidNotAnswer(HopState state) {
  return state == HopState::kTimeout || state == HopState::kRefused ||
         state == HopState::kUnreachable;
}

HopState AnsweredState(const ServerRecord& record) {
  if (record.kiss_code) return HopState::kKiss;
  // Leap 3 is the server's own word that its clock is not synchronised;
  // stratum 16 (or a reply's 0) says the same.
  if (record.leap == 3 || record.stratum >= 16) return HopState::kUnsynchronised;
  return HopState::kOk;
}

NextStep DecideNextStep(const ServerRecord& record, std::int32_t hops_left,
                        std::span<ServerRecord* const> table, std::int32_t capacity,
                        const sockaddr_storage* upstream) {
  NextStep step;
  if (record.stratum <= 1) {
    // A primary server names its reference clock; 127.127.1.1 at stratum 1
    // is a free-running local clock set to pose as one.
    step.end = IsLocalClockId(record.refid) ? WalkEnd::kLocalClock : WalkEnd::kPrimary;
    return step;
  }
  // A kiss code is the server's word to us, not its source: the address its
  // letters spell belongs to someone else and must get no request.
  if (record.kiss_code) {
    step.end = WalkEnd::kKiss;
    return step;
  }
  if (upstream != nullptr) {
    step.address = InetFormOf(*upstream);
    // A server that names one traced already as its upstream closes a loop,
    // whatever kind of address that one has (the first server is this
    // machine's loopback).
    if (const ServerRecord* known = Traced(table, step.address)) {
      step.end = WalkEnd::kLoop;
      step.revisited = known;
      return step;
    }
    step.end = UpstreamEnd(step.address, step.why);
  } else {
    step.address = InetAddressOf(record.refid);
    // A reference inside 127.0.0.0/8 is a local clock driver, not a server.
    if (record.refid[0] == 127) step.end = WalkEnd::kLocalClock;
    if (IsNoAddress(record.refid)) step.end = WalkEnd::kNoAddress;
  }
  if (step.end != WalkEnd::kNone) {
    step.address = {};
    return step;
  }
  if (hops_left <= 0) {
    step.end = WalkEnd::kHopLimit;
    return step;
  }
  if (const ServerRecord* known = Traced(table, step.address)) {
    step.end = WalkEnd::kLoop;
    step.revisited = known;
    return step;
  }
  if (table.size() >= static_cast<std::size_t>(capacity)) step.end = WalkEnd::kTableFull;
  return step;
}

}  // namespace clockhop
