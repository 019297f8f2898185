#include "exchange/chrony_upstream.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "net/address_text.h"
#include "net/reference_id.h"
#include "net/socket_address.h"
#include "support/byte_order.h"
#include "support/deadline.h"
#include "support/output_check.h"

namespace clockhop {
namespace {

// chronyd's command protocol, version 6: a request header of 20 bytes, a
// reply header of 28, every number big-endian. A request is padded with
// zeros to the length of its reply, so that the protocol cannot be used to
// amplify traffic: chronyd drops a shorter one.
namespace chrony {
inline constexpr std::uint8_t kProtocolVersion = 6;
inline constexpr std::uint8_t kRequest = 1;  // packet types
inline constexpr std::uint8_t kReply = 2;
inline constexpr std::uint16_t kTrackingCommand = 33;
inline constexpr std::uint16_t kTrackingReply = 5;
inline constexpr std::uint16_t kSuccess = 0;

// The request header.
inline constexpr std::size_t kVersion = 0;
inline constexpr std::size_t kPacketType = 1;
inline constexpr std::size_t kCommand = 4;
inline constexpr std::size_t kRequestSequence = 8;
// The reply header.
inline constexpr std::size_t kReplyCode = 6;
inline constexpr std::size_t kStatus = 8;
inline constexpr std::size_t kReplySequence = 16;
// The tracking report after it: the reference id, then the reference's
// address as 16 bytes (an IPv4 address in the first 4), its family and two
// bytes of padding, then stratum, leap state, reference time and nine
// figures of the clock's state, 104 bytes in all.
inline constexpr std::size_t kAddress = 32;
inline constexpr std::size_t kFamily = 48;
inline constexpr std::size_t kTrackingLength = 104;
inline constexpr std::uint16_t kFamilyInet = 1;
inline constexpr std::uint16_t kFamilyInet6 = 2;
}  // namespace chrony

void DebugLine(const Settings& settings, const char* text) {
  if (settings.debug_level == 0) return;
  std::fprintf(DebugStream(settings), "%s\n", text);
  NoteOutputError();
}

// chronyd's monitoring address on the loopback of the record's family.
sockaddr_storage MonitorAddress(const ServerRecord& record) {
  sockaddr_storage address{};
  if (record.address.ss_family == AF_INET6) {
    sockaddr_in6 inet6{};
    inet6.sin6_family = AF_INET6;
    inet6.sin6_addr = in6addr_loopback;
    std::memcpy(&address, &inet6, sizeof inet6);
  } else {
    sockaddr_in inet{};
    inet.sin_family = AF_INET;
    inet.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&address, &inet, sizeof inet);
  }
  SetPort(address, kChronyMonitorPort);
  return address;
}

// A sequence number that a stale reply of an earlier run does not carry.
std::uint32_t SequenceNumber() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(now.tv_sec);
}

// One reply is read within the time-out; its length, or -1.
ssize_t Exchange(std::int64_t timeout_ms, std::int64_t run_deadline, int fd,
                 std::span<const std::uint8_t> request, std::span<std::uint8_t> reply) {
  if (send(fd, request.data(), request.size(), 0) < 0) return -1;
  std::int64_t deadline = DeadlineAfter(timeout_ms);
  if (run_deadline != 0 && run_deadline < deadline) deadline = run_deadline;
  for (;;) {
    const int left = MillisecondsUntil(deadline);
    if (left == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    pollfd ready{fd, POLLIN, 0};
    const int result = poll(&ready, 1, left);
    if (result == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) return -1;
    // A refused port shows here, as the error of a connected socket.
    return recv(fd, reply.data(), reply.size(), MSG_DONTWAIT);
  }
}

// The tracking report's reference in `upstream`: 1 when it is an IPv4 or
// IPv6 address.
int ReadTracking(const Settings& settings, std::span<const std::uint8_t> reply,
                 std::uint32_t sequence, sockaddr_storage& upstream) {
  if (reply.size() < chrony::kTrackingLength) {
    DebugLine(settings, "tracking: reply too short");
    return 0;
  }
  if (reply[chrony::kVersion] != chrony::kProtocolVersion ||
      reply[chrony::kPacketType] != chrony::kReply ||
      LoadBe16(reply, chrony::kCommand) != chrony::kTrackingCommand ||
      LoadBe32(reply, chrony::kReplySequence) != sequence) {
    DebugLine(settings, "tracking: not the answer to the request");
    return 0;
  }
  if (LoadBe16(reply, chrony::kStatus) != chrony::kSuccess ||
      LoadBe16(reply, chrony::kReplyCode) != chrony::kTrackingReply) {
    DebugLine(settings, "tracking: refused");
    return 0;
  }
  upstream = {};
  switch (LoadBe16(reply, chrony::kFamily)) {
    case chrony::kFamilyInet: {
      sockaddr_in inet{};
      inet.sin_family = AF_INET;
      std::memcpy(&inet.sin_addr, reply.data() + chrony::kAddress, 4);
      std::memcpy(&upstream, &inet, sizeof inet);
      return 1;
    }
    case chrony::kFamilyInet6: {
      sockaddr_in6 inet6{};
      inet6.sin6_family = AF_INET6;
      std::memcpy(&inet6.sin6_addr, reply.data() + chrony::kAddress, 16);
      std::memcpy(&upstream, &inet6, sizeof inet6);
      return 1;
    }
    default:
      DebugLine(settings, "tracking: no address");  // a reference clock, or no reference
      return 0;
  }
}

}  // namespace

int AskChronyUpstream(const Settings& settings, std::int64_t run_deadline,
                      const ServerRecord& record, sockaddr_storage& upstream) {
  const sockaddr_storage monitor = MonitorAddress(record);
  const auto* monitor_address = reinterpret_cast<const sockaddr*>(&monitor);
  if (settings.debug_level != 0)
    std::fprintf(DebugStream(settings), "ChronyTracking(%s)\n",
                 FormatSocketAddress(monitor_address));
  std::array<std::uint8_t, chrony::kTrackingLength> request{};
  const std::uint32_t sequence = SequenceNumber();
  request[chrony::kVersion] = chrony::kProtocolVersion;
  request[chrony::kPacketType] = chrony::kRequest;
  StoreBe16(request, chrony::kCommand, chrony::kTrackingCommand);
  StoreBe32(request, chrony::kRequestSequence, sequence);

  // A connected socket hears the port's refusal at once: where no chronyd
  // listens, the walk goes on without waiting.
  const int fd = socket(monitor.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, monitor_address, SocketAddressLength(monitor)) != 0) {
    if (fd >= 0) close(fd);
    DebugLine(settings, "tracking: no socket");
    return 0;
  }
  std::array<std::uint8_t, 2 * chrony::kTrackingLength> reply{};
  const ssize_t length = Exchange(settings.timeout_ms, run_deadline, fd, request, reply);
  const int error = errno;
  close(fd);
  if (length < 0) {
    if (settings.debug_level != 0) {
      std::fprintf(DebugStream(settings), "tracking: %s\n", std::strerror(error));
      NoteOutputError();
    }
    return 0;
  }
  if (ReadTracking(settings,
                   std::span<const std::uint8_t>(reply.data(), static_cast<std::size_t>(length)),
                   sequence, upstream) == 0) {
    return 0;
  }
  const bool same = ReferenceIdOf(upstream) == record.refid;
  if (settings.debug_level != 0) {
    std::fprintf(DebugStream(settings), "tracking: reference %s%s\n",
                 FormatSocketAddress(reinterpret_cast<const sockaddr*>(&upstream)),
                 same ? "" : ", not the reply's");
    NoteOutputError();
  }
  return same ? 1 : 0;
}

}  // namespace clockhop
