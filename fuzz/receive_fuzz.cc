// The reception path. An input is either
// - one datagram of any length and content, from the queried server's
//   address or another one, handed to ReceiveBuf for a record whose latest
//   request it may or may not answer: the acceptance tests, the decoding,
//   the offset and delay, the terse or verbose report with the debug lines
//   (kiss codes and clock names escaped), with the clock's or the kernel's
//   times of the send and the arrival, every digit compared with exact wide
//   arithmetic; or
// - a run of one to four such datagrams sent over UDP to the program's own
//   socket, followed by the server's true reply, read by QueryServer in one
//   attempt: each refused datagram shows exactly its lines and gives its
//   buffer back, the first acceptable one ends the attempt and is reported
//   (its offset and delay come from the kernel's or the clock's times, so
//   only their form is checked there).
// Either form runs against an IPv4 server or (flag 128) an IPv6 one, whose
// datagrams come from IPv6 hosts, from its address written as IPv4-mapped,
// or from an IPv4 host: only the same address in full is the server's.
// With a hop budget of 1 and numeric output nothing is looked up and the
// walk sends nothing. The verdict on each datagram comes from a table of the
// acceptance rules written from the NTP header layout (RFC 5905, figure 8)
// in the order the exchange applies them, not from the program's code.
//
// The second form needs the test network's addresses: run the target under
// tests/rig/netns-run, as .ci/steps/40-fuzz.sh and fuzz/run-long do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "capture.h"
#include "cli/settings.h"
#include "common/private_network.h"
#include "exchange/ntp_exchange.h"
#include "fuzz_input.h"
#include "net/clock_precision.h"
#include "net/recv_buffer.h"
#include "ntp/server_record.h"
#include "oracle/error_bound.h"
#include "oracle/exact_text.h"
#include "oracle/hop_report.h"
#include "oracle/reply_rules.h"
#include "report/hop_report.h"
#include "walk/walk_rule.h"

namespace {

using namespace clockhop;
using namespace clockhop::fuzz;
using namespace clockhop::oracle;

// A host of the test network as the exchange meets it: its text, and an id
// for the acceptance rules, equal only for the same address in full (the
// IPv4 hosts' ids are their addresses in host order).
struct Host {
  std::uint32_t id;
  const char* text;
};
constexpr Host kServer4{0xC0000201u, "192.0.2.1"};
constexpr Host kOther4{0xC0000202u, "192.0.2.2"};
constexpr Host kClient4{0xC000021Eu, "192.0.2.30"};  // the program's socket
constexpr Host kServer6{1, "2001:db8::1"};
constexpr Host kOther6{2, "2001:db8::2"};
// The IPv4 server's address written as IPv6: another host for the rules.
constexpr Host kMapped6{3, "::ffff:192.0.2.1"};
constexpr Host kClient6{4, "2001:db8::20"};
// The queried server of this run: the IPv4 one, or with flag 128 the IPv6 one.
Host server = kServer4;

sockaddr_storage SocketAddress(const Host& host, std::uint16_t port) {
  sockaddr_storage address{};
  sockaddr_in inet{};
  sockaddr_in6 inet6{};
  if (inet_pton(AF_INET, host.text, &inet.sin_addr) == 1) {
    inet.sin_family = AF_INET;
    inet.sin_port = htons(port);
    std::memcpy(&address, &inet, sizeof inet);
  } else if (inet_pton(AF_INET6, host.text, &inet6.sin6_addr) == 1) {
    inet6.sin6_family = AF_INET6;
    inet6.sin6_port = htons(port);
    std::memcpy(&address, &inet6, sizeof inet6);
  }
  return address;
}

socklen_t LengthOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The text of a host id met in this run.
std::string TextOf(std::uint32_t id) {
  for (const Host& host : {kServer4, kOther4, kServer6, kOther6, kMapped6}) {
    if (host.id == id) return host.text;
  }
  return "?";
}

// The buffer lives on from run to run, as pooled buffers do: bytes beyond a
// short datagram still hold an earlier one.
RecvBuffer buffer;
ServerRecord record;
Settings settings;
// The program's sockets, opened once for every run.
NtpExchange exchange{settings, {}, {}};

// What the walk shows of an accepted reply: its report, judged as the last
// hop that -m allows.
void ShowAccepted() {
  const NextStep step = DecideNextStep(record, 0, {}, server_capacity);
  ReportHop(settings, record, {AnsweredState(record), step.end}, stdout);
}

// What the exchange prints for a datagram it refuses (with the debug line
// that names it), or an empty text and `accepted` for the reply.
struct Verdict {
  bool accepted = false;
  std::string out;
};

Verdict Judge(const ReceivedDatagram& d) {
  Verdict v;
  if (settings.debug_level != 0)
    v.out = "ReceiveBuf(" + std::string(server.text) + ", " + TextOf(d.source) + ")\n";
  const ReplyRule* failed = FirstFailedRule(d);
  if (failed == nullptr) {
    v.accepted = true;
  } else if (settings.debug_level != 0) {
    v.out += failed->line(d);
  }
  return v;
}

// ---- Arithmetic of the exchange, in wide integers.
// A 64-bit sum or difference wrapped modulo 2^64 and read as signed.
__int128 Wrap(__int128 value) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value));
}
// floor(value / 2^bits) for a signed value, by division rather than a shift.
__int128 FloorDiv(__int128 value, int bits) {
  const __int128 divisor = __int128{1} << bits;
  __int128 q = value / divisor;
  if (value % divisor != 0 && value < 0) --q;
  return q;
}

// Stands for a measured number in a text whose times the kernel or the
// clock gave (see Matches); longer than any four bytes of a reference id.
const std::string kMeasured = "\x01measured\x01";

struct Measurement {
  std::string offset;
  std::string delay;
  std::string bound = kMeasured;
  std::string interval_low = kMeasured;
  std::string interval_high = kMeasured;
};

std::string SignedSeconds(std::int64_t units) {
  const auto bits = static_cast<std::uint64_t>(units);
  return ExactSignedTimestamp(static_cast<std::uint32_t>(bits >> 32),
                              static_cast<std::uint32_t>(bits), 6);
}

// The offset and delay texts for arrival time t4, exactly.
// t1 is when the request left: the kernel's time of the send where it gave
// one, else the clock reading that the request carries.
Measurement Exact(const ReceivedDatagram& d, std::uint64_t t1, std::uint64_t t4) {
  const std::uint64_t t2 = ReadField(d.bytes, kReceiveField);
  const std::uint64_t t3 = ReadField(d.bytes, kTransmitField);
  const __int128 offset = FloorDiv(Wrap(__int128{t2} - t1 + (__int128{t3} - t4)), 1);
  const auto offset_bits = static_cast<std::uint64_t>(offset);
  Measurement m;
  m.offset = ExactSignedTimestamp(static_cast<std::uint32_t>(offset_bits >> 32),
                                  static_cast<std::uint32_t>(offset_bits), 6);
  // The round trip less the server's own time, narrowed to 16.16 with
  // saturation at +-65536 s.
  const __int128 round_trip = Wrap(__int128{t4} - t1 - (__int128{t3} - t2));
  const __int128 whole = FloorDiv(round_trip, 32);
  std::uint32_t delay = 0;
  if (whole >= 65536) {
    delay = 0x7FFFFFFFu;
  } else if (whole <= -65536) {
    delay = 0x80000000u;
  } else {
    delay = static_cast<std::uint32_t>(static_cast<std::uint64_t>(FloorDiv(round_trip, 16)));
  }
  m.delay = ExactSignedShort(delay, 5);
  // The error bound of the exact delay, as the oracle makes it.
  const oracle::Bound bound = oracle::ExpectedBound(
      static_cast<std::int64_t>(offset), static_cast<std::int64_t>(round_trip),
      static_cast<std::int8_t>(ReadField(d.bytes, kPrecisionField)), d.local_precision,
      static_cast<std::uint32_t>(ReadField(d.bytes, kRootDelayField)),
      static_cast<std::uint32_t>(ReadField(d.bytes, kRootDispersionField)));
  const auto measurement = static_cast<std::uint64_t>(
      bound.measurement > oracle::kUint64Max ? oracle::kUint64Max : bound.measurement);
  m.bound = ExactTimestamp(static_cast<std::uint32_t>(measurement >> 32),
                           static_cast<std::uint32_t>(measurement), false, 6);
  m.interval_low = SignedSeconds(bound.low);
  m.interval_high = SignedSeconds(bound.high);
  return m;
}

// The hop report of an accepted reply.
std::string Report(const ReceivedDatagram& d, const Measurement& m) {
  return ExpectedReport({d.bytes, d.request_xmt, server.text, m.offset, m.delay,
                         settings.verbose_mode != 0, m.bound, m.interval_low, m.interval_high});
}

// `got` is `want` with each kMeasured standing for a decimal number.
bool Matches(const std::string& got, const std::string& want) {
  std::size_t g = 0;
  std::size_t w = 0;
  for (;;) {
    const std::size_t mark = want.find(kMeasured, w);
    const std::size_t literal = (mark == std::string::npos ? want.size() : mark) - w;
    if (got.compare(g, literal, want, w, literal) != 0) return false;
    g += literal;
    if (mark == std::string::npos) return g == got.size();
    w = mark + kMeasured.size();
    std::size_t end = g;
    if (end < got.size() && got[end] == '-') ++end;
    const std::size_t digits = end;
    while (end < got.size() && ((got[end] >= '0' && got[end] <= '9') || got[end] == '.')) ++end;
    if (end == digits) return false;
    g = end;
  }
}

[[noreturn]] void Mismatch(const char* what, const std::string& got, const std::string& want) {
  std::fprintf(stderr, "%s\n--- got\n%s--- want\n%s", what, got.c_str(), want.c_str());
  std::abort();
}

// A timestamp off the input, seconds first.
std::uint64_t Word64(FuzzInput& input) {
  const std::uint64_t seconds = input.Word32();
  return seconds << 32 | input.Word32();
}

void ResetRecord(std::uint64_t request_xmt) {
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  record.address = SocketAddress(server, 123);
  record.xmt = {static_cast<std::uint32_t>(request_xmt >> 32),
                static_cast<std::uint32_t>(request_xmt)};
  // The one request that left, as the exchange notes each.
  record.sent[0] = {record.xmt, {}};
  record.sent_count = 1;
}

void CheckAddressKept() {
  const sockaddr_storage kept = SocketAddress(server, 123);
  Expect(std::memcmp(&kept, &record.address, sizeof kept) == 0,
         "the record's address is left alone");
}

// Puts the latest request's transmit time into the origin field.
void AnswerLatest(std::uint8_t* bytes, std::size_t length, std::uint64_t request_xmt) {
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t at = kOriginField.first_bit / 8 + i;
    if (at < length) bytes[at] = static_cast<std::uint8_t>(request_xmt >> (56 - 8 * i));
  }
}

// ---- One datagram straight into ReceiveBuf.
void OneDatagram(FuzzInput& input, std::uint8_t flags) {
  // Another host than the server: for the IPv6 server the next input byte
  // picks another IPv6 host, the IPv4 server's address written as IPv6, or
  // the IPv4 server itself.
  Host source = server;
  if ((flags & 8) != 0) {
    if (server.id == kServer4.id) {
      source = kOther4;
    } else {
      const Host others[] = {kOther6, kMapped6, kServer4};
      source = others[input.Byte() % 3];
    }
  }
  const std::uint16_t source_port = (flags & 16) != 0 ? input.Word16() : 123;
  const std::uint64_t request_xmt = Word64(input);
  const std::uint64_t clock_t4 = Word64(input);
  // With flag 64, the kernel's times of the send and the arrival follow
  // (zero: the kernel gave none); they take the place of the clock's.
  std::uint64_t kernel_t1 = 0;
  std::uint64_t kernel_t4 = 0;
  if ((flags & 64) != 0) {
    kernel_t1 = Word64(input);
    kernel_t4 = Word64(input);
  }
  ResetRecord(request_xmt);
  record.kernel_xmt = {static_cast<std::uint32_t>(kernel_t1 >> 32),
                       static_cast<std::uint32_t>(kernel_t1)};
  record.sent[0].kernel_xmt = record.kernel_xmt;
  buffer.link = nullptr;
  buffer.source_address = SocketAddress(source, source_port);
  buffer.receive_time = {static_cast<std::uint32_t>(clock_t4 >> 32),
                         static_cast<std::uint32_t>(clock_t4)};
  buffer.kernel_receive_time = {static_cast<std::uint32_t>(kernel_t4 >> 32),
                                static_cast<std::uint32_t>(kernel_t4)};
  // A longer datagram is cut to what the receive call was offered.
  const std::size_t length = std::min(input.RestSize(), kReceiveLimit);
  std::memcpy(buffer.packet.data(), input.Rest(), length);
  if ((flags & 4) != 0) AnswerLatest(buffer.packet.data(), length, request_xmt);
  buffer.receive_length = static_cast<std::int32_t>(length);

  const std::uint64_t t1 = kernel_t1 != 0 ? kernel_t1 : request_xmt;
  const std::uint64_t t4 = kernel_t4 != 0 ? kernel_t4 : clock_t4;
  const ReceivedDatagram d{source.id,
                           server.id,
                           length,
                           buffer.packet.data(),
                           request_xmt,
                           t4 - t1,
                           LocalClockPrecision()};
  Verdict want = Judge(d);
  if (want.accepted) {
    want.out += Report(d, Exact(d, kernel_t1 != 0 ? kernel_t1 : request_xmt,
                                kernel_t4 != 0 ? kernel_t4 : clock_t4));
  }
  StreamCapture out(stdout);
  const int accepted = ReceiveBuf(settings, record, buffer);
  if (accepted != 0) ShowAccepted();
  const std::string& got = out.Finish();
  if ((accepted != 0) != want.accepted || got != want.out) {
    Mismatch(accepted != 0 ? "ReceiveBuf accepted" : "ReceiveBuf refused", got, want.out);
  }
  CheckAddressKept();
}

// ---- Several datagrams through QueryServer, over the test network.
struct Sender {
  Host host;
  std::uint16_t port;
  int fd = -1;
};
// The server from its port and from another one, and another host, of each
// family; the program's socket of each family, bound where they can reach it.
std::array<Sender, 3> senders4 = {{{kServer4, 123}, {kServer4, 1123}, {kOther4, 123}}};
std::array<Sender, 3> senders6 = {{{kServer6, 123}, {kServer6, 1123}, {kOther6, 123}}};
sockaddr_storage client4{};
sockaddr_storage client6{};
bool network_ready = false;

void OpenNetwork() {
  if (!clockhop::testing::InsidePrivateNetwork()) {
    std::fprintf(stderr, "receive_fuzz: %s\n", clockhop::testing::kOutsidePrivateNetwork);
    std::exit(1);
  }
  // The program's own sockets, as it opens them, bound to test addresses so
  // that the senders can reach them.
  OpenNtpExchange(exchange);
  ServerRecord ipv6_server{};
  ipv6_server.address = SocketAddress(kServer6, 123);
  if (SocketFor(exchange, ipv6_server) == nullptr) std::exit(1);
  for (auto [fd, client, host] : {std::tuple{exchange.inet.fd, &client4, kClient4},
                                  std::tuple{exchange.inet6.fd, &client6, kClient6}}) {
    *client = SocketAddress(host, 0);
    socklen_t length = LengthOf(*client);
    if (bind(fd, reinterpret_cast<const sockaddr*>(client), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(client), &length) != 0) {
      std::perror("receive_fuzz: the program's socket");
      std::exit(1);
    }
  }
  // The senders only send, and the jobs of a fuzzing run in fork mode share
  // one namespace: each may bind the same addresses and ports.
  for (auto* group : {&senders4, &senders6}) {
    for (Sender& sender : *group) {
      const sockaddr_storage local = SocketAddress(sender.host, sender.port);
      sender.fd = socket(local.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int reuse = 1;
      if (sender.fd < 0 ||
          setsockopt(sender.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
          bind(sender.fd, reinterpret_cast<const sockaddr*>(&local), LengthOf(local)) != 0) {
        std::perror("receive_fuzz: a sender");
        std::exit(1);
      }
    }
  }
  network_ready = true;
}

void Send(const Sender& sender, const std::vector<std::uint8_t>& bytes) {
  const sockaddr_storage& client = server.id == kServer4.id ? client4 : client6;
  const ssize_t sent = sendto(sender.fd, bytes.data(), bytes.size(), 0,
                              reinterpret_cast<const sockaddr*>(&client), LengthOf(client));
  Expect(sent == static_cast<ssize_t>(bytes.size()), "a datagram to the program's socket is sent");
}

// The server's true reply to the latest request, which ends every run: a
// primary server, received at t2 = 1 s and sent at t3 = 2 s of era 0.
std::vector<std::uint8_t> TrueReply(std::uint64_t request_xmt) {
  std::vector<std::uint8_t> bytes(kHeaderBytes, 0);
  bytes[0] = 0x24;  // leap 0, version 4, mode 4
  bytes[1] = 1;
  bytes[3] = 0xEC;
  bytes[12] = 'G';
  bytes[13] = 'P';
  bytes[14] = 'S';
  AnswerLatest(bytes.data(), bytes.size(), request_xmt);
  bytes[kReceiveField.first_bit / 8 + 3] = 1;
  bytes[kTransmitField.first_bit / 8 + 3] = 2;
  return bytes;
}

// Reads the `count` datagrams of this run that are left after the one
// accepted, so the next run starts with an empty socket. (Counted, not
// recognised: a datagram may well be a copy of another.)
void Drain(std::size_t count) {
  std::array<std::uint8_t, 2048> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = server.id == kServer4.id ? exchange.inet.fd : exchange.inet6.fd;
    pollfd ready{fd, POLLIN, 0};
    Expect(poll(&ready, 1, 10000) == 1, "every datagram sent reaches the program's socket");
    Expect(recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT) >= 0,
           "a datagram left in the socket is read");
  }
}

void SeveralDatagrams(FuzzInput& input) {
  if (!network_ready) OpenNetwork();
  // The request went out a while ago, two seconds at least: the true reply,
  // which the server held for a second, then has a delay the network could
  // give, and the arrival the program reads is the real clock's.
  NtpTimestamp now;
  ReadSystemTime(now);
  const std::uint64_t request_xmt = TimestampBits(now) - (std::uint64_t{2} << 32) -
                                    (Word64(input) & ((std::uint64_t{1} << 44) - 1));
  const std::size_t count = 1 + input.Byte() % 4;
  ResetRecord(request_xmt);
  const std::uint32_t free_before = FreeRecvBufferCount();
  const std::uint32_t total_before = recv_pool.total;

  std::string want;
  bool accepted = false;
  std::size_t accepted_index = 0;
  std::vector<std::vector<std::uint8_t>> datagrams;
  std::vector<const Sender*> from;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t shape = input.Byte();
    const Sender& sender = (server.id == kServer4.id ? senders4 : senders6)[shape % 3];
    const std::size_t length = input.Byte() % 101;  // up to 100 bytes, cut on receipt
    std::vector<std::uint8_t> bytes(length, 0);
    for (auto& byte : bytes) byte = input.Byte();
    if ((shape & 4) != 0) AnswerLatest(bytes.data(), bytes.size(), request_xmt);
    datagrams.push_back(bytes);
    from.push_back(&sender);
  }
  datagrams.push_back(TrueReply(request_xmt));
  from.push_back(server.id == kServer4.id ? &senders4[0] : &senders6[0]);
  for (std::size_t i = 0; i < datagrams.size() && !accepted; ++i) {
    std::vector<std::uint8_t> received = datagrams[i];
    received.resize(std::min(received.size(), kReceiveLimit));
    received.resize(std::max(received.size(), kHeaderBytes), 0);  // never read past the length
    // The arrival is a moment after now: near enough for the delay rule,
    // which only a datagram within milliseconds of its limit could tell.
    const ReceivedDatagram d{
        from[i]->host.id,     server.id,   std::min(datagrams[i].size(), kReceiveLimit),
        received.data(),      request_xmt, TimestampBits(now) - request_xmt,
        LocalClockPrecision()};
    const Verdict verdict = Judge(d);
    want += verdict.out;
    if (verdict.accepted) {
      accepted = true;
      accepted_index = i;
      want += Report(d, {kMeasured, kMeasured});
    }
  }
  for (std::size_t i = 0; i < datagrams.size(); ++i) Send(*from[i], datagrams[i]);

  StreamCapture out(stdout);
  const int result = QueryServer(exchange, record);
  if (result != 0) ShowAccepted();
  const std::string& got = out.Finish();
  if (result != 1 || !Matches(got, want)) Mismatch("QueryServer's attempt", got, want);
  Drain(datagrams.size() - accepted_index - 1);
  Expect(FreeRecvBufferCount() == free_before && recv_pool.total == total_before,
         "every buffer goes back to the pool, and the pool does not grow");
  CheckAddressKept();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  settings.verbose_mode = flags & 1;
  settings.debug_level = flags >> 1 & 1;
  settings.numeric_only = 1;
  settings.timeout_ms = 1000;
  server = (flags & 128) != 0 ? kServer6 : kServer4;
  if ((flags & 32) != 0) {
    SeveralDatagrams(input);
  } else {
    OneDatagram(input, flags);
  }
  return 0;
}
