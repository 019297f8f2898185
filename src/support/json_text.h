// JSON text (RFC 8259) for the machine-read output: strings made from any
// bytes, and one object written member by member onto one line.
//
// Strings: valid UTF-8 passes as it is, the quote and the backslash are
// written \" and \\, the control characters 0x00-0x1F and 0x7F \u00XX.
// Every byte that does not belong to a valid UTF-8 sequence (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate, a code
// point above U+10FFFF) is written \u00XX, one escape a byte, with XX its
// value 80 to FF. A few valid characters that JSON allows raw are written
// \uXXXX all the same, so that no reader splits a line or reorders it:
// NEL (U+0085), the line and paragraph separators (U+2028, U+2029) and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069). A reader recovers the bytes by taking each \u00XX as the
// byte XX and every other character, escaped or not, as its UTF-8 bytes;
// the one thing it cannot tell apart is NEL (C2 85) from the lone byte 85,
// both written \u0085, and it reads NEL back as 85. A text that was valid
// UTF-8 decodes to itself with any JSON parser.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

namespace clockhop {

// Writes `bytes` as a JSON string, quotes included.
void WriteJsonString(std::FILE* out, std::string_view bytes);

// One JSON object on one line: "{", the members in call order separated by
// ",", then "}" and a line end at End. Keys are the program's own words.
class JsonLine {
 public:
  explicit JsonLine(std::FILE* out);
  void String(const char* key, std::string_view value);
  // A string, or null where `value` is null.
  void StringOrNull(const char* key, const char* value);
  void Null(const char* key);
  void Boolean(const char* key, bool value);
  void Integer(const char* key, std::int64_t value);
  // `decimal` is a decimal text as the fixed-point conversions write it
  // ("-0.000019", "15", "0.031250"): an optional minus sign, digits without
  // a leading zero, optionally a point and at least one more digit. That is
  // a JSON number as it stands, written without going through a binary
  // float.
  void Number(const char* key, const char* decimal);
  // An array of strings.
  void StringArray(const char* key, std::span<const char* const> values);
  // An array of objects: BeginObjects, then for each object NextObject and
  // its members, then EndObjects.
  void BeginObjects(const char* key);
  void NextObject();
  void EndObjects();
  void End();

 private:
  void Key(const char* key);
  std::FILE* out_;
  bool first_ = true;
  std::int32_t objects_ = 0;  // of the open array
};

}  // namespace clockhop
