#include "common/process_state.h"

#include "net/bounded_lookup.h"
#include "net/recv_buffer.h"
#include "ntp/fixed_text.h"
#include "support/log.h"
#include "support/option_scanner.h"
#include "support/output_check.h"

namespace clockhop::testing {

// Each module resets what it owns; nothing here knows a default. The
// settings, the server table, the sockets and the walk's log are objects
// that each test makes for itself.
void ResetProcessState() {
  ResetLog();
  ResetOptionScanner();
  ResetOutputCheck();
  ResetTextRing();
  // Records and buffers of earlier tests are left behind, as the program
  // itself never frees them.
  ResetRecvBuffers();
  ResetLookups();
}

}  // namespace clockhop::testing
