// A chronyd in the middle of a real chain whose clock is stepped away under
// it. chronyd -x keeps the system clock's correction as a number of its own
// and applies each correction it decides on at once (its null clock driver
// adds it to that number and refuses steps), so its served time is always
// its own estimate. What it cannot know of is its clock moving by itself:
// that it learns only from its next sample of its source. Until then it
// serves a time off by the step while it advertises the root distance of a
// healthy server, and the chain check catches it, that hop alone.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/json_lines.h"
#include "common/status_line.h"
#include "daemons/daemon_rig.h"

namespace clockhop::testing {
namespace {

const std::string kLibFaketime = CLOCKHOP_LIBFAKETIME;
// Hop 2 and hop 3 poll every 2^2 s: a trace right after the step comes long
// before either hears from its source again.
const std::string kPoll = "poll:2:";
constexpr double kStep = 1.0;

double NumberOf(const JsonObject& object, const std::string& key) {
  return std::stod(object.Number(key));
}

std::vector<JsonObject> TraceJson(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-j", "-n", "-r", "1", "-t", "1"};
  all.insert(all.end(), args.begin(), args.end());
  const ProgramResult r = RunClockhop(all, 30);
  std::vector<JsonObject> objects;
  EXPECT_TRUE(ParseJsonLines(r.out, objects)) << r.out;
  return objects;
}

// Waits, at most some polls, until `address` has just taken a sample of its
// source (the reference time it serves moves on at each clock update): its
// next poll is then a whole poll interval away.
void AwaitFreshSample(const std::string& address) {
  const auto reference_time = [&address]() {
    const std::vector<JsonObject> objects = TraceJson({"-m", "1", address});
    return objects.empty() ? std::string() : objects.front().String("reference_time_hex");
  };
  const std::string before = reference_time();
  const double started = MonotonicSeconds();
  while (MonotonicSeconds() < started + 20) {
    usleep(20000);
    const std::string now = reference_time();
    if (!now.empty() && now != before) return;
  }
  FAIL() << address << " took no sample of its source within 20 s";
}

class ChronyStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
    CLOCKHOP_REQUIRE_PROGRAM("/usr/sbin/chronyd", "chrony");
    CLOCKHOP_REQUIRE(access(kLibFaketime.c_str(), R_OK) == 0,
                     kLibFaketime + " missing: apt-get install faketime");
  }

  DaemonRig rig;
};

TEST_F(ChronyStepTest, AServerSteppedAwayIsTheOneHopFlaggedUntilItSamplesItsSource) {
  const std::string clock = rig.work() + "/clock-2";
  ASSERT_NO_FATAL_FAILURE(rig.StepClock(clock, "+0"));
  rig.StartChronyTop(HopAddress(1), ChronyTop::kGps);
  rig.StartChronyWithOwnClock(kLibFaketime, clock, HopAddress(2), kPoll + HopAddress(1));
  rig.StartChrony(HopAddress(3), kPoll + HopAddress(2));
  // Polling every 4 s the chain takes some polls more than the usual one.
  ASSERT_NO_FATAL_FAILURE(rig.AwaitChain(3, 120));
  std::vector<JsonObject> objects = TraceJson({HopAddress(3)});
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects.back().Value("flagged", "array"), "[]");

  // Stepped right after hop 2's sample: the traces below come before its
  // next one, some 4 s later.
  ASSERT_NO_FATAL_FAILURE(AwaitFreshSample(HopAddress(2)));
  ASSERT_NO_FATAL_FAILURE(rig.StepClock(clock, "+1"));
  // At once, in every form: hop 2 serves a time 1 s ahead and still claims
  // the root distance of a synchronised server; hops 1 and 3 are right.
  objects = TraceJson({HopAddress(3)});
  ASSERT_EQ(objects.size(), 4u);
  const JsonObject& hop2 = objects[1];
  EXPECT_EQ(hop2.String("state"), "ok");
  const double offset = NumberOf(hop2, "offset");
  const double root_distance = NumberOf(hop2, "root_distance");
  EXPECT_NEAR(offset, kStep, 0.05);
  EXPECT_LT(root_distance, 0.01) << "chronyd does not know of the step";
  for (const std::size_t i : {0u, 2u}) EXPECT_LT(std::fabs(NumberOf(objects[i], "offset")), 0.05);
  const JsonObject& end = objects.back();
  EXPECT_EQ(end.String("chain_check"), "anchor");
  EXPECT_EQ(end.Number("anchor_hop"), "3");
  const std::regex flag(
      R"(\[\{"hop":2,"address":"192\.0\.2\.2","check":"inconsistent","beyond":(0\.[0-9]{12})\}\])");
  std::smatch found;
  const std::string flagged = end.Value("flagged", "array");
  ASSERT_TRUE(std::regex_match(flagged, found, flag)) << flagged;
  // The step less both hops' bounds, which are well under 10 ms.
  EXPECT_GT(std::stod(found[1]), kStep - 0.05);
  EXPECT_LE(std::stod(found[1]), offset);

  const ProgramResult terse = RunClockhop({"-n", "-r", "1", "-t", "1", HopAddress(3)}, 30);
  EXPECT_EQ(terse.status, 0);
  const std::vector<std::string> lines = LinesOf(terse.out);
  ASSERT_EQ(lines.size(), 4u) << terse.out;
  EXPECT_TRUE(std::regex_match(
      lines[3], std::regex(R"(192\.0\.2\.2: off 0\.9[0-9]{5} s beyond its error bound against )"
                           R"(192\.0\.2\.1)")))
      << lines[3];

  const ProgramResult check =
      RunClockhop({"-n", "-r", "1", "-t", "1", "-w", "5", "-c", "10", HopAddress(3)}, 30);
  EXPECT_EQ(check.status, 1) << check.out;
  StatusLine read;
  ASSERT_TRUE(ReadStatusLine(LinesOf(check.out).front(), read)) << check.out;
  EXPECT_TRUE(read.text.starts_with("CLOCKHOP WARNING - 3 hops to stratum 1 'GPS', ")) << read.text;
  EXPECT_TRUE(std::regex_search(
      read.text, std::regex(R"(, 192\.0\.2\.2 is 0\.9[0-9]{5} s outside its error bound against )"
                            R"(its source)")))
      << read.text;
  for (const int n : {1, 3}) EXPECT_EQ(read.text.find(HopAddress(n) + " is "), std::string::npos);
  std::printf(
      "stepped by %.1f s: hop 2 offset %.6f s, root distance %.6f s, flagged %s\n"
      "  %s\n  %s\n",
      kStep, offset, root_distance, flagged.c_str(), lines[3].c_str(), read.text.c_str());

  // Then hop 2 samples hop 1, sees its clock 1 s ahead, widens the root
  // dispersion it advertises (by some hundreds of ms, not the whole step)
  // and soon takes the whole correction at once; hop 3, sampling hop 2
  // meanwhile, may follow part of the jump. Traced until no hop is flagged,
  // for at most some polls of both; every trace's flags are those its
  // numbers give, a hop flagged exactly where its interval misses hop 1's.
  double largest_root_distance = root_distance;
  int flagged_runs = 0;
  int lowest_flagged_runs = 0;  // hop 3, the walk's first
  bool clear = false;
  const double started = MonotonicSeconds();
  while (!clear && MonotonicSeconds() < started + 60) {
    usleep(250000);
    objects = TraceJson({HopAddress(3)});
    if (objects.size() != 4u) continue;
    const std::string now = objects.back().Value("flagged", "array");
    const double anchor_low = NumberOf(objects[2], "interval_low");
    const double anchor_high = NumberOf(objects[2], "interval_high");
    for (const int hop : {1, 2}) {
      SCOPED_TRACE(now);
      const JsonObject& object = objects[static_cast<std::size_t>(hop - 1)];
      const bool misses = NumberOf(object, "interval_low") > anchor_high ||
                          NumberOf(object, "interval_high") < anchor_low;
      EXPECT_EQ(now.find("{\"hop\":" + std::to_string(hop) + ",") != std::string::npos, misses);
    }
    clear = now == "[]" && std::fabs(NumberOf(objects[1], "offset")) < 0.05;
    if (now != "[]") ++flagged_runs;
    if (now.find("{\"hop\":1,") != std::string::npos) ++lowest_flagged_runs;
    if (NumberOf(objects[1], "offset") > kStep / 2) {
      largest_root_distance =
          std::max(largest_root_distance, NumberOf(objects[1], "root_distance"));
    }
  }
  std::printf(
      "after the step: clear %s after %.1f s; %d traces 0.25 s apart flagged a hop, hop 3 "
      "in %d; hop 2's largest root distance while 1 s off: %.6f s\n",
      clear ? "yes" : "no", MonotonicSeconds() - started, flagged_runs, lowest_flagged_runs,
      largest_root_distance);
  EXPECT_TRUE(clear) << "the chain was still flagged 60 s after the step:\n" << rig.Logs();
}

}  // namespace
}  // namespace clockhop::testing
