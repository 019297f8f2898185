// scripts/lab as a person runs it: its command line, read with clockhop's
// own syntax (scripts/lib/options.bash, which scripts/run shares), and a
// chain of 16 chronyd instances that must converge and be traced to its
// clock. The lab makes its own private network namespace inside the test's.
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/daemon_rig.h"

namespace clockhop::testing {
namespace {

const std::string kLab = std::string(CLOCKHOP_SOURCE_DIR) + "/scripts/lab";
const std::string kOptions = std::string(CLOCKHOP_SOURCE_DIR) + "/scripts/lib/options.bash";

// The lab takes the programs of this build as they are, and makes a
// namespace of its own (the test's netns-run marks the one it is in).
ProgramResult RunLab(const std::vector<std::string>& args, double seconds) {
  std::vector<std::string> argv{kLab};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv,
                    {"CLOCKHOP_LAB_BUILD_DIR=" CLOCKHOP_BUILD_DIR, "CLOCKHOP_LAB_BUILT=1",
                     "CLOCKHOP_NETNS_INSIDE="},
                    seconds);
}

// The option string that `clockhop --help` describes, in getopt's notation:
// "  -c critical  ..." is "c:", "  -d           ..." is "d".
std::string OptionLettersOfHelp() {
  const ProgramResult help = RunClockhop({"--help"});
  EXPECT_EQ(help.status, 0);
  std::string letters;
  std::istringstream lines(help.out);
  std::string line;
  const std::regex option(R"(^  -([0-9A-Za-z])( \S+)?  )");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, option)) continue;
    letters += match[1].str();
    if (match[2].matched) letters += ':';
  }
  return letters;
}

// How scripts/lib/options.bash splits `words`: "<options> | <operands>",
// each word followed by a blank, or "error: <reason>".
std::string ShellReading(const std::vector<std::string>& words) {
  std::vector<std::string> argv{
      "/bin/bash", "-c",
      ". \"$0\"; if clockhop_read_options \"$@\"; then"
      "  for w in \"${clockhop_options[@]}\"; do printf '%s ' \"$w\"; done; printf '| ';"
      "  for w in \"${clockhop_operands[@]}\"; do printf '%s ' \"$w\"; done;"
      " else printf 'error: %s' \"$clockhop_option_error\"; fi",
      kOptions};
  argv.insert(argv.end(), words.begin(), words.end());
  const ProgramResult r = RunProgram(argv, {}, 30);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(LabOptions, KnowEveryOptionOfTheProgram) {
  const ProgramResult shell = RunProgram(
      {"/bin/bash", "-c", ". \"$0\"; printf %s \"$clockhop_option_letters\"", kOptions}, {}, 30);
  EXPECT_EQ(shell.out, OptionLettersOfHelp());
}

TEST(LabOptions, SplitTheWordsAsTheProgramDoes) {
  const struct {
    std::vector<std::string> words;
    std::string reading;
  } cases[] = {
      {{"-dn", "192.0.2.1"}, "-d -n | 192.0.2.1 "},
      {{"-dnm3", "x"}, "-d -n -m 3 | x "},
      {{"-dm", "3", "x"}, "-d -m 3 | x "},
      {{"-m", "-d", "x"}, "-m -d | x "},  // a value may look like an option
      {{"-w0.1", "-c", "0.5", "-j46v"}, "-w 0.1 -c 0.5 -j -4 -6 -v | "},
      {{"-n", "x", "-d"}, "-n | x -d "},  // the options end at the server
      {{"--", "-n"}, "| -n "},
      {{"-", "-n"}, "| - -n "},
      {{"-d", "--help"}, "-d --help | "},
      {{"--version"}, "--version | "},
      {{"-x"}, "error: unknown option -x"},
      {{"-n:"}, "error: unknown option -:"},
      {{"-dt"}, "error: option -t needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(ShellReading(c.words), c.reading);
  }
}

TEST(LabOptions, TheTerseTraceDropsEveryVButAValue) {
  const ProgramResult r =
      RunProgram({"/bin/bash", "-c",
                  ". \"$0\"; clockhop_read_options \"$@\"; clockhop_drop_option v;"
                  " for w in \"${clockhop_options[@]}\"; do printf '%s ' \"$w\"; done",
                  kOptions, "-vd", "-o", "-v", "-m3", "-nv"},
                 {}, 30);
  EXPECT_EQ(r.out, "-d -o -v -m 3 -n ");
}

TEST(Lab, HelpListsEveryOptionOfTheProgram) {
  const ProgramResult r = RunLab({"--help"}, 30);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("usage: scripts/lab [--hops N] ")) << r.out;
  for (const char letter : OptionLettersOfHelp()) {
    if (letter == ':') continue;
    EXPECT_NE(r.out.find(std::string("\n  -") + letter + " "), std::string::npos)
        << "-" << letter << " is missing from:\n"
        << r.out;
  }
}

TEST(Lab, RefusesWhatIsNoTraceOptionBeforeStartingAnything) {
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"192.0.2.1"}, "the server is the far end of the chain; give options only"},
      {{"-n", "--version"}, "the server is the far end of the chain; give options only"},
      {{"-x"}, "unknown option -x"},
      {{"-n", "-r"}, "option -r needs a value"},
      {{"--hops", "17"}, "--hops must be 1 to 16 (chrony serves no stratum above 15)"},
      {{"--hops", "0"}, "--hops must be 1 to 16 (chrony serves no stratum above 15)"},
      {{"--hops=x"}, "--hops needs a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramResult r = RunLab(c.args, 30);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("lab: " + c.reason + "\nusage: scripts/lab ")) << r.err;
  }
}

// The longest chain the lab makes converges (in some 20 s here) and is
// traced from hop 16, whose stratum-0 answer names hop 15, to the clock.
TEST(Lab, SixteenHopChainConvergesAndIsTracedToItsClock) {
  CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
  CLOCKHOP_REQUIRE_PROGRAM("/usr/sbin/chronyd", "chrony");
  // The lab's own bound on the convergence is 90 s; the two traces take
  // well under a second each.
  const ProgramResult r = RunLab({"--hops", "16", "-n"}, 150);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string expected = "\n$ clockhop -n " + HopName(16) + "\n" +
                         JoinLines(ChainTerseLines(16, 1, true, "GPS")) + "\n$ clockhop -v -n " +
                         HopName(16) + "\n" + kMaskedNotice;
  for (int k = 16; k >= 1; --k) expected += ChainVerboseBlock(k, true, "GPS");
  EXPECT_EQ(MaskMeasuredVerbose(r.out).text, expected);
  EXPECT_NE(r.err.find("lab: converged "), std::string::npos) << r.err;
  // Having succeeded, it removed the daemons' configurations and logs.
  std::smatch removed;
  ASSERT_TRUE(std::regex_search(r.err, removed,
                                std::regex(R"(removed their configurations and logs \((\S+)\))")))
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(removed[1].str()));
}

}  // namespace
}  // namespace clockhop::testing
