// What the end-to-end tests share: a fixture with a fake NTP server inside
// the test's private network namespace, the test network's addresses and
// names, and the texts the program prints for values the test knows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mask_numbers.h"
#include "common/run_program.h"
#include "fake_server/fake_ntp_server.h"

namespace clockhop::testing {

// Each line followed by a line end.
std::string JoinLines(const std::vector<std::string>& lines);
// `line` `count` times, each followed by a line end.
std::string RepeatedLines(const std::string& line, int count);
// The lines of `text` without their line ends; a last one without a line
// end is marked "<no line end>".
std::vector<std::string> LinesOf(const std::string& text);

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
// The same time as RFC 3339 UTC text with its nanoseconds truncated, as the
// JSON lines give it.
std::string UtcText(NtpTime time);
// The timestamp at byte `at` of a datagram (0 when it is too short).
NtpTime TimeAt(const std::vector<std::uint8_t>& bytes, std::size_t at);

// The verbose block of 192.0.2.n, measured values masked, with the reply's
// times as the server sent them and the request's transmit time as the
// server received it; `server` must have seen one request and one reply.
std::string VerboseBlock(const FakeNtpServer& server, int n, const std::string& stratum_line,
                         const std::string& refid, const std::string& root_line);

// The verbose block of a kiss code from 192.0.2.n: the header as received,
// no time values (a kiss packet carries none).
std::string KissBlock(const FakeNtpServer& server, int n, const std::string& leap,
                      const std::string& code, const std::string& root_line);

// The debug lines of one attempt at `server` that reads a datagram from
// `from`, followed by `then` (what the exchange made of it: its refusal
// line, "timeout", or nothing for the reply).
std::string AttemptLines(const std::string& server, const std::string& from,
                         const std::string& then = "");

// Offsets of the timestamps in an NTP header.
inline constexpr std::size_t kReftimeAt = 16;
inline constexpr std::size_t kOrgAt = 24;
inline constexpr std::size_t kRecAt = 32;
inline constexpr std::size_t kXmtAt = 40;

// What a run may take beyond the waits that its output shows: starting an
// instrumented program, its look-ups in the private hosts file, and the
// client and the fake server's thread each kept off the CPU for a while, on
// a two-core machine busy with other work under AddressSanitizer. The waits
// themselves are bounded by the behaviour: at most retry_limit x
// timeout_seconds per server, one timeout_seconds per attempt.
inline constexpr double kRunMarginSeconds = 3.0;

// How exactly the printed values carry a measured one: the offset in
// microseconds, the delay in the 16.16 fixed point (2^-16 s) shown in 10 us.
inline constexpr double kPrintedResolution = 5e-5;

// Whether a measured offset and delay are what a server whose clock is
// `offset` ahead and that claims `delay` of its own (the difference of its
// receive and transmit shifts) gives over a path of unknown length: the
// round trip of the path (the delay less the claimed part) is not negative,
// lies inside the run of `run_seconds`, and the offset is off by at most
// half of it (RFC 5905's bound for a path of unknown symmetry). A process
// kept off the CPU lengthens the path and the bound with it; a wrong sign,
// timestamp or halving breaks it whenever the run is short.
::testing::AssertionResult OffsetAndDelayFit(double measured_offset, double measured_delay,
                                             double offset, double delay, double run_seconds);
// The same for the terse form, which prints no delay: the path lies inside
// the run, and the offset is off by at most half of the run.
::testing::AssertionResult OffsetFits(double measured_offset, double offset, double run_seconds);

class E2eTest : public ::testing::Test {
 protected:
  // Skips with the reason outside a namespace made by tests/rig/netns-run
  // (fails under CI=true): the tests bind and send to the test addresses.
  void SetUp() override;
  void TearDown() override { server.Stop(); }

  // Serves the chain of `length` hops of ChainScript.
  void ServeChain(int length, const ReplyScript& last = ReplyScript::Primary());
  // Serves the chain through `chain` of ChainScript.
  void ServeChain(const std::vector<std::string>& chain,
                  const ReplyScript& last = ReplyScript::Primary());
  void Serve(const std::string& address, const ReplyScript& script);
  // Starts the server and runs clockhop with `args` (a hang is cut off).
  ProgramResult Trace(const std::vector<std::string>& args, double timeout_seconds = 30);

  FakeNtpServer server;
};

}  // namespace clockhop::testing
