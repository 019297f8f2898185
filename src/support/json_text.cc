#include "support/json_text.h"

#include <cinttypes>

#include "support/unicode_controls.h"

namespace clockhop {
namespace {

bool InRange(std::string_view bytes, std::size_t at, unsigned low, unsigned high) {
  if (at >= bytes.size()) return false;
  const auto byte = static_cast<unsigned char>(bytes[at]);
  return byte >= low && byte <= high;
}

// The length of the valid UTF-8 sequence that starts at `at` (RFC 3629,
// section 4), or 0 where none does. The second byte's range is what rules
// out overlong forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and code
// points above U+10FFFF (F4 90..BF); C0, C1 and F5..FF start nothing.
std::size_t SequenceLength(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return 1;
  unsigned second_low = 0x80;
  unsigned second_high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  if (!InRange(bytes, at + 1, second_low, second_high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!InRange(bytes, at + i, 0x80, 0xBF)) return 0;
  }
  return length;
}

// The code point of the valid character of `length` bytes at `at` when
// JSON allows it raw but it is written escaped, else 0: NEL (U+0085) and
// the line and paragraph separators (U+2028, U+2029), on which some readers
// split lines and so cut an object in two, and the bidirectional controls,
// which would show the line in another order than it has.
char32_t EscapedPoint(std::string_view bytes, std::size_t at, std::size_t length) {
  if (length < 2) return 0;
  const char32_t point =
      WellFormedPoint(reinterpret_cast<const unsigned char*>(bytes.data() + at), length);
  const bool escaped =
      point == 0x0085 || point == 0x2028 || point == 0x2029 || IsBidiControl(point);
  return escaped ? point : 0;
}

// \uXXXX with lower-case hexadecimal digits, for a code unit up to U+FFFF.
void WriteUnicodeEscape(std::FILE* out, char32_t unit) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  const char escape[] = {'\\',
                         'u',
                         kHexDigits[(unit >> 12) & 0xF],
                         kHexDigits[(unit >> 8) & 0xF],
                         kHexDigits[(unit >> 4) & 0xF],
                         kHexDigits[unit & 0xF],
                         '\0'};
  std::fputs(escape, out);
}

}  // namespace

void WriteJsonString(std::FILE* out, std::string_view bytes) {
  std::fputc('"', out);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = SequenceLength(bytes, at);
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      WriteUnicodeEscape(out, byte);
      ++at;
    } else if (const char32_t point = EscapedPoint(bytes, at, length); point != 0) {
      WriteUnicodeEscape(out, point);
      at += length;
    } else if (byte == '"' || byte == '\\') {
      std::fputc('\\', out);
      std::fputc(byte, out);
      ++at;
    } else {
      std::fwrite(bytes.data() + at, 1, length, out);
      at += length;
    }
  }
  std::fputc('"', out);
}

JsonLine::JsonLine(std::FILE* out) : out_(out) {
  std::fputc('{', out_);
}

void JsonLine::Key(const char* key) {
  if (!first_) std::fputc(',', out_);
  first_ = false;
  WriteJsonString(out_, key);
  std::fputc(':', out_);
}

void JsonLine::String(const char* key, std::string_view value) {
  Key(key);
  WriteJsonString(out_, value);
}

void JsonLine::StringOrNull(const char* key, const char* value) {
  if (value == nullptr) {
    Null(key);
  } else {
    String(key, value);
  }
}

void JsonLine::Null(const char* key) {
  Key(key);
  std::fputs("null", out_);
}

void JsonLine::Boolean(const char* key, bool value) {
  Key(key);
  std::fputs(value ? "true" : "false", out_);
}

void JsonLine::Integer(const char* key, std::int64_t value) {
  Key(key);
  std::fprintf(out_, "%" PRId64, value);
}

void JsonLine::Number(const char* key, const char* decimal) {
  Key(key);
  std::fputs(decimal, out_);
}

void JsonLine::StringArray(const char* key, std::span<const char* const> values) {
  Key(key);
  std::fputc('[', out_);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) std::fputc(',', out_);
    WriteJsonString(out_, values[i]);
  }
  std::fputc(']', out_);
}

void JsonLine::BeginObjects(const char* key) {
  Key(key);
  std::fputc('[', out_);
  objects_ = 0;
}

void JsonLine::NextObject() {
  std::fputs(objects_++ == 0 ? "{" : "},{", out_);
  first_ = true;
}

void JsonLine::EndObjects() {
  std::fputs(objects_ == 0 ? "]" : "}]", out_);
  objects_ = 0;
  first_ = false;
}

void JsonLine::End() {
  std::fputs("}\n", out_);
}

}  // namespace clockhop
