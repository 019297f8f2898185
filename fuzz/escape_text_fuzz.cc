// The escaping of remote text over any bytes, both kinds, into a stream and
// into a buffer of any size, against the escape rule written out byte by
// byte (exact_text.h): the stream gets the whole escaped text; the buffer,
// exactly `capacity` bytes on the heap so that AddressSanitizer sees one
// byte too many, gets the longest run of whole escapes that fits before its
// terminator, and the count of bytes they stand for.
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
    Expect(byte >= 0x20 && byte != 0x7F, "no control character is ever written");
    if (code) Expect(byte <= 0x7E, "a code is printable ASCII");
  }

  // The longest run of whole escapes that fits, byte by byte.
  std::string fits;
  std::size_t count = 0;
  for (; terminated[count] != '\0'; ++count) {
    const std::string piece =
        clockhop::oracle::ExactEscaped(std::string(1, terminated[count]), code);
    if (capacity == 0 || fits.size() + piece.size() > capacity - 1) break;
    fits += piece;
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
