#include "e2e/e2e_rig.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/mask_numbers.h"
#include "common/private_network.h"
#include "oracle/exact_text.h"

namespace clockhop::testing {

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string RepeatedLines(const std::string& line, int count) {
  return JoinLines(std::vector<std::string>(static_cast<std::size_t>(count), line));
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

Measured MaskMeasured(const std::string& out) {
  Measured measured;
  measured.text = MaskNumbers(MaskBoundLine(out), {"offset ", "<offset>", 6}, &measured.offsets);
  measured.text =
      MaskNumbers(measured.text, {" delay ", "<delay>", 5, ", dispersion"}, &measured.delays);
  return measured;
}

std::string DateText(NtpTime time) {
  return oracle::ExactDateText(NtpSecondsOf(time), NtpFractionOf(time));
}

std::string UtcText(NtpTime time) {
  return oracle::ExactUtcText(NtpSecondsOf(time), NtpFractionOf(time));
}

namespace {

// A verbose block of 192.0.2.n: the server line, `middle`, the three dates.
std::string BlockOf(const FakeNtpServer& server, int n, std::vector<std::string> middle) {
  const auto requests = server.Requests(HopAddress(n));
  const auto replies = server.Sent(HopAddress(n));
  if (requests.size() != 1 || replies.size() != 1) return "(not one request and one reply)";
  std::vector<std::string> lines = {"server " + HopAddress(n) + ", port 123"};
  lines.insert(lines.end(), middle.begin(), middle.end());
  lines.insert(lines.end(),
               {"reference time:      " + DateText(TimeAt(replies[0].bytes, kReftimeAt)),
                "originate timestamp: " + DateText(TimeAt(replies[0].bytes, kXmtAt)),
                "transmit timestamp:  " + DateText(TimeAt(requests[0].bytes, kXmtAt)), ""});
  return JoinLines(lines);
}

}  // namespace

std::string VerboseBlock(const FakeNtpServer& server, int n, const std::string& stratum_line,
                         const std::string& refid, const std::string& root_line) {
  return BlockOf(
      server, n,
      {stratum_line, "refid " + refid + " delay <delay>, dispersion 0.00000 offset <offset>",
       root_line, kMaskedBoundLine});
}

std::string KissBlock(const FakeNtpServer& server, int n, const std::string& leap,
                      const std::string& code, const std::string& root_line) {
  return BlockOf(
      server, n,
      {"stratum 0, precision -20, leap " + leap, "state: kiss code", "refid " + code, root_line});
}

std::string AttemptLines(const std::string& server, const std::string& from,
                         const std::string& then) {
  return "DoTransmit(" + server + ")\nDoTransmit to " + server + "\nReceiveBuf(" + server + ", " +
         from + ")\n" + then;
}

NtpTime TimeAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  if (bytes.size() < at + 8) return 0;
  NtpTime value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | bytes[at + i];
  return value;
}

::testing::AssertionResult OffsetAndDelayFit(double measured_offset, double measured_delay,
                                             double offset, double delay, double run_seconds) {
  const double path = measured_delay - delay;
  if (path < -kPrintedResolution || path > run_seconds + kPrintedResolution) {
    return ::testing::AssertionFailure()
           << "delay " << measured_delay << " s: the path's round trip " << path
           << " s is not inside the run of " << run_seconds << " s (claimed delay " << delay
           << " s)";
  }
  if (std::fabs(measured_offset - offset) > path / 2 + kPrintedResolution) {
    return ::testing::AssertionFailure()
           << "offset " << measured_offset << " s is farther from " << offset
           << " s than half the path's round trip of " << path << " s";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult OffsetFits(double measured_offset, double offset, double run_seconds) {
  if (std::fabs(measured_offset - offset) > run_seconds / 2 + kPrintedResolution) {
    return ::testing::AssertionFailure()
           << "offset " << measured_offset << " s is farther from " << offset
           << " s than half the run of " << run_seconds << " s";
  }
  return ::testing::AssertionSuccess();
}

void E2eTest::SetUp() {
  CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
}

void E2eTest::Serve(const std::string& address, const ReplyScript& script) {
  ASSERT_TRUE(server.Serve(address, script)) << server.Error();
}

void E2eTest::ServeChain(int length, const ReplyScript& last) {
  for (int n = 1; n <= length; ++n) Serve(HopAddress(n), ChainScript(n, length, last));
}

void E2eTest::ServeChain(const std::vector<std::string>& chain, const ReplyScript& last) {
  for (std::size_t i = 0; i < chain.size(); ++i) Serve(chain[i], ChainScript(chain, i, last));
}

ProgramResult E2eTest::Trace(const std::vector<std::string>& args, double timeout_seconds) {
  EXPECT_TRUE(server.Start()) << server.Error();
  ProgramResult result = RunClockhop(args, timeout_seconds);
  EXPECT_FALSE(result.timed_out) << "clockhop did not end within " << timeout_seconds << " s";
  return result;
}

}  // namespace clockhop::testing
