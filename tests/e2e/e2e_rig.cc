#include "e2e/e2e_rig.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace clockhop::testing {
namespace {

bool EnvironmentIs(const char* name, const char* value) {
  const char* actual = std::getenv(name);
  return actual != nullptr && std::string(actual) == value;
}

// Replaces each number with `decimals` decimals that follows `before` and
// is followed by `after` with `mask`, collecting the numbers. (Written out by
// hand: g++ 12's <regex> trips its own warnings under the sanitizers.)
std::string MaskValues(const std::string& text, const std::string& before, int decimals,
                       const std::string& after, const char* mask, std::vector<double>& values) {
  std::string masked;
  std::size_t done = 0;
  for (std::size_t at = text.find(before); at != std::string::npos;
       at = text.find(before, at + 1)) {
    std::size_t end = at + before.size();
    const std::size_t number = end;
    if (end < text.size() && text[end] == '-') ++end;
    const std::size_t digits = end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    if (end == digits || end >= text.size() || text[end] != '.') continue;
    const std::size_t point = end++;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    if (end - point - 1 != static_cast<std::size_t>(decimals)) continue;
    if (text.compare(end, after.size(), after) != 0) continue;
    masked.append(text, done, number - done);
    masked += mask;
    values.push_back(std::strtod(text.substr(number, end - number).c_str(), nullptr));
    done = end;
  }
  masked.append(text, done, std::string::npos);
  return masked;
}

}  // namespace

std::string HopAddress(int n) {
  return "192.0.2." + std::to_string(n);
}
std::string HopName(int n) {
  return "hop" + std::to_string(n) + ".clockhop.test";
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

Measured MaskMeasured(const std::string& out) {
  Measured measured;
  measured.text = MaskValues(out, "offset ", 6, "", "<offset>", measured.offsets);
  measured.text =
      MaskValues(measured.text, " delay ", 5, ", dispersion", "<delay>", measured.delays);
  return measured;
}

namespace {

// The UTC calendar fields of an NTP time's seconds.
tm UtcFields(NtpTime time) {
  const std::uint32_t seconds = NtpSecondsOf(time);
  // NTP seconds with the top bit set lie in the era that began in 1900,
  // the others in the one that begins in 2036 (RFC 4330, section 3).
  const std::int64_t era_start = (seconds & 0x80000000u) != 0 ? 0 : std::int64_t{1} << 32;
  const time_t unix_time = static_cast<time_t>(era_start + seconds - 2208988800);
  tm fields{};
  gmtime_r(&unix_time, &fields);
  return fields;
}

}  // namespace

std::string UtcText(NtpTime time) {
  const tm fields = UtcFields(time);
  const auto nanoseconds =
      static_cast<unsigned>((std::uint64_t{NtpFractionOf(time)} * 1000000000u) >> 32);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09uZ", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                nanoseconds);
  return text;
}

std::string DateText(NtpTime time) {
  const std::uint32_t seconds = NtpSecondsOf(time);
  const std::uint32_t fraction = NtpFractionOf(time);
  const tm fields = UtcFields(time);
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[80];
  std::snprintf(text, sizeof text, "%08x.%08x  %s, %s %2d %4d %2d:%02d:%02d.%03u", seconds,
                fraction, kDays[fields.tm_wday], kMonths[fields.tm_mon], fields.tm_mday,
                fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec,
                fraction / 4294967u);
  return text;
}

std::string VerboseBlock(const FakeNtpServer& server, int n, const std::string& stratum_line,
                         const std::string& refid, const std::string& root_line) {
  const auto requests = server.Requests(HopAddress(n));
  const auto replies = server.Sent(HopAddress(n));
  if (requests.size() != 1 || replies.size() != 1) return "(not one request and one reply)";
  return JoinLines({
      "server " + HopAddress(n) + ", port 123",
      stratum_line,
      "refid " + refid + " delay <delay>, dispersion 0.00000 offset <offset>",
      root_line,
      "reference time:      " + DateText(TimeAt(replies[0].bytes, kReftimeAt)),
      "originate timestamp: " + DateText(TimeAt(replies[0].bytes, kXmtAt)),
      "transmit timestamp:  " + DateText(TimeAt(requests[0].bytes, kXmtAt)),
      "",
  });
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
  if (!EnvironmentIs("CLOCKHOP_NETNS", "1")) {
    const char* reason = "not inside a private network namespace (run through tests/rig/netns-run)";
    if (EnvironmentIs("CI", "true")) FAIL() << reason;
    GTEST_SKIP() << reason;
  }
}

void E2eTest::Serve(const std::string& address, const ReplyScript& script) {
  ASSERT_TRUE(server.Serve(address, script)) << server.Error();
}

void E2eTest::ServeChain(int length, const ReplyScript& last) {
  for (int n = 1; n < length; ++n)
    Serve(HopAddress(n),
          ReplyScript::Synchronised(HopAddress(n + 1), std::min(15, length - n + 1)));
  Serve(HopAddress(length), last);
}

ProgramResult E2eTest::Trace(const std::vector<std::string>& args, double timeout_seconds) {
  EXPECT_TRUE(server.Start()) << server.Error();
  ProgramResult result = RunClockhop(args, timeout_seconds);
  EXPECT_FALSE(result.timed_out) << "clockhop did not end within " << timeout_seconds << " s";
  return result;
}

}  // namespace clockhop::testing
