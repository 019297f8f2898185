#include "support/log.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/escape_text.h"
#include "support/text_ring.h"

namespace clockhop {
namespace {

constexpr int kFormatCapacity = 256;
constexpr std::size_t kMessageCapacity = kLogMessageLength + 1;  // and the NUL

constexpr const char* kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The messages held for a monitoring check's long output.
struct HeldTable {
  std::array<std::array<char, kMessageCapacity>, kHeldMessages> entries{};
  std::array<const char*, kHeldMessages> texts{};
  int count = 0;
  int left_out = 0;
};
HeldTable held;

const char* ShortProgramName() {
  const char* slash = std::strrchr(program_name, '/');
  return slash != nullptr ? slash + 1 : program_name;
}

void Hold(const char* text) {
  if (held.count >= kHeldMessages) {
    if (held.left_out < INT_MAX) ++held.left_out;
    return;
  }
  auto& entry = held.entries[static_cast<std::size_t>(held.count)];
  std::snprintf(entry.data(), entry.size(), "%s", text);
  held.texts[static_cast<std::size_t>(held.count++)] = entry.data();
}

// A check's long output has a line for each message: its line ends go.
void StripLineEnds(char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
}

void WriteMessage(int level, const char* message) {
  switch (log_route) {
    case LogRoute::kSilent:
      return;
    case LogRoute::kHeld: {
      char text[kMessageCapacity];
      std::snprintf(text, sizeof text, "%s", message);
      StripLineEnds(text);
      Hold(text);
      return;
    }
    case LogRoute::kStreams:
      break;
  }
  std::FILE* stream = level <= kLogError || log_to_stderr_only ? stderr : stdout;
  std::fprintf(stream, "%s ", LogTimeStamp());
  std::fprintf(stream, "%s[%d]: %s", ShortProgramName(), static_cast<int>(getpid()), message);
  std::fflush(stream);
}

// Formats, writes and leaves the message in `message`.
void WriteLine(int level, const char* format, va_list args, char (&message)[kMessageCapacity]) {
  int saved_errno = errno;  // before anything can change it
  char expanded[kFormatCapacity];
  ExpandErrorFormat(expanded, kFormatCapacity, format, saved_errno);
  std::vsnprintf(message, sizeof message, expanded, args);
  WriteMessage(level, message);
}

}  // namespace

void LogText(int level, const char* message) {
  WriteMessage(level, message);
}

void LogComplaint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (log_route == LogRoute::kStreams) {
    std::vfprintf(stderr, format, args);
  } else if (log_route == LogRoute::kHeld) {
    // Room for a whole character beyond the cut, so that the cut of the
    // escaped form comes first and never shows a character cut short.
    char raw[kMessageCapacity + 4];
    std::vsnprintf(raw, sizeof raw, format, args);
    StripLineEnds(raw);
    char escaped[kMessageCapacity];
    (void)EscapeText(escaped, sizeof escaped, raw, TextKind::kName);
    Hold(escaped);
  }
  va_end(args);
}

std::span<const char* const> HeldMessages() {
  return {held.texts.data(), static_cast<std::size_t>(held.count)};
}

int HeldMessagesLeftOut() {
  return held.left_out;
}

void ResetHeldMessages() {
  held.count = 0;
  held.left_out = 0;
}

void LogMessage(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char message[kMessageCapacity];
  WriteLine(level, format, args, message);
  va_end(args);
}

void FatalExit(int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char message[kMessageCapacity];
  WriteLine(kLogError, format, args, message);
  va_end(args);
  if (fatal_exit_hook != nullptr) fatal_exit_hook(message);
  std::exit(fatal_exit_status != 0 ? fatal_exit_status : status);
}

void ExpandErrorFormat(char* dest, int capacity, const char* format, int error_number) {
  if (capacity <= 0) return;
  if (capacity == 1) {
    dest[0] = '\0';
    return;
  }
  // Two places stay free for the newline and the terminating NUL.
  const int bound = capacity - 2;
  int produced = 0;
  const char* p = format;
  while (*p != '\0' && produced < bound) {
    if (*p != '%') {
      dest[produced++] = *p++;
      continue;
    }
    if (p[1] == 'm') {
      // The error text goes in whole or not at all.
      const char* text = std::strerror(error_number);
      int length = static_cast<int>(std::strlen(text));
      if (produced + length < bound) {
        std::memcpy(dest + produced, text, static_cast<std::size_t>(length));
        produced += length;
      }
      p += 2;
      continue;
    }
    // Any other sequence is left for the printf step. A lone '%' at the end,
    // or a pair that would cross the bound, ends the walk: half a conversion
    // must never reach vsnprintf.
    if (p[1] == '\0' || produced + 2 > bound) break;
    dest[produced++] = *p++;
    dest[produced++] = *p++;
  }
  dest[produced++] = '\n';
  dest[produced] = '\0';
}

const char* LogTimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm fields;
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &fields) == nullptr) {
    return "-- --- --:--:--";
  }
  char* slot = TakeTextBuffer();
  std::snprintf(slot, kTextSlotSize, "%2d %s %02d:%02d:%02d", fields.tm_mday,
                kMonthAbbrev[fields.tm_mon], fields.tm_hour, fields.tm_min, fields.tm_sec);
  return slot;
}

void* AllocOrExit(std::size_t size) {
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) FatalExit(1, "Exiting: No more memory!");
  return block;
}

}  // namespace clockhop
