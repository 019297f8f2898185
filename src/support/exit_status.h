// The process's exit statuses, written once: every exit of the program
// gives one of these, and the manual page lists them (EXIT STATUS, and
// MONITORING for the names). A monitoring check (-w, -c) gives the same
// numbers with the meanings of the plugin convention.
#pragma once

#include <array>
#include <cstddef>

namespace clockhop {

inline constexpr int kStatusDone = 0;     // the walk ran and its report was written
inline constexpr int kStatusFatal = 1;    // a fatal condition, or the report not written
inline constexpr int kStatusUsage = 2;    // a bad command line, or no address for the server
inline constexpr int kStatusUnknown = 3;  // a monitoring check that could check nothing

// A status and the monitoring check's name for it.
struct ExitStatusRow {
  int status;
  const char* check_name;
};

// In the order of the numbers, each row's status its index.
inline constexpr std::array kExitStatuses{
    ExitStatusRow{kStatusDone, "OK"},
    ExitStatusRow{kStatusFatal, "WARNING"},
    ExitStatusRow{kStatusUsage, "CRITICAL"},
    ExitStatusRow{kStatusUnknown, "UNKNOWN"},
};
static_assert([] {
  for (std::size_t i = 0; i < kExitStatuses.size(); ++i) {
    if (kExitStatuses[i].status != static_cast<int>(i)) return false;
  }
  return true;
}());

}  // namespace clockhop
