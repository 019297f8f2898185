// The monitoring check (-w, -c) end to end: every status reached with its
// exit code and its one line on standard output, read by the plugins'
// performance-data syntax, and with -j the JSON lines whose end object
// carries the status and the threshold ranges.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/json_lines.h"
#include "common/status_line.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

// A script whose clock is `seconds` ahead (behind when negative).
ReplyScript Ahead(ReplyScript script, double seconds) {
  // Receive and transmit times move by the same amount, so the measured offset shifts by `seconds`
  // while the time the server seems to hold the packet, and with it the delay, stays as it was.
  // With 0.5 the shift is half of kNtpSecond; with -3 it is three of them backwards.
  const auto offset = static_cast<std::int64_t>(seconds * static_cast<double>(kNtpSecond));
  script.rec = TimeSource::Arrival(offset);
  script.xmt = TimeSource::Clock(offset);
  return script;
}

// A script that owns to a root dispersion of `seconds` (whole seconds): a
// server that may be that far off, whose offset the chain check then
// accepts, so that the offset's thresholds alone decide.
ReplyScript Loose(ReplyScript script, int seconds) {
  script.root_dispersion = static_cast<std::uint32_t>(seconds) << 16;
  return script;
}

// A server that takes the request and sends no reply, so the client runs into its timeout. The
// primary script is only a base to build on.
ReplyScript Silent() {
  ReplyScript script = ReplyScript::Primary();
  script.answer = Answer::kIgnore;
  return script;
}

// The line with its measured values replaced: the largest offset, before
// the bar and as the offset item, by "<offset>" (it must read the same on
// both sides), and that hop's delay by "<delay>".
std::string MaskStatusLine(std::string line, const StatusLine& read) {
  auto replace = [&line](const std::string& from, const std::string& to) {
    const std::size_t at = line.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no '" << from << "' in " << line;
      return;
    }
    line.replace(at, from.size(), to);
  };
  if (const oracle::PerfItem* offset = read.Find("offset"); offset != nullptr) {
    replace("largest offset " + offset->value + " s at ", "largest offset <offset> s at ");
    replace(" offset=" + offset->value + "s;", " offset=<offset>s;");
  }
  if (const oracle::PerfItem* delay = read.Find("delay"); delay != nullptr)
    replace(" delay=" + delay->value + "s ", " delay=<delay>s ");
  // Our clock's offset as the chain tells it, and its bound.
  for (const char* label : {"local_offset", "local_offset_bound"}) {
    if (const oracle::PerfItem* item = read.Find(label); item != nullptr)
      replace(std::string(" ") + label + "=" + item->value + "s",
              std::string(" ") + label + "=<" + label + ">s");
  }
  return line;
}

// Declared ahead because the two types need each other: the fixture takes the case as its
// parameter type, and the case holds a function that takes the fixture.
struct MonitorCase;
// The using declaration makes Serve public here, since the lambdas in the table call it from
// outside the class.
class MonitorTest : public E2eTest, public ::testing::WithParamInterface<MonitorCase> {
 public:
  using E2eTest::Serve;
};

// One check: what the servers answer, the whole command line, the exit
// status and the line with its measured values masked, and the largest
// offset the servers' clocks make (signed, on both sides of the bar).
struct MonitorCase {
  // Becomes the last part of the test's name, so it must be unique and made of characters
  // GoogleTest accepts there.
  const char* name;
  // Only registers the reply scripts; the server is started later, by Trace.
  std::function<void(MonitorTest&)> serve;
  std::vector<std::string> args;
  int status;
  // The bar separates the text for people from the performance data. After the offset come the
  // warning and critical thresholds, with an empty field for one not given: "s;;2" with -c alone,
  // "s;1;" with -w alone.
  std::string line;
  // Signed, in seconds. It is 0 and never compared in the cases whose line shows no offset.
  double offset;
};

// GoogleTest finds this by its name and the argument's type, and prints the case's name instead of
// the raw bytes of the struct.
void PrintTo(const MonitorCase& c, std::ostream* out) {
  *out << c.name;
}

// Thresholds far from the offsets that the servers' clocks make, so that a
// path's delay never moves a case across one.
const std::vector<std::string> kChecked = {"-n", "-t", "0.5", "-w", "1", "-c", "2"};
// Puts the shared options before the case's own, so the server's address stays last. The table
// below calls this while it is being initialised, so kChecked must stay defined above both.
std::vector<std::string> Checked(std::vector<std::string> more) {
  more.insert(more.begin(), kChecked.begin(), kChecked.end());
  return more;
}

const MonitorCase kMonitorCases[] = {
    {"OkChainToItsPrimary",
     [](MonitorTest& t) {
       t.Serve(HopAddress(1), ReplyScript::Synchronised(HopAddress(2), 3));
       t.Serve(HopAddress(2), Loose(Ahead(ReplyScript::Synchronised(HopAddress(3)), 0.5), 1));
       t.Serve(HopAddress(3), ReplyScript::Primary());
     },
     Checked({HopAddress(1)}), 0,
     "CLOCKHOP OK - 3 hops to stratum 1 'GPS', largest offset <offset> s at 192.0.2.2 | "
     "offset=<offset>s;1;2 delay=<delay>s hops=3 stratum=1 synch_distance=0.00066s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     0.5},
    {"WarningBeyondTheRange",
     [](MonitorTest& t) {
       t.Serve(HopAddress(1), Loose(ReplyScript::Synchronised(HopAddress(2)), 2));
       t.Serve(HopAddress(2), Ahead(ReplyScript::Primary(), 1.5));
     },
     Checked({HopAddress(1)}), 1,
     "CLOCKHOP WARNING - 2 hops to stratum 1 'GPS', largest offset <offset> s at 192.0.2.2 | "
     "offset=<offset>s;1;2 delay=<delay>s hops=2 stratum=1 synch_distance=0.00066s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     1.5},
    {"CriticalFromANegativeOffset",
     [](MonitorTest& t) { t.Serve(HopAddress(1), Ahead(ReplyScript::Primary(), -3)); },
     Checked({HopAddress(1)}), 2,
     "CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', largest offset <offset> s at 192.0.2.1 | "
     "offset=<offset>s;1;2 delay=<delay>s hops=1 stratum=1 synch_distance=0.00066s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     -3},
    {"WarningBelowALowerBound",
     [](MonitorTest& t) { t.Serve(HopAddress(1), Ahead(ReplyScript::Primary(), 0.5)); },
     {"-n", "-t", "0.5", "-w", "1:", "-c", "0.1:", HopAddress(1)},
     1,
     "CLOCKHOP WARNING - 1 hop to stratum 1 'GPS', largest offset <offset> s at 192.0.2.1 | "
     "offset=<offset>s;1:;0.1: delay=<delay>s hops=1 stratum=1 synch_distance=0.00066s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     0.5},
    {"CriticalInsideAnAtRange",
     [](MonitorTest& t) { t.Serve(HopAddress(1), Ahead(ReplyScript::Primary(), -0.5)); },
     {"-n", "-t", "0.5", "-w", "5", "-c", "@0.25:0.75", HopAddress(1)},
     2,
     "CLOCKHOP CRITICAL - 1 hop to stratum 1 'GPS', largest offset <offset> s at 192.0.2.1 | "
     "offset=<offset>s;5;@0.25:0.75 delay=<delay>s hops=1 stratum=1 synch_distance=0.00066s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     -0.5},
    {"OkOutsideAnAtRangeInCanonicalForm",
     [](MonitorTest& t) { t.Serve(HopAddress(1), Ahead(ReplyScript::Primary(), 1.5)); },
     {"-n", "-t", "0.5", "-w", "@2e0:3.000", "-c", "~:25E-1", HopAddress(1)},
     0,
     "CLOCKHOP OK - 1 hop to stratum 1 'GPS', largest offset <offset> s at 192.0.2.1 | "
     "offset=<offset>s;@2:3;~:2.5 delay=<delay>s hops=1 stratum=1 synch_distance=0.00066s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     1.5},
    {"WarningWhenALaterServerIsSilent",
     [](MonitorTest& t) {
       // 0.5 is below both thresholds, so the warning comes from the silence of hop 2 alone. The
       // same silence at the first hop is critical, as the next case shows.
       t.Serve(HopAddress(1), Ahead(ReplyScript::Synchronised(HopAddress(2)), 0.5));
       t.Serve(HopAddress(2), Silent());
     },
     Checked({"-r", "1", HopAddress(1)}), 1,
     "CLOCKHOP WARNING - 1 hop, no answer from 192.0.2.2, named by the reference id of "
     "192.0.2.1; a server synchronised over IPv6 gives a hash there, largest offset <offset> s "
     "at 192.0.2.1 | offset=<offset>s;1;2 delay=<delay>s hops=1 stratum=2 synch_distance=0.03125s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     0.5},
    {"CriticalWhenTheFirstServerIsSilent", [](MonitorTest& t) { t.Serve(HopAddress(1), Silent()); },
     Checked({"-r", "2", HopAddress(1)}), 2,
     "CLOCKHOP CRITICAL - 0 hops, no answer from 192.0.2.1 | hops=0", 0},
    {"CriticalForAnUnsynchronisedHop",
     [](MonitorTest& t) {
       ReplyScript unsynchronised = ReplyScript::Synchronised(HopAddress(2));
       unsynchronised.leap = 3;
       t.Serve(HopAddress(1), Loose(unsynchronised, 1));
       t.Serve(HopAddress(2), Ahead(ReplyScript::Primary(), 0.5));
     },
     Checked({HopAddress(1)}), 2,
     "CLOCKHOP CRITICAL - 2 hops to stratum 1 'GPS', 192.0.2.1 unsynchronised, largest offset "
     "<offset> s at 192.0.2.2 | offset=<offset>s;1;2 delay=<delay>s hops=2 stratum=1 "
     "synch_distance=0.00066s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     0.5},
    {"CriticalForAKissCode",
     [](MonitorTest& t) {
       ReplyScript kiss = ReplyScript::Synchronised("0.0.0.0");
       kiss.stratum = 0;
       kiss.refid = RefidText("RATE");
       t.Serve(HopAddress(1), kiss);
     },
     Checked({HopAddress(1)}), 2,
     "CLOCKHOP CRITICAL - 1 hop, kiss code 'RATE' from 192.0.2.1 | hops=1", 0},
    {"CriticalForALoop",
     [](MonitorTest& t) {
       t.Serve(HopAddress(1), Loose(ReplyScript::Synchronised(HopAddress(2), 3), 1));
       t.Serve(HopAddress(2), Ahead(ReplyScript::Synchronised(HopAddress(1), 4), 0.5));
     },
     Checked({HopAddress(1)}), 2,
     "CLOCKHOP CRITICAL - 2 hops, loop back to 192.0.2.1, largest offset <offset> s at "
     "192.0.2.2 | offset=<offset>s;1;2 delay=<delay>s hops=2 stratum=4 synch_distance=0.03125s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     0.5},
    {"CriticalForNoSource",
     [](MonitorTest& t) {
       t.Serve(HopAddress(1), Ahead(ReplyScript::Synchronised("0.0.0.0", 3), 0.5));
     },
     Checked({HopAddress(1)}), 2,
     "CLOCKHOP CRITICAL - 1 hop, no source beyond 192.0.2.1, largest offset <offset> s at "
     "192.0.2.1 | offset=<offset>s;1;2 delay=<delay>s hops=1 stratum=3 synch_distance=0.03125s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     0.5},
    // A local clock runs free: the chain never reached a real reference.
    {"WarningAtALocalClock",
     [](MonitorTest& t) {
       t.Serve(HopAddress(1), Ahead(ReplyScript::Synchronised("127.127.1.1", 5), 0.5));
     },
     Checked({HopAddress(1)}), 1,
     "CLOCKHOP WARNING - 1 hop to local clock 127.127.1.1, largest offset <offset> s at 192.0.2.1 "
     "| "
     "offset=<offset>s;1;2 delay=<delay>s hops=1 stratum=5 synch_distance=0.03125s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     0.5},
    {"OkWithCriticalAlone",
     [](MonitorTest& t) { t.Serve(HopAddress(1), Ahead(ReplyScript::Primary(), 1.5)); },
     {"-n", "-c", "2", HopAddress(1)},
     0,
     "CLOCKHOP OK - 1 hop to stratum 1 'GPS', largest offset <offset> s at 192.0.2.1 | "
     "offset=<offset>s;;2 delay=<delay>s hops=1 stratum=1 synch_distance=0.00066s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     1.5},
    {"NamesAreEscapedBarsIncluded",
     [](MonitorTest& t) { t.Serve("203.0.113.10", Ahead(ReplyScript::Primary(), 0.5)); },
     {"-w", "1", "203.0.113.10"},
     0,
     "CLOCKHOP OK - 1 hop to stratum 1 'GPS', largest offset <offset> s at "
     "pipe\\x7cbar.clockhop.test | offset=<offset>s;1; delay=<delay>s hops=1 stratum=1 "
     "synch_distance=0.00066s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     0.5},
    {"DebugAndVerboseLeaveTheOneLine",
     [](MonitorTest& t) { t.Serve(HopAddress(1), Ahead(ReplyScript::Primary(), 0.5)); },
     Checked({"-d", "-v", HopAddress(1)}), 0,
     "CLOCKHOP OK - 1 hop to stratum 1 'GPS', largest offset <offset> s at 192.0.2.1 | "
     "offset=<offset>s;1;2 delay=<delay>s hops=1 stratum=1 synch_distance=0.00066s "
     "local_offset=<local_offset>s local_offset_bound=<local_offset_bound>s",
     0.5},
};

bool HasDebug(const MonitorCase& c) {
  return std::find(c.args.begin(), c.args.end(), "-d") != c.args.end();
}

// Whether `line` is the case's status line, read by the performance data's
// syntax: the largest offset with its sign and the delay of its own
// exchange those of the case.
void ExpectStatusLine(const MonitorCase& c, const std::string& line, const ProgramResult& result) {
  StatusLine read;
  ASSERT_TRUE(ReadStatusLine(line, read));
  EXPECT_EQ(MaskStatusLine(line, read), c.line);
  const oracle::PerfItem* offset = read.Find("offset");
  const oracle::PerfItem* delay = read.Find("delay");
  ASSERT_EQ(offset != nullptr, delay != nullptr);
  if (offset != nullptr) {
    EXPECT_TRUE(OffsetAndDelayFit(std::stod(offset->value), std::stod(delay->value), c.offset, 0,
                                  result.seconds));
  }
  EXPECT_EQ(result.status, c.status);
}

TEST_P(MonitorTest, StatusIsTheExitCodeAndOneLineSaysIt) {
  const MonitorCase& c = GetParam();
  c.serve(*this);
  const ProgramResult result = Trace(c.args);
  const std::vector<std::string> lines = LinesOf(result.out);
  ASSERT_EQ(lines.size(), 1u) << "exactly one line:\n" << result.out;
  ExpectStatusLine(c, lines[0], result);
  const bool debug = HasDebug(c);
  EXPECT_EQ(MaskLogLines(result.err).starts_with(kVersionNotice), debug) << result.err;
  EXPECT_EQ(result.err.find("DoTransmit(192.0.2.1)\n") != std::string::npos, debug);
}

// As a monitoring system may start it, with no environment and both
// streams into one pipe, the check's first line is its status line: nothing
// comes before it, and here nothing after it. With -d the trace still goes
// to standard error as it is made, before the status line.
TEST_P(MonitorTest, JoinedStreamsInAnEmptyEnvironmentStartWithTheStatusLine) {
  const MonitorCase& c = GetParam();
  c.serve(*this);
  ASSERT_TRUE(server.Start()) << server.Error();
  const ProgramResult result = RunClockhopJoinedBare(c.args, 30);
  ASSERT_FALSE(result.timed_out);
  const std::vector<std::string> lines = LinesOf(result.out);
  ASSERT_FALSE(lines.empty());
  if (HasDebug(c)) {
    EXPECT_EQ(MaskLogLines(lines.front() + "\n"), kVersionNotice);
    ExpectStatusLine(c, lines.back(), result);
  } else {
    ExpectStatusLine(c, lines.front(), result);
    EXPECT_EQ(lines.size(), 1u) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStatus, MonitorTest, ::testing::ValuesIn(kMonitorCases),
                         [](const ::testing::TestParamInfo<MonitorCase>& param) {
                           // Names each test after its case instead of its index in the table.
                           return std::string(param.param.name);
                         });

using MonitorUnknownTest = E2eTest;

// Nothing could be checked: status 3, a status line that says why, and
// after it, as the long output, the messages that standard error would
// have had (escaped, a "|" too); standard error stays empty, and with both
// streams joined and no environment the status line is still line 1.
TEST_F(MonitorUnknownTest, UnresolvableServerAndUsageErrorsAreUnknown) {
  const std::string bad = "CLOCKHOP UNKNOWN - bad command line\n";
  struct Row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"-w", "1", "nowhere.invalid"},
       "CLOCKHOP UNKNOWN - can't find host nowhere.invalid\ncan't find host nowhere.invalid\n"},
      {{"-w", "1", "a|b\x1b[2J"},
       "CLOCKHOP UNKNOWN - can't find host a\\x7cb\\x1b[2J\ncan't find host a\\x7cb\\x1b[2J\n"},
      // The status line keeps 200 bytes of the text, the message 1024.
      {{"-w", "1", std::string(300, 'n')},
       "CLOCKHOP UNKNOWN - can't find host " + std::string(200, 'n') + "\ncan't find host " +
           std::string(300, 'n') + "\n"},
      {{"-w", "one", HopAddress(1)},
       "CLOCKHOP UNKNOWN - bad command line: -w 'one' is no threshold range\n"
       "clockhop: -w 'one' is no threshold range\n" +
           UsageLine("clockhop")},
      {{"-c", "@3:2", HopAddress(1)},
       "CLOCKHOP UNKNOWN - bad command line: -c '@3:2' starts above its end\n"
       "clockhop: -c '@3:2' starts above its end\n" +
           UsageLine("clockhop")},
      {{"-c", "2", "-r", "0", HopAddress(1)},
       bad + "clockhop: retries (0) too small\n" + UsageLine("clockhop")},
      {{"-w", "1", HopAddress(1), HopAddress(2)}, bad + UsageLine("clockhop")},
      // -w is known only at the end of the line: the complaints before it
      // wait for the status line all the same.
      {{"-x", "-t", "0", "-w", "1"},
       bad + "clockhop: unknown option -x\nclockhop: timeout (0) too short\n" +
           UsageLine("clockhop")},
      {{"-w", "1", "-m"}, bad + "clockhop: option requires argument -m\n" + UsageLine("clockhop")},
      {{"-w", "1", "-w", "1|x\x1b"},
       "CLOCKHOP UNKNOWN - bad command line: -w '1\\x7cx\\x1b' is no threshold range\n"
       "clockhop: -w '1\\x7cx\\x1b' is no threshold range\n" +
           UsageLine("clockhop")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ProgramResult result = Trace(row.args);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, row.out);
    StatusLine read;
    EXPECT_TRUE(ReadStatusLine(row.out.substr(0, row.out.find('\n')), read));
    EXPECT_EQ(read.Labels(), std::vector<std::string>{}) << "nothing was measured";
    EXPECT_EQ(result.err, "");
    const ProgramResult joined = RunClockhopJoinedBare(row.args, 30);
    EXPECT_EQ(joined.status, 3);
    EXPECT_EQ(joined.out, row.out);
  }
  EXPECT_EQ(server.Requests().size(), 0u);
}

// With -d a check keeps its standard error: complaints and log lines go
// there, and standard output has the status line alone.
TEST_F(MonitorUnknownTest, DebugKeepsTheMessagesOnStandardError) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } rows[] = {
      {{"-d", "-w", "1", "nowhere.invalid"},
       "CLOCKHOP UNKNOWN - can't find host nowhere.invalid\n",
       kVersionNotice + "<stamp> clockhop[<pid>]: can't find host nowhere.invalid\n\n"},
      {{"-w", "x", "-d"},
       "CLOCKHOP UNKNOWN - bad command line: -w 'x' is no threshold range\n",
       "clockhop: -w 'x' is no threshold range\n" + UsageLine("clockhop")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ProgramResult result = Trace(row.args);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(MaskLogLines(result.err), row.err);
  }
}

using MonitorJsonTest = E2eTest;

// -j with -w or -c: the JSON lines alone, the end object with the status
// and both ranges as strings in canonical form (null where not given), and
// the status as the exit code.
TEST_F(MonitorJsonTest, EndObjectCarriesTheStatusAndTheThresholds) {
  // Both hops ahead alike, so that the chain is consistent and the
  // thresholds alone decide.
  Serve(HopAddress(1), Ahead(ReplyScript::Synchronised(HopAddress(2)), 1.5));
  Serve(HopAddress(2), Ahead(ReplyScript::Primary(), 1.5));
  Serve(HopAddress(3), Silent());
  ASSERT_TRUE(server.Start());
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> states;
    std::string status;
    std::string warning, critical;  // "<null>" where not given
    int exit;
  } rows[] = {
      {{"-w", "1", "-c", "2", HopAddress(1)}, {"ok", "ok"}, "WARNING", "1", "2", 1},
      {{"-w", "2", "-c", "3.25", HopAddress(1)}, {"ok", "ok"}, "OK", "2", "3.25", 0},
      {{"-c", "1", HopAddress(1)}, {"ok", "ok"}, "CRITICAL", "<null>", "1", 2},
      {{"-w", "0.000001", HopAddress(3)}, {"timeout"}, "CRITICAL", "0.000001", "<null>", 2},
      {{"-w", "@0:2", "-c", "1e0:", HopAddress(1)}, {"ok", "ok"}, "WARNING", "@2", "1:", 1},
      {{"-w", "~:2", "-c", "@1.0:1.75", HopAddress(1)},
       {"ok", "ok"},
       "CRITICAL",
       "~:2",
       "@1:1.75",
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::vector<std::string> args = {"-j", "-n", "-t", "0.5", "-r", "1"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ProgramResult result = Trace(args);
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(result.out, objects));
    ASSERT_EQ(objects.size(), row.states.size() + 1);
    for (std::size_t i = 0; i < row.states.size(); ++i)
      EXPECT_EQ(objects[i].String("state"), row.states[i]);
    const JsonObject& end = objects.back();
    EXPECT_EQ(end.String("status"), row.status);
    for (const auto& [key, want] :
         {std::pair{"warning", row.warning}, std::pair{"critical", row.critical}}) {
      if (want == "<null>") {
        EXPECT_EQ(end.Value(key, "null"), "") << key;
      } else {
        EXPECT_EQ(end.String(key), want) << key;
      }
    }
    EXPECT_EQ(result.status, row.exit);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
}  // namespace clockhop::testing
