// Runs the clockhop binary under valgrind's memcheck for a few representative
// traces against the fake NTP server: terse, verbose and debug chains, with
// names and numbers, time-outs, faults, a full server table, an unresolvable
// host and a bad command line. A run passes when memcheck reports no error
// (no invalid access, no use of uninitialised values), nothing is definitely
// lost (what the program keeps until exit, by design, is still reachable),
// and the run ends with the status and the output it should.
//
// Not a test of its own: it sends packets, so it must run in a private
// network namespace, as .ci/steps/45-valgrind.sh runs it:
//   tests/rig/netns-run hostile_valgrind /usr/bin/valgrind LOG_DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/private_network.h"
#include "common/run_program.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

struct Trace {
  const char* name;
  std::function<bool(FakeNtpServer&)> serve;
  std::vector<std::string> args;
  int status;
  std::string must_contain;  // in standard output, or standard error when the status is 2
};

bool Serve(FakeNtpServer& server, const std::string& address, const ReplyScript& script) {
  if (server.Serve(address, script)) return true;
  std::fprintf(stderr, "cannot serve %s: %s\n", address.c_str(), server.Error().c_str());
  return false;
}

// The chain of `length` hops of ChainScript, the scripts passed through
// `change` first.
std::function<bool(FakeNtpServer&)> Chain(int length,
                                          std::function<void(int, ReplyScript&)> change = {}) {
  return [=](FakeNtpServer& server) {
    for (int n = 1; n <= length; ++n) {
      ReplyScript script = ChainScript(n, length);
      if (change) change(n, script);
      if (!Serve(server, HopAddress(n), script)) return false;
    }
    return true;
  };
}

// 192.0.2.1 -> 203.0.113.6 -> .7 -> .8, named with C1 and bidirectional
// controls, the last primary.
std::function<bool(FakeNtpServer&)> ControlChain() {
  return [](FakeNtpServer& server) {
    const std::vector<std::string> chain = {"192.0.2.1", "203.0.113.6", "203.0.113.7",
                                            "203.0.113.8"};
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (!Serve(server, chain[i], ChainScript(chain, i))) return false;
    }
    return true;
  };
}

std::string Slurp(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// memcheck's verdict from its log: "" when clean, else what is wrong.
std::string MemcheckVerdict(const std::string& log) {
  if (log.find("ERROR SUMMARY: 0 errors") == std::string::npos) return "memcheck found errors";
  static const std::regex definitely(R"(definitely lost: ([0-9,]+) bytes)");
  std::smatch match;
  if (std::regex_search(log, match, definitely) && match[1] != "0") return "memory definitely lost";
  if (log.find("HEAP SUMMARY") == std::string::npos) return "no heap summary";
  return "";
}

int Main(const std::string& valgrind, const std::string& log_directory) {
  const std::string long_name(2000, 'n');
  const std::vector<Trace> traces = {
      {"terse-names", Chain(3), {"-t", "2", "192.0.2.1"}, 0, "hop3.clockhop.test: stratum 1"},
      {"verbose-numeric", Chain(3), {"-v", "-n", "192.0.2.1"}, 0, "refid [192.0.2.3]"},
      {"verbose-names",
       Chain(2,
             [](int n, ReplyScript& s) {
               s.refid = RefidAddress(n == 1 ? "203.0.113.14" : "0.0.0.0");
             }),
       {"-v", "-m", "1", "192.0.2.1"},
       0,
       "refid n000.n001"},
      {"debug-faults",
       Chain(3,
             [](int n, ReplyScript& s) {
               if (n == 1) s.first_answers = {Answer::kIgnore};
               if (n == 2)
                 s.mutate = [](std::vector<std::uint8_t>& b, int i) {
                   if (i == 0) b.resize(47);
                 };
               if (n == 3) s.first_answers = {Answer::kHold, Answer::kIgnore};
             }),
       {"-d", "-n", "-t", "1", "192.0.2.1"},
       0,
       "receive: packet length 47"},
      {"refused-then-reply",
       Chain(2,
             [](int n, ReplyScript& s) {
               if (n != 2) return;
               // Copies of the reply from a stranger, and cut ones, before it.
               s.precede = [](const std::vector<std::uint8_t>& reply, int) {
                 std::vector<Unsolicited> before;
                 for (int i = 0; i < 20; ++i) {
                   const std::size_t length = i % 2 == 0 ? reply.size() : 47;
                   before.push_back({std::vector<std::uint8_t>(
                                         reply.begin(), reply.begin() + static_cast<long>(length)),
                                     i % 2 == 0 ? "203.0.113.4" : "", 123});
                 }
                 return before;
               };
             }),
       {"-d", "-n", "-r", "1", "192.0.2.1"},
       0,
       "receive: packet length 47\nReceiveBuf(192.0.2.2, 192.0.2.2)\nstratum 1"},
      {"timeout",
       Chain(2,
             [](int n, ReplyScript& s) {
               if (n == 2) s.answer = Answer::kIgnore;
             }),
       {"-n", "-r", "2", "-t", "1", "192.0.2.1"},
       0,
       "192.0.2.2: \t*Timeout*"},
      {"not-synchronized",
       Chain(1,
             [](int, ReplyScript& s) {
               s.stratum = 0;
               s.refid = {0, 0, 0, 0};
             }),
       {"-n", "192.0.2.1"},
       0,
       "0.0.0.0:\t*Not Synchronized*"},
      {"table-full", Chain(18), {"-n", "192.0.2.1"}, 0, "192.0.2.16: stratum 3"},
      {"random-bytes",
       Chain(1,
             [](int, ReplyScript& s) {
               s.mutate = [](std::vector<std::uint8_t>& b, int i) {
                 unsigned seed = 12345u + static_cast<unsigned>(i);
                 b.resize(i == 3 ? 48 : 30 + 10 * static_cast<std::size_t>(i));
                 for (std::size_t k = 0; k < b.size(); ++k) {
                   if (i == 3 || (k >= 24 && k < 32)) continue;  // the 4th is whole
                   seed = seed * 1103515245u + 12345u;
                   b[k] = static_cast<std::uint8_t>(seed >> 16);
                 }
               };
             }),
       {"-v", "-n", "192.0.2.1"},
       0,
       "refid 'GPS'"},
      // Names of control characters (45-control.hosts), cut and escaped, a
      // refid of control bytes, a kiss code and an escaped log message cut.
      {"escaped-names",
       Chain(2,
             [](int n, ReplyScript& s) {
               if (n == 1) s.refid = RefidAddress("203.0.113.19");
             }),
       {"-v", "-m", "1", "192.0.2.1"},
       0,
       "refid \\x1b\\x07\\x7f\\\\"},
      {"escaped-labels",
       [](FakeNtpServer& server) {
         ReplyScript primary = ReplyScript::Primary();
         primary.refid = {0x80, 0xFF, '\\', 0x1B};
         return Serve(server, "203.0.113.20", primary);
       },
       {"-t", "2", "203.0.113.20"},
       0,
       "a\\\\: stratum 1, offset "},
      // Names with C1 and bidirectional controls (45-control.hosts), in the
      // labels and in the verbose refids, escaped whole.
      {"escaped-c1-bidi",
       ControlChain(),
       {"-t", "2", "192.0.2.1"},
       0,
       "bidi-\\xe2\\x80\\xae"
       "exe.txt"},
      {"escaped-c1-bidi-v",
       ControlChain(),
       {"-v", "-t", "2", "192.0.2.1"},
       0,
       "refid utf8-\\xc2\\x9b"
       "2J"},
      {"kiss-code",
       Chain(1,
             [](int, ReplyScript& s) {
               s.stratum = 0;
               s.refid = RefidText("RATE");
             }),
       {"-v", "192.0.2.1"},
       0,
       "state: kiss code\nrefid 'RATE'\n"},
      {"ipv6-then-ipv4",
       [](FakeNtpServer& server) {
         return Serve(server, "2001:db8::1", ReplyScript::Synchronised(HopAddress(2), 2)) &&
                Serve(server, HopAddress(2), ReplyScript::Primary());
       },
       {"-v", "[2001:db8::1]"},
       0,
       "server 2001:db8::1, port 123"},
      {"silent-addresses",
       [](FakeNtpServer& server) {
         ReplyScript silent;
         silent.answer = Answer::kIgnore;
         return Serve(server, "192.0.2.22", silent) && Serve(server, "192.0.2.23", silent) &&
                Serve(server, "2001:db8::7", ReplyScript::Primary());
       },
       {"-r", "1", "-t", "0.2", "three.clockhop.test"},
       0,
       "three.clockhop.test: stratum 1"},
      {"local-chronyd-asked",
       [](FakeNtpServer& server) {
         // Nothing listens on the monitoring port: the hash is followed.
         return Serve(server, "127.0.0.1", ReplyScript::Synchronised("192.0.2.9", 3)) &&
                Serve(server, "192.0.2.9", ReplyScript::Primary());
       },
       {"-d", "-n"},
       0,
       "ChronyTracking(127.0.0.1)"},
      {"send-fails", {}, {"-n", "-t", "1", "2001:db8::50"}, 0, "\t*Timeout*"},
      {"cannot-resolve", {}, {long_name}, 2, "can't find host nnnn"},
      {"unresolved-escaped", {}, {std::string(1005, 'e') + "\x1b[2J"}, 2, "eeee"},
      // The escapes fill the message's 1024 characters; the last character
      // is left out whole.
      {"unresolved-c1-bidi",
       {},
       {std::string(984, 'e') + "\xc2\x9b\xe2\x80\xae\x9b\xc3\xa9"},
       2,
       "eee\\xc2\\x9b\\xe2\\x80\\xae\\x9b"},
      {"bad-command-line", {}, {"-r", "0", "-x", "a", "b"}, 2, "usage: "},
  };

  int failures = 0;
  for (const Trace& trace : traces) {
    FakeNtpServer server;
    if (trace.serve && (!trace.serve(server) || !server.Start())) {
      std::fprintf(stderr, "%s: cannot start the fake server\n", trace.name);
      return 1;
    }
    const std::string log = log_directory + "/" + trace.name + ".log";
    std::vector<std::string> argv = {valgrind,
                                     "--tool=memcheck",
                                     "--leak-check=full",
                                     "--show-leak-kinds=definite",
                                     "--errors-for-leak-kinds=definite",
                                     "--track-origins=yes",
                                     "--error-exitcode=99",
                                     "--log-file=" + log,
                                     CLOCKHOP_BINARY};
    argv.insert(argv.end(), trace.args.begin(), trace.args.end());
    const ProgramResult result = RunProgram(argv, {"TZ=UTC"}, 120);
    server.Stop();
    std::string wrong = MemcheckVerdict(Slurp(log));
    if (result.timed_out) wrong = "did not end within 120 s";
    if (wrong.empty() && result.status != trace.status) {
      wrong = "status " + std::to_string(result.status) + ", not " + std::to_string(trace.status);
    }
    const std::string& text = trace.status == 2 ? result.err : result.out;
    if (wrong.empty() && text.find(trace.must_contain) == std::string::npos) {
      wrong = "no \"" + trace.must_contain + "\" in its output";
    }
    if (wrong.empty()) {
      std::printf("%-18s clean (%.1f s)\n", trace.name, result.seconds);
    } else {
      ++failures;
      std::printf("%-18s FAILED: %s (log: %s)\n--- stdout\n%s--- stderr\n%s\n", trace.name,
                  wrong.c_str(), log.c_str(), result.out.c_str(), result.err.c_str());
    }
  }
  std::printf("%zu traces under memcheck, %d failed\n", traces.size(), failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace clockhop::testing

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s VALGRIND LOG_DIRECTORY (inside tests/rig/netns-run)\n",
                 argv[0]);
    return 2;
  }
  if (!clockhop::testing::InsidePrivateNetwork()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], clockhop::testing::kOutsidePrivateNetwork);
    return 1;
  }
  return clockhop::testing::Main(argv[1], argv[2]);
}
