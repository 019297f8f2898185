#include "common/process_state.h"

#include <cstdlib>

#include "net/recv_buffer.h"
#include "ntp/fixed_text.h"
#include "support/log.h"
#include "support/option_scanner.h"
#include "support/output_check.h"
#include "trace/query.h"
#include "trace/server_table.h"
#include "trace/settings.h"
#include "trace/trace_walk.h"

namespace clockhop::testing {

// Each module resets what it owns; nothing here knows a default.
void ResetProcessState() {
  ResetSettings();
  ResetLog();
  ResetOptionScanner();
  ResetOutputCheck();
  ResetTextRing();
  // Records and buffers of earlier tests are left behind, as the program
  // itself never frees them.
  ResetRecvBuffers();
  ResetServerTable();
  server_table = static_cast<ServerRecord**>(std::calloc(server_capacity, sizeof(ServerRecord*)));
  ResetQuery();
  ResetWalk();
}

}  // namespace clockhop::testing
