// A scriptable stand-in for chronyd's monitoring port (UDP 323): it answers
// `tracking` requests with a reference address of the test's choosing, from
// a background thread, and records every request.
//
// It is written from the layout of chronyd's command protocol (version 6:
// a 20-byte request header padded to the reply's length, a 28-byte reply
// header, the tracking report's reference id, its address as 16 bytes with
// a 2-byte family, 1 for IPv4 and 2 for IPv6), independently of the program.
//
// Use it only inside a private network namespace: it binds 127.0.0.1 or ::1.
//
//   FakeChronyMonitor monitor;
//   ASSERT_TRUE(monitor.Serve("127.0.0.1", TrackingScript::Reference("2001:db8::3")));
//   ASSERT_TRUE(monitor.Start());
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clockhop::testing {

struct TrackingScript {
  // The reference's address (dotted quad or IPv6), or empty for a reference
  // that has none (a reference clock: family 0).
  std::string reference;
  std::uint16_t status = 0;   // 0: success
  bool answer = true;         // false: stay silent
  std::uint8_t version = 6;   // of the reply
  std::size_t length = 104;   // of the reply
  bool echo_sequence = true;  // false: a sequence number other than the request's
  // The reference id the report gives (it is not the one compared: the
  // program computes the id of the address itself).
  std::uint32_t refid = 0;

  static TrackingScript Reference(const std::string& address) {
    TrackingScript script;
    script.reference = address;
    return script;
  }
};

class FakeChronyMonitor {
 public:
  FakeChronyMonitor();
  ~FakeChronyMonitor();
  FakeChronyMonitor(const FakeChronyMonitor&) = delete;
  FakeChronyMonitor& operator=(const FakeChronyMonitor&) = delete;

  // Binds address:port (127.0.0.1 or ::1, port 323 unless given); call
  // before Start. False (with Error()) when the bind fails.
  [[nodiscard]] bool Serve(const std::string& address, const TrackingScript& script,
                           std::uint16_t port = 323);
  [[nodiscard]] bool Start();
  void Stop();

  // Every request received, its bytes.
  std::vector<std::vector<std::uint8_t>> Requests() const;
  std::string Error() const;

  // The reply to `request` under `script`.
  static std::vector<std::uint8_t> BuildReply(const TrackingScript& script,
                                              const std::vector<std::uint8_t>& request);

 private:
  void Run();

  mutable std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<TrackingScript> scripts_;
  std::vector<std::vector<std::uint8_t>> requests_;
  std::string error_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace clockhop::testing
