#include "common/fake_dns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace clockhop::testing {

FakeDns::FakeDns(Code code, int attempts) : code_(code) {
  char pattern[] = "/tmp/clockhop-dns.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = "no temporary directory";
    return;
  }
  directory_ = pattern;
  nsswitch_ = directory_ + "/nsswitch.conf";
  resolv_ = directory_ + "/resolv.conf";
  std::ofstream(nsswitch_) << "hosts: dns\n";
  std::ofstream(resolv_) << "nameserver " << kAddress << "\noptions timeout:1 attempts:" << attempts
                         << "\n";

  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  inet_pton(AF_INET, kAddress, &at.sin_addr);
  if (socket_ < 0 || bind(socket_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    error_ = std::string("cannot bind ") + kAddress + ":53: " + std::strerror(errno);
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

FakeDns::~FakeDns() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (routed_) {
    umount2("/etc/resolv.conf", 0);
    umount2("/etc/nsswitch.conf", 0);
  }
  if (socket_ >= 0) close(socket_);
  if (!directory_.empty()) {
    unlink(resolv_.c_str());
    unlink(nsswitch_.c_str());
    rmdir(directory_.c_str());
  }
}

bool FakeDns::Route() {
  if (!error_.empty()) return false;
  if (mount(nsswitch_.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
    error_ = std::string("cannot mount over /etc/nsswitch.conf: ") + std::strerror(errno);
    return false;
  }
  if (mount(resolv_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    error_ = std::string("cannot mount over /etc/resolv.conf: ") + std::strerror(errno);
    umount2("/etc/nsswitch.conf", 0);
    return false;
  }
  routed_ = true;
  return true;
}

std::vector<std::string> FakeDns::TakeQuestions() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(questions_);
  return taken;
}

// Bounded by the stop flag, checked every 50 ms.
void FakeDns::Run() {
  while (!stop_) {
    pollfd wait_for{socket_, POLLIN, 0};
    if (poll(&wait_for, 1, 50) == 1) AnswerOne();
  }
}

void FakeDns::AnswerOne() {
  std::array<unsigned char, 512> query;
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  const ssize_t n = recvfrom(socket_, query.data(), query.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &from_length);
  if (n < 12) return;
  // The question's name: labels up to the root label, then type and class.
  std::string name;
  std::size_t at = 12;
  while (at < static_cast<std::size_t>(n) && query[at] != 0) {
    const std::size_t length = query[at];
    if (at + 1 + length > static_cast<std::size_t>(n)) return;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(&query[at + 1]), length);
    at += 1 + length;
  }
  const std::size_t end = at + 5;
  if (end > static_cast<std::size_t>(n)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    questions_.push_back(name);
  }
  if (code_ == kSilent) return;
  // The query's header and its one question, as a response with the code.
  query[2] =
      static_cast<unsigned char>(0x80 | (query[2] & 0x79));  // a response, opcode and RD kept
  query[3] = static_cast<unsigned char>(0x80 | code_);       // RA and the code
  query[4] = 0;
  query[5] = 1;                                       // one question
  for (std::size_t i = 6; i < 12; ++i) query[i] = 0;  // no records
  sendto(socket_, query.data(), end, 0, reinterpret_cast<const sockaddr*>(&from), from_length);
}

}  // namespace clockhop::testing
