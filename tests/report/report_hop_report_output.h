// What ReportHop and PrintRefid write, caught in memory, and the record of
// the worked stratum-2 example that the hop report tests start from.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/capture_stream.h"
#include "common/process_state.h"
#include "net/net_test_addresses.h"
#include "ntp/server_record.h"
#include "report/hop_report.h"

namespace clockhop::testing {

// Server 192.0.2.10 at stratum 2, synchronised to 192.0.2.1.
inline ServerRecord ExampleRecord() {
  ServerRecord record{};
  record.address = SocketAddressOf({192, 0, 2, 10});
  record.leap = 0;
  record.stratum = 2;
  record.precision = -20;
  record.rootdelay = 0x00000800u;
  record.rootdispersion = 0x00000400u;
  record.refid = {192, 0, 2, 1};
  record.reftime = {0xE0000000u, 0x80000000u};
  record.org = {0xE00000A0u, 0x1999999Au};
  record.xmt = {0xE00000A0u, 0x00000000u};
  record.delay = 0x00000CCD;
  record.exact_delay = std::int64_t{0x00000CCD} << 16;  // the 16.16 delay, exactly
  record.offset = {0x00000000u, 0x10C6F7A0u};
  return record;
}

// The last lines of the example's verbose block: its three dates in UTC and
// the empty line that ends every block.
inline constexpr const char* kExampleDateLines =
    "reference time:      e0000000.80000000  Sat, Feb  2 2019 11:39:44.500\n"
    "originate timestamp: e00000a0.1999999a  Sat, Feb  2 2019 11:42:24.100\n"
    "transmit timestamp:  e00000a0.00000000  Sat, Feb  2 2019 11:42:24.000\n"
    "\n";

// Line `index` (from 0) of a verbose block, without its line end.
inline std::string LineOf(const std::string& text, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = text.find('\n', start);
    if (start == std::string::npos) return "<no line " + std::to_string(index) + ">";
    ++start;
  }
  return text.substr(start, text.find('\n', start) - start);
}

// Every test starts from the initial process state and the default
// settings, with the dates shown in UTC.
class HopReportTest : public ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // The report of a hop that the walk goes on from, in the state its record
  // gives.
  std::string ReportText(const ServerRecord& record, WalkEnd end = WalkEnd::kNone) const {
    return CaptureStream([&](std::FILE* out) {
      ReportHop(settings, record, {AnsweredState(record), end}, out);
    });
  }

  std::string RefidText(const ServerRecord& record) const {
    return CaptureStream([&](std::FILE* out) { PrintRefid(out, settings, record); });
  }

  Settings settings;
};

}  // namespace clockhop::testing
