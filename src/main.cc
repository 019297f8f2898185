// clockhop: traces a chain of NTP servers back towards its primary source.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/command_line.h"
#include "cli/settings.h"
#include "exchange/ntp_exchange.h"
#include "net/bounded_lookup.h"
#include "report/monitor_report.h"
#include "report/walk_output.h"
#include "support/deadline.h"
#include "support/exit_status.h"
#include "support/log.h"
#include "support/output_check.h"
#include "walk/server_table.h"
#include "walk/walk.h"

namespace {

// The project's version, set by the build from the one CMake carries.
constexpr const char* version_banner = "clockhop " CLOCKHOP_VERSION;

char stdout_buffer[8192];

// A standard descriptor that the caller left closed would be taken by the
// next one opened, the socket's: the report would go into the socket. Each
// such descriptor is opened on /dev/null instead. True when standard output
// was one of them.
bool OpenClosedStandardDescriptors() {
  bool output_closed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one, as the lower ones are open.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd)
      std::_Exit(clockhop::kStatusFatal);  // nowhere to say it, nothing safe to open
    if (fd == STDOUT_FILENO) output_closed = true;
  }
  return output_closed;
}

// What a fatal error must end as the run's form ends: the run's settings
// and form, and the walk's log once there is one.
struct StopContext {
  const clockhop::Settings* settings = nullptr;
  clockhop::OutputForm form = clockhop::OutputForm::kText;
  const clockhop::WalkLog* log = nullptr;
};
StopContext stop_context;

// The run's settings, read-only once the command line is read, and its
// walk: both last as long as the process.
clockhop::Settings settings;
clockhop::Walk* the_walk = nullptr;

// Ends the output of a run that stops before its walk has ended, with the
// hops shown so far.
void ShowStop(const char* end, const char* reason) {
  const std::int32_t hops = stop_context.log != nullptr ? stop_context.log->count : 0;
  clockhop::ShowRunStop(stop_context.form, *stop_context.settings, {end, hops, reason});
}

// A run in a form that a program reads says why it could not go on: the
// check in its one line, the JSON lines in their end object.
void ShowFatal(const char* message) {
  char reason[clockhop::kLogMessageLength + 1] = {};
  std::strncpy(reason, message, sizeof reason - 1);
  const std::size_t length = std::strlen(reason);
  if (length > 0 && reason[length - 1] == '\n') reason[length - 1] = '\0';
  ShowStop(clockhop::kErrorEnd, reason);
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace clockhop;
  // A report that goes nowhere is a failed one: the walk runs, then the
  // run ends with the write error.
  if (OpenClosedStandardDescriptors()) output_error = EBADF;
  log_shares_output = StandardStreamsShareFile();
  const CommandLine command_line = ReadCommandLine(argc, argv, settings);
  const OutputForm form = command_line.form;
  const bool monitoring = form == OutputForm::kMonitor || form == OutputForm::kMonitorJson;
  if (command_line.server == nullptr) {
    if (form == OutputForm::kMonitor) {
      WriteUsageErrorLine(stdout, command_line.refused);
      WriteLongOutput(stdout);
    } else {
      ShowRunStop(form, settings, {.reason = "bad command line"});
    }
    return monitoring ? kStatusUnknown : kStatusUsage;
  }
  // The run's time starts now: the look-ups of the first server's name are
  // part of it.
  const std::int64_t limit_ms = TimeLimitMs(settings);
  const std::int64_t run_deadline = limit_ms > 0 ? DeadlineAfter(limit_ms) : 0;
  stop_context = {&settings, form, nullptr};
  if (form != OutputForm::kText) fatal_exit_hook = ShowFatal;
  if (monitoring) fatal_exit_status = kStatusUnknown;
  // Standard output carries only what a program reads: the notice and the
  // debug lines go to standard error.
  if (form != OutputForm::kText) log_to_stderr_only = true;
  if (settings.debug_level != 0 && form == OutputForm::kText) {
    // Line buffering: each debug line appears as it is written, interleaved
    // in order with the flushed log lines on standard error, while the
    // partial hop line still waits for its end.
    std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
  }
  if (settings.debug_level != 0 || VerboseText(settings)) {
    LogMessage(kLogNotice, "%s", version_banner);
    NoteOutputError();
  }
  SetLookupDeadline(run_deadline);
  HostAddresses first;
  if (ResolveHost(command_line.server, settings.address_family, first) == 0) {
    if (LookupsCutShort()) {
      // The resolver was still at it when the run's time ran out.
      char reason[80];
      std::snprintf(reason, sizeof reason, "time limit of %s s reached looking up ",
                    MillisecondsText(limit_ms));
      LogMessage(kLogError, "%s%s", reason, command_line.server);
      ShowRunStop(form, settings,
                  {.end = "time_limit", .reason = reason, .detail = command_line.server});
    } else {
      ShowRunStop(form, settings, {.reason = "can't find host ", .detail = command_line.server});
    }
    return monitoring ? kStatusUnknown : kStatusUsage;
  }
  // The walk lives as long as the process, its records and sockets with it:
  // made once in the program's own memory, which is never freed, and
  // reachable until the process exits.
  the_walk = new (AllocOrExit(sizeof(Walk))) Walk(settings);
  Walk& walk = *the_walk;
  if (settings.nts_level > 0) walk.nts = new (AllocOrExit(sizeof(NtsHops))) NtsHops{};
  walk.exchange.run_deadline = run_deadline;
  stop_context.log = &walk.log;
  OpenNtpExchange(walk.exchange);
  WalkOutput output(settings);
  RunWalk(walk, command_line.server, first, output);
  if (walk.log.end == WalkEnd::kTimeLimit) {
    LogMessage(kLogError, "time limit of %s s reached after %d server%s",
               MillisecondsText(limit_ms), walk.log.count, walk.log.count == 1 ? "" : "s");
  }
  output.WalkEnded(walk.log);
  const int error = FinishOutput();
  if (error != 0) {
    errno = error;
    LogMessage(kLogError, "write error: %m");
    return monitoring ? kStatusUnknown : kStatusFatal;
  }
  return WalkExitStatus(settings, walk.log);
}
