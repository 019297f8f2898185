#include "support/escape_text.h"

#include <cstring>

#include "support/unicode_controls.h"

namespace clockhop {
namespace {

// The longest UTF-8 character, and so the most bytes one piece stands for.
constexpr std::size_t kMaxSequence = 4;

// One piece of a text: a character (or a lone byte) and the form it is
// written in.
struct Piece {
  std::size_t length = 0;  // bytes of the text it stands for, 1 to kMaxSequence
  char form[kMaxSequence * kEscapeWidth + 1] = {};
  std::size_t form_length = 0;
};

bool IsContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence that starts `text`, 2 to 4,
// or 0 when none does (ASCII, a stray continuation byte, an overlong form,
// a surrogate, a code point above U+10FFFF, a sequence cut short). The
// ranges of the second byte are those of RFC 3629's syntax; a zero byte is
// never a continuation, so nothing past the end of the text is read.
std::size_t Utf8Length(const unsigned char* text) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // below: overlong
    if (lead == 0xED) high = 0x9F;  // above: a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // below: overlong
    if (lead == 0xF4) high = 0x8F;  // above: past U+10FFFF
  } else {
    return 0;
  }
  if (!IsContinuation(text[1], low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(text[i])) return 0;
  }
  return length;
}

// A well-formed UTF-8 character of a name that is escaped: a C1 control
// (U+0080-U+009F is C2 80 - C2 9F), or a bidirectional control that can
// reorder the line or make two names look alike (U+061C is D8 9C, U+200E
// and U+200F are E2 80 8E and E2 80 8F, U+202A-U+202E is E2 80 AA - E2 80
// AE, U+2066-U+2069 is E2 81 A6 - E2 81 A9).
bool IsEscapedCharacter(const unsigned char* text, std::size_t length) {
  const char32_t point = WellFormedPoint(text, length);
  return (point >= 0x80 && point <= 0x9F) || IsBidiControl(point);
}

// Whether a byte taken alone (ASCII, or in a name a byte of no well-formed
// UTF-8 character) shows as it is.
bool ShowsAsIs(unsigned char byte, TextKind kind) {
  if (byte == '\\') return false;
  if (kind == TextKind::kCode) return byte >= 0x20 && byte <= 0x7E;
  // Zero ends the text before it gets here; 0x80-0x9F alone is a C1 control.
  return byte >= 0x20 && byte != 0x7F && !(byte >= 0x80 && byte <= 0x9F);
}

void Append(Piece& piece, char c) {
  piece.form[piece.form_length++] = c;
}

void AppendEscape(Piece& piece, unsigned char byte) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  Append(piece, '\\');
  Append(piece, 'x');
  Append(piece, kHexDigits[byte >> 4]);
  Append(piece, kHexDigits[byte & 0xF]);
}

// The piece that starts `text`, which is not at its end.
Piece NextPiece(const char* text, TextKind kind) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  Piece piece;
  const std::size_t sequence = kind == TextKind::kName ? Utf8Length(bytes) : 0;
  if (sequence != 0) {
    piece.length = sequence;
    const bool escaped = IsEscapedCharacter(bytes, sequence);
    for (std::size_t i = 0; i < sequence; ++i) {
      if (escaped) {
        AppendEscape(piece, bytes[i]);
      } else {
        Append(piece, text[i]);
      }
    }
  } else {
    piece.length = 1;
    if (ShowsAsIs(bytes[0], kind)) {
      Append(piece, text[0]);
    } else if (bytes[0] == '\\') {
      Append(piece, '\\');
      Append(piece, '\\');
    } else {
      AppendEscape(piece, bytes[0]);
    }
  }
  piece.form[piece.form_length] = '\0';
  return piece;
}

}  // namespace

void PrintEscaped(std::FILE* out, const char* text, TextKind kind) {
  for (const char* p = text; *p != '\0';) {
    const Piece piece = NextPiece(p, kind);
    std::fputs(piece.form, out);
    p += piece.length;
  }
}

std::size_t EscapeText(char* dest, std::size_t capacity, const char* text, TextKind kind) {
  if (capacity == 0) return 0;
  std::size_t written = 0;
  std::size_t count = 0;
  while (text[count] != '\0') {
    const Piece piece = NextPiece(text + count, kind);
    if (piece.form_length > capacity - 1 - written) break;  // never half a piece
    std::memcpy(dest + written, piece.form, piece.form_length);
    written += piece.form_length;
    count += piece.length;
  }
  dest[written] = '\0';
  return count;
}

}  // namespace clockhop
