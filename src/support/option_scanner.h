// Single-letter option scanner: one option letter per call, bundles such as
// -dnv, attached (-m5) or separate (-m 5) arguments, "--" ends the options.
#pragma once

namespace clockhop {

// Index of the next word to examine; 0 restarts the scan at word 1. After
// the scan it names the first operand (or equals the word count).
inline int option_index = 0;
// Argument of the letter just returned, pointing into the argument vector.
inline const char* option_argument = nullptr;
// Next letter of the current bundle; null or at the NUL when none is pending.
inline const char* bundle_cursor = nullptr;

inline void ResetOptionScanner() {
  option_index = 0;
  option_argument = nullptr;
  bundle_cursor = nullptr;
}

// Returns the next option letter (0..255), '?' after a complaint (the log's
// LogComplaint) about an unknown letter or a missing argument, or -1 when
// the options end.
[[nodiscard]] int ScanOption(int argc, char* const argv[], const char* option_string);

}  // namespace clockhop
