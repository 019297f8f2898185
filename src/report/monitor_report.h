// The monitoring check (-w, -c): the walk's status by the plugin convention,
// judged from the walk log alone, and its one status line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cli/settings.h"
#include "ntp/timestamp.h"
#include "walk/walk.h"

namespace clockhop {

// The exit codes of the convention.
enum class MonitorStatus : std::uint8_t { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };
[[nodiscard]] const char* MonitorStatusName(MonitorStatus status);

// Whether the magnitude of `offset` (signed, 2^-32 s) is `threshold`
// nanoseconds or more, compared exactly; never for kNoThreshold.
[[nodiscard]] bool OffsetReaches(NtpTimestamp offset, ThresholdNs threshold);

// The hop with the largest offset in magnitude among those that answered
// with a time (ok or unsynchronised), the first of equals; null for none.
[[nodiscard]] const WalkHop* LargestOffsetHop(const WalkLog& log);

// CRITICAL when the first server did not answer, when the largest offset
// reaches `critical`, when a hop is unsynchronised, or when the walk ended
// in a kiss code, a loop or no source; WARNING when the largest offset
// reaches `warning` or a later server did not answer; UNKNOWN for a log
// without hops; OK otherwise.
[[nodiscard]] MonitorStatus WalkStatus(const WalkLog& log, ThresholdNs warning,
                                       ThresholdNs critical);

// A threshold in decimal seconds with no trailing zeros ("0.1", "2"), in a
// ring slot.
[[nodiscard]] const char* ThresholdText(ThresholdNs threshold);

// The status line for the run's settings, e.g.
// "CLOCKHOP OK - 4 hops to stratum 1 'GPS', largest offset 0.000019 s at
// 192.0.2.2 | offset=0.000019s;0.1;0.5 hops=4 stratum=4
// synch_distance=0.00009s", and its line end.
void WriteStatusLine(std::FILE* out, const Settings& settings, const WalkLog& log);

// The line of a check that could check nothing: "CLOCKHOP UNKNOWN - " and
// `reason`, then `detail` (remote or user text, escaped and cut) when given.
void WriteUnknownLine(std::FILE* out, const char* reason, const char* detail = nullptr);

// The long output after the status line: a line for each message the check
// held (the log's), escaped as the status line is, then "N more messages
// left out" where the log dropped some. Nothing where none was held.
void WriteLongOutput(std::FILE* out);

}  // namespace clockhop
