// The run's time limit (-T): it bounds the waits for replies and the
// resolver's look-ups alike, the hop under way ends as a silent one, the
// walk ends with the reason time_limit, and a monitoring check says UNKNOWN
// when no server had answered yet, else WARNING. Every bound here is the
// limit plus the run margin, well inside what the attempts would take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fake_dns.h"
#include "common/json_lines.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using TimeLimitTest = E2eTest;

ReplyScript Silent() {
  ReplyScript script = ReplyScript::Primary();
  script.answer = Answer::kIgnore;
  return script;
}

// The line before the performance data.
std::string StatusText(const std::string& out) {
  return out.substr(0, out.find(" |"));
}

TEST_F(TimeLimitTest, ASilentFirstServerEndsAtTheLimitInEveryForm) {
  Serve("192.0.2.1", Silent());
  // 5 attempts of 10 s would take 50 s; the limit ends the run after one.
  const std::vector<std::string> base = {"-n", "-t", "10", "-T", "1"};
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("192.0.2.1");
    return Trace(args, 1 + kRunMarginSeconds + 5);
  };
  const ProgramResult text = run({});
  EXPECT_EQ(text.out, "192.0.2.1: \t*Timeout*\n");
  EXPECT_EQ(MaskLogLines(text.err),
            "<stamp> clockhop[<pid>]: time limit of 1 s reached after 1 server\n");
  EXPECT_EQ(text.status, 0);
  EXPECT_GE(text.seconds, 1.0);
  EXPECT_LT(text.seconds, 1 + kRunMarginSeconds);

  const ProgramResult json = run({"-j"});
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(json.out, objects));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].String("state"), "timeout");
  EXPECT_EQ(objects[0].String("error"), "the run's time limit was reached");
  EXPECT_EQ(objects[1].String("end"), "time_limit");
  EXPECT_EQ(objects[1].Number("time_limit"), "1.000000000");
  EXPECT_EQ(objects[1].Number("answered"), "0");

  const ProgramResult check = run({"-w", "1"});
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(StatusText(check.out),
            "CLOCKHOP UNKNOWN - 0 hops, time limit of 1 s reached after 1 server");
}

TEST_F(TimeLimitTest, AfterAnAnswerTheCheckWarns) {
  Serve("192.0.2.1", ReplyScript::Synchronised("192.0.2.2"));
  Serve("192.0.2.2", Silent());
  const ProgramResult check =
      Trace({"-n", "-w", "1", "-t", "10", "-T", "1.5", "192.0.2.1"}, 1.5 + kRunMarginSeconds + 5);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(StatusText(check.out).substr(0, 69),
            "CLOCKHOP WARNING - 1 hop, time limit of 1.5 s reached after 2 servers");
  EXPECT_LT(check.seconds, 1.5 + kRunMarginSeconds);
}

// A resolver whose server never answers costs seconds a question; the limit
// abandons the look-up under way, and nothing waits for it.
TEST_F(TimeLimitTest, ASilentResolverIsCutOffAtTheLimit) {
  FakeDns resolver(FakeDns::kSilent, 5);
  ASSERT_TRUE(resolver.Route()) << resolver.Error();
  Serve("192.0.2.1", ReplyScript::Primary());

  // The first server's name: the look-up is the whole run.
  ProgramResult r = Trace({"-T", "1", "-w", "1", "hop1.clockhop.test"}, 1 + kRunMarginSeconds + 5);
  EXPECT_EQ(r.status, 3);
  // The message follows as the check's long output.
  EXPECT_EQ(r.out,
            "CLOCKHOP UNKNOWN - time limit of 1 s reached looking up hop1.clockhop.test\n"
            "time limit of 1 s reached looking up hop1.clockhop.test\n");
  EXPECT_LT(r.seconds, 1 + kRunMarginSeconds);
  r = Trace({"-T", "1", "hop1.clockhop.test"}, 1 + kRunMarginSeconds + 5);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(MaskLogLines(r.err),
            "<stamp> clockhop[<pid>]: time limit of 1 s reached looking up hop1.clockhop.test\n");

  // The reverse look-up of the terse line's label, before the server is
  // asked: abandoned, the label is the address, and the hop under way ends
  // at the limit.
  r = Trace({"-T", "1.5", "192.0.2.1"}, 1.5 + kRunMarginSeconds + 5);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "192.0.2.1: \t*Timeout*\n");
  EXPECT_LT(r.seconds, 1.5 + kRunMarginSeconds);

  // A check whose walk is done at once: the status line's look-up is
  // abandoned at the limit, and the line comes with the address.
  r = Trace({"-T", "1.5", "-w", "1", "192.0.2.1"}, 1.5 + kRunMarginSeconds + 5);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("CLOCKHOP OK - 1 hop to stratum 1 'GPS', largest offset "))
      << r.out;
  EXPECT_NE(r.out.find(" s at 192.0.2.1 |"), std::string::npos) << r.out;
  EXPECT_LT(r.seconds, 1.5 + kRunMarginSeconds);
}

}  // namespace
}  // namespace clockhop::testing
