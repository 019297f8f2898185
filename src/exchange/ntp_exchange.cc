#include "exchange/ntp_exchange.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "net/address_text.h"
#include "net/clock_precision.h"
#include "net/kernel_time.h"
#include "net/socket_address.h"
#include "ntp/error_bound.h"
#include "ntp/fixed_text.h"
#include "ntp/packet.h"
#include "support/deadline.h"
#include "support/exit_status.h"
#include "support/log.h"
#include "support/output_check.h"

namespace clockhop {
namespace {

// The receive call is offered this much; only the first 48 bytes are read.
constexpr std::size_t kReceiveLimit = 72;

const sockaddr* AsSockaddr(const sockaddr_storage& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// A time-out in milliseconds as an NTP time span: 0.2 s is 0x33333333 of
// the 2^-32 s units (the fraction rounds down).
NtpTimestamp TimeSpanOf(std::int64_t milliseconds) {
  const auto seconds = static_cast<std::uint64_t>(milliseconds / 1000);
  const auto rest = static_cast<std::uint64_t>(milliseconds % 1000);
  return TimestampFromBits(seconds << 32 | (rest << 32) / 1000);
}

// Errors of a send that leave the datagram as good as lost on the way: the
// wait for the reply covers them. Every other error means that no reply can
// come (no route, a firewall's refusal, an address the system cannot send
// from), and the attempt ends at once.
bool SendMayStillBeAnswered(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == ENOBUFS || error == EINTR;
}

// 1 when the kernel took the datagram, or may as well have; 0 when no reply
// can follow.
int TransmitDatagram(UdpSocket& socket_state, ServerRecord& record, const sockaddr_storage& to,
                     const std::uint8_t* bytes, std::size_t count) {
  const bool taken =
      sendto(socket_state.fd, bytes, count, 0, AsSockaddr(to), SocketAddressLength(to)) != -1;
  const int error = errno;
  NoteSend(socket_state.stamps, taken);
  if (taken) return 1;
  // A full send queue is as good as a lost datagram: the wait covers both.
  if (error == EWOULDBLOCK || error == EAGAIN || error == ENOBUFS) return 1;
  const char* text = FormatSocketAddress(AsSockaddr(to));
  errno = error;
  LogMessage(kLogError, "sendto(%s): %m", text);
  if (SendMayStillBeAnswered(error)) return 1;
  ++record.failed_sends;
  record.send_error = error;
  return 0;
}

SentRequest& LatestRequest(ServerRecord& record) {
  return record.sent[static_cast<std::size_t>((record.sent_count - 1) % kRequestsKept)];
}

// Takes the latest request's send time where the kernel has queued it.
void CollectSendTime(UdpSocket& socket_state, ServerRecord& record) {
  const NtpTimestamp stamp = CollectSendStamp(socket_state.stamps, socket_state.fd, record.xmt);
  if (IsZero(stamp)) return;
  record.kernel_xmt = stamp;
  if (record.sent_count > 0 && LatestRequest(record).xmt == record.xmt)
    LatestRequest(record).kernel_xmt = stamp;
}

// The number (from 1) of the request of this server whose transmit time
// `org` is, among those remembered; 0 for none.
std::int32_t RequestAnswered(const ServerRecord& record, const NtpTimestamp& org) {
  std::int32_t oldest = record.sent_count > kRequestsKept ? record.sent_count - kRequestsKept : 0;
  if (oldest < record.exchange_start) oldest = record.exchange_start;
  for (std::int32_t number = record.sent_count; number > oldest; --number) {
    const SentRequest& sent = record.sent[static_cast<std::size_t>((number - 1) % kRequestsKept)];
    if (sent.xmt == org) return number;
  }
  return 0;
}

// A reply to one of our requests that a test refuses: the server answered,
// and the reason is kept for the hop's report. 0, for the caller to return.
int NoteRefusal(ServerRecord& record, bool answer, const char* reason) {
  if (answer) {
    ++record.refused_replies;
    record.refused_reason = reason;
  }
  return 0;
}

// The reply answered request number `answered`: the record's exchange is
// that request's.
void AcceptAnswer(ServerRecord& record, const SentRequest& request, std::int32_t answered) {
  record.xmt = request.xmt;
  record.kernel_xmt = request.kernel_xmt;
  record.answered_request = answered;
}

// The same for a refusal that no debug line has named yet.
int RefuseAnswer(const Settings& settings, ServerRecord& record, const char* reason) {
  if (settings.debug_level != 0) {
    std::fprintf(DebugStream(settings), "receive: %s\n", reason);
    NoteOutputError();
  }
  return NoteRefusal(record, true, reason);
}

// Whether the datagram at the head of the socket's queue arrived, by the
// kernel's stamp, no later than `latest`; it stays queued either way. False
// when nothing is queued or the kernel gave no stamp.
bool HeadArrivedBy(int fd, const NtpTimestamp& latest) {
  std::uint8_t byte = 0;
  iovec data{&byte, sizeof byte};
  StampControl control;
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  if (recvmsg(fd, &message, MSG_PEEK | MSG_DONTWAIT) == -1) return false;
  const NtpTimestamp arrival = KernelArrivalTime(message);
  return !IsZero(arrival) && TimestampBits(arrival) <= TimestampBits(latest);
}

// Receives one datagram without waiting and tests it as the reply; 1 when
// it was accepted.
int ReceiveOne(const Settings& settings, UdpSocket& socket_state, ServerRecord& record,
               const NtpTimestamp& arrival, NtsHop* nts) {
  if (FreeRecvBufferCount() == 0) FatalExit(kStatusFatal, "no buffers");
  RecvBuffer* buffer = GetFreeRecvBuffer();
  // An NTS reply carries its extension fields after the header.
  iovec data{buffer->packet.data(), nts != nullptr ? buffer->packet.size() : kReceiveLimit};
  StampControl control;
  msghdr message{};
  message.msg_name = &buffer->source_address;
  message.msg_namelen = sizeof buffer->source_address;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  // Never blocks: a wake-up without a datagram waits on instead.
  const ssize_t received = recvmsg(socket_state.fd, &message, MSG_DONTWAIT);
  buffer->receive_length = static_cast<std::int32_t>(received);
  int accepted = 0;
  if (received != -1) {
    buffer->receive_time = arrival;
    buffer->kernel_receive_time = KernelArrivalTime(message);
    // A datagram longer than the buffer is cut: the NTS check refuses it.
    if (nts != nullptr && (message.msg_flags & MSG_TRUNC) != 0) buffer->receive_length = 0;
    accepted = ReceiveBuf(settings, record, *buffer, nts);
  }
  ReleaseRecvBuffer(buffer);
  if (accepted == 0 && settings.debug_level != 0) NoteOutputError();  // the refusal's lines
  return accepted;
}

// The NTS check of a reply to request number `answered`: 1 when it is
// authentic or a NAK that echoes the request (a kiss code then, NTSN).
int CheckNts(const Settings& settings, ServerRecord& record, const RecvBuffer& buffer,
             std::int32_t answered, NtsHop& nts) {
  const auto length = static_cast<std::size_t>(buffer.receive_length);
  const auto& uid = nts.uids[static_cast<std::size_t>((answered - 1) % kRequestsKept)];
  const char* reason = "";
  const NtsReplyVerdict verdict =
      CheckNtsReply(std::span<const std::uint8_t>(buffer.packet.data(), length), uid, nts.ke.s2c,
                    nts.ke.cookies, &reason);
  if (verdict == NtsReplyVerdict::kAuthentic) return 1;
  if (verdict == NtsReplyVerdict::kNak) {
    nts.nak = true;
    return 1;
  }
  ++nts.unauthentic_replies;
  return RefuseAnswer(settings, record, reason);
}

// An NTS request: version 4 whatever -o says, with one fresh cookie and a
// placeholder for each cookie that unanswered requests took with them, so
// that many attempts (-r) and samples (-s) do not use the key exchange's
// eight up; a request from a full jar has none. A reply comes in one
// receive buffer, and a server's is no longer than the request.
int TransmitNts(NtpExchange& exchange, UdpSocket& socket_state, ServerRecord& record, NtsHop& nts) {
  NtsRequest request;
  const char* reason = "";
  ReadSystemTime(record.xmt);
  const std::size_t placeholders =
      NtsPlaceholdersFor(nts.ke.cookies, std::tuple_size_v<decltype(RecvBuffer::packet)>);
  if (!BuildNtsRequest(request, nts.ke.cookies, nts.ke.c2s, placeholders, record.xmt, &reason)) {
    LogMessage(kLogError, "NTS request: %s", reason);
    ++record.failed_sends;
    record.send_error = 0;
    return 0;
  }
  const int sent =
      TransmitDatagram(socket_state, record, nts.ntp_address, request.bytes.data(), request.length);
  if (sent != 0) {
    const auto slot = static_cast<std::size_t>(record.sent_count++ % kRequestsKept);
    record.sent[slot] = {record.xmt, {}};
    nts.uids[slot] = request.uid;
  }
  CollectSendTime(socket_state, record);
  if (exchange.settings.debug_level != 0) {
    std::fprintf(DebugStream(exchange.settings), "DoTransmit NTS to %s\n",
                 FormatSocketAddress(AsSockaddr(nts.ntp_address)));
    NoteOutputError();
  }
  return sent;
}

}  // namespace

void CloseNtpExchange(NtpExchange& exchange) {
  CloseUdpSocket(exchange.inet);
  CloseUdpSocket(exchange.inet6);
}

void OpenNtpExchange(NtpExchange& exchange) {
  // A reply's buffer goes back to the pool once the reply is decoded; the
  // pool keeps room for as many as the table has servers.
  InitRecvBuffers(server_capacity + 2);
  if (OpenUdpSocket(exchange.inet, AF_INET) == 0) FatalExit(kStatusFatal, "socket() failed: %m");
}

UdpSocket* SocketFor(NtpExchange& exchange, const ServerRecord& record) {
  const int family = record.address.ss_family == AF_INET6 ? AF_INET6 : AF_INET;
  UdpSocket& socket_state = family == AF_INET6 ? exchange.inet6 : exchange.inet;
  if (socket_state.fd >= 0) return &socket_state;
  // A system without IPv6 refuses the socket: each IPv6 server is then one
  // that cannot be reached, and the walk goes on where it can.
  if (OpenUdpSocket(socket_state, family) != 0) return &socket_state;
  LogMessage(kLogError, "socket() failed: %m");
  return nullptr;
}

bool RunTimeIsUp(const NtpExchange& exchange) {
  return exchange.run_deadline != 0 && MillisecondsUntil(exchange.run_deadline) == 0;
}

namespace {

// The spacing of a server's exchanges (-s): that of the bursts with which
// NTP clients start (chrony's iburst), which servers expect; a server that
// limits its clients' rate (chrony's ratelimit, 8 s a request on average
// with a burst of 8) takes -s 8 even back to back, so the spacing is not
// what keeps within it, and it leaves each exchange's queues to drain
// before the next.
constexpr std::int64_t kSampleSpacingMs = 2000;

// One exchange: up to -r attempts, each a request and the wait for its
// reply, within the run's time. kAccepted, kSilent or kTimeLimit; the
// record's counters tell a refusal or a request that could not leave.
HopAnswer AskOnce(NtpExchange& exchange, ServerRecord& record, NtsHop* nts) {
  record.exchange_start = record.sent_count;
  for (int attempt = 0; attempt < exchange.settings.retry_limit; ++attempt) {
    if (RunTimeIsUp(exchange)) return HopAnswer::kTimeLimit;
    ++record.attempts;
    // A request that cannot leave ends its attempt at once: no reply can come.
    if (DoTransmit(exchange, record, nts) == 0) continue;
    if (QueryServer(exchange, record, nts) != 0) return HopAnswer::kAccepted;
  }
  return HopAnswer::kSilent;
}

// Waits until `spacing_ms` after `since` (the monotonic clock); 0 when the
// run's time ends first.
int WaitForNextSample(const NtpExchange& exchange, std::int64_t since, std::int64_t spacing_ms) {
  const std::int64_t until = since + spacing_ms * kNanosecondsPerMillisecond;
  if (exchange.run_deadline != 0 && exchange.run_deadline <= until) return 0;
  SleepUntil(until);
  return 1;
}

// With -s above 1, each exchange's offset and exact delay, so that a reader
// sees which one the hop keeps and how far the others lay from it. In the
// digits of the JSON lines: the kept one's delay reads the same there.
constexpr std::int16_t kSampleDecimals = 12;

void DebugSample(const Settings& settings, int sample, const ServerRecord& record) {
  if (settings.debug_level == 0 || settings.samples < 2) return;
  std::FILE* out = DebugStream(settings);
  std::fprintf(out, "sample %d of %d: offset %s, ", sample + 1, settings.samples,
               FormatSignedUnits(SignedUnits(record.offset), kSampleDecimals));
  std::fprintf(out, "delay %s\n", FormatSignedUnits(record.exact_delay, kSampleDecimals));
  NoteOutputError();
}

// What an accepted reply told, as the hop shows it: the record's exchange
// becomes `best`'s, its counters of requests and replies stay the whole
// server's.
void KeepReply(ServerRecord& record, const ServerRecord& best) {
  record.leap = best.leap;
  record.version = best.version;
  record.mode = best.mode;
  record.stratum = best.stratum;
  record.poll = best.poll;
  record.precision = best.precision;
  record.rootdelay = best.rootdelay;
  record.rootdispersion = best.rootdispersion;
  record.refid = best.refid;
  record.kiss_code = best.kiss_code;
  record.reftime = best.reftime;
  record.org = best.org;
  record.rec = best.rec;
  record.xmt = best.xmt;
  record.delay = best.delay;
  record.exact_delay = best.exact_delay;
  record.dispersion = best.dispersion;
  record.offset = best.offset;
  record.kernel_xmt = best.kernel_xmt;
  record.arrival = best.arrival;
  record.kernel_arrival = best.kernel_arrival;
  record.answered_request = best.answered_request;
}

}  // namespace

HopAnswer AskServer(NtpExchange& exchange, ServerRecord& record, NtsHop* nts) {
  record.started_ns = MonotonicNanoseconds();
  // A kiss code that answered an earlier ask (a NAK to NTS requests, before
  // the plain exchange) is no answer of this one.
  record.kiss_code = false;
  // The exchange of least delay is the one whose offset the path's
  // asymmetry can have moved least (RFC 5905's clock filter chooses so).
  ServerRecord best{};
  std::int64_t lowest = 0;
  std::int64_t highest = 0;
  HopAnswer answer = HopAnswer::kSilent;
  std::int64_t sample_started = record.started_ns;
  for (int sample = 0; sample < exchange.settings.samples; ++sample) {
    if (sample > 0) {
      if (WaitForNextSample(exchange, sample_started, kSampleSpacingMs) == 0) break;
      sample_started = MonotonicNanoseconds();
    }
    const HopAnswer one = AskOnce(exchange, record, nts);
    if (one == HopAnswer::kTimeLimit) {
      if (record.samples == 0) answer = one;
      break;
    }
    if (one != HopAnswer::kAccepted) continue;
    // A kiss code carries no time and asks us to stop: it is the answer
    // only where no exchange has given a time.
    if (record.kiss_code) {
      if (record.samples == 0) answer = HopAnswer::kAccepted;
      break;
    }
    DebugSample(exchange.settings, sample, record);
    const std::int64_t offset = SignedUnits(record.offset);
    if (record.samples == 0 || offset < lowest) lowest = offset;
    if (record.samples == 0 || offset > highest) highest = offset;
    if (record.samples == 0 || record.exact_delay < best.exact_delay) best = record;
    ++record.samples;
  }
  if (record.samples > 0) {
    KeepReply(record, best);
    record.jitter = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
    answer = HopAnswer::kAccepted;
  }
  record.ended_ns = MonotonicNanoseconds();
  if (answer != HopAnswer::kSilent) return answer;
  if (RunTimeIsUp(exchange)) return HopAnswer::kTimeLimit;
  // Every request that was made failed to leave: the server was never asked.
  if (record.attempts > 0 && record.failed_sends == record.attempts) return HopAnswer::kUnreachable;
  return record.refused_replies > 0 ? HopAnswer::kRefused : HopAnswer::kSilent;
}

int DoTransmit(NtpExchange& exchange, ServerRecord& record, NtsHop* nts) {
  const Settings& settings = exchange.settings;
  if (settings.debug_level != 0)
    std::fprintf(DebugStream(settings), "DoTransmit(%s)\n",
                 FormatSocketAddress(AsSockaddr(record.address)));
  record.kernel_xmt = {};
  UdpSocket* socket_state = SocketFor(exchange, record);
  if (socket_state == nullptr) {
    ++record.failed_sends;
    record.send_error = errno;
    return 0;
  }
  if (nts != nullptr) return TransmitNts(exchange, *socket_state, record, *nts);
  std::array<std::uint8_t, kNtpHeaderSize> request;
  BuildClientRequest(request, settings.request_version, {});
  // The clock is read last, so the stamp is as close to the send as can be.
  ReadSystemTime(record.xmt);
  StampTransmitTime(request, record.xmt);
  const int sent =
      TransmitDatagram(*socket_state, record, record.address, request.data(), request.size());
  if (sent != 0)
    record.sent[static_cast<std::size_t>(record.sent_count++ % kRequestsKept)] = {record.xmt, {}};
  // The kernel has its send time ready as the send returns, or soon after
  // on a busy device; the wait for the reply takes it if it comes later.
  CollectSendTime(*socket_state, record);
  if (settings.debug_level != 0) {
    std::fprintf(DebugStream(settings), "DoTransmit to %s\n",
                 FormatSocketAddress(AsSockaddr(record.address)));
    NoteOutputError();  // the debug lines reach the descriptor line by line
  }
  return sent;
}

int QueryServer(NtpExchange& exchange, ServerRecord& record, NtsHop* nts) {
  const Settings& settings = exchange.settings;
  UdpSocket* socket_state = SocketFor(exchange, record);
  if (socket_state == nullptr) return 0;
  // One time limit for the whole attempt, however many datagrams arrive:
  // refused ones (strays, duplicates, late answers to earlier requests,
  // junk) are read and dropped while the wait for the reply to the latest
  // request goes on, so no datagram can make an answering server look
  // silent, and none can make the attempt last longer.
  // The run's own limit, where it comes first, cuts the attempt short.
  std::int64_t wait_ms = settings.timeout_ms;
  std::int64_t deadline = DeadlineAfter(wait_ms);
  if (exchange.run_deadline != 0 && exchange.run_deadline < deadline) {
    deadline = exchange.run_deadline;
    const std::int64_t left = deadline - MonotonicNanoseconds();
    wait_ms = left > 0 ? left / kNanosecondsPerMillisecond : 0;
  }
  // The same limit on the wall clock, where the kernel's arrival stamps lie.
  NtpTimestamp started;
  ReadSystemTime(started);
  const NtpTimestamp latest_arrival = AddTimestamp(started, TimeSpanOf(wait_ms));
  const int fd = socket_state->fd;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int result = poll(&ready, 1, MillisecondsUntil(deadline));
    // poll waited at least what was left, rounded up: the limit is used up.
    if (result == 0) break;
    if (result == -1) {
      // A stopped and continued process may see its wait interrupted; the
      // deadline bounds waiting on.
      if (errno == EINTR) continue;
      LogMessage(kLogError, "poll() error: %m");
      return 0;
    }
    NtpTimestamp arrival;
    ReadSystemTime(arrival);  // before anything else, for the truest arrival time
    // A send time on the error queue wakes the wait as well (and would keep
    // waking it): take it before the datagram that it may belong with.
    if ((ready.revents & POLLERR) != 0) CollectSendTime(*socket_state, record);
    if (ReceiveOne(settings, *socket_state, record, arrival, nts) != 0) return 1;
    // Checked after every datagram, so that a flood still queued cannot keep
    // the attempt past its limit.
    if (MillisecondsUntil(deadline) == 0) break;
  }
  // The time is up, but what the kernel received before it is still read,
  // without waiting: a process kept off its CPU (stopped, or on a busy
  // machine) finds its reply queued behind a refused datagram, and the
  // reply came in time. Only datagrams that the kernel stamped within the
  // limit count; later ones stay queued for the next attempt to refuse, and
  // with no arrival stamps nothing is read.
  CollectSendTime(*socket_state, record);
  while (HeadArrivedBy(fd, latest_arrival)) {
    NtpTimestamp arrival;
    ReadSystemTime(arrival);
    if (ReceiveOne(settings, *socket_state, record, arrival, nts) != 0) return 1;
  }
  if (settings.debug_level != 0) std::fputs("timeout\n", DebugStream(settings));
  return 0;
}

int ReceiveBuf(const Settings& settings, ServerRecord& record, RecvBuffer& buffer, NtsHop* nts) {
  if (settings.debug_level != 0) {
    std::fprintf(DebugStream(settings), "ReceiveBuf(%s, ",
                 FormatSocketAddress(AsSockaddr(record.address)));
    std::fprintf(DebugStream(settings), "%s)\n",
                 FormatSocketAddress(AsSockaddr(buffer.source_address)));
  }
  if (buffer.receive_length < static_cast<std::int32_t>(kNtpHeaderSize)) {
    if (settings.debug_level != 0)
      std::fprintf(DebugStream(settings), "receive: packet length %d\n", buffer.receive_length);
    return 0;
  }
  // The address is compared in full; a server may answer from another port.
  if (!SameHost(buffer.source_address, nts != nullptr ? nts->ntp_address : record.address)) {
    if (settings.debug_level != 0) std::fputs("receive: wrong server\n", DebugStream(settings));
    return 0;
  }
  const PacketView packet(buffer.packet.data(), kNtpHeaderSize);
  // A datagram whose originate time is one of our requests' is the server's
  // answer, even where a later test refuses it: the hop then says that it
  // answered and why the answer was refused, instead of seeming silent.
  const std::int32_t answered = RequestAnswered(record, LoadTimestamp(packet, wire::kOrg));
  const bool answer = answered != 0;
  const int version = PacketVersion(packet);
  if (version == 0 || version > 4) {
    if (settings.debug_level != 0)
      std::fprintf(DebugStream(settings), "receive: version %d\n", version);
    return NoteRefusal(record, answer, "version not 1 to 4");
  }
  const int mode = PacketMode(packet);
  const int stratum = packet[wire::kStratum];
  if (mode != kModeServer && mode != kModeSymmetricPassive) {
    if (settings.debug_level != 0)
      std::fprintf(DebugStream(settings), "receive: mode %d stratum %d\n", mode, stratum);
    return NoteRefusal(record, answer, "mode not a server's");
  }
  // Stratum 16 is an answer too, from a server that says it is not
  // synchronised; 17 and above mean nothing.
  if (stratum > 16) {
    if (settings.debug_level != 0)
      std::fprintf(DebugStream(settings), "receive: mode %d stratum %d\n", mode, stratum);
    return NoteRefusal(record, answer, "stratum above 16");
  }
  // The originate time must be one of our requests' transmit times: this
  // drops anything forged without seeing a request. The latest request's
  // answer is the usual one; an earlier request's is its answer, late (a
  // round trip longer than the wait), and is measured from that request.
  if (!answer) {
    if (settings.debug_level != 0)
      std::fputs("receive: pkt.org and peer.xmt differ\n", DebugStream(settings));
    return 0;
  }
  const bool late = answered != record.sent_count;
  if (late) {
    ++record.late_replies;
    if (settings.debug_level != 0)
      std::fprintf(DebugStream(settings), "receive: late answer to request %d of %d\n", answered,
                   record.sent_count);
  }
  const SentRequest request = record.sent[static_cast<std::size_t>((answered - 1) % kRequestsKept)];
  if (nts != nullptr && CheckNts(settings, record, buffer, answered, *nts) == 0) return 0;
  DecodeReply(packet, record);
  record.arrival = buffer.receive_time;
  record.kernel_arrival = buffer.kernel_receive_time;
  // A kiss code carries no time (its timestamps may all be zero): it is
  // the whole answer, and the walk hears it before the time tests.
  if (record.kiss_code) {
    record.offset = {};
    record.delay = 0;
    record.exact_delay = 0;
    AcceptAnswer(record, request, answered);
    return 1;
  }
  // t1 and t4 as the kernel saw the packets go and come, where it said; t1
  // of the request that this reply answers.
  const NtpTimestamp t1 = KernelTimeOr(request.kernel_xmt, request.xmt);
  const NtpTimestamp t4 = KernelTimeOr(record.kernel_arrival, record.arrival);
  const NtpTimestamp t2 = record.rec;
  const NtpTimestamp t3 = record.org;
  if (IsZero(t2)) return RefuseAnswer(settings, record, "receive time zero");
  if (TimestampBits(t3) < TimestampBits(t2))
    return RefuseAnswer(settings, record, "transmit time before receive time");
  // No network makes a round trip shorter than nothing: a delay below what
  // the two clocks' reading precisions allow means that a clock was stepped
  // between the request and the reply, and the offset would be half the
  // step.
  const std::uint64_t allowance =
      AddLengths(PrecisionLength(record.precision), PrecisionLength(LocalClockPrecision()));
  if (DelayBelow(t1, t2, t3, t4, allowance))
    return RefuseAnswer(settings, record, "negative delay: a clock stepped during the exchange");
  const ExchangeResult exchange = EvaluateExchange(t1, t2, t3, t4);
  record.offset = exchange.offset;
  record.delay = static_cast<std::int32_t>(exchange.delay);
  record.exact_delay = exchange.exact_delay;
  AcceptAnswer(record, request, answered);
  return 1;
}

}  // namespace clockhop
