// The hop report without -n, where reference ids of servers above stratum 1
// are looked up for real. Each test runs in a private network namespace whose
// /etc/hosts is made from tests/rig/hosts.d.

#include <gtest/gtest.h>

#include <string>

#include "cli/settings.h"
#include "report/hop_report.h"
#include "report/report_hop_report_output.h"

namespace clockhop {
namespace {

using testing::ExampleRecord;
using testing::LineOf;

class NamedHopReportTest : public testing::HopReportTest {};

TEST_F(NamedHopReportTest, RefidAboveStratum1IsTheHostNameWithoutBrackets) {
  struct Row {
    int stratum;
    testing::Octets refid;
    std::string text;
    bool kiss_code = false;
  };
  const Row rows[] = {
      {2, {192, 0, 2, 1}, "hop1.clockhop.test"},
      {3, {198, 51, 100, 1}, "198.51.100.1"},  // no reverse entry
      {2, {127, 0, 0, 1}, "localhost"},        // 127.0.0.1 alone is looked up
      // The hosts file names it, but the loopback network is never looked up.
      {2, {127, 127, 1, 0}, "127.127.1.0"},
      {2, {127, 0, 0, 2}, "127.0.0.2"},
      {2, {203, 0, 113, 9}, std::string(testing::kLongName, 79)},  // cut to 79
      // Control characters and backslashes of a name are escaped, UTF-8 and
      // other bytes above 0x7F kept (45-control.hosts).
      {2,
       {203, 0, 113, 18},
       "esc\\x1b[2Jbel\\x07del\\x7fback\\\\slash-h\xc3\xb4te-\xe9.clockhop.test"},
      // A kiss code is text, though its bytes spell a named address.
      {16, {'R', 'A', 'T', 'E'}, "'RATE'", true},
      // Bytes that are no text name the would-be upstream of an
      // unsynchronised server.
      {16, {198, 51, 100, 20}, "spelled.kiss.clockhop.test"},
      {16, {0, 0, 0, 0}, "0.0.0.0"},
      // Text at stratum 1 even though the bytes spell a named address.
      {1, {192, 0, 2, 1}, "'\\xc0'"},
      {1, {'G', 'P', 'S', 0}, "'GPS'"},
  };
  settings.verbose_mode = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE("stratum " + std::to_string(row.stratum) + " refid " + row.text);
    ServerRecord record = ExampleRecord();
    record.stratum = static_cast<std::uint8_t>(row.stratum);
    record.refid = row.refid;
    record.kiss_code = row.kiss_code;
    EXPECT_EQ(RefidText(record), row.text);
    const std::string block = ReportText(record);
    if (row.kiss_code) {
      EXPECT_EQ(LineOf(block, 3), "refid " + row.text);
    } else {
      EXPECT_EQ(LineOf(block, row.stratum == 16 ? 3 : 2),
                "refid " + row.text + " delay 0.05000, dispersion 0.00000 offset 0.065536");
    }
  }
}

// Without -n only the reference id is looked up: the server line stays a
// number (192.0.2.10 has the name hop10.clockhop.test, which the walk's
// label shows), and the rest of the block is the numeric one, whose text
// the numeric report tests pin.
TEST_F(NamedHopReportTest, WithoutDashNOnlyTheRefidIsNamed) {
  settings.verbose_mode = 1;
  settings.numeric_only = 1;
  std::string want = ReportText(ExampleRecord());
  const std::string numeric_refid = "refid [192.0.2.1] ";
  const std::size_t at = want.find(numeric_refid);
  ASSERT_NE(at, std::string::npos) << want;
  want.replace(at, numeric_refid.size(), "refid hop1.clockhop.test ");
  settings.numeric_only = 0;
  EXPECT_EQ(ReportText(ExampleRecord()), want);
}

TEST_F(NamedHopReportTest, TerseLineNamesNoRefidAboveStratum1) {
  ServerRecord record = ExampleRecord();
  EXPECT_EQ(ReportText(record), "stratum 2, offset 0.065536, synch distance 0.03125\n");
  record.stratum = 16;
  record.refid = {203, 0, 113, 1};
  EXPECT_EQ(ReportText(record),
            "stratum 16, offset 0.065536, synch distance 0.03125, unsynchronised\n");
  record.kiss_code = true;
  record.refid = {'R', 'A', 'T', 'E'};
  EXPECT_EQ(ReportText(record), "kiss code 'RATE'\n");
  record.kiss_code = false;
  record.stratum = 1;
  record.refid = {'L', 'O', 'C', 'L'};
  EXPECT_EQ(ReportText(record),
            "stratum 1, offset 0.065536, synch distance 0.03125, refid 'LOCL'\n");
  // The local clock is shown by number, never looked up (127.127.1.0 has a
  // name in the hosts file).
  record.stratum = 2;
  record.refid = {127, 127, 1, 0};
  EXPECT_EQ(ReportText(record, WalkEnd::kLocalClock),
            "stratum 2, offset 0.065536, synch distance 0.03125, local clock 127.127.1.0\n");
}

}  // namespace
}  // namespace clockhop
