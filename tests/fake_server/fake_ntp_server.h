// A scriptable NTP server for tests: it answers client requests on port 123
// of any number of the test addresses from a background thread of the test
// process, and records every datagram it receives and sends.
//
// It is written from the NTP header layout alone (RFC 5905, 48 bytes,
// big-endian) and shares no code with the program under test, so a fault in
// the program's packet code cannot hide behind the same fault here.
//
// Use it only inside a private network namespace (tests/rig/netns-run): it
// binds the test addresses 192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24 and
// 2001:db8::/32 (and fe80::1%lo, ::1 and 127.0.0.1 where a test asks).
//
//   FakeNtpServer server;
//   ReplyScript hop = ReplyScript::Synchronised("192.0.2.2");  // stratum 2
//   ASSERT_TRUE(server.Serve("192.0.2.1", hop));
//   ASSERT_TRUE(server.Serve("192.0.2.2", ReplyScript::Primary("GPS")));
//   ASSERT_TRUE(server.Start());
//   ... run clockhop ...
//   server.Stop();
//   EXPECT_EQ(server.Requests("192.0.2.1").size(), 1u);
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clockhop::testing {

// An NTP time as one 64-bit number: seconds since 1900 in the high word,
// units of 2^-32 s in the low word.
using NtpTime = std::uint64_t;
inline constexpr std::int64_t kNtpSecond = std::int64_t{1} << 32;

// The real clock (CLOCK_REALTIME) as an NTP time.
NtpTime NtpClockNow();
constexpr NtpTime MakeNtpTime(std::uint32_t seconds, std::uint32_t fraction) {
  return std::uint64_t{seconds} << 32 | fraction;
}
constexpr std::uint32_t NtpSecondsOf(NtpTime t) {
  return static_cast<std::uint32_t>(t >> 32);
}
constexpr std::uint32_t NtpFractionOf(NtpTime t) {
  return static_cast<std::uint32_t>(t);
}

// How the server fills one timestamp field of a reply.
struct TimeSource {
  enum class Kind {
    kClock,       // the real clock when the reply is built, plus `offset`
    kArrival,     // the real clock when the request arrived, plus `offset`
    kRequestXmt,  // the request's transmit time, plus `offset`
    kRaw,         // `raw`, whatever the clock says
  };
  Kind kind = Kind::kClock;
  std::int64_t offset = 0;  // in units of 2^-32 s
  NtpTime raw = 0;

  static TimeSource Clock(std::int64_t offset = 0) { return {Kind::kClock, offset, 0}; }
  static TimeSource Arrival(std::int64_t offset = 0) { return {Kind::kArrival, offset, 0}; }
  static TimeSource RequestXmt(std::int64_t offset = 0) { return {Kind::kRequestXmt, offset, 0}; }
  static TimeSource Raw(NtpTime value) { return {Kind::kRaw, 0, value}; }
};

// What the server does with one request.
enum class Answer {
  kReply,   // reply (after `delay_ms`)
  kIgnore,  // stay silent
  kHold,    // reply only when the next request arrives, just before handling
            // that one: the client sees the reply to an earlier request
};

// A datagram that the server sends of its own accord.
struct Unsolicited {
  std::vector<std::uint8_t> bytes;
  std::string from_address;  // empty: the address being served
  std::uint16_t from_port = 123;
};

// Everything the server does at one address. The defaults give a healthy
// stratum-1 server with the refid "GPS" and the real clock.
struct ReplyScript {
  // Header fields of the reply, as they go on the wire.
  int leap = 0;
  int version = 4;
  int mode = 4;  // server
  int stratum = 1;
  int poll = 6;
  int precision = -20;
  std::uint32_t root_delay = 0;       // 16.16
  std::uint32_t root_dispersion = 0;  // 16.16
  std::array<std::uint8_t, 4> refid = {'G', 'P', 'S', 0};
  TimeSource reftime = TimeSource::Clock(-64 * kNtpSecond);
  TimeSource org = TimeSource::RequestXmt();
  TimeSource rec = TimeSource::Arrival();
  TimeSource xmt = TimeSource::Clock();

  // The i-th request (from 0) gets first_answers[i]; later ones `answer`.
  std::vector<Answer> first_answers;
  Answer answer = Answer::kReply;

  // Bytes of the reply: the 48-byte header cut to `length`, or followed by
  // zero bytes up to it.
  std::size_t length = 48;
  // Where the reply comes from: empty is the address asked; another address
  // of the namespace and any port are possible.
  std::string from_address;
  std::uint16_t from_port = 123;
  int delay_ms = 0;  // wait before replying (held replies are not delayed)
  // The i-th request's reply waits first_delays_ms[i] instead, when given.
  std::vector<int> first_delays_ms;

  // Sent once, when the `unsolicited_on_request`-th request (from 1) arrives,
  // before anything else is done for it.
  std::vector<Unsolicited> unsolicited;
  int unsolicited_on_request = 1;

  // Datagrams sent just before the reply, made when it is (from its bytes as
  // built, before `mutate`) with the index of the request answered: copies
  // that a rule refuses, a copy of another server's reply, and so on. An
  // empty `from_address` is the address being served.
  std::function<std::vector<Unsolicited>(const std::vector<std::uint8_t>& reply, int request_index)>
      precede;

  // Last word on the reply's bytes, after they are built, with the index
  // (from 0) of the request answered; for faults that no field above
  // describes, or faults in some replies only. Runs on the server's thread.
  std::function<void(std::vector<std::uint8_t>& bytes, int request_index)> mutate;

  // The arrival time of each request as the kernel stamped it on receipt
  // (SO_TIMESTAMPNS), not the clock read once the thread has the datagram:
  // free of the thread's own wake-up on a loaded machine. Set at Serve.
  bool kernel_arrival_time = false;
  // Called on the server's thread, with its lock held, just before and just
  // after a reply that goes out at once (no delay, not held) is sent, with
  // the index of the request answered; to act on the client at that moment.
  std::function<void(int request_index)> before_reply;
  std::function<void(int request_index)> after_reply;

  // A stratum-1 server with the given refid text (up to four characters).
  static ReplyScript Primary(const std::string& refid_text = "GPS");
  // A server of `stratum` synchronised to the server at `upstream`
  // (dotted quad), which the refid names.
  static ReplyScript Synchronised(const std::string& upstream, int stratum = 2);
};

// The refid of an upstream server (dotted quad) or of a reference clock (text).
std::array<std::uint8_t, 4> RefidAddress(const std::string& dotted_quad);
std::array<std::uint8_t, 4> RefidText(const std::string& text);

// The test network's chain: hop n at 192.0.2.n, named hopN.clockhop.test in
// the rig's hosts file (tests/rig/hosts.d).
std::string HopAddress(int n);
std::string HopName(int n);

// Hop i (from 0) of a chain through `chain`: each hop names the next as its
// reference, with strata counting down towards the last one (15 at most),
// which is served with `last`.
ReplyScript ChainScript(const std::vector<std::string>& chain, std::size_t i,
                        const ReplyScript& last = ReplyScript::Primary());
// Hop n of the chain of `length` hops at 192.0.2.1 .. 192.0.2.length.
ReplyScript ChainScript(int n, int length, const ReplyScript& last = ReplyScript::Primary());

// One datagram as the server saw it.
struct Datagram {
  std::vector<std::uint8_t> bytes;
  NtpTime time = 0;           // arrival (received) or send time (sent)
  std::string local_address;  // our side
  std::uint16_t local_port = 0;
  std::string peer_address;  // the other side
  std::uint16_t peer_port = 0;
  std::string served_address;  // the address whose script handled it
};

class FakeNtpServer {
 public:
  FakeNtpServer();
  ~FakeNtpServer();  // stops the thread
  FakeNtpServer(const FakeNtpServer&) = delete;
  FakeNtpServer& operator=(const FakeNtpServer&) = delete;

  // Binds a UDP socket to address:port and serves it with `script`; the
  // address is a dotted quad or an IPv6 address, with an interface where it
  // needs one ("fe80::1%lo"). Call before Start. False (with Error() saying
  // why) when the bind fails.
  [[nodiscard]] bool Serve(const std::string& address, const ReplyScript& script,
                           std::uint16_t port = 123);
  // Replaces the script of an address already served; safe while running.
  void SetScript(const std::string& address, const ReplyScript& script);
  // Starts the background thread.
  [[nodiscard]] bool Start();
  // Stops the thread within about 100 ms; replies still waiting for their
  // delay are dropped. Safe to call twice.
  void Stop();

  // Requests received at `address` (all addresses when empty), in order.
  std::vector<Datagram> Requests(const std::string& address = "") const;
  // Datagrams sent on behalf of `address` (all when empty): replies and
  // unsolicited ones, in order.
  std::vector<Datagram> Sent(const std::string& address = "") const;
  // Waits until `count` requests have arrived at `address`, at most
  // `timeout_ms`; true when they have.
  bool WaitForRequests(const std::string& address, std::size_t count, int timeout_ms) const;

  // Why the last Serve failed, or the last send failure of the thread.
  std::string Error() const;

  // The reply to `request` under `script` at the given times; what the
  // server sends, before `mutate`.
  static std::vector<std::uint8_t> BuildReply(const ReplyScript& script,
                                              const std::vector<std::uint8_t>& request,
                                              NtpTime arrival, NtpTime now);

 private:
  struct Endpoint;
  struct Pending;
  void Run();
  void HandleRequest(Endpoint& endpoint);
  void SendReply(const Pending& reply);
  void SendFrom(const std::string& served, const std::string& from_address, std::uint16_t from_port,
                const std::vector<std::uint8_t>& bytes, const sockaddr_storage& to);
  int SocketFor(const std::string& address, std::uint16_t port);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  std::map<std::pair<std::string, std::uint16_t>, int> send_sockets_;  // extra senders
  std::vector<Pending> pending_;
  mutable std::condition_variable arrived_;
  std::vector<Datagram> received_;
  std::vector<Datagram> sent_;
  std::string error_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace clockhop::testing
