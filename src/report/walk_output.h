// The walk's output in the form the command line chose: the text lines or
// blocks, JSON lines, or one monitoring status line. Every form shows the
// verdicts the walk recorded and derives none of its own.
#pragma once

#include "cli/settings.h"
#include "ntp/server_record.h"
#include "report/json_report.h"
#include "walk/walk.h"

namespace clockhop {

class WalkOutput final : public WalkObserver {
 public:
  explicit WalkOutput(const Settings& settings) : settings_(settings) {}
  // Before the first request to a server: the terse line's start, flushed,
  // so that the server being waited on shows at once.
  void HopStarted(const ServerRecord& record) override;
  // A hop has ended: its line, block or object.
  void HopEnded(const WalkHop& hop, const WalkLog& log) override;
  // After the walk: what the form shows of the whole.
  void WalkEnded(const WalkLog& log);

 private:
  const Settings& settings_;
};

// The process's exit status for a walk that ran.
[[nodiscard]] int WalkExitStatus(const Settings& settings, const WalkLog& log);

// A run that stops before its walk has ended: a bad command line, a first
// server that cannot be found, a fatal error, a limit reached.
struct RunStop {
  const char* end = kErrorEnd;   // the JSON end reason
  std::int32_t hops = 0;         // the hops shown before the stop
  const char* reason = "";       // the program's own text
  const char* detail = nullptr;  // outside text that follows it (a host), or none
};

// What the form shows of it, standard output carrying the form alone: in
// text form nothing (the reason has been logged), with -j the end object
// {"end": ..., "hops": ..., "message": reason and detail}, in monitoring
// mode the UNKNOWN line and the long output (or, with -j, the end object
// with the status UNKNOWN).
void ShowRunStop(OutputForm form, const Settings& settings, const RunStop& stop);

}  // namespace clockhop
