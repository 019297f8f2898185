// Bytes that come from the network or the resolver, made safe for a
// terminal: a server or a hosts file chooses them, and a raw ESC or CR in
// them could clear the screen, move the cursor or rewrite earlier lines, a
// C1 control (CSI is 0x9B, or C2 9B in UTF-8) could do the same, and a
// bidirectional override could show a line in another order than it has.
// One escape form everywhere: a byte shown escaped is "\x" and two
// lower-case hex digits, a backslash is "\\", so the text reads back
// unambiguously. A text ends at its first zero byte.
#pragma once

#include <cstddef>
#include <cstdio>

namespace clockhop {

enum class TextKind {
  // A reference id or kiss code, meant to be ASCII letters: printable ASCII
  // (0x20-0x7E) shows as it is, every other byte escaped.
  kCode,
  // A host name, read as UTF-8: the control characters are escaped, every
  // other character shows as it is. Escaped are the C0 controls 0x01-0x1F
  // and DEL, the C1 controls both as UTF-8 (U+0080-U+009F) and as lone
  // bytes 0x80-0x9F, and the bidirectional marks, embeddings, overrides
  // and isolates (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069); a
  // character is escaped whole, every byte of it. A byte 0x80-0x9F inside a
  // well-formed UTF-8 sequence (the 80 of C3 80, "À") is no C1 control and
  // shows with its character; other bytes that are no UTF-8 (a raw Latin-1
  // 0xE9) show as they are.
  kName,
};

// The longest form of one byte, "\xNN": a text of n bytes needs at most
// n * kEscapeWidth characters.
inline constexpr std::size_t kEscapeWidth = 4;

// Writes the escaped form of `text` to `out`, whole.
void PrintEscaped(std::FILE* out, const char* text, TextKind kind);

// Writes into `dest` the forms of as many leading characters of `text` as
// fit whole into `capacity` - 1 bytes, then a zero byte: a character, or
// the escape of one, that would not fit whole is left out with everything
// after it, so the cut never falls inside an escape or inside a UTF-8
// character of a name. Returns the count of bytes of `text` written, so
// text[count] is zero when all of it fit. Nothing is written when
// `capacity` is 0.
std::size_t EscapeText(char* dest, std::size_t capacity, const char* text, TextKind kind);

}  // namespace clockhop
