// The manual page against the program: its synopsis, an entry for every
// option with its default, every JSON key, hop state and end reason that
// the writer and the walk's rule know (and none that they do not), and
// every exit status.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/process_state.h"
#include "docs/doc_facts.h"
#include "docs/roff_text.h"
#include "support/exit_status.h"

namespace clockhop::testing {
namespace {

const std::vector<RoffParagraph>& Page() {
  static const std::vector<RoffParagraph> page = ReadManPage(ReadSourceFile("doc/clockhop.1"));
  return page;
}

std::vector<const RoffParagraph*> ParagraphsOf(const std::string& section,
                                               const std::string& subsection = "") {
  std::vector<const RoffParagraph*> found;
  for (const RoffParagraph& paragraph : Page()) {
    if (paragraph.section == section && (subsection.empty() || paragraph.subsection == subsection))
      found.push_back(&paragraph);
  }
  EXPECT_FALSE(found.empty()) << "no section " << section << " " << subsection;
  return found;
}

// The entry of `section` whose tag sets `bold` in bold, as "status,
// warning, critical"; null for none.
const RoffParagraph* EntryOf(const std::string& section, const std::vector<std::string>& bold) {
  for (const RoffParagraph* paragraph : ParagraphsOf(section)) {
    if (paragraph->tag_bold == bold) return paragraph;
  }
  return nullptr;
}

// The bold words of `words` that have the shape of a name.
std::set<std::string> NamesAmong(const std::vector<std::string>& words, const std::regex& shape) {
  std::set<std::string> names;
  for (const std::string& word : words) {
    if (std::regex_match(word, shape)) names.insert(word);
  }
  return names;
}

TEST(ManPage, SynopsisIsTheUsageLineThenEachLongOption) {
  const std::vector<const RoffParagraph*> synopsis = ParagraphsOf("SYNOPSIS");
  std::vector<std::string> lines;
  std::string text;
  for (const RoffParagraph* paragraph : synopsis) text += paragraph->text;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);) lines.push_back(Collapsed(line));
  std::vector<std::string> expected{std::string("clockhop ") + UsageSynopsis()};
  for (const OptionRow& option : CommandLineOptions()) {
    if (option.word[1] == '-') expected.push_back(std::string("clockhop ") + option.word);
  }
  EXPECT_EQ(lines, expected);
}

TEST(ManPage, DiagnosticsShowTheUsageLineAndWhichOptionsTakeAValue) {
  std::set<std::string> valued;
  for (const OptionRow& option : CommandLineOptions()) {
    if (option.value_name != nullptr) valued.insert(option.word);
  }
  const RoffParagraph* usage = nullptr;
  const RoffParagraph* missing_value = nullptr;
  for (const RoffParagraph* paragraph : ParagraphsOf("DIAGNOSTICS")) {
    if (paragraph->tag.starts_with("usage: ")) usage = paragraph;
    if (paragraph->tag.starts_with("clockhop: option requires argument "))
      missing_value = paragraph;
  }
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(usage->tag, std::string("usage: clockhop ") + UsageSynopsis());
  ASSERT_NE(missing_value, nullptr);
  const std::set<std::string> named =
      NamesAmong(missing_value->text_bold, std::regex("-[0-9A-Za-z]"));
  EXPECT_EQ(named, valued) << missing_value->text;
}

TEST(ManPage, EveryOptionHasOneEntryWithItsDefaultAndNoOtherEntry) {
  std::map<std::string, int> entries;  // by tag
  std::map<std::string, std::string> texts;
  for (const RoffParagraph* paragraph : ParagraphsOf("OPTIONS")) {
    if (!paragraph->tag.starts_with('-')) continue;
    ++entries[paragraph->tag];
    texts[paragraph->tag] = paragraph->text;
  }
  for (const OptionRow& option : CommandLineOptions()) {
    const std::string tag = OptionTag(option);
    SCOPED_TRACE(tag);
    EXPECT_EQ(entries[tag], 1) << "entries for " << tag;
    std::string text = texts[tag];
    (void)TakeSilentServerCosts(text);  // checked with the whole page's
    const std::string value = DefaultOf(option);
    for (const std::string& stated : StatedDefaults(text)) EXPECT_EQ(stated, value) << text;
    if (!value.empty()) {
      EXPECT_NE(text.find("Default: " + value + "."), std::string::npos) << text;
    }
    entries.erase(tag);
  }
  for (const auto& [tag, count] : entries)
    ADD_FAILURE() << "an entry for " << tag << ", which is no option of the program";
}

TEST(ManPage, StatesTheCostOfASilentServerAsTheDefaultsMakeIt) {
  std::string text;
  for (const RoffParagraph& paragraph : Page()) text += paragraph.text + " ";
  text = Collapsed(text);
  const std::vector<std::string> costs = TakeSilentServerCosts(text);
  EXPECT_FALSE(costs.empty());
  for (const std::string& cost : costs) EXPECT_EQ(cost, SilentServerSeconds());
}

using ManPageJson = ProcessStateTest;

// Each entry's tag names its keys in bold: "stratum, leap, version ...
// (numbers)".
std::set<std::string> DocumentedKeys(const std::string& subsection) {
  std::set<std::string> keys;
  for (const RoffParagraph* paragraph : ParagraphsOf("JSON LINES", subsection)) {
    keys.insert(paragraph->tag_bold.begin(), paragraph->tag_bold.end());
  }
  return keys;
}

TEST_F(ManPageJson, ObjectsListEveryKeyTheWriterWritesAndNoOther) {
  const WrittenJsonKeys written = CollectJsonKeys();
  ASSERT_FALSE(written.hop.empty());
  ASSERT_FALSE(written.end.empty());
  const struct {
    std::string subsection;
    const std::set<std::string>& keys;
  } objects[] = {{"The hop objects", written.hop}, {"The end object", written.end}};
  for (const auto& object : objects) {
    SCOPED_TRACE(object.subsection);
    const std::set<std::string> documented = DocumentedKeys(object.subsection);
    EXPECT_EQ(documented, object.keys)
        << "written but not documented: " << Missing(object.keys, documented)
        << "\ndocumented but never written: " << Missing(documented, object.keys);
  }
}

TEST(ManPage, JsonStateEndAndStatusListEveryNameAndNoOther) {
  const std::regex lower("[a-z][a-z_0-9]*");
  const std::regex upper("[A-Z]+");
  std::set<std::string> statuses;
  for (const ExitStatusRow& row : kExitStatuses) statuses.insert(row.check_name);
  const struct {
    std::vector<std::string> tag;
    const std::regex& shape;
    std::set<std::string> names;
  } entries[] = {
      {{"state"}, lower, HopStateNames()},
      {{"end"}, lower, WalkEndNames()},
      {{"status", "warning", "critical"}, upper, statuses},
  };
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.tag.front());
    const RoffParagraph* paragraph = EntryOf("JSON LINES", entry.tag);
    ASSERT_NE(paragraph, nullptr);
    const std::set<std::string> documented = NamesAmong(paragraph->text_bold, entry.shape);
    EXPECT_EQ(documented, entry.names)
        << "not documented: " << Missing(entry.names, documented)
        << "\ndocumented but not the program's: " << Missing(documented, entry.names);
  }
}

TEST(ManPage, ExitStatusAndMonitoringListEveryStatus) {
  std::vector<std::string> numbers;
  for (const ExitStatusRow& row : kExitStatuses) numbers.push_back(std::to_string(row.status));
  const std::vector<std::string> expected_named = StatusesWithNames();
  const struct {
    std::string section;
    std::regex tag;
    const std::vector<std::string>& expected;
  } sections[] = {
      {"EXIT STATUS", std::regex("[0-9]+"), numbers},
      {"MONITORING", std::regex("[0-9]+ [A-Z]+"), expected_named},
  };
  for (const auto& section : sections) {
    SCOPED_TRACE(section.section);
    std::vector<std::string> tags;
    for (const RoffParagraph* paragraph : ParagraphsOf(section.section)) {
      if (std::regex_match(paragraph->tag, section.tag)) tags.push_back(paragraph->tag);
    }
    EXPECT_EQ(tags, section.expected);
  }
}

}  // namespace
}  // namespace clockhop::testing
