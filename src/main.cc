// clockhop: traces a chain of NTP servers back towards its primary source.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/command_line.h"
#include "cli/settings.h"
#include "exchange/ntp_exchange.h"
#include "report/walk_output.h"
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
    if (opened != fd) std::_Exit(1);  // nowhere to say it, and nothing is safe to open
    if (fd == STDOUT_FILENO) output_closed = true;
  }
  return output_closed;
}

// The run's form, for a fatal error to end it as that form ends.
clockhop::OutputForm run_form = clockhop::OutputForm::kText;

// A monitoring check that cannot go on says so in its status line.
void ShowFatal(const char* message) {
  char reason[clockhop::kLogMessageLength + 1] = {};
  std::strncpy(reason, message, sizeof reason - 1);
  const std::size_t length = std::strlen(reason);
  if (length > 0 && reason[length - 1] == '\n') reason[length - 1] = '\0';
  clockhop::ShowRunStop(run_form, {reason});
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace clockhop;
  // A report that goes nowhere is a failed one: the walk runs, then the
  // run ends with the write error.
  if (OpenClosedStandardDescriptors()) output_error = EBADF;
  Settings settings;
  const CommandLine command_line = ReadCommandLine(argc, argv, settings);
  const OutputForm form = command_line.form;
  const bool monitoring = form == OutputForm::kMonitor || form == OutputForm::kMonitorJson;
  if (command_line.server == nullptr) {
    ShowRunStop(form, {.reason = "bad command line"});
    return monitoring ? kStatusUnknown : 2;
  }
  run_form = form;
  if (monitoring) {
    fatal_exit_status = kStatusUnknown;
    fatal_exit_hook = ShowFatal;
  }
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
  HostAddresses first;
  if (ResolveHost(command_line.server, settings.address_family, first) == 0) {
    ShowRunStop(form, {.reason = "can't find host ", .detail = command_line.server});
    return monitoring ? kStatusUnknown : 2;
  }
  // The records and the sockets are the run's: the process's end frees
  // and closes them.
  Walk walk(settings);
  OpenNtpExchange(walk.exchange);
  WalkOutput output(settings);
  RunWalk(walk, first, output);
  output.WalkEnded(walk.log);
  const int error = FinishOutput();
  if (error != 0) {
    errno = error;
    LogMessage(kLogError, "write error: %m");
    return monitoring ? kStatusUnknown : 1;
  }
  return WalkExitStatus(settings, walk.log);
}
