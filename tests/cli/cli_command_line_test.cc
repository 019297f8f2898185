#include <gtest/gtest.h>
#include <sys/socket.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/settings.h"
#include "common/process_state.h"
#include "common/run_program.h"
#include "support/log.h"

namespace clockhop {
namespace {

std::string RangeText(const ThresholdRange& range) {
  return range.given ? ThresholdRangeText(range) : "none";
}

// The range "0:`nanoseconds`", the plain form.
ThresholdRange UpTo(std::int64_t nanoseconds) {
  return {true, false, false, false, 0, nanoseconds};
}

struct Expected {
  std::int32_t debug = 0;
  std::int32_t hops = 20;
  std::int32_t numeric = 0;
  std::int32_t version = 1;
  std::int32_t retries = 5;
  std::int64_t timeout_ms = 2000;
  std::int32_t verbose = 0;
  std::int32_t json = 0;
  std::int32_t family = 0;
  ThresholdRange warning;
  ThresholdRange critical;

  friend bool operator==(const Expected&, const Expected&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Expected& s) {
    return out << "debug " << s.debug << " hops " << s.hops << " numeric " << s.numeric
               << " version " << s.version << " retries " << s.retries << " timeout_ms "
               << s.timeout_ms << " verbose " << s.verbose << " json " << s.json << " family "
               << s.family << " warning " << RangeText(s.warning) << " critical "
               << RangeText(s.critical);
  }
};

Expected SettingsOf(const Settings& settings) {
  return {settings.debug_level,     settings.hop_budget,     settings.numeric_only,
          settings.request_version, settings.retry_limit,    settings.timeout_ms,
          settings.verbose_mode,    settings.json_lines,     settings.address_family,
          settings.warning_offset,  settings.critical_offset};
}

struct AcceptedRow {
  std::vector<std::string> words;
  Expected settings;
  std::string server;
};

using CommandLineTest = testing::ProcessStateTest;

TEST_F(CommandLineTest, AcceptedCommandLinesLeaveTheirSettings) {
  const Expected defaults;
  auto with = [&](auto change) {
    Expected s = defaults;
    change(s);
    return s;
  };
  const AcceptedRow rows[] = {
      {{}, defaults, kLocalServer},
      {{"hop1.clockhop.test"}, defaults, "hop1.clockhop.test"},
      {{"-d", "-d"}, with([](Expected& s) { s.debug = 2; }), kLocalServer},
      {{"-dd"}, with([](Expected& s) { s.debug = 2; }), kLocalServer},
      {{"-ddd", "-d"}, with([](Expected& s) { s.debug = 4; }), kLocalServer},
      {{"-m", "0"}, with([](Expected& s) { s.hops = 0; }), kLocalServer},
      {{"-m", "-5"}, with([](Expected& s) { s.hops = -5; }), kLocalServer},
      {{"-m", " +7x"}, with([](Expected& s) { s.hops = 7; }), kLocalServer},
      {{"-mabc"}, with([](Expected& s) { s.hops = 0; }), kLocalServer},
      {{"-o", "9"}, with([](Expected& s) { s.version = 9; }), kLocalServer},
      {{"-o", "-1"}, with([](Expected& s) { s.version = -1; }), kLocalServer},
      {{"-o", "0"}, with([](Expected& s) { s.version = 0; }), kLocalServer},
      {{"-r", "1"}, with([](Expected& s) { s.retries = 1; }), kLocalServer},
      {{"-r", "7", "-r", "3"}, with([](Expected& s) { s.retries = 3; }), kLocalServer},
      {{"-r", "99999999999"}, with([](Expected& s) { s.retries = INT_MAX; }), kLocalServer},
      {{"-t", " 10"}, with([](Expected& s) { s.timeout_ms = 10000; }), kLocalServer},
      {{"-t1"}, with([](Expected& s) { s.timeout_ms = 1000; }), kLocalServer},
      // decimal seconds, milliseconds counted, the rest dropped
      {{"-t", "0.3"}, with([](Expected& s) { s.timeout_ms = 300; }), kLocalServer},
      {{"-t", ".25"}, with([](Expected& s) { s.timeout_ms = 250; }), kLocalServer},
      {{"-t", "1.5x"}, with([](Expected& s) { s.timeout_ms = 1500; }), kLocalServer},
      {{"-t", "0.0019"}, with([](Expected& s) { s.timeout_ms = 1; }), kLocalServer},
      {{"-t", "2."}, with([](Expected& s) { s.timeout_ms = 2000; }), kLocalServer},
      {{"-t", "99999999999"},
       with([](Expected& s) { s.timeout_ms = std::int64_t{INT_MAX} * 1000; }),
       kLocalServer},
      {{"-4"}, with([](Expected& s) { s.family = AF_INET; }), kLocalServer},
      {{"-6", "-4"}, with([](Expected& s) { s.family = AF_INET; }), kLocalServer},
      {{"-46"}, with([](Expected& s) { s.family = AF_INET6; }), kLocalServer},
      {{"-j"}, with([](Expected& s) { s.json = 1; }), kLocalServer},
      {{"-w", "0.1", "-c0.5"},
       with([](Expected& s) {
         s.warning = UpTo(100000000);
         s.critical = UpTo(500000000);
       }),
       kLocalServer},
      {{"-c", "2"}, with([](Expected& s) { s.critical = UpTo(2000000000); }), kLocalServer},
      {{"-w", ".000000001"}, with([](Expected& s) { s.warning = UpTo(1); }), kLocalServer},
      {{"-w", "0"}, with([](Expected& s) { s.warning = UpTo(0); }), kLocalServer},
      {{"-w", "999999999.999999999"},
       with([](Expected& s) { s.warning = UpTo(999999999999999999); }),
       kLocalServer},
      // a later value replaces an earlier one; each option keeps its own
      {{"-w", "1", "-c", "@1e-3:2", "-w10:"},
       with([](Expected& s) {
         s.warning = {true, false, false, true, 10000000000, 0};
         s.critical = {true, true, false, false, 1000000, 2000000000};
       }),
       kLocalServer},
      {{"-nv"},
       with([](Expected& s) {
         s.numeric = 1;
         s.verbose = 1;
       }),
       kLocalServer},
      {{"-dnv", "-m3", "-o", "4", "-r", "2", "-t", "9", "192.0.2.5"},
       with([](Expected& s) { s = {1, 3, 1, 4, 2, 9000, 1, 0, 0, {}, {}}; }),
       "192.0.2.5"},
      // after "--" a word that looks like an option is the server
      {{"--", "-v"}, defaults, "-v"},
      {{"-n", "--"}, with([](Expected& s) { s.numeric = 1; }), kLocalServer},
      {{"-"}, defaults, "-"},
  };
  for (const auto& row : rows) {
    std::string line;
    for (const auto& w : row.words) line += " " + w;
    SCOPED_TRACE("clockhop" + line);
    testing::ResetProcessState();
    std::vector<std::string> storage{"clockhop"};
    storage.insert(storage.end(), row.words.begin(), row.words.end());
    std::vector<char*> argv;
    for (auto& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);

    ::testing::internal::CaptureStderr();
    Settings settings;
    const CommandLine read =
        ReadCommandLine(static_cast<int>(storage.size()), argv.data(), settings);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(SettingsOf(settings), row.settings);
    EXPECT_STREQ(read.server, row.server.c_str());
    EXPECT_EQ(read.monitoring, row.settings.warning.given || row.settings.critical.given);
    EXPECT_EQ(read.refused.option, 0);
  }
}

// -N counts (once: where offered, twice: required), -C names the trust
// anchors' bundle as given; neither changes another setting.
TEST_F(CommandLineTest, NtsOptionsCountAndNameTheBundle) {
  const struct {
    std::vector<std::string> words;
    std::int32_t level;
    const char* trust_file;  // null: the system's store
  } rows[] = {
      {{}, 0, nullptr},
      {{"-N"}, 1, nullptr},
      {{"-N", "-N"}, 2, nullptr},
      {{"-NN", "-C", "ca.pem"}, 2, "ca.pem"},
      {{"-NCca.pem"}, 1, "ca.pem"},
      {{"-C", "a.pem", "-C", "b.pem"}, 0, "b.pem"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> storage{"clockhop"};
    storage.insert(storage.end(), row.words.begin(), row.words.end());
    SCOPED_TRACE(::testing::PrintToString(storage));
    testing::ResetProcessState();
    std::vector<char*> argv;
    for (auto& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    Settings settings;
    const CommandLine read =
        ReadCommandLine(static_cast<int>(storage.size()), argv.data(), settings);
    EXPECT_STREQ(read.server, kLocalServer);
    EXPECT_EQ(settings.nts_level, row.level);
    EXPECT_EQ(NtsRequired(settings), row.level >= 2);
    if (row.trust_file == nullptr) {
      EXPECT_EQ(settings.trust_file, nullptr);
    } else {
      EXPECT_STREQ(settings.trust_file, row.trust_file);
    }
    EXPECT_EQ(SettingsOf(settings), SettingsOf(Settings{}));
  }
}

// The status line names the first value refused; each is complained of,
// and the range of a refused option stays as it was.
TEST_F(CommandLineTest, KeepsTheFirstRefusedThresholdForTheStatusLine) {
  std::vector<std::string> words = {"clockhop", "-w", "1", "-c", "20:10", "-w", "abc", "x"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStderr();
  Settings settings;
  const CommandLine read = ReadCommandLine(static_cast<int>(words.size()), argv.data(), settings);
  // A monitoring check holds its complaints for the lines after its status
  // line: nothing goes to standard error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::string held;
  for (const char* message : HeldMessages()) held += std::string(message) + "\n";
  EXPECT_EQ(held,
            "clockhop: -c '20:10' starts above its end\n"
            "clockhop: -w 'abc' is no threshold range\n" +
                testing::UsageLine("clockhop"));
  EXPECT_EQ(read.server, nullptr);
  EXPECT_TRUE(read.monitoring);
  EXPECT_EQ(read.refused.option, 'c');
  EXPECT_EQ(read.refused.text, argv[4]);
  EXPECT_EQ(read.refused.fault, RangeFault::kReversed);
  EXPECT_EQ(RangeText(settings.warning_offset), "1");
  EXPECT_FALSE(settings.critical_offset.given);
}

TEST_F(CommandLineTest, KeepsTheInvocationNameUnshortened) {
  std::string argv0 = "/usr/local/bin/clockhop";
  std::string operand = "203.0.113.1";
  char* argv[] = {argv0.data(), operand.data(), nullptr};
  Settings settings;
  const char* server = ReadCommandLine(2, argv, settings).server;
  EXPECT_EQ(program_name, argv[0]);
  EXPECT_EQ(server, argv[1]);  // the operand itself, not a copy
}

TEST_F(CommandLineTest, AnEmptyArgumentVectorTracesTheLocalMachineWithDefaults) {
  char* argv[] = {nullptr};  // a program started with no words at all
  Settings settings;
  EXPECT_STREQ(ReadCommandLine(0, argv, settings).server, kLocalServer);
  EXPECT_STREQ(program_name, "clockhop");
  EXPECT_EQ(SettingsOf(settings), Expected{});
}

struct DecimalRow {
  const char* text;
  int value;
};

TEST(ParseDecimal, ConvertsLikeAtoiAndSaturatesAtTheIntRange) {
  const std::string many_nines(5000, '9');
  const std::string minus_many = "-" + many_nines;
  const std::string zeros_then_seven = std::string(3000, '0') + "7";
  const DecimalRow rows[] = {
      {"", 0},
      {"abc", 0},
      {"0", 0},
      {"12", 12},
      {"007", 7},
      {"  -7", -7},
      {"+5", 5},
      {" \t\n\v\f\r42x", 42},
      {"1 2", 1},
      {"0x10", 0},
      {"- 5", 0},
      {"--5", 0},
      {"+-5", 0},
      {"-", 0},
      {"-0", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"4294967297", INT_MAX},  // no wrap to 1
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-4294967296", INT_MIN},  // no wrap to 0
      {"99999999999999999999999", INT_MAX},
      {"-99999999999999999999999", INT_MIN},
      {many_nines.c_str(), INT_MAX},
      {minus_many.c_str(), INT_MIN},
      {zeros_then_seven.c_str(), 7},
  };
  for (const auto& row : rows) {
    // The row's text, quoted and cut to 40 characters, built in place.
    std::string shown(1, '"');
    shown.append(std::string_view(row.text).substr(0, 40));
    shown.push_back('"');
    SCOPED_TRACE(shown);
    EXPECT_EQ(ParseDecimal(row.text), row.value);
  }
}

}  // namespace
}  // namespace clockhop
