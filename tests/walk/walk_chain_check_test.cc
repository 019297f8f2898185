#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ntp/error_bound.h"
#include "oracle/error_bound.h"
#include "walk/chain_check.h"

namespace clockhop {
namespace {

using C = HopCheck;

struct Given {
  OffsetInterval interval;
  bool primary;
};

struct ChainRow {
  const char* what;
  std::vector<Given> hops;
  std::vector<HopCheck> checks;
  std::vector<std::uint64_t> gaps;
  std::vector<std::uint64_t> upstream_gaps;
  std::int32_t anchor;
  std::int32_t counted;
  bool empty;
  OffsetInterval clock;  // where counted > 0
};

std::vector<ChainHop> HopsOf(const std::vector<Given>& given) {
  std::vector<ChainHop> hops;
  for (const Given& g : given) {
    ChainHop hop;
    hop.interval = g.interval;
    hop.primary = g.primary;
    hops.push_back(hop);
  }
  return hops;
}

const ChainRow kRows[] = {
    {"the wide-area hop meets the primary behind it",
     {{{-233582416, 109887356}, false}, {{-61844856, -54978256}, true}},
     {C::kConsistent, C::kAnchor},
     {0, 0},
     {0, 0},
     1,
     2,
     false,
     {-61844856, -54978256}},
    {"touching the anchor meets it, one unit short misses it",
     {{{0, 19}, false}, {{11, 20}, false}, {{20, 30}, true}},
     {C::kInconsistent, C::kConsistent, C::kAnchor},
     {1, 0, 0},
     {0, 0, 0},
     2,
     2,
     false,
     {20, 20}},
    {"two hops each meet the anchor and miss each other: the clock's interval is empty",
     {{{0, 10}, false}, {{12, 30}, false}, {{5, 15}, true}},
     {C::kConsistent, C::kConsistent, C::kAnchor},
     {0, 0, 0},
     {2, 0, 0},
     2,
     3,
     true,
     {12, 10}},
    {"of two primaries the last is the anchor",
     {{{0, 10}, true}, {{100, 110}, true}},
     {C::kInconsistent, C::kAnchor},
     {90, 0},
     {90, 0},
     1,
     1,
     false,
     {100, 110}},
    {"a hop after the anchor is judged by it too",
     {{{0, 10}, false}, {{5, 8}, true}, {{50, 60}, false}},
     {C::kConsistent, C::kAnchor, C::kInconsistent},
     {0, 0, 42},
     {0, 42, 0},
     1,
     2,
     false,
     {5, 8}},
    {"no anchor, all meet",
     {{{0, 10}, false}, {{5, 15}, false}, {{8, 9}, false}},
     {C::kAgrees, C::kAgrees, C::kAgrees},
     {0, 0, 0},
     {0, 0, 0},
     -1,
     3,
     false,
     {8, 9}},
    {"no anchor, two that miss: either may be wrong",
     {{{0, 10}, false}, {{20, 30}, false}},
     {C::kUndecided, C::kUndecided},
     {0, 0},
     {10, 0},
     -1,
     0,
     true,
     {0, 0}},
    {"no anchor, the hop that misses two that meet is outvoted",
     {{{0, 10}, false}, {{50, 60}, false}, {{5, 15}, false}},
     {C::kAgrees, C::kOutvoted, C::kAgrees},
     {0, 0, 0},
     {40, 35, 0},
     -1,
     2,
     false,
     {5, 10}},
    {"no anchor, a wide hop meets two that miss each other",
     {{{0, 100}, false}, {{10, 20}, false}, {{50, 60}, false}},
     {C::kAgrees, C::kUndecided, C::kUndecided},
     {0, 0, 0},
     {0, 30, 0},
     -1,
     1,
     false,
     {0, 100}},
    {"one hop, no anchor", {{{-3, 4}, false}}, {C::kAgrees}, {0}, {0}, -1, 1, false, {-3, 4}},
    {"one primary hop", {{{-3, 4}, true}}, {C::kAnchor}, {0}, {0}, 0, 1, false, {-3, 4}},
    {"no hop", {}, {}, {}, {}, -1, 0, true, {0, 0}},
};

TEST(ChainCheck, JudgesEachHopByTheAnchorOrByTheFewestFaults) {
  for (const ChainRow& row : kRows) {
    SCOPED_TRACE(row.what);
    std::vector<ChainHop> hops = HopsOf(row.hops);
    const ChainFinding finding = CheckChain(hops);
    EXPECT_EQ(finding.anchor, row.anchor);
    EXPECT_EQ(finding.counted, row.counted);
    EXPECT_EQ(finding.empty, row.empty);
    if (row.counted > 0) {
      EXPECT_EQ(finding.clock.low, row.clock.low);
      EXPECT_EQ(finding.clock.high, row.clock.high);
    }
    for (std::size_t i = 0; i < hops.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "hop " << i);
      EXPECT_EQ(static_cast<int>(hops[i].check), static_cast<int>(row.checks[i]));
      EXPECT_EQ(hops[i].gap, row.gaps[i]);
      EXPECT_EQ(hops[i].upstream_gap, row.upstream_gaps[i]);
    }
  }
}

C CheckOf(oracle::Verdict verdict) {
  switch (verdict) {
    case oracle::Verdict::kAnchor:
      return C::kAnchor;
    case oracle::Verdict::kConsistent:
      return C::kConsistent;
    case oracle::Verdict::kInconsistent:
      return C::kInconsistent;
    case oracle::Verdict::kAgrees:
      return C::kAgrees;
    case oracle::Verdict::kUndecided:
      return C::kUndecided;
    case oracle::Verdict::kOutvoted:
      return C::kOutvoted;
  }
  return C::kAgrees;
}

void ExpectAsOracle(std::vector<ChainHop> hops) {
  std::vector<oracle::Span> spans;
  std::vector<bool> primary;
  for (const ChainHop& hop : hops) {
    spans.push_back({hop.interval.low, hop.interval.high});
    primary.push_back(hop.primary);
  }
  const oracle::ChainVerdict expected = oracle::ExpectedChain(spans, primary);
  const ChainFinding finding = CheckChain(hops);
  EXPECT_EQ(finding.anchor, expected.anchor);
  EXPECT_EQ(finding.counted, expected.counted);
  EXPECT_EQ(finding.empty, expected.empty);
  if (expected.counted > 0) {
    EXPECT_EQ(finding.clock.low, expected.low);
    EXPECT_EQ(finding.clock.high, expected.high);
  }
  for (std::size_t i = 0; i < hops.size(); ++i) {
    SCOPED_TRACE(::testing::Message()
                 << "hop " << i << " [" << hops[i].interval.low << ", " << hops[i].interval.high
                 << "]" << (hops[i].primary ? " primary" : ""));
    EXPECT_EQ(static_cast<int>(hops[i].check), static_cast<int>(CheckOf(expected.hops[i].verdict)));
    EXPECT_TRUE(oracle::i128{hops[i].gap} == expected.hops[i].gap);
    EXPECT_TRUE(oracle::i128{hops[i].upstream_gap} == expected.hops[i].upstream_gap);
  }
}

TEST(ChainCheck, AgreesWithTheOracleOnTheTable) {
  for (const ChainRow& row : kRows) {
    SCOPED_TRACE(row.what);
    ExpectAsOracle(HopsOf(row.hops));
  }
  // The widest gap there is, between the range's two ends.
  SCOPED_TRACE("the range's ends");
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  ExpectAsOracle(HopsOf({{{lowest, lowest}, false}, {{highest, highest}, true}}));
  ExpectAsOracle(HopsOf({{{lowest, lowest}, false}, {{highest, highest}, false}}));
}

TEST(ChainCheck, AgreesWithTheOracleOnPseudoRandomChains) {
  std::mt19937_64 random(0xC4A1Bu);  // fixed: the same chains every run
  for (int chain = 0; chain < 3000; ++chain) {
    const std::size_t length = 1 + random() % 8;
    std::vector<ChainHop> hops(length);
    for (ChainHop& hop : hops) {
      // Offsets and widths of a few thousand units make meets and misses
      // alike, and now and then a root delay of 2^-16 s (32768 units) a hop
      // that meets them all.
      const HopSample sample{static_cast<std::int64_t>(random() % 8192) - 4096,
                             static_cast<std::int64_t>(random() % 6000) - 500, -32,
                             static_cast<NtpShort>(random() % 8 == 0 ? 1 : 0), 0};
      hop.interval = BoundHop(sample, -32).interval;
      hop.primary = random() % 4 == 0;
    }
    SCOPED_TRACE(::testing::Message() << "chain " << chain);
    ExpectAsOracle(hops);
  }
}

}  // namespace
}  // namespace clockhop
