// clockhop: traces a chain of NTP servers back towards its primary source.
#include <cstdio>
#include <cstdlib>

#include "ntp/server_record.h"
#include "support/log.h"
#include "trace/command_line.h"
#include "trace/query.h"
#include "trace/server_table.h"
#include "trace/settings.h"
#include "trace/trace_walk.h"

namespace {

constexpr const char* version_banner = "zorad 4.2.0-os2-libc06b4 build 3";

char stdout_buffer[8192];

}  // namespace

int main(int argc, char* argv[]) {
  using namespace clockhop;
  const char* server_text = ReadCommandLine(argc, argv);
  server_table = static_cast<ServerRecord**>(AllocOrExit(sizeof(ServerRecord*) * server_capacity));
  if (debug_level != 0) {
    // Line buffering: each debug line appears as it is written, interleaved
    // in order with the flushed log lines on standard error, while the
    // partial hop line still waits for its end.
    std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
  }
  if (debug_level != 0 || verbose_mode != 0) LogMessage(kLogNotice, "%s", version_banner);
  ServerRecord* first = EnlistHost(server_text);
  if (first == nullptr) return 2;
  OpenQuerySocket();
  RunTrace(*first);
  return 0;
}
