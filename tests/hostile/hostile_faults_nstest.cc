// Faults of the network injected end to end: the real binary traces chains
// of fake NTP servers in a private network namespace while requests are
// lost, replies come twice, out of order, late, cut short or as random
// bytes, and junk floods in from another address. Every run must end within
// retry_limit x timeout_seconds per server tried (plus slack for start-up),
// and print exactly what the exchange's rules make of what arrived.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_rig.h"
#include "oracle/exact_text.h"
#include "oracle/hop_report.h"
#include "oracle/reply_rules.h"

namespace clockhop::testing {
namespace {

constexpr int kRetries = 3;
constexpr int kTimeout = 1;

const std::vector<std::string> kArgs = {"-n", "-r", std::to_string(kRetries), "-t",
                                        std::to_string(kTimeout)};

std::vector<std::string> Args(std::vector<std::string> more) {
  std::vector<std::string> args = kArgs;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// What the hop report prints for hop n of a chain of `length`, after the
// label, and the whole terse line.
std::string ReportText(int n, int length) {
  if (n == length) return "stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'";
  return "stratum " + std::to_string(std::min(15, length - n + 1)) +
         ", offset <offset>, synch distance 0.03125";
}
std::string ReportLine(int n, int length) {
  return HopAddress(n) + ": " + ReportText(n, length);
}

// The version notice, which -d and -v log on standard output.
const std::string kNotice = kVersionNotice;

// The debug lines of one attempt at hop n that read a datagram from
// `from`, and the line the exchange gave it ("" when accepted).
std::string Attempt(int n, const std::string& from, const std::string& refusal = "") {
  return AttemptLines(HopAddress(n), from, refusal);
}
const std::string kStale = "receive: pkt.org and peer.xmt differ\n";

std::string TimeoutLine(int n) {
  return HopAddress(n) + ": \t*Timeout*";
}

struct ChainRun {
  ProgramResult result;
  std::vector<std::size_t> requests;  // [n]: requests that hop n received
  std::string masked;                 // standard output, measured values masked
};

// Where the marker requests of AwaitQueuedRequests come from; no script
// sends anything from it.
const char* const kMarkerAddress = "203.0.113.19";

bool FromMarker(const Datagram& datagram) {
  return datagram.peer_address == kMarkerAddress;
}

// Once the client has ended, every request it sent is queued at the server's
// sockets, but the server may still be busy (sending a flood, say). A
// request sent now to each of the first `count` test addresses queues
// behind them: when the server has logged it, it has read all of the
// client's. Waits for that, at most a minute.
void AwaitQueuedRequests(const FakeNtpServer& server, int count) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, kMarkerAddress, &from.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0)
      << std::strerror(errno);
  std::vector<std::uint8_t> request(48, 0);
  request[0] = 0x1B;  // version 3, client
  for (int n = 1; n <= count; ++n) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(123);
    inet_pton(AF_INET, HopAddress(n).c_str(), &to.sin_addr);
    EXPECT_EQ(sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
              static_cast<ssize_t>(request.size()))
        << std::strerror(errno);
  }
  const double deadline = MonotonicSeconds() + 60;
  for (int n = 1; n <= count; ++n) {
    for (;;) {
      const auto requests = server.Requests(HopAddress(n));
      if (std::any_of(requests.begin(), requests.end(), FromMarker)) break;
      if (MonotonicSeconds() > deadline) {
        ADD_FAILURE() << "the server never read the marker request to " << HopAddress(n);
        break;
      }
      usleep(1000);
    }
  }
  close(fd);
}

// Serves the scripts at 192.0.2.1.. with a server of its own (so request
// counts start at 0), runs clockhop on the first with `args` and checks the
// time bound for the servers that were sent anything: retry_limit x
// timeout_seconds each, and the margin of a loaded machine for the run.
// `during` runs on a thread of its own while clockhop runs.
ChainRun RunChain(const std::vector<ReplyScript>& scripts, const std::vector<std::string>& args,
                  const std::function<void(FakeNtpServer&)>& during = {}, int retries = kRetries) {
  ChainRun run;
  FakeNtpServer server;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_TRUE(server.Serve(HopAddress(static_cast<int>(i + 1)), scripts[i])) << server.Error();
  }
  EXPECT_TRUE(server.Start()) << server.Error();
  std::thread side;
  if (during) side = std::thread([&] { during(server); });
  run.result = RunClockhop(args, 60);
  if (side.joinable()) side.join();
  AwaitQueuedRequests(server, static_cast<int>(scripts.size()));
  server.Stop();
  EXPECT_FALSE(run.result.timed_out);
  EXPECT_EQ(run.result.status, 0);
  run.requests.push_back(0);
  int tried = 0;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto requests = server.Requests(HopAddress(static_cast<int>(i + 1)));
    run.requests.push_back(static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [](const Datagram& request) { return !FromMarker(request); })));
    EXPECT_LE(run.requests.back(), static_cast<std::size_t>(retries));
    if (run.requests.back() > 0) ++tried;
  }
  EXPECT_LT(run.result.seconds, tried * retries * kTimeout + kRunMarginSeconds);
  run.masked = MaskMeasured(run.result.out).text;
  return run;
}

// The expected output of a chain of `length` whose hops up to `last` were
// reached, `last` itself timing out when `last_times_out`.
std::string ChainOutput(int length, int last, bool last_times_out) {
  std::vector<std::string> lines;
  for (int n = 1; n < last; ++n) lines.push_back(ReportLine(n, length));
  lines.push_back(last_times_out ? TimeoutLine(last) : ReportLine(last, length));
  return JoinLines(lines);
}

using FaultTest = E2eTest;

TEST_F(FaultTest, LostRequestsCostTheirWaitAndNothingElse) {
  using A = Answer;
  struct Row {
    const char* what;
    std::vector<std::vector<Answer>> answers;  // per hop
    int last;                                  // the last hop reached
    bool last_times_out;
  };
  const Row rows[] = {
      {"one lost at each hop", {{A::kIgnore}, {A::kIgnore}, {A::kIgnore}}, 3, false},
      {"two of three lost at hop 2", {{}, {A::kIgnore, A::kIgnore}, {}}, 3, false},
      {"all three lost at hop 2", {{}, {A::kIgnore, A::kIgnore, A::kIgnore}, {}}, 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<ReplyScript> scripts;
    for (int n = 1; n <= 3; ++n) {
      scripts.push_back(ChainScript(n, 3));
      scripts.back().first_answers = row.answers[static_cast<std::size_t>(n - 1)];
    }
    const ChainRun run = RunChain(scripts, Args({"192.0.2.1"}));
    EXPECT_EQ(run.masked, ChainOutput(3, row.last, row.last_times_out));
    for (int n = 1; n <= row.last; ++n) {
      const std::size_t lost = row.answers[static_cast<std::size_t>(n - 1)].size();
      EXPECT_EQ(run.requests[static_cast<std::size_t>(n)],
                std::min<std::size_t>(lost + 1, kRetries));
    }
    EXPECT_EQ(run.result.err, "");
  }
}

TEST_F(FaultTest, HalfTheRequestsLostAtRandom) {
  // With a share of requests dropped, a hop is reported at its first
  // answered request and times out when none of its three is answered.
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<ReplyScript> scripts;
    int last = 3;
    bool last_times_out = false;
    std::vector<std::size_t> want_requests(4, 0);
    for (int n = 1; n <= 3; ++n) {
      scripts.push_back(ChainScript(n, 3));
      std::vector<Answer>& answers = scripts.back().first_answers;
      for (int i = 0; i < kRetries; ++i) {
        answers.push_back(random() % 2 == 0 ? Answer::kIgnore : Answer::kReply);
      }
      if (n > last) continue;
      std::size_t first_reply = 0;
      while (first_reply < answers.size() && answers[first_reply] == Answer::kIgnore) ++first_reply;
      want_requests[static_cast<std::size_t>(n)] = std::min<std::size_t>(first_reply + 1, kRetries);
      if (first_reply == answers.size()) {
        last = n;
        last_times_out = true;
      }
    }
    const ChainRun run = RunChain(scripts, Args({"192.0.2.1"}));
    EXPECT_EQ(run.masked, ChainOutput(3, last, last_times_out));
    EXPECT_EQ(run.requests, want_requests);
  }
}

TEST_F(FaultTest, DuplicatedRepliesAreReadByTheNextHopAndDropped) {
  // A second copy of hop n's reply, from another port of hop n's address,
  // reaches the client while hop n + 1 is queried, just before its reply:
  // it is refused as coming from the wrong server, and hop n + 1's own
  // reply, which follows, is accepted in the same attempt.
  for (int duplicated : {1, 2}) {
    SCOPED_TRACE("duplicated at hop " + std::to_string(duplicated));
    std::vector<std::uint8_t> kept;
    std::vector<ReplyScript> scripts;
    for (int n = 1; n <= 3; ++n) scripts.push_back(ChainScript(n, 3));
    scripts[static_cast<std::size_t>(duplicated - 1)].mutate =
        [&kept](std::vector<std::uint8_t>& bytes, int) { kept = bytes; };
    const std::string from = HopAddress(duplicated);
    scripts[static_cast<std::size_t>(duplicated)].precede =
        [&kept, from](const std::vector<std::uint8_t>&, int) {
          return std::vector<Unsolicited>{{kept, from, 1123}};
        };
    const ChainRun run = RunChain(scripts, Args({"-d", "192.0.2.1"}));
    ASSERT_EQ(kept.size(), 48u);
    std::string want = kNotice;
    for (int n = 1; n <= 3; ++n) {
      want += HopAddress(n) + ": DoTransmit(" + HopAddress(n) + ")\nDoTransmit to " +
              HopAddress(n) + "\n";
      if (n == duplicated + 1) {
        want += "ReceiveBuf(" + HopAddress(n) + ", " + from + ")\nreceive: wrong server\n";
      }
      want +=
          "ReceiveBuf(" + HopAddress(n) + ", " + HopAddress(n) + ")\n" + ReportText(n, 3) + "\n";
    }
    EXPECT_EQ(MaskLogLines(run.masked), want);
    EXPECT_EQ(run.requests, (std::vector<std::size_t>{0, 1, 1, 1}));
  }
}

TEST_F(FaultTest, RepliesOutOfOrderOrLate) {
  // A held reply reaches the client after its next request, a reply delayed
  // past the time limit during the next attempt: each is the server's answer
  // to an earlier request, late, and is accepted as that request's. A server
  // whose every reply comes after the limit is answering all the same: its
  // first reply ends the second attempt.
  using A = Answer;
  struct Row {
    const char* what;
    std::vector<Answer> answers;
    int delay_ms;
    bool reported;
    std::size_t requests;
  };
  const Row rows[] = {
      {"held, then every request answered", {A::kHold}, 0, true, 2},
      {"held, next lost: the held one answers", {A::kHold, A::kIgnore}, 0, true, 2},
      {"late by a third of the limit", {}, 330, true, 1},
      {"every reply late by one and a half limits", {}, 1500, true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<ReplyScript> scripts = {ChainScript(1, 3), ChainScript(2, 3), ChainScript(3, 3)};
    scripts[1].first_answers = row.answers;
    scripts[1].delay_ms = row.delay_ms;
    const ChainRun run = RunChain(scripts, Args({"192.0.2.1"}));
    EXPECT_EQ(run.masked, ChainOutput(3, row.reported ? 3 : 2, !row.reported));
    EXPECT_EQ(run.requests[2], row.requests);
  }
}

TEST_F(FaultTest, TruncatedRepliesAreRefused) {
  // A cut reply is refused and the attempt waits on; the server sends no
  // second reply to the same request, so the attempt then times out.
  struct Row {
    const char* what;
    std::size_t length;
    bool only_first;
    bool reported;
    std::size_t requests;
  };
  const Row rows[] = {
      {"empty datagrams", 0, false, false, kRetries},
      {"47 bytes", 47, false, false, kRetries},
      {"the first cut to 20, then whole", 20, true, true, 2},
      {"1400 bytes, of which 72 are read", 1400, false, true, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<ReplyScript> scripts = {ReplyScript::Primary()};
    scripts[0].mutate = [row](std::vector<std::uint8_t>& bytes, int index) {
      if (!row.only_first || index == 0) bytes.resize(row.length, 0xEE);
    };
    const ChainRun run = RunChain(scripts, Args({"-d", "192.0.2.1"}));
    const std::string refusal =
        "receive: packet length " + std::to_string(row.length) + "\ntimeout\n";
    std::string want = kNotice + "192.0.2.1: ";
    if (!row.reported) {
      for (int i = 0; i < kRetries; ++i) want += Attempt(1, "192.0.2.1", refusal);
      want += "\t*Timeout*\n";
    } else {
      if (row.only_first) want += Attempt(1, "192.0.2.1", refusal);
      want += Attempt(1, "192.0.2.1") + ReportText(1, 1) + "\n";
    }
    EXPECT_EQ(MaskLogLines(run.masked), want);
    EXPECT_EQ(run.requests[1], row.requests);
    // Each time-out in the output waited out its whole limit.
    const std::size_t waited = row.reported ? row.requests - 1 : row.requests;
    EXPECT_GE(run.result.seconds, static_cast<double>(waited * kTimeout));
  }
}

// The verdict of the acceptance rules (oracle/reply_rules.h) on a datagram
// from the server's own address, cut as the receive call cuts it.
bool Accepted(std::vector<std::uint8_t> b, NtpTime request_xmt) {
  const std::size_t length = std::min(b.size(), oracle::kReceiveLimit);
  b.resize(std::max(length, oracle::kHeaderBytes), 0);
  // The round trip is within the attempt's second: only a datagram whose
  // server held the request within a second of that could fall either way.
  const oracle::ReceivedDatagram datagram{0xC0000201u, 0xC0000201u, length,
                                          b.data(),    request_xmt, std::uint64_t{1} << 32};
  return oracle::FirstFailedRule(datagram) == nullptr;
}

// The report of an accepted reply, its measured offset and delay masked.
std::string Report(const std::vector<std::uint8_t>& b, NtpTime request_xmt, bool verbose) {
  std::string text =
      oracle::ExpectedReport({b.data(), request_xmt, "192.0.2.1", "<offset>", "<delay>", verbose});
  if (!verbose) return "192.0.2.1: " + text;
  // The error bound's line, masked as MaskMeasured leaves it, follows the
  // root values' line of a reply with a time.
  const std::size_t root = text.find(", synch dist ");
  if (root != std::string::npos) {
    text.insert(text.find('\n', root) + 1, std::string(kMaskedBoundLine) + "\n");
  }
  return text;
}

TEST_F(FaultTest, RandomBytesFromTheServersAddress) {
  // Before the real reply, the server sends random bytes of random length
  // from its own address; with the right originate time kept, about one in
  // four also has a plausible first byte and stratum, so some are accepted
  // and reported with whatever they hold. The first accepted one is the
  // report; the rest are never read. When none is, the real reply is.
  constexpr int kRandom = 6;
  int random_accepted = 0;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    const bool keep_org = seed % 2 == 0;
    const bool verbose = seed % 3 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed));
    ReplyScript script = ReplyScript::Primary();
    script.precede = [seed, keep_org](const std::vector<std::uint8_t>& built, int) {
      std::mt19937 random(seed);
      std::vector<Unsolicited> before;
      for (int i = 0; i < kRandom; ++i) {
        std::vector<std::uint8_t> bytes(random() % 101);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        if (bytes.size() >= 2 && random() % 2 == 0) {
          bytes[0] = static_cast<std::uint8_t>((random() % 4) << 6 | (1 + random() % 4) << 3 |
                                               (random() % 2 == 0 ? 4 : 2));
          bytes[1] = static_cast<std::uint8_t>(random() % 16);
        }
        if (keep_org) {
          for (std::size_t at = kOrgAt; at < kOrgAt + 8 && at < bytes.size(); ++at) {
            bytes[at] = built[at];
          }
        }
        before.push_back({bytes, "", 123});
      }
      return before;
    };
    FakeNtpServer fake;
    ASSERT_TRUE(fake.Serve("192.0.2.1", script)) << fake.Error();
    ASSERT_TRUE(fake.Start());
    std::vector<std::string> args = {"-n", "-m", "1", "-t", "1", "-r", "1"};
    if (verbose) args.push_back("-v");
    args.push_back("192.0.2.1");
    const ProgramResult result = RunClockhop(args, 60);
    fake.Stop();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const auto requests = fake.Requests("192.0.2.1");
    const auto sent = fake.Sent("192.0.2.1");
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kRandom + 1));
    const NtpTime xmt = TimeAt(requests[0].bytes, kXmtAt);
    ASSERT_TRUE(Accepted(sent.back().bytes, xmt)) << "the real reply";
    std::size_t i = 0;
    while (!Accepted(sent[i].bytes, xmt)) ++i;
    if (i + 1 < sent.size()) ++random_accepted;
    EXPECT_EQ(MaskLogLines(MaskMeasured(result.out).text),
              (verbose ? kNotice : "") + Report(sent[i].bytes, xmt, verbose));
  }
  // The seeds are chosen so that both outcomes occur.
  EXPECT_GT(random_accepted, 0);
  EXPECT_LT(random_accepted, 24);
}

// A server may name any address as its reference, also one that no server
// can have: "this network" (0/8, but for the zero id of no source),
// multicast (224/4), reserved (240/4) and broadcast. The walk ends there and
// says so; no request is tried for it (the debug lines show every send, and
// a send there would fail and be logged).
TEST_F(FaultTest, AReferenceThatIsNoAddressIsNeverSentTo) {
  struct Row {
    const char* refid;
    const char* hex;
  } rows[] = {{"0.1.2.3", "0x00010203"},   {"0.0.0.1", "0x00000001"},
              {"224.0.0.1", "0xe0000001"}, {"239.255.255.255", "0xefffffff"},
              {"240.0.0.1", "0xf0000001"}, {"255.255.255.255", "0xffffffff"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.refid);
    const ChainRun run =
        RunChain({ReplyScript::Synchronised(row.refid)}, Args({"-d", "192.0.2.1"}));
    const std::string out = MaskLogLines(run.masked);
    EXPECT_TRUE(out.ends_with("\n" + ReportText(1, 2) + ", refid " + row.hex + " is no address\n"))
        << out;
    std::size_t sends = 0;
    for (std::size_t at = out.find("DoTransmit("); at != std::string::npos;
         at = out.find("DoTransmit(", at + 1)) {
      ++sends;
    }
    EXPECT_EQ(sends, 1u) << out;
    EXPECT_EQ(run.result.err, "");
    EXPECT_EQ(run.requests[1], 1u);
  }
}

std::vector<Unsolicited> Junk(int count, const std::string& from, std::size_t longest = 1400) {
  std::mt19937 random(7);
  std::vector<Unsolicited> junk;
  for (int i = 0; i < count; ++i) {
    Unsolicited datagram;
    datagram.bytes.resize(random() % (longest + 1));
    for (auto& byte : datagram.bytes) byte = static_cast<std::uint8_t>(random());
    datagram.from_address = from;
    datagram.from_port = static_cast<std::uint16_t>(1024 + random() % 60000);
    junk.push_back(std::move(datagram));
  }
  return junk;
}

TEST_F(FaultTest, JunkFromAnotherAddressCostsNoAttempt) {
  // 400 junk datagrams from 198.51.100.7 land just before hop 2's first
  // reply. They are read and refused ("wrong server") while the attempt
  // waits on, and hop 2's reply is accepted. Should the queue overflow and
  // drop the reply itself, the next attempt is answered: either way the
  // chain is traced to its end, and no attempt lasts beyond its limit.
  std::vector<ReplyScript> scripts = {ChainScript(1, 3), ChainScript(2, 3), ChainScript(3, 3)};
  scripts[1].unsolicited = Junk(400, "198.51.100.7");
  const ChainRun run = RunChain(scripts, Args({"192.0.2.1"}));
  EXPECT_EQ(run.masked, ChainOutput(3, 3, false));
  EXPECT_EQ(run.requests[1], 1u);
  EXPECT_GE(run.requests[2], 1u);
  EXPECT_LE(run.requests[2], 2u);
  EXPECT_EQ(run.requests[3], 1u);
}

TEST_F(FaultTest, EveryReceptionGivesItsBufferBack) {
  // Fifteen hops hold the buffers of their replies while the sixteenth
  // refuses 100 datagrams in a row, each taken into a buffer of the pool,
  // before its reply. A buffer kept after a refusal would soon exhaust the
  // pool ("too many recvbufs allocated", then "no buffers" and status 1).
  constexpr int kLength = 16;
  constexpr int kJunk = 100;
  std::vector<ReplyScript> scripts;
  for (int n = 1; n <= kLength; ++n) scripts.push_back(ChainScript(n, kLength));
  // Short ones, so that the whole flood fits the socket's receive queue.
  scripts.back().unsolicited = Junk(kJunk, "198.51.100.9", 200);
  const ChainRun run = RunChain(scripts, {"-n", "-r", "1", "-t", "1", "192.0.2.1"}, {}, 1);
  EXPECT_EQ(run.masked, ChainOutput(kLength, kLength, false));
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.requests[kLength], 1u);
}

TEST_F(FaultTest, StandardOutputThatCannotBeWritten) {
  // A full device or a closed descriptor changes nothing of the walk, but
  // the run says the report was lost and ends with status 1. Standard output
  // found closed is opened on /dev/null, so the socket never takes its
  // number and nothing of the report is sent.
  struct Row {
    const char* redirect;
    int error;
  };
  for (const Row& row : {Row{">/dev/full", ENOSPC}, Row{">&-", EBADF}}) {
    SCOPED_TRACE(row.redirect);
    FakeNtpServer fake;
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(fake.Serve(HopAddress(n), ChainScript(n, 3)));
    ASSERT_TRUE(fake.Start());
    const ProgramResult result = RunProgram(
        {"/bin/sh", "-c", std::string("exec \"$0\" -n -r 3 -t 1 -v 192.0.2.1 ") + row.redirect,
         CLOCKHOP_BINARY},
        {"TZ=UTC"}, 60);
    fake.Stop();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(MaskLogLines(result.err), "<stamp> clockhop[<pid>]: write error: " +
                                            std::string(std::strerror(row.error)) + "\n");
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(fake.Requests(HopAddress(n)).size(), 1u);
    // Nothing but the three requests was sent.
    EXPECT_EQ(fake.Requests().size(), 3u);
  }
}

TEST_F(FaultTest, ConcurrentFloodWhileAChainIsTraced) {
  // A thread floods the client with junk from 203.0.113.5 (at most 16000
  // datagrams, about 2 s) while a chain of three is traced. Which attempts
  // meet junk depends on timing; the bounds hold whatever happens.
  std::vector<ReplyScript> scripts = {ChainScript(1, 3), ChainScript(2, 3), ChainScript(3, 3)};
  constexpr int kFloodRetries = 5;
  std::atomic<int> flooded{0};
  const ChainRun run = RunChain(
      scripts, {"-n", "-r", std::to_string(kFloodRetries), "-t", "1", "192.0.2.1"},
      [&](FakeNtpServer& running) {
        if (!running.WaitForRequests("192.0.2.1", 1, 10000)) return;
        const Datagram first = running.Requests("192.0.2.1").front();
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, "203.0.113.5", &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(first.peer_port);
        inet_pton(AF_INET, first.peer_address.c_str(), &to.sin_addr);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return;
        std::mt19937 random(11);
        for (int i = 0; i < 16000; ++i) {
          std::vector<std::uint8_t> junk(random() % 200);
          for (auto& byte : junk) byte = static_cast<std::uint8_t>(random());
          if (sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to) >= 0) {
            ++flooded;
          }
          if (i % 8 == 7) usleep(1000);
        }
        close(fd);
      },
      kFloodRetries);
  EXPECT_GT(flooded.load(), 0);
  const std::string& out = run.masked;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "output ends inside a line: " << out;
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_FALSE(lines.empty());
  // Junk is read and dropped while each attempt waits on; a reply lost to
  // a full receive queue costs one attempt of the five, so every hop is
  // reported.
  EXPECT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], ReportLine(static_cast<int>(i + 1), 3));
  }
}

}  // namespace
}  // namespace clockhop::testing
