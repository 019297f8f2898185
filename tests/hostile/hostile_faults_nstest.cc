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

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_rig.h"
#include "exact_text.h"

namespace clockhop::testing {
namespace {

constexpr int kRetries = 3;
constexpr int kTimeout = 1;
// Start-up, resolver and a loaded machine under the sanitizers.
constexpr double kSlackSeconds = 2.0;

const std::vector<std::string> kArgs = {"-n", "-r", std::to_string(kRetries), "-t",
                                        std::to_string(kTimeout)};

std::vector<std::string> Args(std::vector<std::string> more) {
  std::vector<std::string> args = kArgs;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Hop n of a chain of `length`: each names the next, the last is primary.
ReplyScript ChainScript(int n, int length) {
  return n < length ? ReplyScript::Synchronised(HopAddress(n + 1), std::min(15, length - n + 1))
                    : ReplyScript::Primary();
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
const std::string kNotice = "<stamp> clockhop[<pid>]: zorad 4.2.0-os2-libc06b4 build 3\n";

// The debug lines of one attempt at hop n that read a datagram from
// `from`, and the line the exchange gave it ("" when accepted).
std::string Attempt(int n, const std::string& from, const std::string& refusal = "") {
  return "DoTransmit(" + HopAddress(n) + ")\nDoTransmit to " + HopAddress(n) + "\nReceiveBuf(" +
         HopAddress(n) + ", " + from + ")\n" + refusal;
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

// Serves the scripts at 192.0.2.1.. with a server of its own (so request
// counts start at 0), runs clockhop on the first with `args` and checks the
// time bound for the servers that were sent anything. `during` runs on a
// thread of its own while clockhop runs.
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
  // The server may still be busy (sending a flood, say) with requests
  // queued: let it read them all before they are counted.
  for (std::size_t seen = server.Requests().size(), i = 0; i < 20; ++i) {
    usleep(100 * 1000);
    const std::size_t now = server.Requests().size();
    if (now == seen) break;
    seen = now;
  }
  server.Stop();
  EXPECT_FALSE(run.result.timed_out);
  EXPECT_EQ(run.result.status, 0);
  run.requests.push_back(0);
  int tried = 0;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    run.requests.push_back(server.Requests(HopAddress(static_cast<int>(i + 1))).size());
    EXPECT_LE(run.requests.back(), static_cast<std::size_t>(retries));
    if (run.requests.back() > 0) ++tried;
  }
  EXPECT_LT(run.result.seconds, tried * retries * kTimeout + kSlackSeconds);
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

// Sends a second copy of every reply it is handed, from another port of the
// server's own address, to the client it learned from the first request.
class Duplicator {
 public:
  explicit Duplicator(const std::string& address) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(1123);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  }
  ~Duplicator() {
    if (fd_ >= 0) close(fd_);
  }
  Duplicator(const Duplicator&) = delete;
  Duplicator& operator=(const Duplicator&) = delete;

  bool bound() const { return bound_; }
  void LearnClient(const FakeNtpServer& server, const std::string& address) {
    if (!server.WaitForRequests(address, 1, 10000)) return;
    const Datagram first = server.Requests(address).front();
    std::lock_guard lock(mutex_);
    client_ = {};
    client_.sin_family = AF_INET;
    client_.sin_port = htons(first.peer_port);
    inet_pton(AF_INET, first.peer_address.c_str(), &client_.sin_addr);
  }
  void Send(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    if (client_.sin_port == 0) return;
    if (sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&client_),
               sizeof client_) == static_cast<ssize_t>(bytes.size())) {
      ++sent_;
    }
  }
  int sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::mutex mutex_;
  sockaddr_in client_{};
  int sent_ = 0;
};

TEST_F(FaultTest, DuplicatedRepliesAreReadByTheNextHop) {
  // The copy of hop n's reply stays queued after the first copy was accepted
  // and is the next datagram read, while hop n + 1 is queried: from the
  // wrong server. Hop n + 1 is then always one reply behind its requests,
  // every attempt reads a stale reply, and it times out. A copy of the last
  // hop's reply is never read.
  for (int duplicated : {1, 3}) {
    SCOPED_TRACE("duplicated at hop " + std::to_string(duplicated));
    const std::string address = HopAddress(duplicated);
    Duplicator duplicator(address);
    ASSERT_TRUE(duplicator.bound());
    std::vector<ReplyScript> scripts;
    for (int n = 1; n <= 3; ++n) scripts.push_back(ChainScript(n, 3));
    ReplyScript& faulty = scripts[static_cast<std::size_t>(duplicated - 1)];
    faulty.delay_ms = 500;  // time for the duplicator to learn the client
    faulty.mutate = [&duplicator](std::vector<std::uint8_t>& bytes, int) {
      duplicator.Send(bytes);
    };
    const ChainRun run = RunChain(scripts, Args({"-d", "192.0.2.1"}), [&](FakeNtpServer& running) {
      duplicator.LearnClient(running, address);
    });
    EXPECT_EQ(duplicator.sent(), 1);
    std::string want = kNotice;
    for (int n = 1; n <= duplicated; ++n) {
      want += HopAddress(n) + ": " + Attempt(n, HopAddress(n)) + ReportText(n, 3) + "\n";
    }
    if (duplicated == 1) {
      want += HopAddress(2) + ": " + Attempt(2, HopAddress(1), "receive: wrong server\n");
      for (int i = 1; i < kRetries; ++i) want += Attempt(2, HopAddress(2), kStale);
      want += "\t*Timeout*\n";
      EXPECT_EQ(run.requests, (std::vector<std::size_t>{0, 1, kRetries, 0}));
    } else {
      EXPECT_EQ(run.requests, (std::vector<std::size_t>{0, 1, 1, 1}));
    }
    EXPECT_EQ(MaskLogLines(run.masked), want);
  }
}

TEST_F(FaultTest, RepliesOutOfOrderOrLate) {
  // A held reply reaches the client after its next request: stale. A reply
  // delayed past the time limit arrives during the next attempt: stale too.
  // Once behind, a hop that answers every request stays behind.
  using A = Answer;
  struct Row {
    const char* what;
    std::vector<Answer> answers;
    int delay_ms;
    bool reported;
    std::size_t requests;
  };
  const Row rows[] = {
      {"held, then every request answered", {A::kHold}, 0, false, kRetries},
      {"held, next lost, third answered", {A::kHold, A::kIgnore}, 0, true, 3},
      {"late by a third of the limit", {}, 330, true, 1},
      {"late by one and a half limits", {}, 1500, false, kRetries},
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

TEST_F(FaultTest, TruncatedRepliesAreRefusedAtOnce) {
  struct Row {
    const char* what;
    std::size_t length;
    bool only_first;
    bool reported;
    std::size_t requests;
  };
  const Row rows[] = {
      {"empty datagrams", 0, false, false, kRetries},
      {"one byte", 1, false, false, kRetries},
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
    const std::string refusal = "receive: packet length " + std::to_string(row.length) + "\n";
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
    // Refused datagrams end their attempt without waiting for the limit.
    EXPECT_LT(run.result.seconds, kSlackSeconds);
  }
}

// What the exchange makes of a datagram from the right address: refused
// (an empty text), or the report of the reply. Written from the NTP header
// layout; the measured offset and delay are masked.
std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bool Accepted(const std::vector<std::uint8_t>& b, NtpTime request_xmt) {
  if (b.size() < 48) return false;
  const int version = b[0] >> 3 & 7;
  const int mode = b[0] & 7;
  if (version < 1 || version > 4 || (mode != 4 && mode != 2) || b[1] > 15) return false;
  if (TimeAt(b, kOrgAt) != request_xmt) return false;
  const NtpTime rec = TimeAt(b, kRecAt);
  return rec != 0 && TimeAt(b, kXmtAt) >= rec;
}

std::string Report(const std::vector<std::uint8_t>& b, NtpTime request_xmt, bool verbose) {
  using fuzz::ExactShort;
  const int stratum = b[1] == 0 ? 16 : b[1];
  const std::uint32_t rootdelay = Be32(b, 4);
  const std::uint32_t rootdispersion = Be32(b, 8);
  const std::string distance = ExactShort(
      static_cast<std::uint32_t>((rootdelay >> 1) + std::uint64_t{rootdispersion}), false, 5);
  std::string refid;
  if (stratum == 1) {
    const std::string text(reinterpret_cast<const char*>(&b[12]), 4);
    refid = "'" + text.substr(0, text.find('\0')) + "'";
  } else {
    refid = "[" + std::to_string(b[12]) + "." + std::to_string(b[13]) + "." +
            std::to_string(b[14]) + "." + std::to_string(b[15]) + "]";
  }
  if (!verbose) {
    return "192.0.2.1: stratum " + std::to_string(stratum) + ", offset <offset>, synch distance " +
           distance + (stratum == 1 ? ", refid " + refid : "") + "\n";
  }
  const int leap = b[0] >> 6;
  return JoinLines({
      "server 192.0.2.1, port 123",
      "stratum " + std::to_string(stratum) + ", precision " +
          std::to_string(static_cast<std::int8_t>(b[3])) + ", leap " + ((leap & 2) ? "1" : "0") +
          ((leap & 1) ? "1" : "0"),
      "refid " + refid + " delay <delay>, dispersion 0.00000 offset <offset>",
      "rootdelay " + ExactShort(rootdelay, false, 5) + ", rootdispersion " +
          ExactShort(rootdispersion, false, 5) + ", synch dist " + distance,
      "reference time:      " + DateText(TimeAt(b, kReftimeAt)),
      "originate timestamp: " + DateText(TimeAt(b, kXmtAt)),
      "transmit timestamp:  " + DateText(request_xmt),
      "",
  });
}

TEST_F(FaultTest, RandomBytesFromTheServersAddress) {
  // Each reply is replaced by random bytes of random length; with the right
  // originate time kept, about one in four also has a plausible first byte
  // and stratum, so some are accepted and reported with whatever they hold.
  constexpr int kAttempts = 5;
  int accepted_runs = 0;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    const bool keep_org = seed % 2 == 0;
    const bool verbose = seed % 3 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<ReplyScript> scripts = {ReplyScript::Primary()};
    scripts[0].mutate = [seed, keep_org](std::vector<std::uint8_t>& bytes, int index) {
      std::mt19937 random(seed * 1000 + static_cast<unsigned>(index));
      const std::vector<std::uint8_t> built = bytes;
      bytes.resize(random() % 101);
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
      if (bytes.size() >= 2 && random() % 2 == 0) {
        bytes[0] = static_cast<std::uint8_t>((random() % 4) << 6 | (1 + random() % 4) << 3 |
                                             (random() % 2 == 0 ? 4 : 2));
        bytes[1] = static_cast<std::uint8_t>(random() % 16);
      }
      if (keep_org) {
        for (std::size_t i = kOrgAt; i < kOrgAt + 8 && i < bytes.size(); ++i) bytes[i] = built[i];
      }
    };
    FakeNtpServer fake;
    ASSERT_TRUE(fake.Serve("192.0.2.1", scripts[0])) << fake.Error();
    ASSERT_TRUE(fake.Start());
    std::vector<std::string> args = {"-n", "-m", "1", "-t", "1", "-r", std::to_string(kAttempts)};
    if (verbose) args.push_back("-v");
    args.push_back("192.0.2.1");
    const ProgramResult result = RunClockhop(args, 60);
    fake.Stop();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Attempt i reads the reply to request i: nothing else was sent.
    const auto requests = fake.Requests("192.0.2.1");
    const auto replies = fake.Sent("192.0.2.1");
    ASSERT_EQ(requests.size(), replies.size());
    std::string want;
    std::size_t i = 0;
    while (i < replies.size() && !Accepted(replies[i].bytes, TimeAt(requests[i].bytes, kXmtAt))) {
      ++i;
    }
    if (i < replies.size()) {
      ++accepted_runs;
      EXPECT_EQ(requests.size(), i + 1);
      const std::string report =
          Report(replies[i].bytes, TimeAt(requests[i].bytes, kXmtAt), verbose);
      want = report;
    } else {
      EXPECT_EQ(requests.size(), static_cast<std::size_t>(kAttempts));
      want = verbose ? "192.0.2.1:\t*Timeout*\n" : "192.0.2.1: \t*Timeout*\n";
    }
    EXPECT_EQ(MaskLogLines(MaskMeasured(result.out).text), (verbose ? kNotice : "") + want);
    // Every refused datagram ends its attempt at once.
    EXPECT_LT(result.seconds, kSlackSeconds);
  }
  // The seeds are chosen so that both outcomes occur.
  EXPECT_GT(accepted_runs, 0);
  EXPECT_LT(accepted_runs, 24);
}

TEST_F(FaultTest, AReferenceToTheBroadcastAddressIsNeverSentTo) {
  // A server may name any address as its reference. The kernel refuses
  // every request to 255.255.255.255 (the test network has no route to it;
  // elsewhere the socket lacks permission to broadcast), and each refusal
  // is logged; each attempt still waits its full limit.
  ReplyScript script = ReplyScript::Synchronised("255.255.255.255");
  const ChainRun run = RunChain({script}, Args({"192.0.2.1"}));
  EXPECT_EQ(run.masked, JoinLines({ReportLine(1, 2), "255.255.255.255: \t*Timeout*"}));
  std::string want;
  for (int i = 0; i < kRetries; ++i) {
    want += "<stamp> clockhop[<pid>]: sendto(255.255.255.255): " +
            std::string(std::strerror(ENETUNREACH)) + "\n";
  }
  EXPECT_EQ(MaskLogLines(run.result.err), want);
  EXPECT_GE(run.result.seconds, kRetries * kTimeout - 0.1);
  EXPECT_LT(run.result.seconds, 2 * kRetries * kTimeout + kSlackSeconds);
}

std::vector<Unsolicited> Junk(int count, const std::string& from) {
  std::mt19937 random(7);
  std::vector<Unsolicited> junk;
  for (int i = 0; i < count; ++i) {
    Unsolicited datagram;
    datagram.bytes.resize(random() % 1401);
    for (auto& byte : datagram.bytes) byte = static_cast<std::uint8_t>(random());
    datagram.from_address = from;
    datagram.from_port = static_cast<std::uint16_t>(1024 + random() % 60000);
    junk.push_back(std::move(datagram));
  }
  return junk;
}

TEST_F(FaultTest, JunkFromAnotherAddressCostsEveryAttemptItMeets) {
  // 400 junk datagrams from 198.51.100.7 land before hop 2's first reply:
  // each attempt reads one and is refused at once ("wrong server"), so hop 2
  // times out without waiting, and the walk ends there.
  std::vector<ReplyScript> scripts = {ChainScript(1, 3), ChainScript(2, 3), ChainScript(3, 3)};
  scripts[1].unsolicited = Junk(400, "198.51.100.7");
  const ChainRun run = RunChain(scripts, Args({"192.0.2.1"}));
  EXPECT_EQ(run.masked, ChainOutput(3, 2, true));
  EXPECT_EQ(run.requests, (std::vector<std::size_t>{0, 1, kRetries, 0}));
  EXPECT_LT(run.result.seconds, kSlackSeconds);
}

TEST_F(FaultTest, EveryReceptionGivesItsBufferBack) {
  // Fifteen hops hold the buffers of their replies while the sixteenth
  // refuses 100 datagrams in a row, each taken into a buffer of the pool. A
  // buffer kept after a refusal would soon exhaust the pool ("too many
  // recvbufs allocated", then "no buffers" and status 1).
  constexpr int kLength = 16;
  constexpr int kManyRetries = 100;
  std::vector<ReplyScript> scripts;
  for (int n = 1; n <= kLength; ++n) scripts.push_back(ChainScript(n, kLength));
  scripts.back().unsolicited = Junk(kManyRetries, "198.51.100.9");
  const ChainRun run =
      RunChain(scripts, {"-n", "-r", std::to_string(kManyRetries), "-t", "1", "192.0.2.1"}, {},
               kManyRetries);
  EXPECT_EQ(run.masked, ChainOutput(kLength, kLength, true));
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(run.requests[kLength], static_cast<std::size_t>(kManyRetries));
}

TEST_F(FaultTest, StandardOutputThatCannotBeWritten) {
  // Writes to standard output are not checked, by design: a full device or
  // a closed descriptor changes nothing of the walk. With standard output
  // closed, the socket itself becomes descriptor 1 and the report's writes
  // fail on it without sending anything.
  for (const char* redirect : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(redirect);
    FakeNtpServer fake;
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(fake.Serve(HopAddress(n), ChainScript(n, 3)));
    ASSERT_TRUE(fake.Start());
    const ProgramResult result = RunProgram(
        {"/bin/sh", "-c", std::string("exec \"$0\" -n -r 3 -t 1 -v 192.0.2.1 ") + redirect,
         CLOCKHOP_BINARY},
        {"TZ=UTC"}, 60);
    fake.Stop();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(fake.Requests(HopAddress(n)).size(), 1u);
    // Nothing but the three requests was sent: the report's writes on the
    // socket went nowhere.
    EXPECT_EQ(fake.Requests().size(), 3u);
    EXPECT_LT(result.seconds, kSlackSeconds);
  }
}

TEST_F(FaultTest, ConcurrentFloodWhileAChainIsTraced) {
  // A thread floods the client with junk from 203.0.113.5 (at most 16000
  // datagrams, about 2 s) while a chain of three is traced. Which attempts
  // meet junk depends on timing; whatever happens, every line is a report of
  // its hop or a time-out ending the walk, and the bounds hold.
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
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    SCOPED_TRACE(lines[i]);
    if (lines[i] == TimeoutLine(n)) {
      EXPECT_EQ(i + 1, lines.size()) << "a time-out ends the walk";
      EXPECT_EQ(run.requests[static_cast<std::size_t>(n)], static_cast<std::size_t>(kFloodRetries));
    } else {
      EXPECT_EQ(lines[i], ReportLine(n, 3));
    }
  }
}

}  // namespace
}  // namespace clockhop::testing
