// Bytes that come from the network or the resolver, made safe for a
// terminal: a server or a hosts file chooses them, and a raw ESC or CR in
// them could clear the screen, move the cursor or rewrite earlier lines.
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
  // A host name: only control characters (0x01-0x1F, 0x7F) are escaped;
  // every other byte, UTF-8 included, shows as it is.
  kName,
};

// The longest form of one byte, "\xNN": a text of n bytes needs at most
// n * kEscapeWidth characters.
inline constexpr std::size_t kEscapeWidth = 4;

// Writes the escaped form of `text` to `out`, whole.
void PrintEscaped(std::FILE* out, const char* text, TextKind kind);

// Writes into `dest` the escaped forms of as many leading bytes of `text` as
// fit whole into `capacity` - 1 characters, then a zero byte: an escape that
// would not fit is left out with everything after it. Returns the count of
// bytes of `text` written, so text[count] is zero when all of it fit.
// Nothing is written when `capacity` is 0.
std::size_t EscapeText(char* dest, std::size_t capacity, const char* text, TextKind kind);

}  // namespace clockhop
