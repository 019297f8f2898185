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

bool IsNoAddress(const std::array<std::uint8_t, 4>& refid) {
  const bool zero = refid[0] == 0 && refid[1] == 0 && refid[2] == 0 && refid[3] == 0;
  if (zero) return false;  // the id of no source, shown as such
  // "This network" (0/8) is a source address only; 224/4 and 240/4 hold
  // multicast, reserved and broadcast addresses, none a server's.
  return refid[0] == 0 || refid[0] >= 224;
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
    step.end = WalkEnd::kPrimary;
    return step;
  }
  // A kiss code is the server's word to us, not its source: the address its
  // letters spell belongs to someone else and must get no request.
  if (record.kiss_code) {
    step.end = WalkEnd::kKiss;
    return step;
  }
  // A reference inside 127.0.0.0/8 is a local clock driver, not a server.
  if (upstream == nullptr && record.refid[0] == 127) {
    step.end = WalkEnd::kLocalClock;
    return step;
  }
  if (upstream == nullptr && IsNoAddress(record.refid)) {
    step.end = WalkEnd::kNoAddress;
    return step;
  }
  if (hops_left <= 0) {
    step.end = WalkEnd::kHopLimit;
    return step;
  }
  if (upstream != nullptr) {
    step.address = *upstream;
  } else {
    sockaddr_in inet{};
    inet.sin_family = AF_INET;
    std::memcpy(&inet.sin_addr, record.refid.data(), 4);
    std::memcpy(&step.address, &inet, sizeof inet);
  }
  for (const ServerRecord* known : table) {
    if (known != nullptr && SameHost(known->address, step.address)) {
      step.end = WalkEnd::kLoop;
      step.revisited = known;
      return step;
    }
  }
  if (table.size() >= static_cast<std::size_t>(capacity)) step.end = WalkEnd::kTableFull;
  return step;
}

}  // namespace clockhop
