// Diagnostics: one time-stamped line per message, "%m" standing for the error
// text of the error number current at the call, and the allocator that ends
// the process instead of returning null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace clockhop {

// The invocation name (argv[0]) as given; set by the command-line reader
// before anything is logged. Log lines show its last path component.
inline const char* program_name = "clockhop";

// Where standard output carries only a form that programs read, every log
// line goes to standard error.
inline bool log_to_stderr_only = false;
// When non-zero, the status of every fatal exit: a monitoring check ends a
// run it could not complete as UNKNOWN, whatever stopped it.
inline int fatal_exit_status = 0;
// When set, called with the message of a fatal exit (its newline included)
// after it is logged, just before the process ends.
inline void (*fatal_exit_hook)(const char* message) = nullptr;

// Where the messages go: the log lines and the command line's complaints.
enum class LogRoute : std::uint8_t {
  // Written as each is made: standard error, or standard output for a
  // notice in text form.
  kStreams,
  // A monitoring check without -d keeps standard error empty: every message
  // is held, to follow the status line as its long output (or to go into
  // the JSON end object), as the monitoring system shows nothing else.
  kHeld,
  // Nowhere: the command line's first pass, which only learns the form.
  kSilent,
};
inline LogRoute log_route = LogRoute::kStreams;

// Whether standard output and standard error are one file (set at the
// start): a log line then comes after everything written before it, and
// waits for an open line of output to end.
inline bool log_shares_output = false;

// The messages a monitoring check holds, and those that wait for an open
// line: the first ones only, the rest counted.
inline constexpr int kHeldMessages = 32;

// Forgets the held messages and the open line.
void ResetHeldMessages();

inline void ResetLog() {
  program_name = "clockhop";
  log_to_stderr_only = false;
  fatal_exit_status = 0;
  fatal_exit_hook = nullptr;
  log_route = LogRoute::kStreams;
  log_shares_output = false;
  ResetHeldMessages();
}

// Levels on the system-logger priority scale: 3 and below go to standard
// error, 4 and above to standard output.
inline constexpr int kLogError = 3;
inline constexpr int kLogNotice = 5;

// Characters of one message after formatting; the rest is cut.
inline constexpr std::size_t kLogMessageLength = 1024;

void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Logs a message that the caller has formatted, ended and cut itself, as it
// is: no "%m", no newline added.
void LogText(int level, const char* message);

// A complaint about the command line (or the usage line), formatted and
// ended by the caller, with no time stamp: to standard error as it is, or,
// held, escaped (it carries the words as given) and cut as a log message.
void LogComplaint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The messages held so far, in the order made, each without its line end
// and without time stamp or process id; their outside text (a host, a word
// of the command line) is escaped as the text forms escape it.
[[nodiscard]] std::span<const char* const> HeldMessages();
// How many messages came after the first kHeldMessages and were dropped.
[[nodiscard]] int HeldMessagesLeftOut();

// Whether standard output and standard error are one open file (the same
// device and inode: a file, a pipe, a terminal) or the same terminal opened
// twice (the same device number).
[[nodiscard]] bool StandardStreamsShareFile();

// A line of standard output has been started and flushed (a hop's label)
// and ends later: where the streams share a file, log lines wait for it.
void OpenOutputLine();
// The open line has ended: the waiting log lines follow it, standard
// output flushed first.
void CloseOutputLine();

// Copies `format` into `dest` (of `capacity` bytes) with every "%m" replaced
// by strerror(error_number), then appends a newline. Never writes past
// dest[capacity - 1].
void ExpandErrorFormat(char* dest, int capacity, const char* format, int error_number);

// "dd Mon hh:mm:ss" in local time, 15 characters; in a ring slot.
const char* LogTimeStamp();

// Never returns null: logs "Exiting: No more memory!" and exits with status 1.
[[nodiscard]] void* AllocOrExit(std::size_t size);

// Logs at the error level and ends the process with `status`.
[[noreturn]] void FatalExit(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace clockhop
