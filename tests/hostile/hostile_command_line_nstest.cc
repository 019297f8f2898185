// Command lines no person would type but a script may build: huge texts,
// printf conversions, bytes outside ASCII, empty words, numbers far outside
// the int range and tens of thousands of words. Each runs the real binary in
// a private network namespace (an unresolvable name asks only the private
// hosts file) and must give exactly the messages and the status it gives
// for any other such command line, with nothing overflowing.
#include <string>
#include <vector>

#include "common/run_program.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

const std::string kNotSynchronized = "0.0.0.0:\t*Not Synchronized*\n";

std::string Usage(const std::string& name = "clockhop") {
  return UsageLine(name);
}

// A log line as the program writes it, the stamp and pid masked: the
// message is cut to its first 1024 characters, newline included.
std::string LogLine(const std::string& message, const std::string& name = "clockhop") {
  return "<stamp> " + name + "[<pid>]: " + message.substr(0, 1024);
}

std::string CantFindHost(const std::string& text, const std::string& name = "clockhop") {
  return LogLine("can't find host " + text + "\n\n", name);
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  std::string argv0 = "";
};

class HostileCommandLine : public E2eTest {
 protected:
  void Check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const ProgramResult result = RunClockhop(c.args, 60, c.argv0);
      ASSERT_FALSE(result.timed_out);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(MaskLogLines(result.out), c.out);
      EXPECT_EQ(MaskLogLines(result.err), c.err);
    }
  }
};

TEST_F(HostileCommandLine, HostTextsAreNeverFormatsAndLongMessagesAreCutAt1024) {
  std::string huge;
  while (huge.size() < 100 * 1024) huge += "%s%n%m%d%%x";
  // "can't find host " is 16 characters and the message ends in two
  // newlines: 1006 characters of text fill the 1024 exactly.
  const std::string fits(1006, 'f');
  const std::string loses_newline(1007, 'g');
  const std::string loses_both(1008, 'h');
  Check({
      {"a 100 KB text of conversions", {huge}, 2, "", CantFindHost(huge)},
      {"a message of exactly 1024", {fits}, 2, "", CantFindHost(fits)},
      {"one over: the log's newline is cut", {loses_newline}, 2, "", CantFindHost(loses_newline)},
      {"two over: no newline at all", {loses_both}, 2, "", CantFindHost(loses_both)},
      {"printf conversions", {"%s%n%m%d%%"}, 2, "", CantFindHost("%s%n%m%d%%")},
      // Control characters and backslashes are escaped, other bytes kept.
      {"bytes outside ASCII",
       {"h\xf4te\xff\x80\x01\x1b[2J\\\x7f"},
       2,
       "",
       CantFindHost("h\xf4te\xff\\x80\\x01\\x1b[2J\\\\\\x7f")},
      // C1 controls alone and in UTF-8 and bidirectional controls are
      // escaped, every byte; characters whose bytes look like them are kept.
      {"C1 and bidirectional controls",
       {"c1-\x9b"
        "2J-\xc2\x9b"
        "2J-\xc2\x85-\xe2\x80\xae"
        "exe.txt\xe2\x80\xac-\xe2\x81\xa6x\xe2\x81\xa9"
        "-\xc3\x80\xc2\xa0\xe2\x80\x94.invalid"},
       2,
       "",
       CantFindHost("c1-\\x9b"
                    "2J-\\xc2\\x9b"
                    "2J-\\xc2\\x85-\\xe2\\x80\\xae"
                    "exe.txt\\xe2\\x80\\xac-"
                    "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9-\xc3\x80\xc2\xa0\xe2\x80\x94.invalid")},
      {"an empty operand", {""}, 2, "", CantFindHost("")},
      {"an empty operand after --", {"--", ""}, 2, "", CantFindHost("")},
  });
  EXPECT_EQ(CantFindHost(fits).back(), '\n');
  EXPECT_EQ(CantFindHost(loses_both).back(), 'h');
}

TEST_F(HostileCommandLine, LongMessagesAreCutBeforeAnEscapeNeverInside) {
  // The message is cut at 1024 characters after escaping; an escape that
  // would cross the cut is left out with everything after it.
  const std::string a996(996, 'a');
  const std::string a1000(1000, 'a');
  const std::string a1002(1002, 'a');
  const std::string a1004(1004, 'a');
  const std::string a1005(1005, 'a');
  const std::string a1007(1007, 'a');
  Check({
      {"room for the escape and both newlines",
       {a1002 + "\x7f"},
       2,
       "",
       CantFindHost(a1002 + "\\x7f")},
      {"the escape ends at the cut",
       {a1004 + "\x1b" + "zz"},
       2,
       "",
       LogLine("can't find host " + a1004 + "\\x1b")},
      {"the escape would cross the cut",
       {a1005 + "\x01" + "zz"},
       2,
       "",
       LogLine("can't find host " + a1005)},
      {"a backslash would cross the cut",
       {a1007 + "\\"},
       2,
       "",
       LogLine("can't find host " + a1007)},
      // A character is escaped whole, so the cut falls before its first
      // byte's escape, and a character shown as it is is not cut either.
      {"a bidirectional control ends at the cut",
       {a996 + "\xe2\x80\xae" + "zz"},
       2,
       "",
       LogLine("can't find host " + a996 + "\\xe2\\x80\\xae")},
      {"a bidirectional control would cross the cut",
       {a1000 + "\xe2\x80\xae" + "zz"},
       2,
       "",
       LogLine("can't find host " + a1000)},
      {"a C1 control in UTF-8 would cross the cut",
       {a1004 + "\xc2\x9b" + "zz"},
       2,
       "",
       LogLine("can't find host " + a1004)},
      {"a character would cross the cut",
       {a1007 + "\xc3\xa9"},
       2,
       "",
       LogLine("can't find host " + a1007)},
  });
}

TEST_F(HostileCommandLine, ProgramNamesAreShownAsTheyAre) {
  std::string long_name = "/opt/%n%s/";
  long_name.append(100 * 1024, 'p');
  const std::string shown = long_name.substr(long_name.rfind('/') + 1);
  Check({
      {"conversions in the name",
       {"-x"},
       2,
       "",
       "%n%s%m: unknown option -x\n" + Usage("%n%s%m"),
       "%n%s%m"},
      {"a 100 KB name in the usage line",
       {"-r", "0"},
       2,
       "",
       long_name + ": retries (0) too small\n" + Usage(long_name),
       long_name},
      {"a 100 KB name in a log line",
       {"nohost.invalid"},
       2,
       "",
       CantFindHost("nohost.invalid", shown),
       long_name},
      {"bytes outside ASCII in the name",
       {"-m"},
       2,
       "",
       "\xe9\xff: option requires argument -m\n" + Usage("\xe9\xff"),
       "\xe9\xff"},
  });
}

TEST_F(HostileCommandLine, OptionLettersOutsideAsciiAreUnknown) {
  Check({
      {"one such letter", {"-\xe9"}, 2, "", "clockhop: unknown option -\xe9\n" + Usage()},
      {"in a bundle, each one counted",
       {"-d\xff\x80n", "0.0.0.0"},
       2,
       "",
       "clockhop: unknown option -\xff\nclockhop: unknown option -\x80\n" + Usage()},
      {"a control character", {"-\x01"}, 2, "", "clockhop: unknown option -\x01\n" + Usage()},
  });
}

TEST_F(HostileCommandLine, NumbersOutsideTheIntRangeSaturate) {
  // A value that wrapped at 32 bits would turn 4294967296 into 0 and be
  // refused; saturation keeps its sign and its size.
  const std::string huge = "99999999999999999999";
  const std::string digits(100 * 1024, '9');
  std::vector<Case> cases;
  for (const char* option : {"-m", "-o", "-r", "-t"}) {
    for (const std::string& value :
         {huge, digits, std::string("2147483648"), std::string("4294967296")}) {
      cases.push_back({option, {option, value, "0.0.0.0"}, 0, kNotSynchronized, ""});
    }
  }
  for (const char* option : {"-m", "-o"}) {
    for (const std::string& value : {"-" + huge, "-" + digits, std::string("-4294967296")}) {
      cases.push_back({option, {option, value, "0.0.0.0"}, 0, kNotSynchronized, ""});
    }
  }
  for (const std::string& value :
       {"-" + huge, "-" + digits, std::string("-2147483649"), std::string("-4294967296")}) {
    cases.push_back({"-r below the range",
                     {"-r", value, "0.0.0.0"},
                     2,
                     "",
                     "clockhop: retries (-2147483648) too small\n" + Usage()});
    cases.push_back({"-t below the range",
                     {"-t" + value, "0.0.0.0"},
                     2,
                     "",
                     "clockhop: timeout (-2147483648) too short\n" + Usage()});
  }
  Check(cases);
}

TEST_F(HostileCommandLine, EmptyAndFormatArgumentsConvertToZero) {
  Check({
      {"-m empty", {"-m", "", "0.0.0.0"}, 0, kNotSynchronized, ""},
      {"-o empty", {"-o", "", "0.0.0.0"}, 0, kNotSynchronized, ""},
      {"-r empty", {"-r", "", "0.0.0.0"}, 2, "", "clockhop: retries (0) too small\n" + Usage()},
      {"-t %n", {"-t", "%n", "0.0.0.0"}, 2, "", "clockhop: timeout (0) too short\n" + Usage()},
      {"-r %s and -t %d",
       {"-r%s", "-t%d"},
       2,
       "",
       "clockhop: retries (0) too small\nclockhop: timeout (0) too short\n" + Usage()},
  });
}

TEST_F(HostileCommandLine, TensOfThousandsOfWords) {
  constexpr int kWords = 20000;
  std::vector<std::string> unknown(kWords, "-x");
  std::string complaints;
  for (int i = 0; i < kWords; ++i) complaints += "clockhop: unknown option -x\n";
  std::vector<std::string> debug(kWords, "-d");
  debug.push_back("0.0.0.0");
  std::vector<std::string> operands(kWords, "192.0.2.1");
  Check({
      {"one complaint a word, one usage line", unknown, 2, "", complaints + Usage()},
      {"a debug level of 20000", debug, 0,
       LogLine("clockhop " CLOCKHOP_VERSION "\n") + kNotSynchronized, ""},
      {"20000 operands", operands, 2, "", Usage()},
  });
}

}  // namespace
}  // namespace clockhop::testing
