// JSON lines read back by a real JSON parser (Python's json module, through
// tests/common/json_lines.py): a test checks the program's JSON output by
// what a script would read, never by its text alone.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clockhop::testing {

// One member of an object: its type ("string", "number", "true", "false",
// "null", "object", "array") and its value: a string's decoded UTF-8 bytes,
// a number's text exactly as written, a nested value's compact JSON, else
// empty.
struct JsonMember {
  std::string key;
  std::string type;
  std::string value;
};

struct JsonObject {
  std::vector<JsonMember> members;  // in the order written

  // The member named `key`, or null.
  [[nodiscard]] const JsonMember* Find(const std::string& key) const;
  // The keys in order, each followed by ":" and its type, for key-set tests.
  [[nodiscard]] std::vector<std::string> KeysAndTypes() const;
  // The value of `key` when it has `type`; "<missing>" or "<TYPE>" otherwise.
  [[nodiscard]] std::string Value(const std::string& key, const std::string& type) const;
  [[nodiscard]] std::string String(const std::string& key) const { return Value(key, "string"); }
  [[nodiscard]] std::string Number(const std::string& key) const { return Value(key, "number"); }
};

// Every line of `text` parsed as one JSON object; a failure (with the
// parser's reason) when any line is not one, or the text does not end in a
// line end.
::testing::AssertionResult ParseJsonLines(const std::string& text,
                                          std::vector<JsonObject>& objects);

}  // namespace clockhop::testing
