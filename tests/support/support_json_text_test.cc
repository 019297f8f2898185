// The JSON writer's strings and lines, each checked twice: the exact text
// written, and what a real JSON parser reads from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json_lines.h"
#include "support/json_text.h"

namespace clockhop {
namespace {

using testing::JsonObject;
using testing::ParseJsonLines;

template <typename Write>
std::string Written(Write write) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  if (out == nullptr) return "<no memory stream>";
  write(out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

struct StringRow {
  std::string bytes;
  std::string json;     // the string as written, quotes included
  std::string decoded;  // what a JSON parser reads from it, as UTF-8
};

TEST(JsonText, StringsAreEscapedAsJsonRequiresAndInvalidUtf8ByteByByte) {
  using namespace std::string_literals;
  const StringRow rows[] = {
      {"GPS", R"("GPS")", "GPS"},
      {"", R"("")", ""},
      {"a\"b\\c/d", R"("a\"b\\c/d")", "a\"b\\c/d"},
      // Every control character and DEL as \u00XX, the zero byte included.
      {"\x00\x01\t\n\r\x1b[2J\x1f\x7f"s, R"("\u0000\u0001\u0009\u000a\u000d\u001b[2J\u001f\u007f")",
       "\x00\x01\t\n\r\x1b[2J\x1f\x7f"s},
      // Valid UTF-8 as it is, up to the edges of each length and around
      // the surrogates.
      {"h\xc3\xb4te", "\"h\xc3\xb4te\"", "h\xc3\xb4te"},
      {"\xc2\x80\xdf\xbf", "\"\xc2\x80\xdf\xbf\"", "\xc2\x80\xdf\xbf"},  // U+0080 U+07FF
      {"\xe0\xa0\x80\xed\x9f\xbf", "\"\xe0\xa0\x80\xed\x9f\xbf\"",
       "\xe0\xa0\x80\xed\x9f\xbf"},  // U+0800 U+D7FF
      {"\xee\x80\x80\xef\xbf\xbf", "\"\xee\x80\x80\xef\xbf\xbf\"",
       "\xee\x80\x80\xef\xbf\xbf"},  // U+E000 U+FFFF
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"",
       "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},  // U+10000 U+10FFFF
      // Valid characters that JSON allows raw but that are written escaped:
      // NEL and the line and paragraph separators, which some readers take
      // for line ends, and the bidirectional controls, each of them, with
      // their neighbours kept.
      {"a\xc2\x85"
       "b",
       R"("a\u0085b")",
       "a\xc2\x85"
       "b"},
      {"\xc2\x84\xc2\x86", "\"\xc2\x84\xc2\x86\"", "\xc2\x84\xc2\x86"},  // U+0084 U+0086
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")", "\xe2\x80\xa8\xe2\x80\xa9"},
      {"\xe2\x80\xa7\xe2\x80\xaf", "\"\xe2\x80\xa7\xe2\x80\xaf\"",
       "\xe2\x80\xa7\xe2\x80\xaf"},  // U+2027 U+202F
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", R"("\u061c\u200e\u200f")",
       "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f"},  // ALM LRM RLM
      {"\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90", "\"\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90\"",
       "\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90"},  // U+061B U+061D U+200D U+2010
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae"
       "txt.exe",
       R"("\u202a\u202b\u202c\u202d\u202etxt.exe")",
       "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae"
       "txt.exe"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", R"("\u2066\u2067\u2068\u2069")",
       "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9"},
      {"\xe2\x81\xa5\xe2\x81\xaa", "\"\xe2\x81\xa5\xe2\x81\xaa\"",
       "\xe2\x81\xa5\xe2\x81\xaa"},  // U+2065 U+206A
      // A cut or overlong form of them is no character: byte by byte.
      {"\xe2\x80", R"("\u00e2\u0080")", "\xc3\xa2\xc2\x80"},
      {"\xe0\x82\x85", R"("\u00e0\u0082\u0085")", "\xc3\xa0\xc2\x82\xc2\x85"},  // overlong NEL
      // NEL and the lone byte 85 are written alike; a parser reads both as NEL.
      {"\xc2\x85\x85", R"("\u0085\u0085")", "\xc2\x85\xc2\x85"},
      // Invalid UTF-8: each byte alone, read by a parser as U+0080..U+00FF.
      {"caf\xe9", R"("caf\u00e9")", "caf\xc3\xa9"},
      {"\x80\xbf", R"("\u0080\u00bf")", "\xc2\x80\xc2\xbf"},  // stray continuations
      {"\xc0\xaf", R"("\u00c0\u00af")", "\xc3\x80\xc2\xaf"},  // overlong '/'
      {"\xe0\x80\xaf", R"("\u00e0\u0080\u00af")", "\xc3\xa0\xc2\x80\xc2\xaf"},  // overlong
      {"\xf0\x8f\xbf\xbf", R"("\u00f0\u008f\u00bf\u00bf")",
       "\xc3\xb0\xc2\x8f\xc2\xbf\xc2\xbf"},                                     // overlong U+FFFF
      {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")", "\xc3\xad\xc2\xa0\xc2\x80"},  // surrogate D800
      {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")",
       "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},                   // U+110000
      {"\xf5\xff", R"("\u00f5\u00ff")", "\xc3\xb5\xc3\xbf"},  // never a lead byte
      {"\xe2\x82"
       "A",
       R"("\u00e2\u0082A")",
       "\xc3\xa2\xc2\x82"
       "A"},                                // cut short
      {"\xc3", R"("\u00c3")", "\xc3\x83"},  // cut at the end
      // The two forms side by side: raw U+00E9, then the byte E9.
      {"\xc3\xa9\xe9", "\"\xc3\xa9\\u00e9\"", "\xc3\xa9\xc3\xa9"},
  };
  std::string lines;
  for (const StringRow& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes));
    const std::string json = Written([&](std::FILE* out) { WriteJsonString(out, row.bytes); });
    EXPECT_EQ(json, row.json);
    lines += "{\"s\":" + json + "}\n";
  }
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(lines, objects));
  ASSERT_EQ(objects.size(), std::size(rows));
  for (std::size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(rows[i].bytes));
    EXPECT_EQ(objects[i].String("s"), rows[i].decoded);
  }
}

TEST(JsonText, LineHoldsTheMembersInOrderWithTheirTypes) {
  const std::string line = Written([](std::FILE* out) {
    JsonLine json(out);
    json.Integer("hop", 1);
    json.String("name", "hop1.clockhop.test");
    json.StringOrNull("missing", nullptr);
    json.StringOrNull("present", "x");
    json.Null("none");
    json.Boolean("yes", true);
    json.Boolean("no", false);
    json.Integer("precision", -20);
    json.Integer("large", INT64_MIN);
    json.Number("offset", "-0.000019073486");
    json.Number("stratum", "16");
    json.Number("zero", "-0.000000");
    json.End();
  });
  EXPECT_EQ(line,
            R"({"hop":1,"name":"hop1.clockhop.test","missing":null,"present":"x","none":null,)"
            R"("yes":true,"no":false,"precision":-20,"large":-9223372036854775808,)"
            R"("offset":-0.000019073486,"stratum":16,"zero":-0.000000})"
            "\n");
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(line, objects));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(
      objects[0].KeysAndTypes(),
      (std::vector<std::string>{"hop:number", "name:string", "missing:null", "present:string",
                                "none:null", "yes:true", "no:false", "precision:number",
                                "large:number", "offset:number", "stratum:number", "zero:number"}));
  EXPECT_EQ(objects[0].Number("offset"), "-0.000019073486");
  EXPECT_EQ(objects[0].Number("large"), "-9223372036854775808");
}

TEST(JsonText, ParserRefusesWhatIsNotJsonLines) {
  // The helper every JSON test relies on: it must fail on broken output.
  const char* broken[] = {
      "{\"a\":1}",            // no line end
      "{\"a\":1}\n\n",        // an empty line
      "{\"a\":01}\n",         // a leading zero
      "{\"a\":NaN}\n",        // no such number
      "{\"a\":1,\"a\":2}\n",  // a key twice
      "[1]\n",                // not an object
      "{\"a\":\"\x01\"}\n",   // a raw control character
      "{\"a\":\"\xe9\"}\n",   // not UTF-8
      "{\"a\":1.}\n",         // a point without digits
  };
  for (const char* text : broken) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    std::vector<JsonObject> objects;
    EXPECT_FALSE(ParseJsonLines(text, objects));
  }
  std::vector<JsonObject> objects;
  EXPECT_TRUE(ParseJsonLines("{\"a\":1}\n{}\n", objects)) << "and it reads what is";
  EXPECT_EQ(objects.size(), 2u);
}

TEST(JsonText, StringArraysHoldTheirStringsInOrderEscapedAsEveryString) {
  struct Row {
    std::vector<const char*> values;
    std::string json;  // as written
  } rows[] = {
      {{}, R"({"a":[]})"},
      {{"one"}, R"({"a":["one"]})"},
      {{"x\\y", "q\"", "\x1b\xff"}, R"({"a":["x\\y","q\"","\u001b\u00ff"]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    const std::string line = Written([&row](std::FILE* out) {
      JsonLine json(out);
      json.StringArray("a", row.values);
      json.End();
    });
    EXPECT_EQ(line, row.json + "\n");
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(line, objects));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].KeysAndTypes(), std::vector<std::string>{"a:array"});
  }
}

}  // namespace
}  // namespace clockhop
