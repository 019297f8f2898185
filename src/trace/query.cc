#include "trace/query.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "net/address_text.h"
#include "net/kernel_time.h"
#include "ntp/packet.h"
#include "support/log.h"
#include "support/output_check.h"
#include "trace/settings.h"
#include "trace/trace_walk.h"
#include "trace/walk_output.h"

namespace clockhop {
namespace {

// The receive call is offered this much; only the first 48 bytes are read.
constexpr std::size_t kReceiveLimit = 72;

const sockaddr* AsSockaddr(const sockaddr_storage& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

std::uint32_t InetAddressOf(const sockaddr_storage& address) {
  return reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr;
}

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

// The monotonic clock in nanoseconds: a wait's deadline must not move when
// the wall clock is stepped.
std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}

// What is left until `deadline`, in whole milliseconds rounded up (so the
// wait never ends a fraction early and spins), at most what poll takes.
int MillisecondsUntil(std::int64_t deadline) {
  const std::int64_t left = deadline - MonotonicNanoseconds();
  if (left <= 0) return 0;
  const std::int64_t milliseconds =
      (left + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
  return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

// The kernel numbers the socket's sends from 0, in their order, and reports
// each one's time under its number: the number the next send gets, and that
// of the latest request's send while its time is still to come.
KernelTimes kernel_times = kNoKernelTimes;
std::uint32_t next_send_number = 0;
std::uint32_t awaited_send_number = 0;
bool send_time_awaited = false;

// Takes the latest request's send time from the socket's error queue where
// the kernel has put it; reads never wait. Stamps of earlier sends are
// dropped, and so the queue never fills; with no send time awaited, all that
// is queued is stale.
void CollectSendTime(ServerRecord& record) {
  if (kernel_times != kKernelArrivalAndSendTimes) return;
  std::uint32_t number = send_time_awaited ? awaited_send_number : next_send_number;
  NtpTimestamp stamp{};
  if (ReadKernelSendTime(query_socket, number, stamp) == 0 || !send_time_awaited) return;
  record.kernel_xmt = stamp;
  send_time_awaited = false;
  next_send_number = number + 1;
}

void TransmitDatagram(const ServerRecord& record, const std::uint8_t* bytes, std::size_t count);

}  // namespace

void ResetQuery() {
  if (query_socket >= 0) close(query_socket);
  query_socket = -1;
  kernel_times = kNoKernelTimes;
  next_send_number = 0;
  awaited_send_number = 0;
  send_time_awaited = false;
}

void OpenQuerySocket() {
  // Each level of the walk holds the buffer of its reply while later hops
  // are queried: at most server_capacity at once.
  InitRecvBuffers(server_capacity + 2);
  query_socket = socket(AF_INET, SOCK_DGRAM, 0);
  if (query_socket < 0) FatalExit(1, "socket() failed: %m");
  // The kernel's own times of each send and arrival, where it gives them,
  // take the place of the clock readings in the offset and the delay: they
  // leave out what the program waits for its CPU around each packet.
  kernel_times = EnableKernelTimes(query_socket);
  next_send_number = 0;
  send_time_awaited = false;
}

void DoTransmit(ServerRecord& record) {
  if (settings.debug_level != 0)
    std::fprintf(DebugStream(), "DoTransmit(%s)\n",
                 FormatSocketAddress(AsSockaddr(record.address)));
  std::array<std::uint8_t, kNtpHeaderSize> request;
  BuildClientRequest(request, settings.request_version, {});
  // The clock is read last, so the stamp is as close to the send as can be.
  ReadSystemTime(record.xmt);
  StampTransmitTime(request, record.xmt);
  record.kernel_xmt = {};
  const std::uint32_t number = next_send_number;
  TransmitDatagram(record, request.data(), request.size());
  if (next_send_number != number) {
    // The kernel has its send time ready as the send returns, or soon after
    // on a busy device; the wait for the reply takes it if it comes later.
    awaited_send_number = number;
    send_time_awaited = true;
    CollectSendTime(record);
  }
  if (settings.debug_level != 0) {
    std::fprintf(DebugStream(), "DoTransmit to %s\n",
                 FormatSocketAddress(AsSockaddr(record.address)));
    NoteOutputError();  // the debug lines reach the descriptor line by line
  }
}

namespace {

void TransmitDatagram(const ServerRecord& record, const std::uint8_t* bytes, std::size_t count) {
  const socklen_t length =
      record.address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (sendto(query_socket, bytes, count, 0, AsSockaddr(record.address), length) != -1) {
    ++next_send_number;
    return;
  }
  const int error = errno;
  // A full send queue is as good as a lost datagram: the wait covers both.
  if (error == EWOULDBLOCK || error == EAGAIN || error == ENOBUFS) return;
  const char* text = FormatSocketAddress(AsSockaddr(record.address));
  errno = error;
  LogMessage(kLogError, "sendto(%s): %m", text);
}

}  // namespace

int QueryServer(ServerRecord& record) {
  // One time limit for the whole attempt, however many datagrams arrive:
  // refused ones (strays, duplicates, late answers to earlier requests,
  // junk) are read and dropped while the wait for the reply to the latest
  // request goes on, so no datagram can make an answering server look
  // silent, and none can make the attempt last longer.
  const std::int64_t deadline =
      MonotonicNanoseconds() + settings.timeout_ms * kNanosecondsPerMillisecond;
  for (;;) {
    pollfd ready{query_socket, POLLIN, 0};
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
    if ((ready.revents & POLLERR) != 0) CollectSendTime(record);
    if (FreeRecvBufferCount() == 0) FatalExit(1, "no buffers");
    RecvBuffer* buffer = GetFreeRecvBuffer();
    iovec data{buffer->packet.data(), kReceiveLimit};
    StampControl control;
    msghdr message{};
    message.msg_name = &buffer->source_address;
    message.msg_namelen = sizeof(sockaddr_in);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    // Never blocks: a wake-up without a datagram waits on instead.
    const ssize_t received = recvmsg(query_socket, &message, MSG_DONTWAIT);
    buffer->receive_length = static_cast<std::int32_t>(received);
    int accepted = 0;
    if (received != -1) {
      buffer->receive_time = arrival;
      buffer->kernel_receive_time = KernelArrivalTime(message);
      accepted = ReceiveBuf(record, *buffer);
    }
    ReleaseRecvBuffer(buffer);
    if (accepted != 0) return 1;
    if (settings.debug_level != 0) NoteOutputError();  // the refusal's lines
    // Checked after every datagram, so that a flood still queued cannot keep
    // the attempt past its limit.
    if (MillisecondsUntil(deadline) == 0) break;
  }
  if (settings.debug_level != 0) std::fputs("timeout\n", DebugStream());
  return 0;
}

int ReceiveBuf(ServerRecord& record, RecvBuffer& buffer) {
  if (settings.debug_level != 0) {
    std::fprintf(DebugStream(), "ReceiveBuf(%s, ", FormatSocketAddress(AsSockaddr(record.address)));
    std::fprintf(DebugStream(), "%s)\n",
                 FormatSocketAddress(reinterpret_cast<const sockaddr*>(&buffer.source_address)));
  }
  if (buffer.receive_length < static_cast<std::int32_t>(kNtpHeaderSize)) {
    if (settings.debug_level != 0)
      std::fprintf(DebugStream(), "receive: packet length %d\n", buffer.receive_length);
    return 0;
  }
  // Only the address is compared: a server may answer from another port.
  if (buffer.source_address.sin_addr.s_addr != InetAddressOf(record.address)) {
    if (settings.debug_level != 0) std::fputs("receive: wrong server\n", DebugStream());
    return 0;
  }
  const PacketView packet(buffer.packet.data(), kNtpHeaderSize);
  const int version = PacketVersion(packet);
  if (version == 0 || version > 4) {
    if (settings.debug_level != 0) std::fprintf(DebugStream(), "receive: version %d\n", version);
    return 0;
  }
  const int mode = PacketMode(packet);
  const int stratum = packet[wire::kStratum];
  if (mode != kModeServer && mode != kModeSymmetricPassive) {
    if (settings.debug_level != 0)
      std::fprintf(DebugStream(), "receive: mode %d stratum %d\n", mode, stratum);
    return 0;
  }
  // Stratum 16 is an answer too, from a server that says it is not
  // synchronised; 17 and above mean nothing.
  if (stratum > 16) {
    if (settings.debug_level != 0)
      std::fprintf(DebugStream(), "receive: mode %d stratum %d\n", mode, stratum);
    return 0;
  }
  // The originate time must be our latest request's: this drops late answers
  // to earlier requests and anything forged without seeing the request.
  if (LoadTimestamp(packet, wire::kOrg) != record.xmt) {
    if (settings.debug_level != 0)
      std::fputs("receive: pkt.org and peer.xmt differ\n", DebugStream());
    return 0;
  }
  DecodeReply(packet, record);
  record.arrival = buffer.receive_time;
  record.kernel_arrival = buffer.kernel_receive_time;
  // A kiss code carries no time (its timestamps may all be zero): it is
  // the whole answer, and the walk hears it before the time tests.
  if (record.kiss_code) {
    record.offset = {};
    record.delay = 0;
    HandOffHop(record);
    return 1;
  }
  // t1 and t4 as the kernel saw the packets go and come, where it said.
  const ExchangeTimes times = ExchangeTimesOf(record);
  if (IsZero(times.t2)) return 0;
  if (TimestampBits(times.t3) < TimestampBits(times.t2)) return 0;
  const ExchangeResult exchange = EvaluateExchange(times.t1, times.t2, times.t3, times.t4);
  record.offset = exchange.offset;
  record.delay = static_cast<std::int32_t>(exchange.delay);
  HandOffHop(record);
  return 1;
}

}  // namespace clockhop
