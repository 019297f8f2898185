// The bash completion and the lab's usage against the program's options:
// the completion offers every option and no other, knows which take a
// value, offers the default first, and its usage comment is the program's.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "docs/doc_facts.h"

namespace clockhop::testing {
namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  return lines;
}

// The value of a shell assignment `name=...` at the start of a line,
// without its quotes.
std::string AssignedIn(const std::string& text, const std::string& name) {
  for (const std::string& line : LinesOf(text)) {
    if (!line.starts_with(name + "=")) continue;
    std::string value = line.substr(name.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return "<no " + name + ">";
}

const std::string kCompletion = "completion/clockhop";

TEST(Completion, OffersEveryOptionInTheUsageOrderAndKnowsWhichTakeAValue) {
  const std::string text = ReadSourceFile(kCompletion);
  std::string words;
  std::string valued;
  std::string flags;
  for (const OptionRow& option : CommandLineOptions()) {
    words += (words.empty() ? "" : " ") + std::string(option.word);
    if (option.word[1] == '-') continue;
    (option.value_name != nullptr ? valued : flags) += option.word[1];
  }
  EXPECT_EQ(AssignedIn(text, "_clockhop_options"), words);
  EXPECT_EQ(AssignedIn(text, "_clockhop_valued"), valued);
  EXPECT_EQ(AssignedIn(text, "_clockhop_flags"), flags);
}

// The values offered for an option's argument: "r) echo 5 1 2 3 10 ;;".
TEST(Completion, OffersValuesForEveryValueTheDefaultFirst) {
  const std::regex offer(R"(^\s*([0-9A-Za-z])\) echo ([^;#]*?) *;;)");
  std::map<std::string, std::string> first_offered;
  for (const std::string& line : LinesOf(ReadSourceFile(kCompletion))) {
    std::smatch match;
    if (!std::regex_search(line, match, offer)) continue;
    const std::string values = match[2].str();
    first_offered["-" + match[1].str()] = values.substr(0, values.find(' '));
  }
  for (const OptionRow& option : CommandLineOptions()) {
    if (option.value_name == nullptr) continue;
    SCOPED_TRACE(option.word);
    const auto values = first_offered.find(option.word);
    ASSERT_NE(values, first_offered.end()) << "no values offered";
    if (!DefaultOf(option).empty()) {
      EXPECT_EQ(values->second, DefaultOf(option));
    }
    first_offered.erase(values);
  }
  for (const auto& [word, value] : first_offered)
    ADD_FAILURE() << "values for " << word << ", which takes none";
}

// The comment at its top: "#   clockhop [-46djnv] ... [server]" over two
// lines, then "#   clockhop --help | --version".
TEST(Completion, UsageCommentIsTheProgramsUsage) {
  const std::vector<std::string> lines = LinesOf(ReadSourceFile(kCompletion));
  std::string usage;
  for (std::size_t i = 2; i < lines.size() && lines[i].starts_with("#  "); ++i)
    usage += " " + lines[i].substr(1);
  std::string expected = std::string("clockhop ") + UsageSynopsis();
  std::string separator = " clockhop ";
  for (const OptionRow& option : CommandLineOptions()) {
    if (option.word[1] != '-') continue;
    expected += separator + option.word;
    separator = " | ";
  }
  EXPECT_EQ(Collapsed(usage), expected);
}

// scripts/lab passes the program's options on; it names the server itself.
TEST(LabScript, UsageLineHasTheProgramsOptions) {
  std::string usage;
  for (const std::string& line : LinesOf(ReadSourceFile("scripts/lab"))) {
    if (line.starts_with("usage: scripts/lab ")) {
      usage = line;
    } else if (!usage.empty() && line.starts_with("   ")) {
      usage += " " + line;
    } else if (!usage.empty()) {
      break;
    }
  }
  std::string options = UsageSynopsis();
  options = options.substr(0, options.rfind(" [server]"));
  EXPECT_EQ(Collapsed(usage), "usage: scripts/lab [--hops N] " + options);
}

}  // namespace
}  // namespace clockhop::testing
