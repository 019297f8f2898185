// The monitoring check's rules, in process: the status of a walk log, the
// exact comparison of an offset with a threshold, the thresholds' text and
// the status line (numeric, so that nothing is looked up).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cli/settings.h"
#include "common/process_state.h"
#include "net/net_test_addresses.h"
#include "report/hop_report.h"
#include "report/monitor_report.h"
#include "report/report_hop_report_output.h"

namespace clockhop {
namespace {

using testing::CaptureStream;
using testing::SocketAddressOf;

constexpr NtpTimestamp kSmall = {0, 81604};               // 0.000019 s
constexpr NtpTimestamp kFifth = {0, 0x33333333};          // 0.2 s
constexpr NtpTimestamp kSevenTenths = {0, 0xB3333333};    // 0.7 s
constexpr NtpTimestamp kHalf = {0, 0x80000000};           // 0.5 s exactly
constexpr NtpTimestamp kJustUnderHalf = {0, 0x7FFFFFFF};  // 0.5 s - 2^-32 s
constexpr NtpTimestamp Minus(NtpTimestamp t) {
  return NegateTimestamp(t);
}

constexpr ThresholdNs kTenth = 100000000;
constexpr ThresholdNs kHalfSecond = 500000000;

// A walk log made hop by hop: server n is 192.0.2.n at stratum 2, whose
// reference id names server n + 1, with the chain's root delay and
// dispersion (synch distance 0.03125 s).
class LoggedWalk {
 public:
  using Hops = std::vector<std::pair<HopState, NtpTimestamp>>;
  LoggedWalk() = default;
  // The hops, then a loop line naming server `loop_to` (none for 0), and
  // the end; no end for no hops.
  LoggedWalk(const Hops& hops, int loop_to, WalkEnd end) {
    for (const auto& [state, offset] : hops) Hop(state, offset);
    if (loop_to != 0) LoopTo(loop_to);
    if (!hops.empty()) End(end);
  }
  LoggedWalk(const LoggedWalk&) = delete;
  LoggedWalk& operator=(const LoggedWalk&) = delete;

  LoggedWalk& Hop(HopState state, NtpTimestamp offset = {}) {
    ServerRecord& record = records_[static_cast<std::size_t>(made_++)];
    record = {};
    record.address = SocketAddressOf({192, 0, 2, static_cast<std::uint8_t>(made_)});
    record.stratum = 2;
    record.rootdelay = 0x00000800u;
    record.rootdispersion = 0x00000400u;
    record.refid = {192, 0, 2, static_cast<std::uint8_t>(made_ + 1)};
    record.offset = offset;
    if (state == HopState::kUnsynchronised) record.leap = 3;
    if (state == HopState::kKiss) {
      record.kiss_code = true;
      record.stratum = 16;
      record.refid = {'R', 'A', 'T', 'E'};
      record.offset = {};
    }
    Add(record, state);
    return *this;
  }
  // The line of server `n` named again.
  LoggedWalk& LoopTo(int n) {
    Add(records_[static_cast<std::size_t>(n - 1)], HopState::kLoop);
    return *this;
  }
  // The last hop ends the walk; its record is made to fit the reason.
  LoggedWalk& End(WalkEnd end) {
    log_.end = end;
    WalkHop& last = log_.hops[static_cast<std::size_t>(log_.count - 1)];
    last.verdict.end = end;
    auto& record = const_cast<ServerRecord&>(*last.record);
    if (end == WalkEnd::kPrimary) {
      record.stratum = 1;
      record.refid = {'G', 'P', 'S', 0};
    } else if (end == WalkEnd::kLocalClock) {
      record.refid = {127, 127, 1, 1};
    } else if (end == WalkEnd::kNoAddress) {
      record.refid = {224, 0, 0, 1};
    }
    return *this;
  }
  const WalkLog& log() const { return log_; }

 private:
  void Add(const ServerRecord& record, HopState state) {
    log_.hops[static_cast<std::size_t>(log_.count++)] = {&record, {state, WalkEnd::kNone}};
  }
  std::array<ServerRecord, server_capacity + 2> records_{};
  int made_ = 0;
  WalkLog log_;
};

TEST(MonitorStatus, EveryRuleOfTheTable) {
  using S = HopState;
  using E = WalkEnd;
  using M = MonitorStatus;
  struct Row {
    const char* what;
    LoggedWalk::Hops hops;
    int loop_to;  // a loop line naming this server after the hops, or 0
    WalkEnd end;
    ThresholdNs warning, critical;
    MonitorStatus want;
  };
  const Row rows[] = {
      {"a synchronised chain",
       {{S::kOk, kSmall}, {S::kOk, {}}, {S::kOk, {}}},
       0,
       E::kPrimary,
       kTenth,
       kHalfSecond,
       M::kOk},
      {"an offset reaching -w",
       {{S::kOk, {}}, {S::kOk, kFifth}},
       0,
       E::kPrimary,
       kTenth,
       kHalfSecond,
       M::kWarning},
      {"a negative one, by its magnitude",
       {{S::kOk, Minus(kFifth)}},
       0,
       E::kPrimary,
       kTenth,
       kHalfSecond,
       M::kWarning},
      {"an offset reaching -c",
       {{S::kOk, kSevenTenths}},
       0,
       E::kPrimary,
       kTenth,
       kHalfSecond,
       M::kCritical},
      {"a negative one",
       {{S::kOk, Minus(kSevenTenths)}},
       0,
       E::kPrimary,
       kTenth,
       kHalfSecond,
       M::kCritical},
      {"exactly -c reaches it",
       {{S::kOk, kHalf}},
       0,
       E::kPrimary,
       kTenth,
       kHalfSecond,
       M::kCritical},
      {"-2^-32 s less does not",
       {{S::kOk, kJustUnderHalf}},
       0,
       E::kPrimary,
       kTenth,
       kHalfSecond,
       M::kWarning},
      {"-w alone", {{S::kOk, kSevenTenths}}, 0, E::kPrimary, kTenth, kNoThreshold, M::kWarning},
      {"-c alone", {{S::kOk, kFifth}}, 0, E::kPrimary, kNoThreshold, kHalfSecond, M::kOk},
      {"the largest of all hops",
       {{S::kOk, {0, 0x0CCCCCCC}}, {S::kOk, Minus({0, 0x4CCCCCCC})}, {S::kOk, kFifth}},
       0,
       E::kPrimary,
       250000000,
       kHalfSecond,
       M::kWarning},
      {"an unsynchronised hop's offset counts",
       {{S::kOk, {}}, {S::kUnsynchronised, kFifth}},
       0,
       E::kPrimary,
       kTenth,
       kNoThreshold,
       M::kCritical},
      {"the first server silent",
       {{S::kTimeout, {}}},
       0,
       E::kTimeout,
       kTenth,
       kHalfSecond,
       M::kCritical},
      {"a later server silent",
       {{S::kOk, {}}, {S::kTimeout, {}}},
       0,
       E::kTimeout,
       kTenth,
       kHalfSecond,
       M::kWarning},
      {"a later server silent after a large offset",
       {{S::kOk, kSevenTenths}, {S::kTimeout, {}}},
       0,
       E::kTimeout,
       kTenth,
       kHalfSecond,
       M::kCritical},
      {"an unsynchronised hop",
       {{S::kOk, {}}, {S::kUnsynchronised, {}}, {S::kOk, {}}},
       0,
       E::kPrimary,
       kTenth,
       kHalfSecond,
       M::kCritical},
      {"a kiss code",
       {{S::kOk, {}}, {S::kKiss, {}}},
       0,
       E::kKiss,
       kTenth,
       kHalfSecond,
       M::kCritical},
      {"a loop", {{S::kOk, {}}, {S::kOk, {}}}, 1, E::kLoop, kTenth, kHalfSecond, M::kCritical},
      {"no source",
       {{S::kOk, {}}, {S::kNoSource, {}}},
       0,
       E::kNoSource,
       kTenth,
       kHalfSecond,
       M::kCritical},
      {"a local clock: its time runs free",
       {{S::kOk, {}}, {S::kOk, {}}},
       0,
       E::kLocalClock,
       kTenth,
       kHalfSecond,
       M::kWarning},
      {"the hop limit", {{S::kOk, {}}}, 0, E::kHopLimit, kTenth, kHalfSecond, M::kOk},
      // A walk that never reached a real reference is not OK.
      {"a full table", {{S::kOk, {}}}, 0, E::kTableFull, kTenth, kHalfSecond, M::kWarning},
      {"an id that is no address", {{S::kOk, {}}}, 0, E::kNoAddress, kTenth, kHalfSecond,
       M::kWarning},
      {"no hop at all", {}, 0, E::kNone, kTenth, kHalfSecond, M::kUnknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const LoggedWalk walk(row.hops, row.loop_to, row.end);
    EXPECT_EQ(WalkStatus(walk.log(), row.warning, row.critical), row.want);
  }
}

TEST(MonitorStatus, OffsetsAreComparedWithThresholdsExactly) {
  struct Row {
    NtpTimestamp offset;
    ThresholdNs threshold;
    bool reaches;
  } rows[] = {
      {{0, 0}, 0, true},  // any offset reaches 0
      {{0, 0}, 1, false},
      {{0, 4}, 1, false},  // 0.93 ns
      {{0, 5}, 1, true},   // 1.16 ns
      {kHalf, kHalfSecond, true},
      {kJustUnderHalf, kHalfSecond, false},
      {Minus(kHalf), kHalfSecond, true},
      {Minus(kJustUnderHalf), kHalfSecond, false},
      {{1, 0}, 1000000000, true},
      {{0, 0xFFFFFFFF}, 1000000000, false},
      // The largest threshold, 999999999.999999999 s, against fractions on
      // either side of it: 0xFFFFFFFB / 2^32 < 0.999999999 < 0xFFFFFFFC / 2^32.
      {{999999999, 0xFFFFFFFB}, 999999999999999999, false},
      {{999999999, 0xFFFFFFFC}, 999999999999999999, true},
      {{0x80000000, 0}, 999999999999999999, true},  // -2^31 s
      {{0x7FFFFFFF, 0xFFFFFFFF}, 999999999999999999, true},
      {{0x7FFFFFFF, 0xFFFFFFFF}, kNoThreshold, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << row.offset.seconds << "." << row.offset.fraction << std::dec
                 << " vs " << row.threshold << " ns");
    EXPECT_EQ(OffsetReaches(row.offset, row.threshold), row.reaches);
  }
}

TEST(MonitorStatus, ThresholdsReadAsTheyWereWritten) {
  const std::pair<ThresholdNs, const char*> rows[] = {
      {100000000, "0.1"},  {500000000, "0.5"},         {0, "0"},
      {1, "0.000000001"},  {2000000000, "2"},          {1500000000, "1.5"},
      {10000000000, "10"}, {123456789, "0.123456789"}, {999999999999999999, "999999999.999999999"},
  };
  for (const auto& [threshold, text] : rows) {
    SCOPED_TRACE(threshold);
    EXPECT_EQ(std::string(ThresholdText(threshold)), text);
  }
}

class StatusLineTest : public testing::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    settings.numeric_only = 1;
    settings.warning_offset = kTenth;
    settings.critical_offset = kHalfSecond;
  }
  std::string Line(const LoggedWalk& walk) const {
    return CaptureStream([&](std::FILE* out) { WriteStatusLine(out, settings, walk.log()); });
  }
  Settings settings;
};

TEST_F(StatusLineTest, SaysWhyTheWalkEndedAndWhereTheLargestOffsetIs) {
  using S = HopState;
  struct Row {
    const char* what;
    LoggedWalk::Hops hops;
    int loop_to;
    WalkEnd end;
    std::string want;
  };
  const Row rows[] = {
      {"a synchronised chain",
       {{S::kOk, {}}, {S::kOk, kSmall}, {S::kOk, {}}, {S::kOk, {}}},
       0,
       WalkEnd::kPrimary,
       "CLOCKHOP OK - 4 hops to stratum 1 'GPS', largest offset 0.000019 s at 192.0.2.2 | "
       "offset=0.000019s;0.1;0.5 hops=4 stratum=2 synch_distance=0.03125s"},
      {"a negative offset: signed before the bar, its magnitude after it",
       {{S::kOk, Minus(kFifth)}},
       0,
       WalkEnd::kPrimary,
       "CLOCKHOP WARNING - 1 hop to stratum 1 'GPS', largest offset -0.200000 s at 192.0.2.1 | "
       "offset=0.200000s;0.1;0.5 hops=1 stratum=1 synch_distance=0.03125s"},
      {"the first server silent",
       {{S::kTimeout, {}}},
       0,
       WalkEnd::kTimeout,
       "CLOCKHOP CRITICAL - 1 hop, no answer from 192.0.2.1 | hops=1"},
      {"a later server silent",
       {{S::kOk, kSmall}, {S::kTimeout, {}}},
       0,
       WalkEnd::kTimeout,
       "CLOCKHOP WARNING - 2 hops, no answer from 192.0.2.2, largest offset 0.000019 s at "
       "192.0.2.1 | offset=0.000019s;0.1;0.5 hops=2 stratum=2 synch_distance=0.03125s"},
      {"unsynchronised hops",
       {{S::kOk, {}}, {S::kUnsynchronised, {}}, {S::kUnsynchronised, kSmall}, {S::kOk, {}}},
       0,
       WalkEnd::kPrimary,
       "CLOCKHOP CRITICAL - 4 hops to stratum 1 'GPS', 192.0.2.2 unsynchronised, 192.0.2.3 "
       "unsynchronised, largest offset 0.000019 s at 192.0.2.3 | offset=0.000019s;0.1;0.5 hops=4 "
       "stratum=2 synch_distance=0.03125s"},
      {"a kiss code",
       {{S::kOk, {}}, {S::kKiss, {}}},
       0,
       WalkEnd::kKiss,
       "CLOCKHOP CRITICAL - 2 hops, kiss code 'RATE' from 192.0.2.2, largest offset 0.000000 s "
       "at 192.0.2.1 | offset=0.000000s;0.1;0.5 hops=2 stratum=2 synch_distance=0.03125s"},
      {"a kiss code first: no time at all",
       {{S::kKiss, {}}},
       0,
       WalkEnd::kKiss,
       "CLOCKHOP CRITICAL - 1 hop, kiss code 'RATE' from 192.0.2.1 | hops=1"},
      {"a loop",
       {{S::kOk, {}}, {S::kOk, {}}},
       1,
       WalkEnd::kLoop,
       "CLOCKHOP CRITICAL - 3 hops, loop back to 192.0.2.1, largest offset 0.000000 s at "
       "192.0.2.1 | offset=0.000000s;0.1;0.5 hops=3 stratum=2 synch_distance=0.03125s"},
      {"no source",
       {{S::kUnsynchronised, {}}, {S::kNoSource, {}}},
       0,
       WalkEnd::kNoSource,
       "CLOCKHOP CRITICAL - 2 hops, no source beyond 192.0.2.1, 192.0.2.1 unsynchronised, "
       "largest offset 0.000000 s at 192.0.2.1 | offset=0.000000s;0.1;0.5 hops=2 stratum=2 "
       "synch_distance=0.03125s"},
      {"no source first",
       {{S::kNoSource, {}}},
       0,
       WalkEnd::kNoSource,
       "CLOCKHOP CRITICAL - 1 hop, no source | hops=1"},
      {"a local clock",
       {{S::kOk, {}}},
       0,
       WalkEnd::kLocalClock,
       "CLOCKHOP WARNING - 1 hop to local clock 127.127.1.1, largest offset 0.000000 s at 192.0.2.1 | "
       "offset=0.000000s;0.1;0.5 hops=1 stratum=2 synch_distance=0.03125s"},
      {"the hop limit",
       {{S::kOk, {}}},
       0,
       WalkEnd::kHopLimit,
       "CLOCKHOP OK - 1 hop, hop limit reached at 192.0.2.1, largest offset 0.000000 s at "
       "192.0.2.1 | offset=0.000000s;0.1;0.5 hops=1 stratum=2 synch_distance=0.03125s"},
      {"a full table",
       {{S::kOk, {}}},
       0,
       WalkEnd::kTableFull,
       "CLOCKHOP WARNING - 1 hop, more than 16 servers in the chain, largest offset 0.000000 s at "
       "192.0.2.1 | offset=0.000000s;0.1;0.5 hops=1 stratum=2 synch_distance=0.03125s"},
      {"an id that is no address",
       {{S::kOk, {}}},
       0,
       WalkEnd::kNoAddress,
       "CLOCKHOP WARNING - 1 hop, refid 0xe0000001 of 192.0.2.1 is no address, largest offset "
       "0.000000 s at 192.0.2.1 | offset=0.000000s;0.1;0.5 hops=1 stratum=2 "
       "synch_distance=0.03125s"},
      {"no hop at all", {}, 0, WalkEnd::kNone, "CLOCKHOP UNKNOWN - no server was traced | hops=0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const LoggedWalk walk(row.hops, row.loop_to, row.end);
    EXPECT_EQ(Line(walk), row.want + "\n");
  }
}

TEST_F(StatusLineTest, ThresholdsNotGivenAreEmptyInThePerformanceData) {
  LoggedWalk walk;
  walk.Hop(HopState::kOk, kSmall).End(WalkEnd::kPrimary);
  settings.critical_offset = kNoThreshold;
  EXPECT_EQ(Line(walk),
            "CLOCKHOP OK - 1 hop to stratum 1 'GPS', largest offset 0.000019 s at 192.0.2.1 | "
            "offset=0.000019s;0.1; hops=1 stratum=1 synch_distance=0.03125s\n");
  settings.critical_offset = 1500000000;
  settings.warning_offset = kNoThreshold;
  EXPECT_EQ(Line(walk),
            "CLOCKHOP OK - 1 hop to stratum 1 'GPS', largest offset 0.000019 s at 192.0.2.1 | "
            "offset=0.000019s;;1.5 hops=1 stratum=1 synch_distance=0.03125s\n");
}

// The words before the bar are the server's: escaped as everywhere, and a
// bar among them too, so that the performance data starts where it does.
TEST_F(StatusLineTest, ReferenceTextIsEscapedWithItsBars) {
  LoggedWalk walk;
  walk.Hop(HopState::kOk).End(WalkEnd::kPrimary);
  auto& record = const_cast<ServerRecord&>(*walk.log().hops[0].record);
  record.refid = {'G', '|', 0x1B, '\\'};
  const std::string line = Line(walk);
  EXPECT_EQ(line.substr(0, line.find(',')), "CLOCKHOP OK - 1 hop to stratum 1 'G\\x7c\\x1b\\\\'");
  EXPECT_EQ(line.find('|'), line.find(" | ") + 1);
  EXPECT_EQ(line.find('|', line.find('|') + 1), std::string::npos);
}

}  // namespace
}  // namespace clockhop
