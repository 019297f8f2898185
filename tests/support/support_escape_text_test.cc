#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/escape_text.h"

namespace clockhop {
namespace {

std::string Printed(const std::string& text, TextKind kind) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  PrintEscaped(out, text.c_str(), kind);
  std::fclose(out);
  std::string printed(data, size);
  std::free(data);
  return printed;
}

struct Row {
  std::string text;
  const char* code;  // TextKind::kCode
  const char* name;  // TextKind::kName
};

TEST(EscapeText, OneFormForEveryByteThatIsNotShownAsItIs) {
  const Row rows[] = {
      {"GPS", "GPS", "GPS"},
      {"hop1.clockhop.test", "hop1.clockhop.test", "hop1.clockhop.test"},
      {" ~", " ~", " ~"},
      {"", "", ""},
      {"\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
      {"\a\r\n\t\x01\x1f", "\\x07\\x0d\\x0a\\x09\\x01\\x1f", "\\x07\\x0d\\x0a\\x09\\x01\\x1f"},
      {"\x7f", "\\x7f", "\\x7f"},
      {"a\\b", "a\\\\b", "a\\\\b"},
      {"\\x41", "\\\\x41", "\\\\x41"},  // reads back as the four bytes it was
      // Bytes above 0x7F: escaped in a code, kept in a name (UTF-8).
      {"h\xc3\xb4te", "h\\xc3\\xb4te", "h\xc3\xb4te"},
      {"\x80\xff", "\\x80\\xff", "\x80\xff"},
      {"%s%n", "%s%n", "%s%n"},
      {std::string("ab\0cd", 5), "ab", "ab"},  // the first zero byte ends the text
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    for (const auto& [kind, want] :
         {std::pair{TextKind::kCode, row.code}, std::pair{TextKind::kName, row.name}}) {
      EXPECT_EQ(Printed(row.text, kind), want);
      std::array<char, 64> area;
      area.fill('X');
      const std::size_t count = EscapeText(area.data(), area.size(), row.text.c_str(), kind);
      EXPECT_EQ(std::string(area.data()), want);
      EXPECT_EQ(count, std::string(row.text.c_str()).size());
    }
  }
}

TEST(EscapeText, CutsBeforeAnEscapeThatWouldNotFitWhole) {
  struct CutRow {
    const char* text;
    std::size_t capacity;
    const char* written;
    std::size_t count;  // bytes of the text written
  };
  const CutRow rows[] = {
      {"ab\x1b", 7, "ab\\x1b", 3},  // fits exactly
      {"ab\x1b", 6, "ab", 2},      {"ab\x1b", 4, "ab", 2},      {"ab\x1b", 3, "ab", 2},
      {"ab\x1b", 2, "a", 1},       {"ab\x1b", 1, "", 0},        {"a\\", 4, "a\\\\", 2},
      {"a\\", 3, "a", 1},          {"\x01\x02", 8, "\\x01", 1},
  };
  for (const CutRow& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text) + " in " + std::to_string(row.capacity));
    std::array<char, 16> area;
    area.fill('X');
    EXPECT_EQ(EscapeText(area.data(), row.capacity, row.text, TextKind::kName), row.count);
    EXPECT_EQ(std::string(area.data()), row.written);
    for (std::size_t i = row.capacity; i < area.size(); ++i) ASSERT_EQ(area[i], 'X') << i;
  }
  std::array<char, 2> untouched = {'X', 'X'};
  EXPECT_EQ(EscapeText(untouched.data(), 0, "abc", TextKind::kCode), 0u);
  EXPECT_EQ(untouched[0], 'X');
}

TEST(EscapeText, EveryByteInBothKinds) {
  for (int byte = 1; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string text(1, static_cast<char>(byte));
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(byte));
    const bool printable_ascii = byte >= 0x20 && byte <= 0x7E;
    const bool control = byte < 0x20 || byte == 0x7F;
    const std::string code = byte == '\\' ? "\\\\" : printable_ascii ? text : hex;
    const std::string name = byte == '\\' ? "\\\\" : control ? hex : text;
    EXPECT_EQ(Printed(text, TextKind::kCode), code);
    EXPECT_EQ(Printed(text, TextKind::kName), name);
  }
}

}  // namespace
}  // namespace clockhop
