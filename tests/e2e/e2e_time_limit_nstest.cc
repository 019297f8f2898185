// What a silent or unreachable server costs: a decimal time-out is the wait
// of each attempt, and a request that cannot leave (no route, a refusing
// route) ends its attempt at once, after its log line, for IPv4 and IPv6.
#include <gtest/gtest.h>

#include <cstring>

#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using TimeLimitTest = E2eTest;

constexpr double kSecond = static_cast<double>(kNtpSecond);

TEST_F(TimeLimitTest, ADecimalTimeOutIsTheWaitOfEachAttempt) {
  ReplyScript silent;
  silent.answer = Answer::kIgnore;
  // The arrivals as the kernel stamped them, free of the server thread's
  // own wake-up.
  silent.kernel_arrival_time = true;
  Serve(HopAddress(1), silent);
  Serve("2001:db8::1", silent);
  ASSERT_TRUE(server.Start());
  struct Row {
    std::string address;
    std::string timeout;
    double seconds;
  } rows[] = {
      {HopAddress(1), "0.2", 0.2},
      {"2001:db8::1", "0.2", 0.2},
      {HopAddress(1), "0.05", 0.05},
  };
  constexpr int kAttempts = 3;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address + " -t " + row.timeout);
    const std::size_t before = server.Requests(row.address).size();
    const ProgramResult result =
        RunClockhop({"-n", "-r", std::to_string(kAttempts), "-t", row.timeout, row.address}, 30);
    EXPECT_EQ(result.out, row.address + ": \t*Timeout*\n");
    EXPECT_EQ(result.status, 0);
    const auto requests = server.Requests(row.address);
    ASSERT_EQ(requests.size() - before, static_cast<std::size_t>(kAttempts));
    // Each request follows the whole wait of the one before, and not much
    // more: the gaps as the kernel stamped the arrivals.
    for (std::size_t i = before + 1; i < requests.size(); ++i) {
      const double gap = static_cast<double>(requests[i].time - requests[i - 1].time) / kSecond;
      // The stamps are the real-time clock's, the wait the monotonic
      // clock's: a slewed clock may differ by a little.
      EXPECT_GE(gap, row.seconds - 0.001) << "request " << i - before;
      EXPECT_LT(gap, row.seconds + kRunMarginSeconds) << "request " << i - before;
    }
    EXPECT_GE(result.seconds, kAttempts * row.seconds);
    EXPECT_LT(result.seconds, kAttempts * row.seconds + kRunMarginSeconds);
  }
}

TEST_F(TimeLimitTest, ARequestThatCannotLeaveCostsNoWait) {
  ASSERT_TRUE(server.Start());
  // The rig routes nothing to these: no route at all, an "unreachable"
  // route and a "prohibit" one.
  struct Row {
    std::string address;
    int error;
  } rows[] = {
      {"192.0.2.50", ENETUNREACH},   {"203.0.113.99", EHOSTUNREACH}, {"203.0.113.98", EACCES},
      {"2001:db8::50", ENETUNREACH}, {"2001:db8::99", EHOSTUNREACH}, {"2001:db8::98", EACCES},
  };
  constexpr int kAttempts = 5;
  constexpr double kTimeout = 2;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    const ProgramResult result =
        RunClockhop({"-n", "-r", std::to_string(kAttempts), "-t", "2", row.address}, 60);
    EXPECT_EQ(result.out, row.address + ": \t*Timeout*\n");
    std::string log;
    for (int i = 0; i < kAttempts; ++i) {
      log += "<stamp> clockhop[<pid>]: sendto(" + row.address + "): " + std::strerror(row.error) +
             "\n";
    }
    EXPECT_EQ(MaskLogLines(result.err), log);
    EXPECT_EQ(result.status, 0);
    // Not one of the five waits of two seconds.
    EXPECT_LT(result.seconds, kTimeout);
  }
}

TEST_F(TimeLimitTest, AnUnreachableUpstreamCostsNoWait) {
  // The hop that names it is reported, and its attempts cost nothing.
  Serve(HopAddress(1), ReplyScript::Synchronised("192.0.2.50", 2));
  constexpr double kTimeout = 2;
  const ProgramResult result = Trace({"-n", "-t", "2", HopAddress(1)});
  EXPECT_EQ(MaskMeasured(result.out).text,
            JoinLines({HopAddress(1) + ": stratum 2, offset <offset>, synch distance 0.03125",
                       "192.0.2.50: \t*Timeout*"}));
  EXPECT_LT(result.seconds, kTimeout);
}

}  // namespace
}  // namespace clockhop::testing
