// The walk's stop rule and the states of answered hops, as pure functions
// of the record and the walk's state.
#include "walk/walk_rule.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace clockhop {
namespace {

ServerRecord RecordAt(const char* address) {
  ServerRecord record{};
  sockaddr_in inet{};
  inet.sin_family = AF_INET;
  inet.sin_port = htons(123);
  inet_pton(AF_INET, address, &inet.sin_addr);
  std::memcpy(&record.address, &inet, sizeof inet);
  return record;
}

struct StepRow {
  std::string name;
  int stratum;  // as the record keeps it
  bool kiss;
  std::array<std::uint8_t, 4> refid;
  std::int32_t hops_left;
  int traced;  // records in the table: 192.0.2.1 .. 192.0.2.traced
  WalkEnd end;
  int revisited = 0;  // for a loop: n of 192.0.2.n
};

TEST(DecideNextStep, StopsForTheFirstReasonInItsOrder) {
  const StepRow rows[] = {
      {"a primary server", 1, false, {192, 0, 2, 9}, 5, 1, WalkEnd::kPrimary},
      {"a primary server with no budget", 1, false, {'G', 'P', 'S', 0}, 0, 1, WalkEnd::kPrimary},
      {"a kiss code", 16, true, {'R', 'A', 'T', 'E'}, 5, 1, WalkEnd::kKiss},
      {"a local clock", 2, false, {127, 127, 1, 0}, 5, 1, WalkEnd::kLocalClock},
      {"a local clock with no budget", 3, false, {127, 0, 0, 1}, 0, 1, WalkEnd::kLocalClock},
      {"multicast", 2, false, {224, 0, 0, 1}, 5, 1, WalkEnd::kNoAddress},
      {"reserved", 2, false, {240, 0, 0, 1}, 5, 1, WalkEnd::kNoAddress},
      {"broadcast", 2, false, {255, 255, 255, 255}, 5, 1, WalkEnd::kNoAddress},
      {"this network", 16, false, {0, 0, 0, 1}, 5, 1, WalkEnd::kNoAddress},
      {"the budget", 2, false, {192, 0, 2, 9}, 0, 1, WalkEnd::kHopLimit},
      {"a server traced already", 3, false, {192, 0, 2, 1}, 5, 2, WalkEnd::kLoop, 1},
      {"itself", 3, false, {192, 0, 2, 2}, 5, 2, WalkEnd::kLoop, 2},
      {"the budget before a loop", 3, false, {192, 0, 2, 1}, 0, 2, WalkEnd::kHopLimit},
      {"a full table", 2, false, {192, 0, 2, 30}, 5, 16, WalkEnd::kTableFull},
      {"a loop in a full table", 2, false, {192, 0, 2, 3}, 5, 16, WalkEnd::kLoop, 3},
      {"the next server", 2, false, {192, 0, 2, 30}, 1, 15, WalkEnd::kNone},
      {"no source: the zero id is followed", 16, false, {0, 0, 0, 0}, 5, 1, WalkEnd::kNone},
      {"an unsynchronised server's upstream", 16, false, {192, 0, 2, 15}, 5, 1, WalkEnd::kNone},
  };
  for (const StepRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<ServerRecord> records;
    for (int n = 1; n <= row.traced; ++n)
      records.push_back(RecordAt(("192.0.2." + std::to_string(n)).c_str()));
    std::vector<ServerRecord*> table;
    for (ServerRecord& record : records) table.push_back(&record);
    ServerRecord& hop = records.back();
    hop.stratum = static_cast<std::uint8_t>(row.stratum);
    hop.kiss_code = row.kiss;
    hop.refid = row.refid;
    const NextStep step = DecideNextStep(hop, row.hops_left, table, 16);
    EXPECT_EQ(WalkEndName(step.end), std::string(WalkEndName(row.end)));
    if (row.end == WalkEnd::kNone) {
      std::uint32_t want = 0;
      std::memcpy(&want, row.refid.data(), 4);
      ASSERT_EQ(step.address.ss_family, AF_INET);
      EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(&step.address)->sin_addr.s_addr, want);
    }
    if (row.end == WalkEnd::kLoop) {
      ASSERT_NE(step.revisited, nullptr);
      EXPECT_EQ(step.revisited, table[static_cast<std::size_t>(row.revisited - 1)]);
    }
  }
}

TEST(AnsweredState, LeapThreeAndStratumSixteenAreUnsynchronised) {
  struct Row {
    int stratum;
    int leap;
    bool kiss;
    HopState state;
  } rows[] = {
      {1, 0, false, HopState::kOk},
      {2, 1, false, HopState::kOk},
      {15, 2, false, HopState::kOk},
      {16, 0, false, HopState::kUnsynchronised},
      {1, 3, false, HopState::kUnsynchronised},
      {3, 3, false, HopState::kUnsynchronised},
      {16, 3, true, HopState::kKiss},
      {16, 0, true, HopState::kKiss},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("stratum " + std::to_string(row.stratum) + " leap " + std::to_string(row.leap));
    ServerRecord record{};
    record.stratum = static_cast<std::uint8_t>(row.stratum);
    record.leap = static_cast<std::uint8_t>(row.leap);
    record.kiss_code = row.kiss;
    EXPECT_EQ(HopStateName(AnsweredState(record)), std::string(HopStateName(row.state)));
  }
}

}  // namespace
}  // namespace clockhop
