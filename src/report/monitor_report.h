// The monitoring check (-w, -c): the walk's status by the plugin convention,
// judged from the walk log alone, and its one status line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cli/settings.h"
#include "cli/threshold_range.h"
#include "ntp/timestamp.h"
#include "support/exit_status.h"
#include "walk/walk.h"

namespace clockhop {

// The exit codes of the convention; their names are the exit statuses'
// (support/exit_status.h).
enum class MonitorStatus : std::uint8_t { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };
static_assert(static_cast<int>(MonitorStatus::kUnknown) == kStatusUnknown);
[[nodiscard]] const char* MonitorStatusName(MonitorStatus status);

// Whether the magnitude of `offset` (signed, 2^-32 s) sets off `range`:
// strictly outside its bounds, or for '@' within them, the bounds included;
// compared exactly, and never for a range not given.
[[nodiscard]] bool OffsetAlerts(NtpTimestamp offset, const ThresholdRange& range);

// The servers whose reply was accepted (a kiss code too).
[[nodiscard]] std::int32_t AnsweredCount(const WalkLog& log);

// The hop with the largest offset in magnitude among those that answered
// with a time (ok or unsynchronised), the first of equals; null for none.
[[nodiscard]] const WalkHop* LargestOffsetHop(const WalkLog& log);

// CRITICAL when the first server did not answer, when the largest offset
// sets off `critical`, when a hop is unsynchronised, when a hop's NTS
// failed (or, `nts_required`, a hop has none), or when the walk ended in a
// kiss code, a loop or no source; WARNING when the largest offset sets
// off `warning` or a later server did not answer; UNKNOWN for a log without
// hops; OK otherwise.
[[nodiscard]] MonitorStatus WalkStatus(const WalkLog& log, const ThresholdRange& warning,
                                       const ThresholdRange& critical, bool nts_required = false);

// The status line for the run's settings, e.g.
// "CLOCKHOP OK - 4 hops to stratum 1 'GPS', largest offset -0.000019 s at
// 192.0.2.2 | offset=-0.000019s;0.1;0.5 delay=0.0001220703125s hops=4
// stratum=1 synch_distance=0.00002s", and its line end. The hops counted are
// the servers whose reply was accepted; the stratum and distance are the
// last such server's that answered with a time.
void WriteStatusLine(std::FILE* out, const Settings& settings, const WalkLog& log);

// The line of a check that could check nothing: "CLOCKHOP UNKNOWN - " and
// `reason`, then `detail` (remote or user text, escaped and cut) when given.
void WriteUnknownLine(std::FILE* out, const char* reason, const char* detail = nullptr);

// The line of a bad command line: "CLOCKHOP UNKNOWN - bad command line",
// and where a threshold was refused, which and why:
// ": -w 'abc' is no threshold range", the value escaped and cut.
void WriteUsageErrorLine(std::FILE* out, const RefusedThreshold& refused);

// The long output after the status line: a line for each message the check
// held (the log's), escaped as the status line is, then "N more messages
// left out" where the log dropped some. Nothing where none was held.
void WriteLongOutput(std::FILE* out);

}  // namespace clockhop
