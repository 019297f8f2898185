/*
 * Answers UDP monitoring requests from a background thread, following one script per bound socket.
 * Serve appends to fds_ and scripts_ in step, and Run relies on that pairing to find the script
 * for the socket that became readable. Each datagram is recorded first, then BuildReply turns
 * script and request into the answer. Stop sets a flag, wakes the poll through an eventfd and
 * joins the thread, while mutex_ covers the requests, scripts and error text that the test and the
 * thread share.
 */
#include "fake_server/fake_chrony_monitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace clockhop::testing {
namespace {

// High byte first, so 33 becomes 00 21. The vector must already reach at + 2, since nothing here
// grows it.
void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  // Shifts of 24, 16, 8 and 0 give network byte order.
  for (std::size_t i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

FakeChronyMonitor::FakeChronyMonitor() {
  // A failure leaves a negative descriptor, which Start turns into false.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FakeChronyMonitor::~FakeChronyMonitor() {
  // The thread polls these descriptors, so it has to be joined before they are closed.
  Stop();
  for (const int fd : fds_) close(fd);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool FakeChronyMonitor::Serve(const std::string& address, const TrackingScript& script,
                              std::uint16_t port) {
  std::lock_guard lock(mutex_);
  sockaddr_storage local{};
  socklen_t length = 0;
  sockaddr_in inet{};
  sockaddr_in6 inet6{};
  if (inet_pton(AF_INET, address.c_str(), &inet.sin_addr) == 1) {
    inet.sin_family = AF_INET;
    inet.sin_port = htons(port);
    std::memcpy(&local, &inet, sizeof inet);
    length = sizeof inet;
  } else if (inet_pton(AF_INET6, address.c_str(), &inet6.sin6_addr) == 1) {
    inet6.sin6_family = AF_INET6;
    inet6.sin6_port = htons(port);
    std::memcpy(&local, &inet6, sizeof inet6);
    length = sizeof inet6;
  } else {
    error_ = "not an address: " + address;
    return false;
  }
  const int fd = socket(local.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  // The chain stops at the first failing call, so errno below belongs to that call. IPV6_V6ONLY
  // has to be set before bind.
  if (fd < 0 ||
      (local.ss_family == AF_INET6 &&
       setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
    // The text is made before close, which may change errno.
    error_ = "bind " + address + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  fds_.push_back(fd);
  scripts_.push_back(script);
  return true;
}

bool FakeChronyMonitor::Start() {
  if (wake_fd_ < 0) return false;
  // A second Start while the thread exists changes nothing and still returns true.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  return true;
}

void FakeChronyMonitor::Stop() {
  if (!thread_.joinable()) return;
  // The flag goes up before the wake-up, so a thread woken by the write finds it set.
  stop_ = true;
  const std::uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) {
    // The thread sees the flag at its next idle poll anyway.
  }
  thread_.join();
}

std::vector<std::vector<std::uint8_t>> FakeChronyMonitor::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string FakeChronyMonitor::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::vector<std::uint8_t> FakeChronyMonitor::BuildReply(const TrackingScript& script,
                                                        const std::vector<std::uint8_t>& request) {
  // Built at full size even for a short script.length, so the fixed offsets below stay in range; a
  // length of 20 is filled in at 104 bytes and cut to 20 at the end.
  std::vector<std::uint8_t> reply(std::max<std::size_t>(script.length, 104), 0);
  reply[0] = script.version;
  reply[1] = 2;         // a reply
  Put16(reply, 4, 33);  // the tracking command
  Put16(reply, 6, 5);   // a tracking report
  Put16(reply, 8, script.status);
  std::uint32_t sequence = 0;
  // Reads request bytes 8 to 11 as a big-endian number. A shorter request contributes only the
  // bytes it has, and none gives 0.
  for (std::size_t i = 0; i < 4 && 8 + i < request.size(); ++i)
    sequence = sequence << 8 | request[8 + i];
  // The complement differs in every bit, so it can never equal the request's number.
  Put32(reply, 16, script.echo_sequence ? sequence : ~sequence);
  Put32(reply, 28, script.refid);
  in_addr inet{};
  in6_addr inet6{};
  if (inet_pton(AF_INET, script.reference.c_str(), &inet) == 1) {
    std::memcpy(reply.data() + 32, &inet, 4);
    Put16(reply, 48, 1);
  } else if (inet_pton(AF_INET6, script.reference.c_str(), &inet6) == 1) {
    std::memcpy(reply.data() + 32, &inet6, 16);
    Put16(reply, 48, 2);
  }
  Put16(reply, 52, 2);  // stratum, as a synchronised client reports it
  reply.resize(script.length);
  return reply;
}

void FakeChronyMonitor::Run() {
  while (!stop_) {
    // Slot 0 is the wake-up descriptor, which shifts every socket by one: slot i belongs to
    // scripts_[i - 1].
    std::vector<pollfd> ready{{wake_fd_, POLLIN, 0}};
    for (const int fd : fds_) ready.push_back({fd, POLLIN, 0});
    // After EINTR the loop below finds all revents still zero and does nothing.
    if (poll(ready.data(), ready.size(), 50) < 0 && errno != EINTR) break;
    for (std::size_t i = 1; i < ready.size(); ++i) {
      if ((ready[i].revents & POLLIN) == 0) continue;
      std::vector<std::uint8_t> bytes(1024);
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const ssize_t n = recvfrom(ready[i].fd, bytes.data(), bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&peer), &length);
      if (n < 0) continue;
      bytes.resize(static_cast<std::size_t>(n));
      // Held until the reply is out, so a client that has its answer also finds its request in
      // Requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(bytes);
      const TrackingScript& script = scripts_[i - 1];
      // Checked after the recording, so silent scripts still log what they received.
      if (!script.answer) continue;
      const std::vector<std::uint8_t> reply = BuildReply(script, bytes);
      if (sendto(ready[i].fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                 length) < 0) {
        error_ = std::string("sendto: ") + std::strerror(errno);
      }
    }
  }
}

}  // namespace clockhop::testing
