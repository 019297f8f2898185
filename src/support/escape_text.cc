#include "support/escape_text.h"

#include <cstring>

namespace clockhop {
namespace {

bool ShowsAsIs(unsigned char byte, TextKind kind) {
  if (byte == '\\') return false;
  if (kind == TextKind::kCode) return byte >= 0x20 && byte <= 0x7E;
  return byte >= 0x20 && byte != 0x7F;  // zero ends the text before it gets here
}

// The form of one byte in `piece`, terminated; returns its length, 1 to 4.
std::size_t EscapeByte(unsigned char byte, TextKind kind, char (&piece)[kEscapeWidth + 1]) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::size_t length = 0;
  if (ShowsAsIs(byte, kind)) {
    piece[length++] = static_cast<char>(byte);
  } else if (byte == '\\') {
    piece[length++] = '\\';
    piece[length++] = '\\';
  } else {
    piece[length++] = '\\';
    piece[length++] = 'x';
    piece[length++] = kHexDigits[byte >> 4];
    piece[length++] = kHexDigits[byte & 0xF];
  }
  piece[length] = '\0';
  return length;
}

}  // namespace

void PrintEscaped(std::FILE* out, const char* text, TextKind kind) {
  for (const char* p = text; *p != '\0'; ++p) {
    char piece[kEscapeWidth + 1];
    EscapeByte(static_cast<unsigned char>(*p), kind, piece);
    std::fputs(piece, out);
  }
}

std::size_t EscapeText(char* dest, std::size_t capacity, const char* text, TextKind kind) {
  if (capacity == 0) return 0;
  std::size_t written = 0;
  std::size_t count = 0;
  for (; text[count] != '\0'; ++count) {
    char piece[kEscapeWidth + 1];
    const std::size_t length = EscapeByte(static_cast<unsigned char>(text[count]), kind, piece);
    if (length > capacity - 1 - written) break;  // never half an escape
    std::memcpy(dest + written, piece, length);
    written += length;
  }
  dest[written] = '\0';
  return count;
}

}  // namespace clockhop
