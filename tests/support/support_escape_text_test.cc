#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "oracle/exact_text.h"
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
      // Bytes above 0x7F: escaped in a code, kept in a name (UTF-8) but
      // for the C1 controls.
      {"h\xc3\xb4te", "h\\xc3\\xb4te", "h\xc3\xb4te"},
      {"\x80\xff", "\\x80\\xff", "\\x80\xff"},
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b"
       "2J",
       "\\xc2\\x9b"
       "2J"},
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

// What a name's bytes show as when they are read as UTF-8: a control
// character is escaped whole, a byte 0x80-0x9F only when it belongs to no
// well-formed character.
TEST(EscapeText, NamesEscapeC1AndBidirectionalControlsWholeAndKeepOtherCharacters) {
  struct NameRow {
    std::string text;
    const char* shown;
  };
  const NameRow rows[] = {
      // C1 controls as lone bytes: CSI, NEL, the ends of the range.
      {"a\x9b"
       "2Jb",
       "a\\x9b"
       "2Jb"},
      {"\x80\x85\x9f", "\\x80\\x85\\x9f"},
      {"\xa0\xe9\xff", "\xa0\xe9\xff"},  // Latin-1 beyond them: kept
      // C1 controls in UTF-8, U+0080-U+009F, every byte escaped.
      {"\xc2\x80", "\\xc2\\x80"},
      {"\xc2\x9b[2J", "\\xc2\\x9b[2J"},
      {"\xc2\x9f", "\\xc2\\x9f"},
      {"\xc2\xa0", "\xc2\xa0"},  // U+00A0, the first character after them
      // Bidirectional embeddings and overrides, U+202A-U+202E, and isolates,
      // U+2066-U+2069; their neighbours are kept.
      {"\xe2\x80\xaa"
       "x\xe2\x80\xac",
       "\\xe2\\x80\\xaa"
       "x\\xe2\\x80\\xac"},
      {"\xe2\x80\xae"
       "txt.exe",
       "\\xe2\\x80\\xae"
       "txt.exe"},
      {"\xe2\x80\xa9\xe2\x80\xaf", "\xe2\x80\xa9\xe2\x80\xaf"},  // U+2029, U+202F
      {"\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},  // U+2065, U+206A
      // The marks ALM (U+061C), LRM (U+200E) and RLM (U+200F), which
      // reorder neutral characters around them unseen, in the same form;
      // their neighbours U+061B, U+061D, U+200D and U+2010 are kept.
      {"a\xd8\x9c"
       "b\xe2\x80\x8e"
       "c\xe2\x80\x8f"
       "d",
       "a\\xd8\\x9c"
       "b\\xe2\\x80\\x8e"
       "c\\xe2\\x80\\x8f"
       "d"},
      {"\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90", "\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90"},
      {"\xd8\x9c\xd8", "\\xd8\\x9c\xd8"},  // then a lead byte cut short
      {"\xe2\x80\x8e\x1b[2J", "\\xe2\\x80\\x8e\\x1b[2J"},
      // Bytes 0x80-0x9F inside well-formed characters are no C1 controls:
      // U+00C0, U+20AC, U+2014, U+1F600.
      {"\xc3\x80\xe2\x82\xac\xe2\x80\x94", "\xc3\x80\xe2\x82\xac\xe2\x80\x94"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      // Ill-formed UTF-8: each byte alone, a lead byte kept, a byte
      // 0x80-0x9F escaped.
      {"\xc3", "\xc3"},
      {"\xe2\x80", "\xe2\\x80"},  // cut short by the end
      {"\xe2\x80"
       "A",
       "\xe2\\x80"
       "A"},                                            // cut short by ASCII
      {std::string("\xe2\x80\0\xae", 4), "\xe2\\x80"},  // by the end at a zero byte
      {"\xc2\xc2\x9b", "\xc2\\xc2\\x9b"},               // a lead byte, then a C1 control
      {"\xc0\x9b", "\xc0\\x9b"},                        // overlong ESC [
      {"\xe0\x82\x9b", "\xe0\\x82\\x9b"},               // overlong U+009B
      {"\xf0\x82\x80\xae", "\xf0\\x82\\x80\xae"},       // overlong U+202E
      {"\xe0\x80\x8e", "\xe0\\x80\\x8e"},               // overlong U+000E
      {"\xe0\x98\x9c", "\xe0\\x98\\x9c"},               // overlong U+061C
      {"\xed\xa0\x80", "\xed\xa0\\x80"},                // a surrogate
      {"\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},      // above U+10FFFF
      {"\xc2\x9b\x1b\\", "\\xc2\\x9b\\x1b\\\\"},        // with C0 and a backslash
  };
  for (const NameRow& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    EXPECT_EQ(Printed(row.text, TextKind::kName), row.shown);
    std::array<char, 64> area;
    area.fill('X');
    EXPECT_EQ(EscapeText(area.data(), area.size(), row.text.c_str(), TextKind::kName),
              std::string(row.text.c_str()).size());
    EXPECT_EQ(std::string(area.data()), row.shown);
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
      {"ab\x1b", 6, "ab", 2},
      {"ab\x1b", 4, "ab", 2},
      {"ab\x1b", 3, "ab", 2},
      {"ab\x1b", 2, "a", 1},
      {"ab\x1b", 1, "", 0},
      {"a\\", 4, "a\\\\", 2},
      {"a\\", 3, "a", 1},
      {"\x01\x02", 8, "\\x01", 1},
      // A character of a name is written whole or not at all, escaped or not.
      {"ab\xc2\x9b", 11, "ab\\xc2\\x9b", 4},
      {"ab\xc2\x9b", 10, "ab", 2},
      {"ab\xc2\x9b", 7, "ab", 2},  // room for the first byte's escape alone
      {"ab\xe2\x80\xae", 15, "ab\\xe2\\x80\\xae", 5},
      {"ab\xe2\x80\xae", 14, "ab", 2},
      {"ab\xd8\x9c", 11, "ab\\xd8\\x9c", 4},
      {"ab\xd8\x9c", 10, "ab", 2},
      {"a\xc3\xa9", 4, "a\xc3\xa9", 3},
      {"a\xc3\xa9", 3, "a", 1},
      {"\xf0\x9f\x98\x80", 5, "\xf0\x9f\x98\x80", 4},
      {"\xf0\x9f\x98\x80", 4, "", 0},
      {"a\xe2\x80", 3, "a\xe2", 2},  // ill-formed: byte by byte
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
    // A byte alone is never UTF-8: 0x80-0x9F is a C1 control.
    const bool control = byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
    const std::string code = byte == '\\' ? "\\\\" : printable_ascii ? text : hex;
    const std::string name = byte == '\\' ? "\\\\" : control ? hex : text;
    EXPECT_EQ(Printed(text, TextKind::kCode), code);
    EXPECT_EQ(Printed(text, TextKind::kName), name);
  }
}

// Every Unicode scalar value in UTF-8 as a name, between two letters:
// escaped whole are exactly the C0 and C1 controls, DEL and the
// bidirectional controls; the backslash is doubled; the rest is kept.
TEST(EscapeText, EveryCharacterOfAName) {
  std::size_t escaped_count = 0;
  for (char32_t point = 1; point <= 0x10FFFF; ++point) {
    if (point >= 0xD800 && point <= 0xDFFF) continue;  // surrogates are no characters
    const std::string utf8 = oracle::EncodeUtf8(point);
    const bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
    const bool bidi = point == 0x061C || point == 0x200E || point == 0x200F ||
                      (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
    std::string shown = utf8;
    if (point == '\\') {
      shown = "\\\\";
    } else if (control || bidi) {
      shown.clear();
      for (const char c : utf8) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
        shown += hex;
      }
      ++escaped_count;
    }
    const std::string text = "a" + utf8 + "b";
    std::array<char, 32> area;
    const std::size_t count = EscapeText(area.data(), area.size(), text.c_str(), TextKind::kName);
    if (std::string(area.data()) != "a" + shown + "b" || count != text.size()) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(point) << " shows as "
                    << ::testing::PrintToString(std::string(area.data()));
    }
  }
  // C0 but zero, DEL and C1, three marks, two bidi runs.
  EXPECT_EQ(escaped_count, 31u + 33u + 3u + 5u + 4u);
}

}  // namespace
}  // namespace clockhop
