#include "walk/chain_check.h"

#include <algorithm>
#include <cstddef>

namespace clockhop {
namespace {

constexpr bool Covers(OffsetInterval interval, std::int64_t point) {
  return interval.low <= point && point <= interval.high;
}

std::int32_t CoverCount(std::span<const ChainHop> hops, std::int64_t point) {
  std::int32_t count = 0;
  for (const ChainHop& hop : hops) count += Covers(hop.interval, point) ? 1 : 0;
  return count;
}

// The largest sets of hops whose intervals share a point are the sets of
// hops covering a low end that the most intervals cover: what a set shares
// begins at its highest low end. Visiting each such point once, a hop
// covering all of them agrees, some of them is undecided, none outvoted.
// The chain is at most a server table long, so the square is small.
void JudgeByFewestFaults(std::span<ChainHop> hops) {
  std::int32_t most = 0;
  for (const ChainHop& hop : hops) most = std::max(most, CoverCount(hops, hop.interval.low));
  bool first = true;
  for (const ChainHop& point_hop : hops) {
    const std::int64_t point = point_hop.interval.low;
    if (CoverCount(hops, point) != most) continue;
    for (ChainHop& hop : hops) {
      const bool covers = Covers(hop.interval, point);
      if (first) {
        hop.check = covers ? HopCheck::kAgrees : HopCheck::kOutvoted;
      } else if (covers ? hop.check == HopCheck::kOutvoted : hop.check == HopCheck::kAgrees) {
        hop.check = HopCheck::kUndecided;
      }
    }
    first = false;
  }
}

void JudgeByAnchor(std::span<ChainHop> hops, std::size_t anchor) {
  const OffsetInterval reference = hops[anchor].interval;
  for (ChainHop& hop : hops) {
    hop.gap = IntervalGap(hop.interval, reference);
    hop.check =
        IntervalsMeet(hop.interval, reference) ? HopCheck::kConsistent : HopCheck::kInconsistent;
  }
  hops[anchor].check = HopCheck::kAnchor;
}

}  // namespace

const char* HopCheckName(HopCheck check) {
  switch (check) {
    case HopCheck::kAnchor:
      return "anchor";
    case HopCheck::kConsistent:
      return "consistent";
    case HopCheck::kInconsistent:
      return "inconsistent";
    case HopCheck::kAgrees:
      return "agrees";
    case HopCheck::kUndecided:
      return "undecided";
    case HopCheck::kOutvoted:
      return "outvoted";
  }
  return "agrees";
}

ChainFinding CheckChain(std::span<ChainHop> hops) {
  ChainFinding finding;
  for (std::size_t i = hops.size(); i-- > 0;) {
    if (hops[i].primary) {
      finding.anchor = static_cast<std::int32_t>(i);
      break;
    }
  }
  for (std::size_t i = 0; i < hops.size(); ++i) {
    hops[i].gap = 0;
    hops[i].upstream_gap =
        i + 1 < hops.size() ? IntervalGap(hops[i].interval, hops[i + 1].interval) : 0;
  }
  if (finding.anchor >= 0) {
    JudgeByAnchor(hops, static_cast<std::size_t>(finding.anchor));
  } else {
    JudgeByFewestFaults(hops);
  }
  for (const ChainHop& hop : hops) {
    const bool counted = hop.check == HopCheck::kAnchor || hop.check == HopCheck::kConsistent ||
                         hop.check == HopCheck::kAgrees;
    if (!counted) continue;
    if (finding.counted == 0) {
      finding.clock = hop.interval;
    } else {
      finding.clock.low = std::max(finding.clock.low, hop.interval.low);
      finding.clock.high = std::min(finding.clock.high, hop.interval.high);
    }
    ++finding.counted;
  }
  finding.empty = finding.counted == 0 || finding.clock.low > finding.clock.high;
  return finding;
}

}  // namespace clockhop
