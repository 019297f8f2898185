// The guides and --help against the program: README.md, doc/tracing.md and
// the installed doc/user-readme.md name only the program's options, state
// their defaults, the cost of a silent server and the monitoring statuses
// as the code has them, and those that list the options list every one.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/run_program.h"
#include "docs/doc_facts.h"
#include "support/exit_status.h"

namespace clockhop::testing {
namespace {

struct Guide {
  std::string path;
  bool lists_options;  // a full list, with the usage line
};
const Guide kGuides[] = {
    {"README.md", true},
    {"doc/tracing.md", true},
    {"doc/user-readme.md", false},  // a few common uses only
};

// The prose of a Markdown text: each paragraph and each list item as one
// line; tables, code blocks and headings are left out.
std::vector<std::string> ProseOf(const std::string& text) {
  std::vector<std::string> units(1);
  std::istringstream lines(text);
  bool fenced = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("```")) fenced = !fenced;
    const bool other = fenced || line.starts_with("```") || line.starts_with("|") ||
                       line.starts_with("    ") || line.starts_with("#");
    if (other || line.empty() || line.starts_with("- ")) units.emplace_back();
    if (!other) units.back() += " " + line;
  }
  std::vector<std::string> prose;
  for (const std::string& unit : units) {
    if (!Collapsed(unit).empty()) prose.push_back(Collapsed(unit));
  }
  return prose;
}

// The options that `text` names in code spans, "`-r N`" or "`--help`",
// each with where it is named.
struct Mention {
  std::size_t at;
  std::string word;
};
std::vector<Mention> MentionsIn(const std::string& text) {
  static const std::regex named("`(-[A-Za-z0-9]|--[a-z]+)(?=[ `,])");
  std::vector<Mention> mentions;
  for (std::sregex_iterator match(text.begin(), text.end(), named), end; match != end; ++match)
    mentions.push_back({static_cast<std::size_t>(match->position(0)), (*match)[1].str()});
  return mentions;
}

// Each default that the prose states belongs to the option named last
// before it; the cost of a silent server is -r x -t.
void CheckStatedDefaults(const std::string& path, const std::string& text) {
  for (std::string unit : ProseOf(text)) {
    SCOPED_TRACE(path + ": " + unit);
    for (const std::string& cost : TakeSilentServerCosts(unit))
      EXPECT_EQ(cost, SilentServerSeconds()) << "the cost of a silent server, -r x -t";
    const std::vector<Mention> mentions = MentionsIn(unit);
    for (std::size_t i = 0; i < mentions.size(); ++i) {
      std::size_t next = i + 1;
      while (next < mentions.size() && mentions[next].word == mentions[i].word) ++next;
      const std::size_t until = next < mentions.size() ? mentions[next].at : unit.size();
      const std::string said = unit.substr(mentions[i].at, until - mentions[i].at);
      const OptionRow* option = FindOption(mentions[i].word);
      if (option == nullptr) {
        // The lab's --hops and the like are not the program's.
        EXPECT_TRUE(mentions[i].word.starts_with("--")) << mentions[i].word << " is no option";
        continue;
      }
      for (const std::string& stated : StatedDefaults(said))
        EXPECT_EQ(stated, DefaultOf(*option)) << "the default of " << option->word;
      i = next - 1;
    }
  }
}

TEST(Guides, NameOnlyTheProgramsOptionsAndStateTheirDefaults) {
  for (const Guide& guide : kGuides) CheckStatedDefaults(guide.path, ReadSourceFile(guide.path));
}

TEST(Guides, ThoseThatListTheOptionsHaveTheUsageLineAndEveryOption) {
  const std::string usage = std::string("clockhop ") + UsageSynopsis();
  for (const Guide& guide : kGuides) {
    if (!guide.lists_options) continue;
    SCOPED_TRACE(guide.path);
    const std::string text = ReadSourceFile(guide.path);
    int usage_lines = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const std::string collapsed = Collapsed(line);
      if (!collapsed.starts_with("clockhop [")) continue;
      EXPECT_EQ(collapsed, usage);
      ++usage_lines;
    }
    EXPECT_EQ(usage_lines, 1);
    std::set<std::string> named;
    for (const Mention& mention : MentionsIn(text)) named.insert(mention.word);
    for (const OptionRow& option : CommandLineOptions())
      EXPECT_EQ(named.count(option.word), 1U) << option.word << " is not named";
  }
}

TEST(Guides, MonitoringStatusesAreTheProgramsInOrder) {
  std::string expected;
  for (const std::string& status : StatusesWithNames())
    expected += (expected.empty() ? "" : ", ") + status;
  const std::regex list("\\b0 [A-Z]+(?:(?:, or |, | or )[0-9]+ [A-Z]+)*");
  const std::regex separator(", or | or ");
  for (const std::string path : {"README.md", "doc/user-readme.md"}) {
    SCOPED_TRACE(path);
    const std::string text = Collapsed(ReadSourceFile(path));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, list)) << "no list of the statuses";
    EXPECT_EQ(std::regex_replace(match.str(), separator, ", "), expected);
  }
}

// The cells of a table's row, "| a | b |", each collapsed.
std::vector<std::string> CellsOf(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t from = 1;
  for (std::size_t bar = line.find('|', from); bar != std::string::npos;
       from = bar + 1, bar = line.find('|', from))
    cells.push_back(Collapsed(line.substr(from, bar - from)));
  return cells;
}

// The table of doc/tracing.md: "| `-c critical` | meaning | default |".
TEST(TracingGuide, OptionTableHasARowForEveryOptionWithItsDefault) {
  const std::string text = ReadSourceFile("doc/tracing.md");
  std::map<std::string, std::string> defaults;  // by "-c critical"
  std::istringstream lines(text);
  const std::regex span("`([^`]*)`");
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `-")) continue;
    const std::vector<std::string> cells = CellsOf(line);
    ASSERT_EQ(cells.size(), 3U) << line;
    for (std::sregex_iterator match(cells[0].begin(), cells[0].end(), span), end; match != end;
         ++match)
      EXPECT_TRUE(defaults.emplace((*match)[1].str(), cells[2]).second) << "twice: " << line;
  }
  for (const OptionRow& option : CommandLineOptions()) {
    const std::string tag = OptionTag(option);
    SCOPED_TRACE(tag);
    const auto row = defaults.find(tag);
    ASSERT_NE(row, defaults.end()) << "no row";
    if (!DefaultOf(option).empty()) {
      EXPECT_EQ(row->second, DefaultOf(option));
    }
    defaults.erase(row);
  }
  for (const auto& [tag, value] : defaults) ADD_FAILURE() << "a row for " << tag << ", no option";
}

TEST(TracingGuide, ExitStatusTableHasARowForEveryStatus) {
  const std::string text = ReadSourceFile("doc/tracing.md");
  std::vector<std::string> rows;
  std::istringstream lines(text);
  const std::regex status("[0-9]+");
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| ")) continue;
    const std::vector<std::string> cells = CellsOf(line);
    if (cells.size() != 2 || !std::regex_match(cells[0], status)) continue;
    rows.push_back(cells[0]);
    const auto number = static_cast<std::size_t>(std::stoi(cells[0]));
    ASSERT_LT(number, kExitStatuses.size()) << line;
    EXPECT_NE(cells[1].find(std::string("a monitoring check: ") + kExitStatuses[number].check_name),
              std::string::npos)
        << line;
  }
  std::vector<std::string> expected;
  for (const ExitStatusRow& row : kExitStatuses) expected.push_back(std::to_string(row.status));
  EXPECT_EQ(rows, expected);
}

// scripts/run warns of a trace that can only time out, and says how long.
TEST(Scripts, StateTheCostOfASilentServerAsTheDefaultsMakeIt) {
  std::string text = Collapsed(ReadSourceFile("scripts/run"));
  const std::vector<std::string> costs = TakeSilentServerCosts(text);
  EXPECT_FALSE(costs.empty());
  for (const std::string& cost : costs) EXPECT_EQ(cost, SilentServerSeconds());
}

TEST(Help, ShowsTheUsageLineThenEveryOptionWithItsDefault) {
  const ProgramResult help = RunClockhop({"--help"}, 30);
  ASSERT_FALSE(help.timed_out);
  EXPECT_EQ(help.status, kStatusDone);
  std::vector<std::string> lines;
  std::istringstream split(help.out);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  const std::span<const OptionRow> options = CommandLineOptions();
  ASSERT_EQ(lines.size(), options.size() + 1) << help.out;
  EXPECT_EQ(lines[0], std::string("usage: clockhop ") + UsageSynopsis());
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& line = lines[i + 1];
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.starts_with("  " + OptionTag(options[i]) + "  ")) << OptionTag(options[i]);
    const std::string value = DefaultOf(options[i]);
    if (!value.empty()) {
      EXPECT_TRUE(line.ends_with(" (" + value + ")")) << value;
    }
  }
}

}  // namespace
}  // namespace clockhop::testing
