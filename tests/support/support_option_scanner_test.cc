/*
 * Drives ScanOption over small argument vectors and checks what each call returns, what it leaves
 * in the globals option_argument and option_index, and what it writes to standard error. ScanAll
 * calls it until -1 and notes the globals after every call; the table test compares that list and
 * the captured messages with each row. The scanner keeps its place between calls in process-wide
 * state, so that state must be reset before a new vector is scanned. Two further tests check that
 * arguments point into the vector itself and that setting option_index to 0 restarts the scan.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "common/process_state.h"
#include "support/option_scanner.h"

namespace clockhop {
namespace {

// A writable argument vector, as main receives it.
class ArgumentVector {
 public:
  ArgumentVector(const std::string& argv0, const std::vector<std::string>& words) {
    storage_.push_back(argv0);
    storage_.insert(storage_.end(), words.begin(), words.end());
    // Pointers are taken only once storage_ is complete: growth moves the strings, and a short
    // string keeps its characters inside the object, so earlier pointers would dangle.
    for (auto& word : storage_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }
  // The closing null is not counted: "prog", "-m", "5" give 3, while pointers_ holds 4 entries.
  int count() const { return static_cast<int>(storage_.size()); }
  char** data() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  // These point into storage_ of the same object, so pass it by reference; a copy's pointers would
  // still lead to the source's strings.
  std::vector<char*> pointers_;
};

struct Call {
  int result;
  // Not owned: a recorded argument points into the scanned words, so the ArgumentVector must
  // outlive the Call.
  const char* argument;  // null: option_argument must be null after the call
  // Inside a bundle this is already past the word: "-dnv" gives 2 for 'd', 'n' and 'v' alike.
  int index_after;

  friend bool operator==(const Call& a, const Call& b) {
    // Null equals only null, so a missing argument stays distinct from the empty word in {"-m",
    // ""}. Otherwise the text is compared, as the expected literals lie at other addresses.
    const bool same_argument = a.argument == nullptr || b.argument == nullptr
                                   ? a.argument == b.argument
                                   : std::string(a.argument) == b.argument;
    return a.result == b.result && same_argument && a.index_after == b.index_after;
  }
  friend std::ostream& operator<<(std::ostream& out, const Call& c) {
    out << "{" << c.result;
    // Only 33 to 126 are also shown as a character; -1 and 0xE9 appear as numbers alone.
    if (c.result > 32 && c.result < 127) out << " '" << static_cast<char>(c.result) << "'";
    return out << ", " << (c.argument != nullptr ? c.argument : "null") << ", " << c.index_after
               << "}";
  }
};

struct ScanRow {
  const char* name;
  std::vector<std::string> words;
  std::vector<Call> calls;  // the last one returns -1
  std::string messages;
  // A ':' after a letter means that it takes an argument: m, o, r and t do; d, n and v do not.
  const char* option_string = "dm:no:r:t:v";
  const char* argv0 = "prog";
};

// Stands for an unknown letter and for a missing argument alike; only the message tells them
// apart.
constexpr int kUnknown = '?';

// Scans until -1 (bounded, in case the scanner never ends) and records what
// every call left in the scanner's state.
std::vector<Call> ScanAll(ArgumentVector& args, const char* option_string) {
  std::vector<Call> calls;
  // The longest row needs 4 calls. A scan that never returns -1 yields 32 entries and fails the
  // comparison instead of hanging.
  for (int i = 0; i < 32; ++i) {
    const int result = ScanOption(args.count(), args.data(), option_string);
    // The globals are read at once, since the next call may change them.
    calls.push_back({result, option_argument, option_index});
    if (result == -1) break;
  }
  return calls;
}

using OptionScannerTest = testing::ProcessStateTest;

TEST_F(OptionScannerTest, ScansLettersArgumentsAndTheEndOfOptions) {
  // In {"-dm", "7", "-n"}, 'd' leaves the index at 2; 'm' ends its word, so it takes "7" and moves
  // the index to 3; 'n' moves it to 4. "--" is consumed (index 2), while "-" and "server" stay
  // where the index points.
  const ScanRow rows[] = {
      {"no words", {}, {{-1, nullptr, 1}}, ""},
      {"bundle pending names the next word",
       {"-dnv", "x"},
       {{'d', nullptr, 2}, {'n', nullptr, 2}, {'v', nullptr, 2}, {-1, nullptr, 2}},
       ""},
      {"attached argument", {"-m5"}, {{'m', "5", 2}, {-1, nullptr, 2}}, ""},
      {"separate argument", {"-m", "5"}, {{'m', "5", 3}, {-1, nullptr, 3}}, ""},
      {"argument after a bundle",
       {"-dm", "7", "-n"},
       {{'d', nullptr, 2}, {'m', "7", 3}, {'n', nullptr, 4}, {-1, nullptr, 4}},
       ""},
      {"attached argument ends the bundle",
       {"-mvd", "-n"},
       {{'m', "vd", 2}, {'n', nullptr, 3}, {-1, nullptr, 3}},
       ""},
      {"an option word as the argument", {"-m", "-d"}, {{'m', "-d", 3}, {-1, nullptr, 3}}, ""},
      {"-- as the argument", {"-m", "--"}, {{'m', "--", 3}, {-1, nullptr, 3}}, ""},
      {"empty argument word", {"-m", ""}, {{'m', "", 3}, {-1, nullptr, 3}}, ""},
      {"missing argument",
       {"-m"},
       {{kUnknown, nullptr, 2}, {-1, nullptr, 2}},
       "prog: option requires argument -m\n"},
      {"missing argument after a bundle",
       {"-vt"},
       {{'v', nullptr, 2}, {kUnknown, nullptr, 2}, {-1, nullptr, 2}},
       "prog: option requires argument -t\n"},
      {"unknown letter",
       {"-x"},
       {{kUnknown, nullptr, 2}, {-1, nullptr, 2}},
       "prog: unknown option -x\n"},
      {"unknown letter then a known one",
       {"-xd"},
       {{kUnknown, nullptr, 2}, {'d', nullptr, 2}, {-1, nullptr, 2}},
       "prog: unknown option -x\n"},
      {"lone - is an operand", {"-", "-d"}, {{-1, nullptr, 1}}, ""},
      {"-- ends the options", {"--", "-d"}, {{-1, nullptr, 2}}, ""},
      {"-- as the last word", {"-n", "--"}, {{'n', nullptr, 2}, {-1, nullptr, 3}}, ""},
      {"--v is a bundle of '-' and 'v'",
       {"--v"},
       {{kUnknown, nullptr, 2}, {'v', nullptr, 2}, {-1, nullptr, 2}},
       "prog: unknown option --\n"},
      {"':' is never a letter",
       {"-:"},
       {{kUnknown, nullptr, 2}, {-1, nullptr, 2}},
       "prog: unknown option -:\n"},
      {"'?' is never a letter",
       {"-?"},
       {{kUnknown, nullptr, 2}, {-1, nullptr, 2}},
       "prog: unknown option -?\n"},
      {"an operand ends the scan",
       {"-d", "server", "-v"},
       {{'d', nullptr, 2}, {-1, nullptr, 2}},
       ""},
      {"two errors, two lines",
       {"-xy", "-m"},
       {{kUnknown, nullptr, 2}, {kUnknown, nullptr, 2}, {kUnknown, nullptr, 3}, {-1, nullptr, 3}},
       "prog: unknown option -x\nprog: unknown option -y\nprog: option requires argument -m\n"},
      {"messages carry the whole invocation name",
       {"-x"},
       {{kUnknown, nullptr, 2}, {-1, nullptr, 2}},
       "/usr/local/bin/prog: unknown option -x\n",
       "dm:no:r:t:v",
       "/usr/local/bin/prog"},
      {"a leading ':' in the option string has no special meaning",
       {"-x"},
       {{kUnknown, nullptr, 2}, {-1, nullptr, 2}},
       "prog: unknown option -x\n",
       ":d"},
      {"the first occurrence of a letter decides",
       {"-b", "z"},
       {{'b', "z", 3}, {-1, nullptr, 3}},
       "",
       "ab:b"},
      {"a high byte comes back as 128..255",
       {"-\xE9"},
       {{0xE9, nullptr, 2}, {-1, nullptr, 2}},
       "",
       "d\xE9"},
      {"an unknown high byte is printed as it is",
       {"-\xE9"},
       {{kUnknown, nullptr, 2}, {-1, nullptr, 2}},
       "prog: unknown option -\xE9\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The fixture is set up once per test, not per row, so without this a row would start at the
    // previous row's index.
    testing::ResetProcessState();
    ArgumentVector args(row.argv0, row.words);
    ::testing::internal::CaptureStderr();
    const std::vector<Call> calls = ScanAll(args, row.option_string);
    // Ends the capture before the next row begins one; gtest allows a single capture of standard
    // error at a time.
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(messages, row.messages);
  }
}

TEST_F(OptionScannerTest, ArgumentPointsIntoTheArgumentVector) {
  ArgumentVector args("prog", {"-m5", "-o", "4"});
  ASSERT_EQ(ScanOption(args.count(), args.data(), "dm:no:r:t:v"), 'm');
  // Addresses are compared, not text: + 2 skips '-' and 'm' in "-m5", so a copied argument would
  // fail.
  EXPECT_EQ(option_argument, args.data()[1] + 2);
  ASSERT_EQ(ScanOption(args.count(), args.data(), "dm:no:r:t:v"), 'o');
  EXPECT_EQ(option_argument, args.data()[3]);
}

TEST_F(OptionScannerTest, IndexZeroRestartsAtTheFirstWordAndDropsAPendingBundle) {
  ArgumentVector args("prog", {"-dn", "-v"});
  ASSERT_EQ(ScanOption(args.count(), args.data(), "dnv"), 'd');
  // Without dropping the bundle the next result would be 'n'; the restart must give 'd' again.
  option_index = 0;  // 'n' is still pending
  EXPECT_EQ(ScanAll(args, "dnv"),
            (std::vector<Call>{
                {'d', nullptr, 2}, {'n', nullptr, 2}, {'v', nullptr, 3}, {-1, nullptr, 3}}));
}

}  // namespace
}  // namespace clockhop
