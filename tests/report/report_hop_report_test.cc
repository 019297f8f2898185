// The hop report with numeric reference ids (-n) and stratum-1 text ids, so
// that nothing here asks the resolver; the looked-up forms are in
// trace_hop_report_nstest.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "cli/settings.h"
#include "report/hop_report.h"
#include "report/report_hop_report_output.h"

namespace clockhop {
namespace {

using testing::ExampleRecord;
using testing::LineOf;

class NumericHopReportTest : public testing::HopReportTest {
 protected:
  void SetUp() override {
    HopReportTest::SetUp();
    settings.numeric_only = 1;
  }
};

// The worked example's bound: half of the exact 0.050003 s delay and
// 2^-20 + 2^-19 s of the two clocks' precisions (this host's no finer than
// the microseconds of gettimeofday), its root distance of 0.03125 s, around
// its offset of 0.065536 s.
constexpr const char* kExampleBoundLine =
    "error bound 0.025004 s, root distance 0.031250 s, interval [0.009282, 0.121790]\n";

// A primary server synchronised to GPS, 123 microseconds behind.
ServerRecord PrimaryRecord() {
  ServerRecord record = ExampleRecord();
  record.address = testing::SocketAddressOf({192, 0, 2, 1});
  record.stratum = 1;
  record.refid = {'G', 'P', 'S', 0};
  record.rootdelay = 0;
  record.rootdispersion = 0x0000002Bu;
  record.offset = {0xFFFFFFFFu, 0xFFF7F06Eu};
  return record;
}

TEST_F(NumericHopReportTest, TerseLinesOfTheWorkedExamples) {
  EXPECT_EQ(ReportText(ExampleRecord()), "stratum 2, offset 0.065536, synch distance 0.03125\n");
  EXPECT_EQ(ReportText(PrimaryRecord()),
            "stratum 1, offset -0.000123, synch distance 0.00066, refid 'GPS'\n");
}

TEST_F(NumericHopReportTest, VerboseBlockOfTheWorkedExample) {
  settings.verbose_mode = 1;
  EXPECT_EQ(ReportText(ExampleRecord()),
            "server 192.0.2.10, port 123\n"
            "stratum 2, precision -20, leap 00\n"
            "refid [192.0.2.1] delay 0.05000, dispersion 0.00000 offset 0.065536\n"
            "rootdelay 0.03125, rootdispersion 0.01563, synch dist 0.03125\n" +
                std::string(kExampleBoundLine) +
                "reference time:      e0000000.80000000  Sat, Feb  2 2019 11:39:44.500\n"
                "originate timestamp: e00000a0.1999999a  Sat, Feb  2 2019 11:42:24.100\n"
                "transmit timestamp:  e00000a0.00000000  Sat, Feb  2 2019 11:42:24.000\n"
                "\n");
}

TEST_F(NumericHopReportTest, VerboseBlockWithSeveralSamplesShowsTheirCountAndJitter) {
  settings.verbose_mode = 1;
  ServerRecord record = ExampleRecord();
  record.samples = 3;
  record.jitter = 0x0008637Bu;  // 0.000128 s
  const struct {
    std::int32_t samples_asked;
    std::string line;
  } rows[] = {
      {1, ""},
      {4, "samples 3, jitter 0.000128 s\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.samples_asked);
    settings.samples = row.samples_asked;
    EXPECT_EQ(ReportText(record),
              "server 192.0.2.10, port 123\n"
              "stratum 2, precision -20, leap 00\n"
              "refid [192.0.2.1] delay 0.05000, dispersion 0.00000 offset 0.065536\n"
              "rootdelay 0.03125, rootdispersion 0.01563, synch dist 0.03125\n" +
                  std::string(kExampleBoundLine) + row.line +
                  std::string(testing::kExampleDateLines));
  }
}

TEST_F(NumericHopReportTest, VerboseBlockOfAPrimaryServer) {
  settings.verbose_mode = 1;
  EXPECT_EQ(ReportText(PrimaryRecord()),
            "server 192.0.2.1, port 123\n"
            "stratum 1, precision -20, leap 00\n"
            "refid 'GPS' delay 0.05000, dispersion 0.00000 offset -0.000123\n"
            "rootdelay 0.00000, rootdispersion 0.00066, synch dist 0.00066\n"
            // 0x2B of 2^-16 s of root dispersion, 0.000656 s, around -0.000123 s
            "error bound 0.025004 s, root distance 0.000656 s, interval [-0.025784, 0.025538]\n" +
                std::string(testing::kExampleDateLines));
}

// The terse line ends with the primary's refid, then why the walk stops at
// a reference that is no server, then the state mark.
TEST_F(NumericHopReportTest, TerseLineEndsWithTheRefidTheWalksEndAndTheState) {
  struct Row {
    int stratum;  // 16 is how the record keeps a reply's stratum 0
    int leap;
    std::array<std::uint8_t, 4> refid;
    WalkEnd end;
    const char* tail;
  } rows[] = {
      {1, 0, {'P', 'P', 'S', 0}, WalkEnd::kPrimary, ", refid 'PPS'"},
      {2, 0, {192, 0, 2, 1}, WalkEnd::kNone, ""},
      {3, 1, {192, 0, 2, 1}, WalkEnd::kHopLimit, ""},  // a leap second is no fault
      {15, 2, {192, 0, 2, 1}, WalkEnd::kTableFull, ""},
      {16, 0, {192, 0, 2, 15}, WalkEnd::kNone, ", unsynchronised"},
      {16, 3, {0, 0, 0, 0}, WalkEnd::kNone, ", unsynchronised"},
      {2, 3, {192, 0, 2, 1}, WalkEnd::kNone, ", unsynchronised"},
      {1, 3, {'G', 'P', 'S', 0}, WalkEnd::kPrimary, ", refid 'GPS', unsynchronised"},
      {2, 0, {127, 127, 1, 1}, WalkEnd::kLocalClock, ", local clock 127.127.1.1"},
      {10, 0, {127, 0, 0, 1}, WalkEnd::kLocalClock, ", local clock 127.0.0.1"},
      {16, 3, {127, 127, 1, 0}, WalkEnd::kLocalClock, ", local clock 127.127.1.0, unsynchronised"},
      {2, 0, {0xE0, 0xA1, 0xB2, 0xC3}, WalkEnd::kNoAddress, ", refid 0xe0a1b2c3 is no address"},
      {16,
       0,
       {0, 0, 0, 9},
       WalkEnd::kNoAddress,
       ", refid 0x00000009 is no address, unsynchronised"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("tail ") + row.tail);
    ServerRecord record = ExampleRecord();
    record.stratum = static_cast<std::uint8_t>(row.stratum);
    record.leap = static_cast<std::uint8_t>(row.leap);
    record.refid = row.refid;
    EXPECT_EQ(ReportText(record, row.end), "stratum " + std::to_string(row.stratum) +
                                               ", offset 0.065536, synch distance 0.03125" +
                                               row.tail + "\n");
  }
}

// A kiss packet carries no time: its line is the code alone, its block the
// header as received, with no offset, delay or distance.
TEST_F(NumericHopReportTest, KissCodeShowsTheCodeAndNoTime) {
  ServerRecord record = ExampleRecord();
  record.stratum = 16;
  record.leap = 3;
  record.kiss_code = true;
  record.refid = {'R', 'A', 'T', 'E'};
  EXPECT_EQ(ReportText(record, WalkEnd::kKiss), "kiss code 'RATE'\n");
  record.refid = {'X', '\\', 0, 0};
  EXPECT_EQ(ReportText(record, WalkEnd::kKiss), "kiss code 'X\\\\'\n");
  settings.verbose_mode = 1;
  record.refid = {'D', 'E', 'N', 'Y'};
  EXPECT_EQ(ReportText(record, WalkEnd::kKiss),
            "server 192.0.2.10, port 123\n"
            "stratum 0, precision -20, leap 11\n"
            "state: kiss code\n"
            "refid 'DENY'\n"
            "rootdelay 0.03125, rootdispersion 0.01563\n" +
                std::string(testing::kExampleDateLines));
}

TEST_F(NumericHopReportTest, VerboseBlockOfAnUnsynchronisedServerSaysSo) {
  settings.verbose_mode = 1;
  ServerRecord record = ExampleRecord();
  record.stratum = 16;
  record.refid = {192, 0, 2, 15};
  EXPECT_EQ(ReportText(record),
            "server 192.0.2.10, port 123\n"
            "stratum 16, precision -20, leap 00\n"
            "state: unsynchronised\n"
            "refid [192.0.2.15] delay 0.05000, dispersion 0.00000 offset 0.065536\n"
            "rootdelay 0.03125, rootdispersion 0.01563, synch dist 0.03125\n" +
                std::string(kExampleBoundLine) + std::string(testing::kExampleDateLines));
}

TEST_F(NumericHopReportTest, RefidFormFollowsTheStratum) {
  struct Row {
    std::uint8_t stratum;
    std::array<std::uint8_t, 4> refid;
    std::string text;
  };
  const Row rows[] = {
      {1, {'G', 'P', 'S', 0}, "'GPS'"},
      {1, {'A', 'T', 'O', 'M'}, "'ATOM'"},  // four letters, no terminator in the field
      {1, {0, 'P', 'P', 'S'}, "''"},
      {1, {'A', 0, 'B', 'C'}, "'A'"},
      // Anything but printable ASCII is escaped, and so is the backslash.
      {1, {0x01, 0x7F, 0xFF, 0}, "'\\x01\\x7f\\xff'"},
      {1, {0x1B, '[', '2', 'J'}, "'\\x1b[2J'"},
      {1, {'\\', 'x', '4', '1'}, "'\\\\x41'"},
      {1, {192, 0, 2, 1}, "'\\xc0'"},  // text at stratum 1, even if it spells an address
      {2, {192, 0, 2, 1}, "[192.0.2.1]"},
      {2, {'G', 'P', 'S', 0}, "[71.80.83.0]"},
      // A reply's stratum 0 with an address: the would-be upstream of an
      // unsynchronised server, not a code.
      {16, {192, 0, 2, 1}, "[192.0.2.1]"},
      {16, {0, 0, 0, 0}, "[0.0.0.0]"},
      {15, {127, 127, 1, 0}, "[127.127.1.0]"},
      // An id that no server's address can be shows as the number it is.
      {2, {255, 255, 255, 255}, "0xffffffff"},
      {2, {224, 0, 1, 1}, "0xe0000101"},
      {3, {240, 0, 0, 0}, "0xf0000000"},
      {16, {0, 1, 2, 3}, "0x00010203"},
      {2, {223, 255, 255, 255}, "[223.255.255.255]"},
      {2, {1, 0, 0, 0}, "[1.0.0.0]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("stratum " + std::to_string(row.stratum) + " refid " + row.text);
    ServerRecord record = ExampleRecord();
    record.stratum = row.stratum;
    record.refid = row.refid;
    EXPECT_EQ(RefidText(record), row.text);
    settings.verbose_mode = 1;
    // An unsynchronised server's block has its state line first.
    const int refid_line = row.stratum == 16 ? 3 : 2;
    EXPECT_EQ(LineOf(ReportText(record), refid_line),
              "refid " + row.text + " delay 0.05000, dispersion 0.00000 offset 0.065536");
    EXPECT_EQ(LineOf(ReportText(record), 1),
              "stratum " + std::to_string(row.stratum) + ", precision -20, leap 00");
    settings.verbose_mode = 0;
  }
}

TEST_F(NumericHopReportTest, LeapShowsBothBits) {
  const char* texts[] = {"00", "01", "10", "11"};
  for (std::uint8_t leap = 0; leap < 4; ++leap) {
    SCOPED_TRACE("leap " + std::to_string(leap));
    ServerRecord record = ExampleRecord();
    record.leap = leap;
    settings.verbose_mode = 1;
    EXPECT_EQ(LineOf(ReportText(record), 1),
              std::string("stratum 2, precision -20, leap ") + texts[leap]);
  }
}

TEST_F(NumericHopReportTest, PrecisionAndPortShowAsNumbers) {
  settings.verbose_mode = 1;
  ServerRecord record = ExampleRecord();
  for (const int precision : {-128, -1, 0, 127}) {
    SCOPED_TRACE("precision " + std::to_string(precision));
    record.precision = static_cast<std::int8_t>(precision);
    EXPECT_EQ(LineOf(ReportText(record), 1),
              "stratum 2, precision " + std::to_string(precision) + ", leap 00");
  }
  // The record keeps the port in network byte order.
  reinterpret_cast<sockaddr_in*>(&record.address)->sin_port = htons(4123);
  EXPECT_EQ(LineOf(ReportText(record), 0), "server 192.0.2.10, port 4123");
}

TEST_F(NumericHopReportTest, SynchDistanceIsHalfTheRootDelayPlusTheRootDispersion) {
  struct Row {
    NtpShort rootdelay;
    NtpShort rootdispersion;
    std::int32_t delay;
    const char* distance;
  };
  const Row rows[] = {
      {0x00000800u, 0x00000400u, 0x00000CCD, "0.03125"},
      // The measured delay takes no part.
      {0x00000800u, 0x00000400u, 0x7FFFFFFF, "0.03125"},
      {0x00000800u, 0x00000400u, static_cast<std::int32_t>(0x80000000u), "0.03125"},
      // Halving drops the lowest bit: 1.0000153 s counts as 0.5 s, not 0.5000076 s.
      {0x00010001u, 0x00000000u, 0, "0.50000"},
      {0x00000001u, 0x00000000u, 0, "0.00000"},
      {0x00000003u, 0x00000000u, 0, "0.00002"},  // 1/65536 s rounds up to 0.00002
      // The sum is unsigned and wraps modulo 2^32.
      {0x00020000u, 0xFFFF8000u, 0, "0.50000"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0, "32767.99997"},
      {0x00000000u, 0x80000000u, 0, "32768.00000"},  // no sign: the high bit is 32768 s
      {0xFFFFFFFEu, 0x00000000u, 0, "32767.99998"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("distance ") + row.distance);
    ServerRecord record = ExampleRecord();
    record.rootdelay = row.rootdelay;
    record.rootdispersion = row.rootdispersion;
    record.delay = row.delay;
    settings.verbose_mode = 0;
    EXPECT_EQ(ReportText(record),
              std::string("stratum 2, offset 0.065536, synch distance ") + row.distance + "\n");
    settings.verbose_mode = 1;
    const std::string block = ReportText(record);
    const std::string line = LineOf(block, 3);
    EXPECT_EQ(line.substr(line.find(", synch dist ")), std::string(", synch dist ") + row.distance);
    // The dispersion never moves from zero, whatever else the record holds.
    EXPECT_NE(LineOf(block, 2).find(", dispersion 0.00000 offset "), std::string::npos);
  }
}

TEST_F(NumericHopReportTest, RootValuesShowUnsignedAndDelaySigned) {
  settings.verbose_mode = 1;
  ServerRecord record = ExampleRecord();
  record.rootdelay = 0x80000000u;
  record.rootdispersion = 0xFFFFFFFFu;
  record.delay = -0x00008000;  // -0.5 s
  const std::string block = ReportText(record);
  EXPECT_EQ(LineOf(block, 2),
            "refid [192.0.2.1] delay -0.50000, dispersion 0.00000 offset 0.065536");
  EXPECT_EQ(LineOf(block, 3),
            "rootdelay 32768.00000, rootdispersion 65535.99998, synch dist 16383.99998");
}

}  // namespace
}  // namespace clockhop

namespace clockhop {
namespace {

// The terse line's mark for each state of a hop's NTS, its texts escaped
// (a reverse look-up's name and a server's words are outside text).
TEST(NtsMark, SaysTheStateAndWhyEscaped) {
  using A = NtsAuth;
  using N = NameSource;
  const struct {
    const char* what;
    NtsAuth auth;
    const char* stage;
    NameSource source;
    const char* name;
    const char* error;
    std::string want;
  } rows[] = {
      {"off", A::kOff, nullptr, N::kCommandLine, "x", "", ""},
      {"verified, the command line's name", A::kNts, nullptr, N::kCommandLine, "ntp1.example.net",
       "", ", NTS verified as ntp1.example.net"},
      {"verified, an address", A::kNts, nullptr, N::kAddress, "192.0.2.3", "",
       ", NTS verified as 192.0.2.3 (address)"},
      {"verified, a reverse look-up's name", A::kNts, nullptr, N::kReverseLookup,
       "ntp3.example.net", "", ", NTS verified as ntp3.example.net (reverse lookup)"},
      {"refused", A::kNone, nullptr, N::kAddress, "192.0.2.2", "192.0.2.2:4460 refused",
       ", no NTS (192.0.2.2:4460 refused)"},
      {"failed", A::kFailed, "certificate", N::kCommandLine, "a", "The name does not match.",
       ", NTS failed at certificate: The name does not match."},
      {"a control character in the name", A::kNts, nullptr, N::kCommandLine, "evil\x1b[2J.example",
       "", ", NTS verified as evil\\x1b[2J.example"},
      {"a control character in the error", A::kFailed, "records", N::kCommandLine, "a",
       "cannot resolve \r\n", ", NTS failed at records: cannot resolve \\x0d\\x0a"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    NtsHop hop;
    hop.auth = row.auth;
    hop.stage = row.stage;
    hop.name_source = row.source;
    std::snprintf(hop.name.data(), hop.name.size(), "%s", row.name);
    std::snprintf(hop.error.data(), hop.error.size(), "%s", row.error);
    EXPECT_EQ(testing::CaptureStream([&](std::FILE* out) { PrintNtsMark(out, &hop); }), row.want);
  }
  EXPECT_EQ(testing::CaptureStream([](std::FILE* out) { PrintNtsMark(out, nullptr); }), "");
}

}  // namespace
}  // namespace clockhop
