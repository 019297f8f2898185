// A DNS server of the test's own on a test address (192.0.2.40, port 53) in
// its private network namespace, answering every query with one code, no
// records, and keeping the names asked. Route() makes it the name service of
// the calling process's mount namespace: a test can then see every look-up
// the program makes, and give it answers that no hosts file can (a
// temporary failure).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clockhop::testing {

class FakeDns {
 public:
  static constexpr const char* kAddress = "192.0.2.40";
  // The answer codes (RFC 1035, 4.1.1) the tests give.
  enum Code : int {
    kServerFailure = 2,  // SERVFAIL: the resolver's temporary failure, TRY_AGAIN
    kNameError = 3,      // NXDOMAIN: no such name, HOST_NOT_FOUND
    kSilent = -1,        // no answer at all: the resolver waits out every attempt
  };

  // Binds the server and starts its thread; the resolver that Route() sets
  // asks each query `attempts` times at most, one second each.
  explicit FakeDns(Code code, int attempts = 1);
  ~FakeDns();  // stops the thread; undoes Route() when this process made it
  FakeDns(const FakeDns&) = delete;
  FakeDns& operator=(const FakeDns&) = delete;

  // Empty, or why the server cannot run.
  const std::string& Error() const { return error_; }

  // Mounts a DNS-only name service (nsswitch.conf "hosts: dns", resolv.conf
  // naming this server) over /etc in the calling process's mount namespace.
  // A child that unshares its mount namespace first keeps the parent's own
  // hosts file. False, with Error(), when it cannot.
  [[nodiscard]] bool Route();

  // The names asked since the last call, in order.
  std::vector<std::string> TakeQuestions();

 private:
  void Run();
  void AnswerOne();

  Code code_;
  int socket_ = -1;
  std::string directory_, nsswitch_, resolv_, error_;
  bool routed_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> questions_;
};

}  // namespace clockhop::testing
