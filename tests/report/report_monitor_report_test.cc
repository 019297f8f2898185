// The monitoring check's rules, in process: the status of a walk log, the
// exact comparison of an offset with a threshold range at and beside each
// bound, and the status line with its performance data (numeric, so that
// nothing is looked up), every line read by the plugins' syntax.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cli/settings.h"
#include "cli/threshold_range.h"
#include "common/process_state.h"
#include "common/status_line.h"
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
constexpr NtpTimestamp kJustOverHalf = {0, 0x80000001};   // 0.5 s + 2^-32 s
constexpr NtpTimestamp Minus(NtpTimestamp t) {
  return NegateTimestamp(t);
}

// The range of `text` as -w or -c reads it; not given for null.
ThresholdRange Range(const char* text) {
  ThresholdRange range;
  if (text != nullptr) {
    EXPECT_EQ(ParseThresholdRange(text, range), RangeFault::kNone) << text;
  }
  return range;
}

// A walk log made hop by hop: server n is 192.0.2.n at stratum 10 - n, whose
// reference id names server n + 1, with a delay of n * 2^-11 s
// (0.00048828125 s) and a synch distance of (n + 1) * 2^-6 s (0.03125 s for
// the first server, 0.046875 s for the second), so that each value tells
// which hop it came from.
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
    record.stratum = static_cast<std::uint8_t>(10 - made_);
    record.rootdelay = 0x00000800u;
    record.rootdispersion = 0x00000400u * static_cast<std::uint32_t>(made_);
    record.delay = 0x20 * made_;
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
  // Hop `n` (from 1) authenticated as `nts` says.
  LoggedWalk& Nts(int n, const NtsHop* nts) {
    log_.hops[static_cast<std::size_t>(n - 1)].nts = nts;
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
    const char* warning;  // the ranges of -w and -c, null where not given
    const char* critical;
    MonitorStatus want;
  };
  const Row rows[] = {
      {"a synchronised chain",
       {{S::kOk, kSmall}, {S::kOk, {}}, {S::kOk, {}}},
       0,
       E::kPrimary,
       "0.1",
       "0.5",
       M::kOk},
      {"an offset beyond -w",
       {{S::kOk, {}}, {S::kOk, kFifth}},
       0,
       E::kPrimary,
       "0.1",
       "0.5",
       M::kWarning},
      {"a negative one, by its magnitude",
       {{S::kOk, Minus(kFifth)}},
       0,
       E::kPrimary,
       "0.1",
       "0.5",
       M::kWarning},
      {"an offset beyond -c", {{S::kOk, kSevenTenths}}, 0, E::kPrimary, "0.1", "0.5", M::kCritical},
      {"a negative one",
       {{S::kOk, Minus(kSevenTenths)}},
       0,
       E::kPrimary,
       "0.1",
       "0.5",
       M::kCritical},
      {"exactly -c is inside it", {{S::kOk, kHalf}}, 0, E::kPrimary, "0.1", "0.5", M::kWarning},
      {"2^-32 s more is beyond it",
       {{S::kOk, kJustOverHalf}},
       0,
       E::kPrimary,
       "0.1",
       "0.5",
       M::kCritical},
      {"-w alone", {{S::kOk, kSevenTenths}}, 0, E::kPrimary, "0.1", nullptr, M::kWarning},
      {"-c alone", {{S::kOk, kFifth}}, 0, E::kPrimary, nullptr, "0.5", M::kOk},
      {"below a lower bound",
       {{S::kOk, kSmall}},
       0,
       E::kPrimary,
       "0.001:",
       "0.000001:",
       M::kWarning},
      {"inside an @ range", {{S::kOk, kFifth}}, 0, E::kPrimary, "5", "@0.1:0.3", M::kCritical},
      {"outside an @ range", {{S::kOk, kSevenTenths}}, 0, E::kPrimary, "5", "@0.1:0.3", M::kOk},
      {"beyond both ends of a range",
       {{S::kOk, kSmall}, {S::kOk, kSevenTenths}},
       0,
       E::kPrimary,
       "0.1:0.5",
       "0.00001:0.6",
       M::kCritical},
      {"the largest of all hops",
       {{S::kOk, {0, 0x0CCCCCCC}}, {S::kOk, Minus({0, 0x4CCCCCCC})}, {S::kOk, kFifth}},
       0,
       E::kPrimary,
       "0.25",
       "0.5",
       M::kWarning},
      {"an unsynchronised hop's offset counts",
       {{S::kOk, {}}, {S::kUnsynchronised, kFifth}},
       0,
       E::kPrimary,
       "0.1",
       nullptr,
       M::kCritical},
      {"the first server silent", {{S::kTimeout, {}}}, 0, E::kTimeout, "0.1", "0.5", M::kCritical},
      {"a later server silent",
       {{S::kOk, {}}, {S::kTimeout, {}}},
       0,
       E::kTimeout,
       "0.1",
       "0.5",
       M::kWarning},
      {"a later server silent after a large offset",
       {{S::kOk, kSevenTenths}, {S::kTimeout, {}}},
       0,
       E::kTimeout,
       "0.1",
       "0.5",
       M::kCritical},
      {"an unsynchronised hop",
       {{S::kOk, {}}, {S::kUnsynchronised, {}}, {S::kOk, {}}},
       0,
       E::kPrimary,
       "0.1",
       "0.5",
       M::kCritical},
      {"a kiss code", {{S::kOk, {}}, {S::kKiss, {}}}, 0, E::kKiss, "0.1", "0.5", M::kCritical},
      {"a loop", {{S::kOk, {}}, {S::kOk, {}}}, 1, E::kLoop, "0.1", "0.5", M::kCritical},
      {"no source",
       {{S::kOk, {}}, {S::kNoSource, {}}},
       0,
       E::kNoSource,
       "0.1",
       "0.5",
       M::kCritical},
      // A walk that never reached a real reference is not OK: a local clock
      // runs free.
      {"a local clock", {{S::kOk, {}}, {S::kOk, {}}}, 0, E::kLocalClock, "0.1", "0.5", M::kWarning},
      {"the hop limit", {{S::kOk, {}}}, 0, E::kHopLimit, "0.1", "0.5", M::kOk},
      {"a full table", {{S::kOk, {}}}, 0, E::kTableFull, "0.1", "0.5", M::kWarning},
      {"an id that is no address", {{S::kOk, {}}}, 0, E::kNoAddress, "0.1", "0.5", M::kWarning},
      {"no hop at all", {}, 0, E::kNone, "0.1", "0.5", M::kUnknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const LoggedWalk walk(row.hops, row.loop_to, row.end);
    EXPECT_EQ(WalkStatus(walk.log(), Range(row.warning), Range(row.critical)), row.want);
  }
}

// Each form of range at its bounds, 2^-32 s inside and outside them, for
// offsets of either sign: a bound itself is inside the range, which alerts
// outside it (or, with '@', inside it, the bound included).
TEST(MonitorStatus, OffsetsAreComparedWithRangesExactlyAtEachBound) {
  constexpr NtpTimestamp kTen = {10, 0};
  constexpr NtpTimestamp kJustUnderTen = {9, 0xFFFFFFFF};
  constexpr NtpTimestamp kJustOverTen = {10, 1};
  constexpr NtpTimestamp kTwenty = {20, 0};
  constexpr NtpTimestamp kJustUnderTwenty = {19, 0xFFFFFFFF};
  constexpr NtpTimestamp kJustOverTwenty = {20, 1};
  struct Row {
    const char* range;
    NtpTimestamp offset;
    bool alerts;
  } rows[] = {
      {"10", kTen, false},
      {"10", kJustUnderTen, false},
      {"10", kJustOverTen, true},
      {"10", {0, 0}, false},
      {"10", Minus(kTen), false},
      {"10", Minus(kJustOverTen), true},
      {"10:", kTen, false},
      {"10:", kJustOverTen, false},
      {"10:", kJustUnderTen, true},
      {"10:", Minus(kJustUnderTen), true},
      {"10:", {0, 0}, true},
      {"10:", {0x7FFFFFFF, 0xFFFFFFFF}, false},
      {"~:10", kTen, false},
      {"~:10", kJustUnderTen, false},
      {"~:10", kJustOverTen, true},
      {"~:10", {0, 0}, false},
      {"10:20", kTen, false},
      {"10:20", kJustUnderTen, true},
      {"10:20", kJustOverTen, false},
      {"10:20", kTwenty, false},
      {"10:20", kJustUnderTwenty, false},
      {"10:20", kJustOverTwenty, true},
      {"10:20", Minus(kJustOverTwenty), true},
      {"10:20", {0, 0}, true},
      {"@10:20", kTen, true},
      {"@10:20", kJustUnderTen, false},
      {"@10:20", kJustOverTen, true},
      {"@10:20", kTwenty, true},
      {"@10:20", kJustUnderTwenty, true},
      {"@10:20", kJustOverTwenty, false},
      {"@10:20", Minus(kTwenty), true},
      {"@10:20", {0, 0}, false},
      {"@10", {0, 0}, true},
      {"@10", kTen, true},
      {"@10", kJustOverTen, false},
      {"10:10", kTen, false},
      {"10:10", kJustOverTen, true},
      {"@10:10", kTen, true},
      {"@10:10", kJustUnderTen, false},
      // 0.5 s is a whole number of 2^-32 s; 0.1 s lies between two
      // (0x19999999 / 2^32 < 0.1 < 0x1999999A / 2^32), and so does 1 ns
      // (4 / 2^32 < 10^-9 < 5 / 2^32)
      {"0.5", kHalf, false},
      {"0.5", kJustUnderHalf, false},
      {"0.5", kJustOverHalf, true},
      {"0.5", Minus(kJustOverHalf), true},
      {"0.1", {0, 0x19999999}, false},
      {"0.1", {0, 0x1999999A}, true},
      {"0.1:", {0, 0x19999999}, true},
      {"0.1:", {0, 0x1999999A}, false},
      {"0.000000001", {0, 4}, false},
      {"0.000000001", {0, 5}, true},
      {"0", {0, 0}, false},
      {"0", {0, 1}, true},
      {"0", Minus({0, 1}), true},
      // the largest bound, 999999999.999999999 s, against fractions on either
      // side of it: 0xFFFFFFFB / 2^32 < 0.999999999 < 0xFFFFFFFC / 2^32
      {"999999999.999999999", {999999999, 0xFFFFFFFB}, false},
      {"999999999.999999999", {999999999, 0xFFFFFFFC}, true},
      {"999999999.999999999", {0x80000000, 0}, true},  // -2^31 s, the largest magnitude
      {"999999999.999999999", {0x7FFFFFFF, 0xFFFFFFFF}, true},
      // the ranges with no bound
      {"~:", {0x80000000, 0}, false},
      {"~:", {0, 0}, false},
      {"@~:", {0, 0}, true},
      {"@~:", {0x80000000, 0}, true},
      {"0:", {0, 0}, false},
      {"0:", {0x80000000, 0}, false},
      // a range not given never alerts
      {nullptr, {0x80000000, 0}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << row.offset.seconds << "." << row.offset.fraction << std::dec
                 << " against " << (row.range != nullptr ? row.range : "no range"));
    EXPECT_EQ(OffsetAlerts(row.offset, Range(row.range)), row.alerts);
  }
}

class StatusLineTest : public testing::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    settings.numeric_only = 1;
    settings.warning_offset = Range("0.1");
    settings.critical_offset = Range("0.5");
  }
  // The line without its line end, which must read by the plugins' syntax.
  std::string Line(const LoggedWalk& walk) const {
    std::string line =
        CaptureStream([&](std::FILE* out) { WriteStatusLine(out, settings, walk.log()); });
    EXPECT_TRUE(line.ends_with('\n')) << line;
    if (!line.empty()) line.pop_back();
    testing::StatusLine read;
    EXPECT_TRUE(testing::ReadStatusLine(line, read));
    return line;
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
       "offset=0.000019s;0.1;0.5 delay=0.0009765625s hops=4 stratum=1 synch_distance=0.07813s"},
      {"a negative offset, signed on both sides of the bar",
       {{S::kOk, Minus(kFifth)}},
       0,
       WalkEnd::kPrimary,
       "CLOCKHOP WARNING - 1 hop to stratum 1 'GPS', largest offset -0.200000 s at 192.0.2.1 | "
       "offset=-0.200000s;0.1;0.5 delay=0.00048828125s hops=1 stratum=1 synch_distance=0.03125s"},
      {"the largest offset's own delay, the last answer's stratum and distance",
       {{S::kOk, {}}, {S::kOk, Minus(kFifth)}, {S::kOk, kSmall}, {S::kTimeout, {}}},
       0,
       WalkEnd::kTimeout,
       "CLOCKHOP WARNING - 3 hops, no answer from 192.0.2.4, largest offset -0.200000 s at "
       "192.0.2.2 | offset=-0.200000s;0.1;0.5 delay=0.0009765625s hops=3 stratum=7 "
       "synch_distance=0.06250s"},
      {"the first server silent: no answer, no hop",
       {{S::kTimeout, {}}},
       0,
       WalkEnd::kTimeout,
       "CLOCKHOP CRITICAL - 0 hops, no answer from 192.0.2.1 | hops=0"},
      {"a later server silent",
       {{S::kOk, kSmall}, {S::kTimeout, {}}},
       0,
       WalkEnd::kTimeout,
       "CLOCKHOP WARNING - 1 hop, no answer from 192.0.2.2, largest offset 0.000019 s at "
       "192.0.2.1 | offset=0.000019s;0.1;0.5 delay=0.00048828125s hops=1 stratum=9 "
       "synch_distance=0.03125s"},
      {"unsynchronised hops",
       {{S::kOk, {}}, {S::kUnsynchronised, {}}, {S::kUnsynchronised, kSmall}, {S::kOk, {}}},
       0,
       WalkEnd::kPrimary,
       "CLOCKHOP CRITICAL - 4 hops to stratum 1 'GPS', 192.0.2.2 unsynchronised, 192.0.2.3 "
       "unsynchronised, largest offset 0.000019 s at 192.0.2.3 | offset=0.000019s;0.1;0.5 "
       "delay=0.00146484375s hops=4 stratum=1 synch_distance=0.07813s"},
      {"a kiss code: an answer, but no time nor stratum",
       {{S::kOk, {}}, {S::kKiss, {}}},
       0,
       WalkEnd::kKiss,
       "CLOCKHOP CRITICAL - 2 hops, kiss code 'RATE' from 192.0.2.2, largest offset 0.000000 s "
       "at 192.0.2.1 | offset=0.000000s;0.1;0.5 delay=0.00048828125s hops=2 stratum=9 "
       "synch_distance=0.03125s"},
      {"a kiss code first: no time at all",
       {{S::kKiss, {}}},
       0,
       WalkEnd::kKiss,
       "CLOCKHOP CRITICAL - 1 hop, kiss code 'RATE' from 192.0.2.1 | hops=1"},
      {"a loop: the server named again is not counted twice",
       {{S::kOk, {}}, {S::kOk, {}}},
       1,
       WalkEnd::kLoop,
       "CLOCKHOP CRITICAL - 2 hops, loop back to 192.0.2.1, largest offset 0.000000 s at "
       "192.0.2.1 | offset=0.000000s;0.1;0.5 delay=0.00048828125s hops=2 stratum=8 "
       "synch_distance=0.04688s"},
      {"no source: its line is no hop",
       {{S::kUnsynchronised, {}}, {S::kNoSource, {}}},
       0,
       WalkEnd::kNoSource,
       "CLOCKHOP CRITICAL - 1 hop, no source beyond 192.0.2.1, 192.0.2.1 unsynchronised, "
       "largest offset 0.000000 s at 192.0.2.1 | offset=0.000000s;0.1;0.5 "
       "delay=0.00048828125s hops=1 stratum=9 synch_distance=0.03125s"},
      {"no source first",
       {{S::kNoSource, {}}},
       0,
       WalkEnd::kNoSource,
       "CLOCKHOP CRITICAL - 0 hops, no source | hops=0"},
      {"a local clock",
       {{S::kOk, {}}},
       0,
       WalkEnd::kLocalClock,
       "CLOCKHOP WARNING - 1 hop to local clock 127.127.1.1, largest offset 0.000000 s at "
       "192.0.2.1 | "
       "offset=0.000000s;0.1;0.5 delay=0.00048828125s hops=1 stratum=9 synch_distance=0.03125s"},
      {"the hop limit",
       {{S::kOk, {}}},
       0,
       WalkEnd::kHopLimit,
       "CLOCKHOP OK - 1 hop, hop limit reached at 192.0.2.1, largest offset 0.000000 s at "
       "192.0.2.1 | offset=0.000000s;0.1;0.5 delay=0.00048828125s hops=1 stratum=9 "
       "synch_distance=0.03125s"},
      {"a full table",
       {{S::kOk, {}}},
       0,
       WalkEnd::kTableFull,
       "CLOCKHOP WARNING - 1 hop, more than 16 servers in the chain, largest offset 0.000000 s at "
       "192.0.2.1 | offset=0.000000s;0.1;0.5 delay=0.00048828125s hops=1 stratum=9 "
       "synch_distance=0.03125s"},
      {"an id that is no address",
       {{S::kOk, {}}},
       0,
       WalkEnd::kNoAddress,
       "CLOCKHOP WARNING - 1 hop, refid 0xe0000001 of 192.0.2.1 is no address, largest offset "
       "0.000000 s at 192.0.2.1 | offset=0.000000s;0.1;0.5 delay=0.00048828125s hops=1 "
       "stratum=9 synch_distance=0.03125s"},
      {"no hop at all", {}, 0, WalkEnd::kNone, "CLOCKHOP UNKNOWN - no server was traced | hops=0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const LoggedWalk walk(row.hops, row.loop_to, row.end);
    EXPECT_EQ(Line(walk), row.want);
  }
}

// The warn and crit fields are the ranges in canonical form, empty where
// not given; the status follows them.
TEST_F(StatusLineTest, PerformanceDataCarryTheRangesInCanonicalForm) {
  LoggedWalk walk;
  walk.Hop(HopState::kOk, kSmall).End(WalkEnd::kPrimary);
  const struct {
    const char* warning;
    const char* critical;
    const char* status;
    const char* fields;  // the offset's warn and crit
  } rows[] = {
      {"0.1", nullptr, "OK", "0.1;"},
      {nullptr, "1.5", "OK", ";1.5"},
      {"0:1e-1", "~:5E-1", "OK", "0.1;~:0.5"},
      {"@0:0.1", "10:", "CRITICAL", "@0.1;10:"},
      {"0.00005:", "@2.50:3", "WARNING", "0.00005:;@2.5:3"},
      {"@~:", "~:", "WARNING", "@~:;~:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.warning != nullptr ? row.warning : "-") + " " +
                 (row.critical != nullptr ? row.critical : "-"));
    settings.warning_offset = Range(row.warning);
    settings.critical_offset = Range(row.critical);
    EXPECT_EQ(Line(walk), std::string("CLOCKHOP ") + row.status +
                              " - 1 hop to stratum 1 'GPS', largest offset 0.000019 s at "
                              "192.0.2.1 | offset=0.000019s;" +
                              row.fields +
                              " delay=0.00048828125s hops=1 stratum=1 synch_distance=0.03125s");
  }
}

// The delay of a 16.16 value is written out in full: every one of them has
// at most sixteen decimals.
TEST_F(StatusLineTest, DelayIsTheExactValueOfItsFixedPoint) {
  LoggedWalk walk;
  walk.Hop(HopState::kOk, kSmall).End(WalkEnd::kPrimary);
  auto& record = const_cast<ServerRecord&>(*walk.log().hops[0].record);
  const std::pair<std::int32_t, const char*> rows[] = {
      {0, "0"},
      {1, "0.0000152587890625"},
      {-1, "-0.0000152587890625"},
      {0x8000, "0.5"},
      {0x10000, "1"},
      {0x00010001, "1.0000152587890625"},
      {0x0000FFFF, "0.9999847412109375"},
      {0x7FFFFFFF, "32767.9999847412109375"},
      {static_cast<std::int32_t>(0x80000000u), "-32768"},
      {-0x8000, "-0.5"},
  };
  for (const auto& [delay, text] : rows) {
    SCOPED_TRACE(text);
    record.delay = delay;
    testing::StatusLine read;
    ASSERT_TRUE(testing::ReadStatusLine(Line(walk), read));
    const oracle::PerfItem* item = read.Find("delay");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->value, text);
    EXPECT_EQ(item->unit, "s");
  }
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

namespace clockhop {
namespace {

// A hop authenticated in `auth`, as the walk leaves it with -N.
void SetNts(NtsHop& hop, NtsAuth auth, const char* stage = nullptr) {
  hop.auth = auth;
  hop.stage = stage;
}

// A failed hop sets off the check with -N; a hop with none of NTS only
// where every hop must have it (-N -N); the status line names the hop.
TEST_F(StatusLineTest, NtsFailuresAndMissingNtsAreCritical) {
  NtsHop nts;
  NtsHop none;
  NtsHop failed;
  SetNts(nts, NtsAuth::kNts);
  SetNts(none, NtsAuth::kNone);
  SetNts(failed, NtsAuth::kFailed, "certificate");
  const struct {
    const char* what;
    const NtsHop* first;
    const NtsHop* second;
    std::int32_t level;  // -N given this often
    MonitorStatus want;
    std::string says;  // after "N hops to stratum 1 'GPS'"
  } rows[] = {
      {"both authenticated", &nts, &nts, 2, MonitorStatus::kOk, ", largest"},
      {"one without NTS, -N", &nts, &none, 1, MonitorStatus::kOk, ", largest"},
      {"one without NTS, -N -N", &nts, &none, 2, MonitorStatus::kCritical,
       ", no NTS at 192.0.2.2, largest"},
      {"one failed, -N", &failed, &nts, 1, MonitorStatus::kCritical,
       ", NTS failed at 192.0.2.1 (certificate), largest"},
      {"failed and without, -N -N", &failed, &none, 2, MonitorStatus::kCritical,
       ", NTS failed at 192.0.2.1 (certificate), no NTS at 192.0.2.2, largest"},
      {"plain run", nullptr, nullptr, 0, MonitorStatus::kOk, ", largest"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LoggedWalk walk({{HopState::kOk, {}}, {HopState::kOk, {}}}, 0, WalkEnd::kPrimary);
    walk.Nts(1, row.first).Nts(2, row.second);
    settings.nts_level = row.level;
    EXPECT_EQ(WalkStatus(walk.log(), settings.warning_offset, settings.critical_offset,
                         NtsRequired(settings)),
              row.want);
    const std::string line = Line(walk);
    const std::string start =
        std::string("CLOCKHOP ") + MonitorStatusName(row.want) + " - 2 hops to stratum 1 'GPS'";
    EXPECT_EQ(line.rfind(start + row.says, 0), 0u) << line;
  }
}

}  // namespace
}  // namespace clockhop
