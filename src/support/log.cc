#include "support/log.h"

#include <sys/stat.h>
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
#include "support/exit_status.h"
#include "support/output_check.h"
#include "support/text_ring.h"

namespace clockhop {
namespace {

constexpr int kFormatCapacity = 256;
constexpr std::size_t kMessageCapacity = kLogMessageLength + 1;  // and the NUL

constexpr const char* kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "dd Mon hh:mm:ss" and its NUL.
constexpr std::size_t kStampCapacity = 16;

// A message held, with what its log line needs should it be written later.
struct HeldEntry {
  int level = 0;
  std::array<char, kStampCapacity> stamp{};  // the time it was made
  std::array<char, kMessageCapacity> text{};
};

// The messages held for a monitoring check's long output, or waiting for
// an open line of output to end; the route says which.
struct HeldTable {
  std::array<HeldEntry, kHeldMessages> entries{};
  std::array<const char*, kHeldMessages> texts{};
  int count = 0;
  int left_out = 0;
  bool line_open = false;
};
HeldTable held;

const char* ShortProgramName() {
  const char* slash = std::strrchr(program_name, '/');
  return slash != nullptr ? slash + 1 : program_name;
}

void Hold(int level, const char* stamp, const char* text) {
  if (held.count >= kHeldMessages) {
    if (held.left_out < INT_MAX) ++held.left_out;
    return;
  }
  HeldEntry& entry = held.entries[static_cast<std::size_t>(held.count)];
  entry.level = level;
  std::snprintf(entry.stamp.data(), entry.stamp.size(), "%s", stamp);
  std::snprintf(entry.text.data(), entry.text.size(), "%s", text);
  held.texts[static_cast<std::size_t>(held.count++)] = entry.text.data();
}

// A check's long output has a line for each message: its line ends go.
void StripLineEnds(char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
}

void WriteLogLine(int level, const char* stamp, const char* message) {
  std::FILE* stream = level <= kLogError || log_to_stderr_only ? stderr : stdout;
  // On one file the line comes after what standard output took before it,
  // not inside it.
  if (log_shares_output && stream != stdout) {
    std::fflush(stdout);
    NoteOutputError();
  }
  std::fprintf(stream, "%s ", stamp);
  std::fprintf(stream, "%s[%d]: %s", ShortProgramName(), static_cast<int>(getpid()), message);
  std::fflush(stream);
}

void WriteMessage(int level, const char* message) {
  switch (log_route) {
    case LogRoute::kSilent:
      return;
    case LogRoute::kHeld: {
      char text[kMessageCapacity];
      std::snprintf(text, sizeof text, "%s", message);
      StripLineEnds(text);
      Hold(level, "", text);
      return;
    }
    case LogRoute::kStreams:
      break;
  }
  // Written now, the line would run on from the open line's start (a
  // server's label) and the rest of that line would start a line of its
  // own, without its label.
  if (log_shares_output && held.line_open) {
    Hold(level, LogTimeStamp(), message);
    return;
  }
  WriteLogLine(level, LogTimeStamp(), message);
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
    Hold(kLogError, "", escaped);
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
  held.line_open = false;
}

bool StandardStreamsShareFile() {
  struct stat out {};
  struct stat err {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  if (out.st_dev == err.st_dev && out.st_ino == err.st_ino) return true;
  // One terminal reached through two device files (a container's own
  // /dev/pts and the host's, say): the same device number.
  return S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev &&
         isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
}

void OpenOutputLine() {
  held.line_open = true;
}

void CloseOutputLine() {
  held.line_open = false;
  if (log_route != LogRoute::kStreams || (held.count == 0 && held.left_out == 0)) return;
  for (int i = 0; i < held.count; ++i) {
    const HeldEntry& entry = held.entries[static_cast<std::size_t>(i)];
    WriteLogLine(entry.level, entry.stamp.data(), entry.text.data());
  }
  if (held.left_out > 0) {
    char note[64];
    std::snprintf(note, sizeof note, "%d more messages left out\n", held.left_out);
    WriteLogLine(kLogError, LogTimeStamp(), note);
  }
  ResetHeldMessages();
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
  if (held.line_open && log_shares_output && log_route == LogRoute::kStreams) {
    // The line will never end as it should: ended here, it keeps its label
    // apart from the messages that waited for it.
    std::fputc('\n', stdout);
    CloseOutputLine();
  }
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
  if (block == nullptr) FatalExit(kStatusFatal, "Exiting: No more memory!");
  return block;
}

}  // namespace clockhop
