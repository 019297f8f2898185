// Where each message goes in each form: a monitoring check writes its log
// lines after its status line and nothing to standard error, JSON lines end
// with an end object whatever stops the run, and where both streams are one
// file a log line never splits a line of output.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/json_lines.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

// 192.0.2.50 has no route in the rig: every request fails at once.
const std::string kUnrouted = "192.0.2.50";
const std::string kSendFailed =
    "sendto(" + kUnrouted + "): " + std::string(std::strerror(ENETUNREACH));

// The compact JSON of an array of ASCII strings, as the JSON reader gives a
// nested value back.
std::string JsonArray(const std::vector<std::string>& texts) {
  std::string array = "[";
  for (const std::string& text : texts) {
    if (array.size() > 1) array += ",";
    array += "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') array += '\\';
      array += c;
    }
    array += "\"";
  }
  return array + "]";
}

std::vector<std::string> Times(const std::string& text, int count) {
  return std::vector<std::string>(static_cast<std::size_t>(count), text);
}

using OutputStreamsTest = E2eTest;

// A check's log lines are its long output, after the status line: line 1
// is the status line, standard error stays empty, with the streams apart
// or joined in an empty environment alike. Beyond 32 messages the rest are
// counted.
TEST_F(OutputStreamsTest, MonitoringCheckWritesItsLogLinesAfterTheStatusLine) {
  ServeChain(18);
  ASSERT_TRUE(server.Start());
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string first;  // the status line, or its start before a measured offset
    std::string rest;
  } rows[] = {
      {"each failed send",
       {"-n", "-r", "3", "-w", "1", kUnrouted},
       2,
       "CLOCKHOP CRITICAL - 0 hops, " + kUnrouted + " unreachable: " + std::strerror(ENETUNREACH) +
           " | hops=0",
       RepeatedLines(kSendFailed, 3)},
      {"the first 32 messages and the count of the rest",
       {"-n", "-r", "40", "-w", "1", kUnrouted},
       2,
       "CLOCKHOP CRITICAL - 0 hops, " + kUnrouted + " unreachable: " + std::strerror(ENETUNREACH) +
           " | hops=0",
       RepeatedLines(kSendFailed, 32) + "8 more messages left out\n"},
      {"the table-full warning",
       {"-n", "-w", "1", HopAddress(1)},
       1,
       "CLOCKHOP WARNING - 16 hops, more than 16 servers in the chain, largest offset ",
       "more than 16 servers in the chain, the rest not traced\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ProgramResult apart = RunClockhop(row.args, 30);
    const ProgramResult joined = RunClockhopJoinedBare(row.args, 30);
    for (const ProgramResult* result : {&apart, &joined}) {
      SCOPED_TRACE(result == &apart ? "streams apart" : "streams joined, empty environment");
      ASSERT_FALSE(result->timed_out);
      EXPECT_EQ(result->status, row.status);
      const std::size_t end = result->out.find('\n');
      ASSERT_NE(end, std::string::npos) << result->out;
      EXPECT_TRUE(result->out.starts_with(row.first)) << result->out;
      EXPECT_EQ(result->out.substr(end + 1), row.rest);
      EXPECT_EQ(result->err, "");
    }
  }
}

// With -j the messages a check holds are the end object's: "messages" in
// the order made, "messages_left_out" beyond the first 32; neither where
// nothing was held (no message, or -d, which keeps standard error).
TEST_F(OutputStreamsTest, MonitoringJsonCarriesTheMessagesInTheEndObject) {
  Serve(HopAddress(1), ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  struct Row {
    std::vector<std::string> args;
    std::string end;
    std::string status;
    std::string messages;  // "<missing>" where none
    std::string left_out;  // "<missing>" where none
    std::string err;       // log lines masked
  } rows[] = {
      {{"-r", "3", kUnrouted},
       "unreachable",
       "CRITICAL",
       JsonArray(Times(kSendFailed, 3)),
       "<missing>",
       ""},
      {{"-r", "40", kUnrouted},
       "unreachable",
       "CRITICAL",
       JsonArray(Times(kSendFailed, 32)),
       "8",
       ""},
      {{HopAddress(1)}, "primary", "OK", "<missing>", "<missing>", ""},
      {{"-d", "-r", "1", kUnrouted},
       "unreachable",
       "CRITICAL",
       "<missing>",
       "<missing>",
       kVersionNotice + "DoTransmit(" + kUnrouted + ")\n<stamp> clockhop[<pid>]: " + kSendFailed +
           "\nDoTransmit to " + kUnrouted + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::vector<std::string> args = {"-j", "-n", "-w", "1"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ProgramResult result = RunClockhop(args, 30);
    ASSERT_FALSE(result.timed_out);
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(result.out, objects));
    ASSERT_EQ(objects.size(), 2u) << result.out;
    const JsonObject& end = objects.back();
    EXPECT_EQ(end.String("end"), row.end);
    EXPECT_EQ(end.String("status"), row.status);
    EXPECT_EQ(end.Value("messages", "array"), row.messages);
    EXPECT_EQ(end.Number("messages_left_out"), row.left_out);
    EXPECT_EQ(MaskLogLines(result.err), row.err);
  }
}

// Once -j is given, wherever it stands, standard output has JSON alone: a
// run that cannot walk ends with {"end":"error","hops":0,"message":...}
// (in monitoring mode with the status UNKNOWN, the thresholds and the
// messages held), and the exit status is as without -j.
TEST_F(OutputStreamsTest, JsonLinesEndWithAnErrorObjectWhenTheRunCannotWalk) {
  ASSERT_TRUE(server.Start());
  const std::string usage = UsageLine("clockhop");
  const std::string usage_text = usage.substr(0, usage.size() - 1);
  const std::vector<std::string> plain_keys = {"end:string", "hops:number", "message:string"};
  std::vector<std::string> check_keys = plain_keys;
  check_keys.insert(check_keys.end(), {"status:string", "warning:null", "critical:null"});
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string message;
    std::vector<std::string> keys;
    std::string messages;  // "<missing>" where none
    std::string err;       // log lines masked
  } rows[] = {
      {{"-j", "-r", "0", HopAddress(1)},
       2,
       "bad command line",
       plain_keys,
       "<missing>",
       "clockhop: retries (0) too small\n" + usage},
      {{"-x", "-j"},
       2,
       "bad command line",
       plain_keys,
       "<missing>",
       "clockhop: unknown option -x\n" + usage},
      {{"-j", HopAddress(1), HopAddress(2)}, 2, "bad command line", plain_keys, "<missing>", usage},
      {{"-j", "nowhere.invalid"},
       2,
       "can't find host nowhere.invalid",
       plain_keys,
       "<missing>",
       "<stamp> clockhop[<pid>]: can't find host nowhere.invalid\n\n"},
      {{"-j", "-w", "1e-10"},
       3,
       "bad command line",
       check_keys,
       JsonArray({"clockhop: -w '1e-10' has a bound finer than a nanosecond", usage_text}),
       ""},
      {{"-c", "x", "-j"},
       3,
       "bad command line",
       check_keys,
       JsonArray({"clockhop: -c 'x' is no threshold range", usage_text}),
       ""},
      {{"-j", "-w", "1", "-c", "2", "nowhere.invalid"},
       3,
       "can't find host nowhere.invalid",
       {"end:string", "hops:number", "message:string", "status:string", "warning:string",
        "critical:string"},
       JsonArray({"can't find host nowhere.invalid"}),
       ""},
      // -d keeps standard error, so the end object holds no messages.
      {{"-j", "-d", "-x", "-w", "1"},
       3,
       "bad command line",
       {"end:string", "hops:number", "message:string", "status:string", "warning:string",
        "critical:null"},
       "<missing>",
       "clockhop: unknown option -x\n" + usage},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    if (row.messages != "<missing>") row.keys.push_back("messages:array");
    const ProgramResult result = RunClockhop(row.args, 30);
    ASSERT_FALSE(result.timed_out);
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(result.out, objects));
    ASSERT_EQ(objects.size(), 1u) << result.out;
    const JsonObject& end = objects[0];
    EXPECT_EQ(end.KeysAndTypes(), row.keys);
    EXPECT_EQ(end.String("end"), "error");
    EXPECT_EQ(end.Number("hops"), "0");
    EXPECT_EQ(end.String("message"), row.message);
    EXPECT_EQ(end.Value("status", "string"), row.status == 3 ? "UNKNOWN" : "<missing>");
    EXPECT_EQ(end.Value("messages", "array"), row.messages);
    EXPECT_EQ(MaskLogLines(result.err), row.err);
    EXPECT_EQ(result.status, row.status);
  }
  EXPECT_EQ(server.Requests().size(), 0u);
}

// Where standard output and standard error are one file (a pipe, a
// terminal), a log line made while a server's terse line is open (its
// label out, its result to come) follows that line, and one made after a
// line that standard output still buffers follows it too: every line keeps
// its label. Beyond 32 waiting messages the rest are counted. With the
// streams apart, and with -d (whose debug lines end the label's line at
// once), the lines are where they always were.
TEST_F(OutputStreamsTest, LogLinesNeverSplitALineOfOutput) {
  Serve(HopAddress(1), ReplyScript::Synchronised(kUnrouted, 2));
  ASSERT_TRUE(server.Start());
  const std::string first =
      HopAddress(1) + ": stratum 2, offset <offset>, synch distance 0.03125\n";
  const std::string timeout = kUnrouted + ": \t*Timeout*\n";
  const std::string logged = "<stamp> clockhop[<pid>]: " + kSendFailed + "\n";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    RunOptions options;
    std::string out;
    std::string err;
  } rows[] = {
      {"joined", {"-r", "2"}, {.join_streams = true}, first + timeout + logged + logged, ""},
      {"one terminal", {"-r", "2"}, {.terminal = true}, first + timeout + logged + logged, ""},
      {"joined, the first 32 and a count",
       {"-r", "40"},
       {.join_streams = true},
       first + timeout + RepeatedLines(logged.substr(0, logged.size() - 1), 32) +
           "<stamp> clockhop[<pid>]: 8 more messages left out\n",
       ""},
      {"apart", {"-r", "2"}, {}, first + timeout, logged + logged},
      {"joined with -d",
       {"-d", "-r", "1"},
       {.join_streams = true},
       kVersionNotice + HopAddress(1) + ": " + AttemptLines(HopAddress(1), HopAddress(1)) +
           "stratum 2, offset <offset>, synch distance 0.03125\n" + kUnrouted + ": DoTransmit(" +
           kUnrouted + ")\n" + logged + "DoTransmit to " + kUnrouted + "\n\t*Timeout*\n",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> argv = {"clockhop", "-n"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    argv.push_back(HopAddress(1));
    const ProgramResult result = RunProgram(argv, {"TZ=UTC"}, 30, CLOCKHOP_BINARY, row.options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(MaskLogLines(MaskMeasured(result.out).text), row.out);
    EXPECT_EQ(MaskLogLines(result.err), row.err);
    EXPECT_EQ(result.status, 0);
  }
}

// The table-full warning comes after the sixteenth report, which standard
// output may still hold in its buffer when the warning is made: joined, it
// follows that report whole, after the sixteenth line or, with -v, after
// the sixteenth block and its empty line.
TEST_F(OutputStreamsTest, TheTableFullWarningFollowsTheLastReport) {
  ServeChain(18);
  ASSERT_TRUE(server.Start());
  const std::string warning =
      "<stamp> clockhop[<pid>]: more than 16 servers in the chain, the rest not traced";
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "-v" : "terse");
    std::vector<std::string> argv = {"clockhop", "-n", HopAddress(1)};
    if (verbose) argv.insert(argv.begin() + 1, "-v");
    const ProgramResult result =
        RunProgram(argv, {"TZ=UTC"}, 30, CLOCKHOP_BINARY, {.join_streams = true});
    ASSERT_FALSE(result.timed_out);
    const std::vector<std::string> lines = LinesOf(MaskLogLines(result.out));
    // With -v the chain's check follows the walk: no primary anchors this
    // one, and the summary's two lines come after the warning.
    const std::size_t summary = verbose ? 2 : 0;
    ASSERT_GE(lines.size(), 17u + summary) << result.out;
    const std::size_t at = lines.size() - 1 - summary;
    EXPECT_EQ(lines[at], warning);
    if (verbose) {
      EXPECT_EQ(lines[at + 1], "chain checked hop against hop: no primary server anchors it");
      EXPECT_EQ(MaskBoundLine(lines[at + 2]), MaskedLocalClockLine(16));
    }
    // The report before it is whole: the last terse line, or the block's
    // empty line; -v logs its version notice first, on a line of its own.
    const std::string& before = lines[at - 1];
    if (verbose) {
      EXPECT_EQ(before, "");
      EXPECT_EQ(lines.front() + "\n", kVersionNotice);
    } else {
      EXPECT_TRUE(before.starts_with(HopAddress(16) + ": stratum ")) << before;
      EXPECT_EQ(lines.size(), 17u);
    }
    for (std::size_t i = verbose ? 1 : 0; i < lines.size(); ++i) {
      if (i == at) continue;
      EXPECT_EQ(lines[i].find("clockhop["), std::string::npos) << "line " << i << ": " << lines[i];
    }
    EXPECT_EQ(result.status, 0);
  }
}

}  // namespace
}  // namespace clockhop::testing
