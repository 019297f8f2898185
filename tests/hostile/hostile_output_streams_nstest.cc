// The forms keep their streams when the run goes wrong: the kernel refusing
// every socket ends the run at once (a fatal error) and refusing the IPv6
// one fails each attempt at an IPv6 server; command lines that no person
// would type make a monitoring check's long output, which stays bounded and
// escaped; JSON lines end with a valid end object.
#include <string>
#include <vector>

#include "common/json_lines.h"
#include "common/run_program.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

const std::string kRefused = "socket() failed: Permission denied";

// Runs clockhop with its sockets of `family` ("inet", "inet6") refused.
ProgramResult RunWithoutSockets(const std::string& family, const std::vector<std::string>& args,
                                const RunOptions& options = {}) {
  std::vector<std::string> argv = {DENY_SOCKET, family, CLOCKHOP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {"TZ=UTC"}, 30, "", options);
}

using OutputStreamsFaultTest = E2eTest;

// Without a socket nothing can be asked: the run ends with its fatal
// message, in text form on standard error (status 1), with -j as the end
// object too, and a check ends UNKNOWN with the message in its status line
// and its long output, standard error empty (status 3).
TEST_F(OutputStreamsFaultTest, AFatalErrorEndsEachFormAsItsForm) {
  const std::string logged = "<stamp> clockhop[<pid>]: " + kRefused + "\n";
  const std::string unknown = "CLOCKHOP UNKNOWN - " + kRefused + "\n";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;  // for JSON lines: the end object's keys
    std::string err;
  } rows[] = {
      {{"-n", HopAddress(1)}, 1, "", logged},
      {{"-w", "1", HopAddress(1)}, 3, unknown + kRefused + "\n", ""},
      {{"-d", "-w", "1", HopAddress(1)}, 3, unknown, kVersionNotice + logged},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ProgramResult result = RunWithoutSockets("inet", row.args);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(MaskLogLines(result.err), row.err);
    EXPECT_EQ(result.status, row.status);
  }
  struct JsonRow {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> keys;
    std::string err;
  } json_rows[] = {
      {{"-j", HopAddress(1)}, 1, {"end:string", "hops:number", "message:string"}, logged},
      {{"-j", "-w", "1", HopAddress(1)},
       3,
       {"end:string", "hops:number", "message:string", "status:string", "warning:string",
        "critical:null", "messages:array"},
       ""},
  };
  for (const JsonRow& row : json_rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ProgramResult result = RunWithoutSockets("inet", row.args);
    ASSERT_FALSE(result.timed_out);
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(result.out, objects));
    ASSERT_EQ(objects.size(), 1u) << result.out;
    EXPECT_EQ(objects[0].KeysAndTypes(), row.keys);
    EXPECT_EQ(objects[0].String("end"), "error");
    EXPECT_EQ(objects[0].String("message"), kRefused);
    if (row.status == 3) {
      EXPECT_EQ(objects[0].String("status"), "UNKNOWN");
      EXPECT_EQ(objects[0].Value("messages", "array"), "[\"" + kRefused + "\"]");
    }
    EXPECT_EQ(MaskLogLines(result.err), row.err);
    EXPECT_EQ(result.status, row.status);
  }
  // A check started bare with its streams joined still starts with its
  // status line.
  const ProgramResult joined = RunWithoutSockets("inet", {"-w", "1", HopAddress(1)},
                                                 {.join_streams = true, .empty_environment = true});
  EXPECT_EQ(joined.out, unknown + kRefused + "\n");
  EXPECT_EQ(joined.status, 3);
}

// The IPv6 socket is made at the first request to an IPv6 server, while
// its label is out: refused, each attempt logs it and ends. Joined, the
// messages follow the label's line; in a check they follow the status line.
TEST_F(OutputStreamsFaultTest, ARefusedIPv6SocketKeepsEveryLineWhole) {
  const std::string timeout = "2001:db8::1: \t*Timeout*\n";
  const ProgramResult joined =
      RunWithoutSockets("inet6", {"-n", "-r", "3", "2001:db8::1"}, {.join_streams = true});
  ASSERT_FALSE(joined.timed_out);
  EXPECT_EQ(MaskLogLines(joined.out),
            timeout + RepeatedLines("<stamp> clockhop[<pid>]: " + kRefused, 3));
  EXPECT_EQ(joined.status, 0);
  const ProgramResult check =
      RunWithoutSockets("inet6", {"-n", "-r", "3", "-w", "1", "2001:db8::1"},
                        {.join_streams = true, .empty_environment = true});
  // No request could leave: the server is unreachable, with the system's
  // word for why.
  EXPECT_EQ(check.out,
            "CLOCKHOP CRITICAL - 0 hops, 2001:db8::1 unreachable: Permission denied | hops=0\n" +
                RepeatedLines(kRefused, 3));
  EXPECT_EQ(check.status, 2);
}

struct CheckCase {
  const char* what;
  std::vector<std::string> args;
  std::string out;  // the status line and the long output
  std::string argv0 = "clockhop";
};

// Command lines a script may build, in a check: every complaint after the
// status line, escaped as the status line escapes text (a "|" included),
// each cut at 1024 characters, the first 32 kept and the rest counted;
// standard error empty.
TEST_F(OutputStreamsFaultTest, HostileCommandLinesMakeABoundedEscapedLongOutput) {
  const std::string bad = "CLOCKHOP UNKNOWN - bad command line\n";
  std::vector<std::string> unknown(20000, "-x");
  unknown.push_back("-w1");
  std::string long_name = "/opt/";
  long_name.append(100 * 1024, 'p');
  const std::string huge_host(100 * 1024, 'h');
  const std::vector<CheckCase> cases = {
      {"20000 complaints and the usage line", unknown,
       bad + RepeatedLines("clockhop: unknown option -x", 32) + "19969 more messages left out\n"},
      {"control characters and bars in a word",
       {"-w", "\x1b[2J|\x01\\"},
       "CLOCKHOP UNKNOWN - bad command line: -w '\\x1b[2J\\x7c\\x01\\\\' is no threshold range\n"
       "clockhop: -w '\\x1b[2J\\x7c\\x01\\\\' is no threshold range\n" +
           UsageLine("clockhop")},
      {"a C1 control and a bidirectional override",
       {"-c",
        "\xc2\x9b"
        "2J\xe2\x80\xae"},
       "CLOCKHOP UNKNOWN - bad command line: -c '\\xc2\\x9b"
       "2J\\xe2\\x80\\xae' is no threshold range\n"
       "clockhop: -c '\\xc2\\x9b"
       "2J\\xe2\\x80\\xae' is no threshold range\n" +
           UsageLine("clockhop")},
      {"a 100 KB program name: each line cut at 1024",
       {"-w", "x"},
       "CLOCKHOP UNKNOWN - bad command line: -w 'x' is no threshold range\n" +
           long_name.substr(0, 1024) + "\n" + ("usage: " + long_name).substr(0, 1024) + "\n",
       long_name},
      {"a 100 KB host: its status line keeps 200 bytes, its message 1024",
       {"-w", "1", huge_host},
       "CLOCKHOP UNKNOWN - can't find host " + huge_host.substr(0, 200) + "\n" +
           ("can't find host " + huge_host).substr(0, 1024) + "\n"},
      {"a host with a bar and an escape sequence",
       {"-w", "1", "a|b\x1b[2J"},
       "CLOCKHOP UNKNOWN - can't find host a\\x7cb\\x1b[2J\n"
       "can't find host a\\x7cb\\x1b[2J\n"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramResult result = RunClockhop(c.args, 60, c.argv0);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 3);
  }
}

// JSON lines stay valid JSON whatever the words: the end object's message
// has the host's bytes as they were given, and the messages held have them
// as the log escaped them.
TEST_F(OutputStreamsFaultTest, HostileWordsLeaveValidJsonEndObjects) {
  const std::string host = "a|b\"\\\x1b[2J\xff\xc3\xa9";
  // A byte that is no UTF-8 reads back as the character of its value.
  const std::string read_back = "a|b\"\\\x1b[2J\xc3\xbf\xc3\xa9";
  struct Row {
    std::vector<std::string> args;
    std::string message;
    std::string messages;  // "<missing>" where none
  } rows[] = {
      {{"-j", host}, "can't find host " + read_back, "<missing>"},
      {{"-j", "-w", "1", host},
       "can't find host " + read_back,
       // The array as the reader gives it back: compact JSON, ASCII escapes.
       "[\"can't find host a|b\\\"\\\\\\\\\\\\x1b[2J\\u00ff\\u00e9\"]"},
      {{"-j", "-w", "\xff\x01\""},
       "bad command line",
       "[\"clockhop: -w '\\u00ff\\\\x01\\\"' is no threshold range\",\"" +
           UsageLine("clockhop").substr(0, UsageLine("clockhop").size() - 1) + "\"]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ProgramResult result = RunClockhop(row.args, 30);
    ASSERT_FALSE(result.timed_out);
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(result.out, objects));
    ASSERT_EQ(objects.size(), 1u) << result.out;
    EXPECT_EQ(objects[0].String("end"), "error");
    EXPECT_EQ(objects[0].String("message"), row.message);
    EXPECT_EQ(objects[0].Value("messages", "array"), row.messages);
  }
}

}  // namespace
}  // namespace clockhop::testing
