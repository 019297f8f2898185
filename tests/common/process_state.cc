#include "common/process_state.h"

#include <unistd.h>

#include <cstdlib>

#include "net/recv_buffer.h"
#include "ntp/fixed_text.h"
#include "support/log.h"
#include "support/option_scanner.h"
#include "trace/query.h"
#include "trace/server_table.h"
#include "trace/settings.h"

namespace clockhop::testing {

void ResetProcessState() {
  debug_level = 0;
  hop_budget = 20;
  numeric_only = 0;
  request_version = 1;
  retry_limit = 5;
  timeout_seconds = 2;
  verbose_mode = 0;
  program_name = "clockhop";
  option_index = 0;
  option_argument = nullptr;
  bundle_cursor = nullptr;
  text_ring = {};
  // Records and buffers of earlier tests are left behind, as the program
  // itself never frees them.
  server_table = static_cast<ServerRecord**>(std::calloc(server_capacity, sizeof(ServerRecord*)));
  server_count = 0;
  table_full_warned = 0;
  recv_pool = {};
  if (query_socket >= 0) close(query_socket);
  query_socket = -1;
}

}  // namespace clockhop::testing
