#include "trace/walk_output.h"

#include "net/address_text.h"
#include "support/escape_text.h"
#include "support/output_check.h"
#include "trace/hop_report.h"
#include "trace/json_report.h"
#include "trace/monitor_report.h"
#include "trace/settings.h"

namespace clockhop {
namespace {

// The numeric address with -n, else the name, escaped, or the numeric
// address when the look-up finds none.
void PrintHostLabel(const ServerRecord& record) {
  const auto* address = reinterpret_cast<const sockaddr*>(&record.address);
  if (settings.numeric_only != 0) {
    std::fputs(FormatSocketAddress(address), stdout);
  } else {
    PrintEscaped(stdout, FormatSocketHost(address), TextKind::kName);
  }
}

void ShowTextHop(const WalkHop& hop) {
  const ServerRecord& record = *hop.record;
  switch (hop.verdict.state) {
    case HopState::kOk:
    case HopState::kUnsynchronised:
    case HopState::kKiss:
      ReportHop(record, hop.verdict, stdout);
      break;
    case HopState::kTimeout:
      // The terse line's start is out already; a verbose one says whose.
      if (settings.verbose_mode != 0) {
        PrintHostLabel(record);
        std::fputs(":\t*Timeout*\n", stdout);
      } else {
        std::fputs("\t*Timeout*\n", stdout);
      }
      break;
    case HopState::kNoSource:
      PrintHostLabel(record);
      std::fputs(":\t*Not Synchronized*\n", stdout);
      std::fflush(stdout);
      break;
    case HopState::kLoop:
      PrintHostLabel(record);
      std::fputs(":\t*Loop*\n", stdout);
      break;
  }
  NoteOutputError();
}

}  // namespace

OutputForm CurrentForm() {
  if (MonitoringMode())
    return settings.json_lines != 0 ? OutputForm::kMonitorJson : OutputForm::kMonitor;
  return settings.json_lines != 0 ? OutputForm::kJsonLines : OutputForm::kText;
}

std::FILE* DebugStream() {
  return CurrentForm() == OutputForm::kText ? stdout : stderr;
}

void ShowHopStart(const ServerRecord& record) {
  if (CurrentForm() != OutputForm::kText || settings.verbose_mode != 0) return;
  PrintHostLabel(record);
  std::fputs(": ", stdout);
  std::fflush(stdout);  // show whom we are waiting on
  NoteOutputError();
}

void ShowHop(const WalkHop& hop) {
  switch (CurrentForm()) {
    case OutputForm::kText:
      ShowTextHop(hop);
      break;
    case OutputForm::kJsonLines:
    case OutputForm::kMonitorJson:
      WriteJsonHop(stdout, hop, walk_log.count);
      break;
    case OutputForm::kMonitor:  // the one line comes at the end
      break;
  }
}

void ShowWalkEnd() {
  switch (CurrentForm()) {
    case OutputForm::kText:
      break;
    case OutputForm::kJsonLines:
    case OutputForm::kMonitorJson:
      WriteJsonEnd(stdout, walk_log);
      break;
    case OutputForm::kMonitor:
      WriteStatusLine(stdout, walk_log);
      NoteOutputError();
      break;
  }
}

int WalkExitStatus() {
  if (!MonitoringMode()) return 0;
  return static_cast<int>(WalkStatus(walk_log, settings.warning_offset, settings.critical_offset));
}

}  // namespace clockhop
