// Which hops of a chain cannot all be telling the truth. Every hop's
// interval (ntp/error_bound.h) bounds one and the same value, our clock's
// offset from UTC, so two intervals that do not meet cannot both be right.
//
// With a primary server in the chain (stratum 1, a real reference, not a
// local clock), the last one is the anchor: the source every hop below it
// is meant to follow. A hop whose interval misses the anchor's is
// inconsistent, by the gap between the two.
//
// With none, no hop can be trusted over another, and what can be said is
// what the fewest faults explain. In one dimension a set of intervals
// shares a point as soon as every two of them meet, so the largest sets of
// hops that can all be right are the hops covering a point that the most
// intervals cover. A hop in every such set agrees; one in some but not all
// is undecided (it, or a hop it misses, is wrong); one in none is outvoted
// (wrong, if as few hops as can be are). Two hops that miss each other are
// both undecided: the numbers cannot say which of them is wrong.
//
// Each hop is also compared with its upstream, the next hop, the server it
// names as its reference: where the two miss, one of them is wrong, and the
// chain breaks between them.
#pragma once

#include <cstdint>
#include <span>

#include "ntp/error_bound.h"

namespace clockhop {

enum class HopCheck : std::uint8_t {
  kAnchor,        // the last primary hop
  kConsistent,    // meets the anchor's interval
  kInconsistent,  // misses the anchor's interval by `gap`
  kAgrees,        // no anchor: in every largest set of hops that can all be right
  kUndecided,     // no anchor: in some of those sets, not all
  kOutvoted,      // no anchor: in none of them
};

struct ChainHop {
  // Given, in walk order (hop 0 is the first server asked, hop k + 1 the
  // reference of hop k):
  OffsetInterval interval;
  bool primary = false;
  // Found by CheckChain:
  HopCheck check = HopCheck::kAgrees;
  std::uint64_t gap = 0;           // kInconsistent: from the anchor's interval
  std::uint64_t upstream_gap = 0;  // from the next hop's; 0 where they meet, or for the last
};

struct ChainFinding {
  std::int32_t anchor = -1;  // index of the anchor hop; -1: none
  // Our clock's offset from UTC as the chain tells it: the intersection of
  // the intervals of the `counted` hops (the anchor and those consistent
  // with it, or with no anchor those that agree). `empty` where they share
  // no point, or where no hop is counted.
  OffsetInterval clock;
  std::int32_t counted = 0;
  bool empty = true;
};

// The name the JSON lines and the man page give a check.
[[nodiscard]] const char* HopCheckName(HopCheck check);

// Fills each hop's check, gap and upstream gap.
[[nodiscard]] ChainFinding CheckChain(std::span<ChainHop> hops);

}  // namespace clockhop
