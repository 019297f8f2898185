// The run's settings: built-in defaults, replaced from the command line, and
// read-only after it. Whoever needs them is given them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cli/threshold_range.h"

namespace clockhop {

// -T not given; a monitoring check then has a limit of its own, inside the
// minute after which monitoring systems commonly kill a check.
inline constexpr std::int64_t kNoTimeLimit = -1;
inline constexpr std::int64_t kMonitoringTimeLimitMs = 50000;

// The servers a walk can hold, the first included: -m beyond this changes
// nothing.
inline constexpr std::int32_t server_capacity = 16;

// -s takes at most this many exchanges with one server: a server that
// limits its clients' rate (chrony's ratelimit) answers a burst of 8.
inline constexpr std::int32_t kMostSamples = 8;

// The defaults are written here alone: a fresh process runs with exactly
// these.
struct Settings {
  std::int32_t debug_level = 0;      // -d, once per occurrence
  std::int32_t hop_budget = 20;      // -m: servers the walk may try, the first included
  std::int32_t numeric_only = 0;     // -n: no reverse look-ups
  std::int32_t request_version = 1;  // -o: its low three bits go into each request
  std::int32_t retry_limit = 5;      // -r: requests per server
  std::int32_t samples = 1;          // -s: exchanges with each server, each of up to -r requests
  // -t: the wait for each reply, in milliseconds (decimal seconds given,
  // down to 0.001 s)
  std::int64_t timeout_ms = 2000;
  // -T: the whole run's time, in milliseconds (decimal seconds given, down
  // to 0.001 s)
  std::int64_t time_limit_ms = kNoTimeLimit;
  std::int32_t verbose_mode = 0;  // -v: full report blocks
  std::int32_t json_lines = 0;    // -j: one JSON object a hop and one for the end
  // -4 / -6: the only family of addresses to use for the first server; 0
  // for both
  std::int32_t address_family = 0;
  // -w, -c: the monitoring check's ranges for the largest offset's
  // magnitude; not given by default
  ThresholdRange warning_offset;
  ThresholdRange critical_offset;
  // -N, once per occurrence: 1 authenticates each hop that offers NTS, 2
  // also counts a hop without it as a failure of the check
  std::int32_t nts_level = 0;
  // -C: a PEM bundle of the trust anchors for NTS; null for the system's
  // store
  const char* trust_file = nullptr;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Either threshold makes the run a monitoring check: one status line and
// the status as the exit code.
[[nodiscard]] inline bool MonitoringMode(const Settings& settings) {
  return settings.warning_offset.given || settings.critical_offset.given;
}

// -N -N: a hop without NTS fails the check.
[[nodiscard]] inline bool NtsRequired(const Settings& settings) {
  return settings.nts_level >= 2;
}

// The limit on the whole run in milliseconds; 0 for none.
[[nodiscard]] inline std::int64_t TimeLimitMs(const Settings& settings) {
  if (settings.time_limit_ms != kNoTimeLimit) return settings.time_limit_ms;
  return MonitoringMode(settings) ? kMonitoringTimeLimitMs : 0;
}

// What standard output carries.
enum class OutputForm { kText, kJsonLines, kMonitor, kMonitorJson };
[[nodiscard]] inline OutputForm FormOf(const Settings& settings) {
  if (MonitoringMode(settings))
    return settings.json_lines != 0 ? OutputForm::kMonitorJson : OutputForm::kMonitor;
  return settings.json_lines != 0 ? OutputForm::kJsonLines : OutputForm::kText;
}

// The full report blocks of -v are a text form's: a form that a program
// reads looks the same with it or without.
[[nodiscard]] inline bool VerboseText(const Settings& settings) {
  return settings.verbose_mode != 0 && FormOf(settings) == OutputForm::kText;
}

// Where the debug lines go: standard output in text form, standard error
// where standard output carries only the machine-read form.
[[nodiscard]] inline std::FILE* DebugStream(const Settings& settings) {
  return FormOf(settings) == OutputForm::kText ? stdout : stderr;
}

}  // namespace clockhop
