// What the end-to-end tests share: a fixture with a fake NTP server inside
// the test's private network namespace, the test network's addresses and
// names, and the texts the program prints for values the test knows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/run_program.h"
#include "fake_server/fake_ntp_server.h"

namespace clockhop::testing {

// 192.0.2.n and its name in the rig's hosts file.
std::string HopAddress(int n);
std::string HopName(int n);

// Each line followed by a line end.
std::string JoinLines(const std::vector<std::string>& lines);

// A run's standard output with every measured value (offset, delay) replaced
// by "<offset>" and "<delay>", and the values themselves in seconds.
struct Measured {
  std::string text;
  std::vector<double> offsets;
  std::vector<double> delays;
};
Measured MaskMeasured(const std::string& out);

// The program's date text of an NTP time, in UTC, computed here on its own.
std::string DateText(NtpTime time);
// The timestamp at byte `at` of a datagram (0 when it is too short).
NtpTime TimeAt(const std::vector<std::uint8_t>& bytes, std::size_t at);

// Offsets of the timestamps in an NTP header.
inline constexpr std::size_t kReftimeAt = 16;
inline constexpr std::size_t kOrgAt = 24;
inline constexpr std::size_t kRecAt = 32;
inline constexpr std::size_t kXmtAt = 40;

// How far a measured value may stray on loopback, in seconds: generous, as
// the tests also run under sanitizers on a loaded machine.
inline constexpr double kLoopbackTolerance = 0.05;

class E2eTest : public ::testing::Test {
 protected:
  // Skips with the reason outside a namespace made by tests/rig/netns-run
  // (fails under CI=true): the tests bind and send to the test addresses.
  void SetUp() override;
  void TearDown() override { server.Stop(); }

  // Serves 192.0.2.1 .. 192.0.2.length, each naming the next as its
  // reference, with strata counting down towards the last one, which is
  // served with `last`.
  void ServeChain(int length, const ReplyScript& last = ReplyScript::Primary());
  void Serve(const std::string& address, const ReplyScript& script);
  // Starts the server and runs clockhop with `args` (a hang is cut off).
  ProgramResult Trace(const std::vector<std::string>& args, double timeout_seconds = 30);

  FakeNtpServer server;
};

}  // namespace clockhop::testing
