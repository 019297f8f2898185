// What the report makes of values the server or the resolver chooses: dates
// at the ends of the NTP eras, reference ids of any bytes, host names with
// control characters (tests/rig/hosts.d/45-control.hosts). Nothing from the
// network reaches the terminal raw: the exact escaped text is checked, and
// no control character is written but the program's own.
#include <gtest/gtest.h>

#include <sstream>

#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using ReportTextTest = E2eTest;

// The names of 45-control.hosts as the program shows them. The second and
// third are cut to their first 79 bytes before they are escaped.
const std::string kControlName =
    "esc\\x1b[2Jbel\\x07del\\x7fback\\\\slash-h\xc3\xb4te-\xe9.clockhop.test";
std::string CutControlName() {
  std::string shown;
  for (int i = 0; i < 19; ++i) shown += "\\x1b\\x07\\x7f\\\\";
  return shown + "\\x1b\\x07\\x7f";  // bytes 77 to 79: ESC, BEL, DEL
}
const std::string kCutAtBackslash = std::string(78, 'a') + "\\\\";  // the 79th byte

// The first control character in `out` other than the program's own line
// ends and tabs, or -1.
int FirstRawControl(const std::string& out) {
  for (const char c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) return byte;
  }
  return -1;
}

// Lines of `out` that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

TEST_F(ReportTextTest, DatesOnBothSidesOfTheEraBoundaries) {
  struct Row {
    NtpTime reftime;
    const char* text;
  } rows[] = {
      {MakeNtpTime(0x80000000u, 0), "80000000.00000000  Sat, Jan 20 1968  3:14:08.000"},
      {MakeNtpTime(0xFFFFFFFFu, 0), "ffffffff.00000000  Thu, Feb  7 2036  6:28:15.000"},
      {MakeNtpTime(0x00000000u, 0), "00000000.00000000  Thu, Feb  7 2036  6:28:16.000"},
      {MakeNtpTime(61505151u, 0), "03aa7e7f.00000000  Tue, Jan 19 2038  3:14:07.000"},
      {MakeNtpTime(61505152u, 0), "03aa7e80.00000000  Tue, Jan 19 2038  3:14:08.000"},
      {MakeNtpTime(0x1AFF2BF5u, 0x80000000u), "1aff2bf5.80000000  Wed, Jun 15 2050 12:30:45.500"},
      {MakeNtpTime(0x7FFFFFFFu, 0), "7fffffff.00000000  Tue, Feb 26 2104  9:42:23.000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    FakeNtpServer fresh;
    ReplyScript script = ReplyScript::Primary();
    script.reftime = TimeSource::Raw(row.reftime);
    ASSERT_TRUE(fresh.Serve(HopAddress(1), script)) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    const ProgramResult result = RunClockhop({"-v", "-n", "-t", "2", HopAddress(1)}, 30);
    fresh.Stop();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(LinesStartingWith(result.out, "reference time:"),
              std::vector<std::string>{std::string("reference time:      ") + row.text});
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(ReportTextTest, PrimaryRefidBytesAreEscaped) {
  struct Row {
    std::array<std::uint8_t, 4> refid;
    std::string shown;
  } rows[] = {
      {{0x1B, 0x07, '\r', '\\'}, "'\\x1b\\x07\\x0d\\\\'"},
      {{0x80, 0xFF, '\\', 0x1B}, "'\\x80\\xff\\\\\\x1b'"},
      {{0x1B, '[', '2', 'J'}, "'\\x1b[2J'"},   // would clear the screen
      {{0xC3, 0xA9, 0, 'X'}, "'\\xc3\\xa9'"},  // UTF-8 is no reference clock name
      {{'G', 'P', 'S', 0}, "'GPS'"},           // as it always was
  };
  for (const Row& row : rows) {
    for (const bool verbose : {false, true}) {
      SCOPED_TRACE(row.shown + (verbose ? " verbose" : " terse"));
      FakeNtpServer fresh;
      ReplyScript script = ReplyScript::Primary();
      script.refid = row.refid;
      ASSERT_TRUE(fresh.Serve(HopAddress(1), script)) << fresh.Error();
      ASSERT_TRUE(fresh.Start());
      const ProgramResult result =
          RunClockhop(verbose ? std::vector<std::string>{"-v", "-t", "2", HopAddress(1)}
                              : std::vector<std::string>{"-t", "2", HopAddress(1)},
                      30);
      fresh.Stop();
      ASSERT_FALSE(result.timed_out);
      const std::string out = MaskMeasured(result.out).text;
      if (verbose) {
        EXPECT_EQ(LinesStartingWith(out, "refid "),
                  std::vector<std::string>{"refid " + row.shown +
                                           " delay <delay>, dispersion 0.00000 offset <offset>"});
      } else {
        EXPECT_EQ(out, HopName(1) + ": stratum 1, offset <offset>, synch distance 0.00066, refid " +
                           row.shown + "\n");
      }
      EXPECT_EQ(FirstRawControl(result.out), -1);
      EXPECT_EQ(result.status, 0);
    }
  }
}

TEST_F(ReportTextTest, NamesWithControlCharactersAreEscapedWholeAfterTheCut) {
  // 192.0.2.1 -> 203.0.113.18 -> .19 -> .20, each a name of 45-control.hosts;
  // the last one is primary with a refid of control bytes.
  ReplyScript primary = ReplyScript::Primary();
  primary.refid = {0x1B, 0x07, '\r', '\\'};
  ServeChain({HopAddress(1), "203.0.113.18", "203.0.113.19", "203.0.113.20"}, primary);
  ASSERT_TRUE(server.Start());

  const ProgramResult terse = Trace({"-t", "2", HopAddress(1)});
  EXPECT_EQ(MaskMeasured(terse.out).text,
            JoinLines({
                HopName(1) + ": stratum 4, offset <offset>, synch distance 0.03125",
                kControlName + ": stratum 3, offset <offset>, synch distance 0.03125",
                CutControlName() + ": stratum 2, offset <offset>, synch distance 0.03125",
                kCutAtBackslash + ": stratum 1, offset <offset>, synch distance 0.00066, " +
                    "refid '\\x1b\\x07\\x0d\\\\'",
            }));
  EXPECT_EQ(FirstRawControl(terse.out), -1);
  EXPECT_EQ(terse.status, 0);

  const ProgramResult verbose = Trace({"-v", "-t", "2", HopAddress(1)});
  const std::string tail = " delay <delay>, dispersion 0.00000 offset <offset>";
  EXPECT_EQ(LinesStartingWith(MaskMeasured(verbose.out).text, "refid "),
            (std::vector<std::string>{
                "refid " + kControlName + tail,
                "refid " + CutControlName() + tail,
                "refid " + kCutAtBackslash + tail,
                "refid '\\x1b\\x07\\x0d\\\\'" + tail,
            }));
  // The server lines stay numeric.
  EXPECT_EQ(
      LinesStartingWith(verbose.out, "server 203."),
      (std::vector<std::string>{"server 203.0.113.18, port 123", "server 203.0.113.19, port 123",
                                "server 203.0.113.20, port 123"}));
  EXPECT_EQ(FirstRawControl(verbose.out), -1);
  EXPECT_EQ(verbose.status, 0);
}

TEST_F(ReportTextTest, SilentServerWithAControlNameTimesOutUnderItsEscapedName) {
  ReplyScript silent = ReplyScript::Primary();
  silent.answer = Answer::kIgnore;
  Serve("203.0.113.18", silent);
  ASSERT_TRUE(server.Start());
  const ProgramResult terse = Trace({"-t", "1", "-r", "1", "203.0.113.18"});
  EXPECT_EQ(terse.out, kControlName + ": \t*Timeout*\n");
  const ProgramResult verbose = Trace({"-v", "-t", "1", "-r", "1", "203.0.113.18"});
  EXPECT_EQ(LinesStartingWith(verbose.out, "esc"),
            std::vector<std::string>{kControlName + ":\t*Timeout*"});
  for (const ProgramResult* result : {&terse, &verbose}) {
    EXPECT_EQ(result->err, "");
    EXPECT_EQ(result->status, 0);
  }
}

}  // namespace
}  // namespace clockhop::testing
