// Which hop is wrong: each hop's error bound in every form, and the chain
// checked against itself once the walk has ended.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "common/json_lines.h"
#include "common/status_line.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

class ErrorBoundTest : public E2eTest {
 public:
  using E2eTest::Serve;
};

// A script whose clock is `milliseconds` ahead of the machine's.
ReplyScript Ahead(ReplyScript script, int milliseconds) {
  const std::int64_t offset = kNtpSecond / 1000 * milliseconds;
  script.rec = TimeSource::Arrival(offset);
  script.xmt = TimeSource::Clock(offset);
  return script;
}

// The chain 192.0.2.1 .. 192.0.2.4 to a primary, with hop 2 `ahead` ms
// ahead: its root distance is 0.03125 s (ChainScript's), the primary's
// 0.00066 s, so 50 ms is well beyond what either allows.
void ServeChainWithHopTwoAhead(ErrorBoundTest& test, int ahead) {
  for (int n = 1; n <= 4; ++n) {
    ReplyScript script = ChainScript(n, 4);
    if (n == 2) script = Ahead(script, ahead);
    test.Serve(HopAddress(n), script);
  }
}

std::vector<JsonObject> ParsedJson(const ProgramResult& result) {
  std::vector<JsonObject> objects;
  EXPECT_TRUE(ParseJsonLines(result.out, objects)) << result.out;
  return objects;
}

double NumberOf(const JsonObject& object, const std::string& key) {
  return std::stod(object.Number(key));
}

// Every answered hop object carries its bound and an interval around its
// offset, the bound plus the root distance wide on each side.
void ExpectHopBounds(const std::vector<JsonObject>& objects) {
  for (const JsonObject& object : objects) {
    if (object.Find("hop") == nullptr || object.String("state") != "ok") continue;
    SCOPED_TRACE(object.String("address"));
    const double offset = NumberOf(object, "offset");
    const double width = NumberOf(object, "bound") + NumberOf(object, "root_distance");
    EXPECT_GE(NumberOf(object, "bound"), NumberOf(object, "delay") / 2);
    EXPECT_NEAR(NumberOf(object, "interval_low"), offset - width, 1e-9);
    EXPECT_NEAR(NumberOf(object, "interval_high"), offset + width, 1e-9);
  }
}

TEST_F(ErrorBoundTest, AHopOffBeyondItsBoundInTheMiddleIsFlaggedInEveryForm) {
  ServeChainWithHopTwoAhead(*this, 50);
  // How far beyond: 50 ms less both root distances and both measurements'
  // bounds (half a loopback round trip each, plus the precisions).
  const double beyond_at_most = 0.050 - 0.03125 - 0.00066;
  const double margin = 0.005;

  const ProgramResult terse = Trace({"-n", HopAddress(1)});
  const std::vector<std::string> lines = LinesOf(terse.out);
  ASSERT_EQ(lines.size(), 5u) << terse.out;
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(lines[i].starts_with(HopAddress(static_cast<int>(i) + 1) + ": stratum "));
  // The hops' own lines are as they have always been; the mark follows
  // the walk, the one hop that is wrong named.
  EXPECT_EQ(lines[1].find("beyond"), std::string::npos) << lines[1];
  const std::regex mark(
      R"(192\.0\.2\.2: off (0\.[0-9]{6}) s beyond its error bound against 192\.0\.2\.4)");
  std::smatch found;
  ASSERT_TRUE(std::regex_match(lines[4], found, mark)) << lines[4];
  EXPECT_LE(std::stod(found[1]), beyond_at_most);
  EXPECT_GE(std::stod(found[1]), beyond_at_most - margin);
  EXPECT_EQ(terse.status, 0);

  const std::vector<JsonObject> objects = ParsedJson(Trace({"-j", "-n", HopAddress(1)}));
  ASSERT_EQ(objects.size(), 5u);
  ExpectHopBounds(objects);
  const JsonObject& end = objects.back();
  EXPECT_EQ(end.String("chain_check"), "anchor");
  EXPECT_EQ(end.Number("anchor_hop"), "4");
  const JsonMember* flagged = end.Find("flagged");
  ASSERT_NE(flagged, nullptr);
  const std::regex flag(
      R"(\[\{"hop":2,"address":"192\.0\.2\.2","check":"inconsistent","beyond":(0\.[0-9]{12})\}\])");
  ASSERT_TRUE(std::regex_match(flagged->value, found, flag)) << flagged->value;
  EXPECT_LE(std::stod(found[1]), beyond_at_most);
  EXPECT_GE(std::stod(found[1]), beyond_at_most - margin);
  // Hops 1, 3 and 4 are counted: our clock, the machine's, is inside.
  EXPECT_EQ(end.Number("local_offset_hops"), "3");
  EXPECT_LE(NumberOf(end, "local_offset_low"), 0.0);
  EXPECT_GE(NumberOf(end, "local_offset_high"), 0.0);

  const ProgramResult check = Trace({"-n", "-w", "1", "-c", "2", HopAddress(1)});
  EXPECT_EQ(check.status, 1) << check.out;
  const std::vector<std::string> check_lines = LinesOf(check.out);
  ASSERT_FALSE(check_lines.empty());
  StatusLine read;
  ASSERT_TRUE(ReadStatusLine(check_lines.front(), read));
  EXPECT_TRUE(read.text.starts_with("CLOCKHOP WARNING - 4 hops to stratum 1 'GPS', ")) << read.text;
  const std::regex status(R"(, 192\.0\.2\.2 is (0\.[0-9]{6}) s outside its error bound against )"
                          R"(its source, largest offset )");
  ASSERT_TRUE(std::regex_search(read.text, found, status)) << read.text;
  EXPECT_LE(std::stod(found[1]), beyond_at_most);
  // The other hops are not blamed.
  for (int n : {1, 3, 4})
    EXPECT_EQ(read.text.find(HopAddress(n) + " is "), std::string::npos) << read.text;
  ASSERT_NE(read.Find("local_offset"), nullptr);
  ASSERT_NE(read.Find("local_offset_bound"), nullptr);
  EXPECT_LE(std::abs(std::stod(read.Find("local_offset")->value)),
            std::stod(read.Find("local_offset_bound")->value));
}

TEST_F(ErrorBoundTest, AConsistentChainIsNeverFlagged) {
  // Every clock is the machine's, and hop 2 a little ahead but well inside
  // its 31 ms of root distance.
  ServeChainWithHopTwoAhead(*this, 20);
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    const ProgramResult terse = Trace({"-n", HopAddress(1)});
    const Measured measured = MaskMeasured(terse.out);
    EXPECT_EQ(
        measured.text,
        JoinLines({
            HopAddress(1) + ": stratum 4, offset <offset>, synch distance 0.03125",
            HopAddress(2) + ": stratum 3, offset <offset>, synch distance 0.03125",
            HopAddress(3) + ": stratum 2, offset <offset>, synch distance 0.03125",
            HopAddress(4) + ": stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'",
        }));
    const ProgramResult verbose = Trace({"-n", "-v", HopAddress(1)});
    EXPECT_EQ(verbose.out.find("beyond"), std::string::npos) << verbose.out;
    EXPECT_EQ(verbose.out.find("chain checked"), std::string::npos) << verbose.out;
    // Each block has its bound.
    std::size_t bounds = 0;
    for (const std::string& line : LinesOf(MaskBoundLine(verbose.out)))
      bounds += line == kMaskedBoundLine ? 1u : 0u;
    EXPECT_EQ(bounds, 4u);

    const std::vector<JsonObject> objects = ParsedJson(Trace({"-j", "-n", HopAddress(1)}));
    ASSERT_EQ(objects.size(), 5u);
    ExpectHopBounds(objects);
    EXPECT_EQ(objects.back().Value("flagged", "array"), "[]");
    EXPECT_EQ(objects.back().Number("local_offset_hops"), "4");
    EXPECT_LE(NumberOf(objects.back(), "local_offset_low"), 0.0);
    EXPECT_GE(NumberOf(objects.back(), "local_offset_high"), 0.0);

    const ProgramResult check = Trace({"-n", "-w", "1", "-c", "2", HopAddress(1)});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("error bound"), std::string::npos) << check.out;
  }
}

TEST_F(ErrorBoundTest, WithoutAnAnchorTheHopThatTheOthersOutvoteIsNamed) {
  // A chain to a local clock: no hop is a real reference. Hops 1 and 3 keep
  // the machine's time, hop 2 is half a second ahead.
  Serve(HopAddress(1), ReplyScript::Synchronised(HopAddress(2), 4));
  Serve(HopAddress(2), Ahead(ReplyScript::Synchronised(HopAddress(3), 3), 500));
  Serve(HopAddress(3), ReplyScript::Synchronised("127.127.1.1", 2));

  const ProgramResult terse = Trace({"-n", HopAddress(1)});
  const std::vector<std::string> lines = LinesOf(terse.out);
  ASSERT_EQ(lines.size(), 4u) << terse.out;
  EXPECT_EQ(lines[3], "192.0.2.2: outvoted, its error bound misses those of the other hops");

  const ProgramResult verbose = Trace({"-n", "-v", HopAddress(1)});
  const std::vector<std::string> tail = LinesOf(MaskBoundLine(verbose.out));
  ASSERT_GE(tail.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(tail.end() - 3, tail.end()),
            (std::vector<std::string>{
                "chain checked hop against hop: no primary server anchors it",
                "192.0.2.2: outvoted, its error bound misses those of the other hops",
                MaskedLocalClockLine(2)}));

  const std::vector<JsonObject> objects = ParsedJson(Trace({"-j", "-n", HopAddress(1)}));
  ASSERT_EQ(objects.size(), 4u);
  const JsonObject& end = objects.back();
  EXPECT_EQ(end.String("chain_check"), "hop_against_hop");
  EXPECT_EQ(end.Value("anchor_hop", "null"), "");
  EXPECT_EQ(end.Value("flagged", "array"),
            R"([{"hop":2,"address":"192.0.2.2","check":"outvoted","beyond":null}])");
  EXPECT_EQ(end.Number("local_offset_hops"), "2");

  const ProgramResult check = Trace({"-n", "-w", "1", HopAddress(1)});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find(", 192.0.2.2 is outvoted: its error bound misses those of the other "
                           "hops"),
            std::string::npos)
      << check.out;
}

}  // namespace
}  // namespace clockhop::testing
