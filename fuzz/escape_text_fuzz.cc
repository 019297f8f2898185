// The escaping of remote text over any bytes, both kinds, into a stream and
// into a buffer of any size, against the escape rule written out over
// decoded characters (exact_text.h): the stream gets the whole escaped text, in
// which no control character of any kind is left; the buffer, exactly
// `capacity` bytes on the heap so that AddressSanitizer sees one byte too
// many, gets the longest run of whole pieces (a character or a byte alone,
// escaped or not) that fits before its terminator, and the count of bytes
// they stand for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "oracle/exact_text.h"
#include "support/escape_text.h"

namespace {

using clockhop::fuzz::Expect;
using clockhop::fuzz::ExpectText;

std::string Printed(const char* text, clockhop::TextKind kind) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  Expect(out != nullptr, "open_memstream");
  clockhop::PrintEscaped(out, text, kind);
  std::fclose(out);
  std::string printed(data, size);
  std::free(data);
  return printed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  clockhop::fuzz::FuzzInput input(data, size);
  const bool code = (input.Byte() & 1) != 0;
  const clockhop::TextKind kind = code ? clockhop::TextKind::kCode : clockhop::TextKind::kName;
  // Up to 1024 + 16, the largest buffer the program escapes into, and more.
  const std::size_t capacity = input.Word16() % 1100;
  const std::string text(reinterpret_cast<const char*>(input.Rest()), input.RestSize());
  const char* terminated = text.c_str();  // ends at its first zero byte, as the program reads it

  const std::string whole = clockhop::oracle::ExactEscaped(text, code);
  ExpectText("PrintEscaped", Printed(terminated, kind).c_str(), whole.c_str());
  for (const char c : whole) {
    const auto byte = static_cast<unsigned char>(c);
    Expect(byte >= 0x20 && byte != 0x7F, "no C0 control character or DEL is ever written");
    if (code) Expect(byte <= 0x7E, "a code is printable ASCII");
  }
  // Read as a name again, what was written holds no control of any kind:
  // every piece of it but a backslash shows as it is.
  std::size_t at = 0;
  for (const auto& piece : clockhop::oracle::ExactPieces(whole, false)) {
    const std::string raw = whole.substr(at, piece.length);
    Expect(raw == "\\" || piece.shown == raw, "no C1 or bidirectional control is ever written");
    at += piece.length;
  }

  // The longest run of whole pieces (characters or bytes alone, shown or
  // escaped) that fits.
  std::string fits;
  std::size_t count = 0;
  for (const auto& piece : clockhop::oracle::ExactPieces(text, code)) {
    if (capacity == 0 || fits.size() + piece.shown.size() > capacity - 1) break;
    fits += piece.shown;
    count += piece.length;
  }
  char* dest = static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity));
  dest[0] = 'X';
  const std::size_t written = clockhop::EscapeText(dest, capacity, terminated, kind);
  if (capacity == 0) {
    Expect(written == 0 && dest[0] == 'X', "nothing is written into no room");
  } else {
    Expect(std::memchr(dest, '\0', capacity) != nullptr, "terminated inside the buffer");
    ExpectText("EscapeText", dest, fits.c_str());
    Expect(written == count, "the count of bytes written");
  }
  std::free(dest);
  return 0;
}
