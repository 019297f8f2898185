// The walk's output in the form the command line chose: the text lines or
// blocks, JSON lines, or one monitoring status line. Every form shows the
// verdicts the walk recorded (trace_walk.h) and derives none of its own.
#pragma once

#include <cstdio>

#include "ntp/server_record.h"
#include "trace/trace_walk.h"

namespace clockhop {

enum class OutputForm { kText, kJsonLines, kMonitor, kMonitorJson };
[[nodiscard]] OutputForm CurrentForm();

// Where the debug lines go: standard output in text form, standard error
// where standard output carries only the machine-read form.
[[nodiscard]] std::FILE* DebugStream();

// Before the first request to a server: the terse line's start, flushed,
// so that the server being waited on shows at once.
void ShowHopStart(const ServerRecord& record);
// A hop has ended (it is the latest entry of the walk log).
void ShowHop(const WalkHop& hop);
// After the walk: what the form shows of the whole.
void ShowWalkEnd();
// The process's exit status for a walk that ran.
[[nodiscard]] int WalkExitStatus();

}  // namespace clockhop
