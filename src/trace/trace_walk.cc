#include "trace/trace_walk.h"

#include <netinet/in.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "net/address_text.h"
#include "support/escape_text.h"
#include "support/output_check.h"
#include "trace/hop_report.h"
#include "trace/query.h"
#include "trace/server_table.h"
#include "trace/settings.h"

namespace clockhop {
namespace {

// The numeric address with -n, else the name, escaped, or the numeric
// address when the look-up finds none.
void PrintHostLabel(const ServerRecord& record) {
  const auto* address = reinterpret_cast<const sockaddr*>(&record.address);
  if (numeric_only != 0) {
    std::fputs(FormatSocketAddress(address), stdout);
  } else {
    PrintEscaped(stdout, FormatSocketHost(address), TextKind::kName);
  }
}

}  // namespace

void RunTrace(ServerRecord& record) {
  // A zero address is how the previous hop said it has no source.
  if (reinterpret_cast<const sockaddr_in*>(&record.address)->sin_addr.s_addr == 0) {
    PrintHostLabel(record);
    std::fputs(":\t*Not Synchronized*\n", stdout);
    std::fflush(stdout);
    NoteOutputError();
    return;
  }
  if (verbose_mode == 0) {
    PrintHostLabel(record);
    std::fputs(": ", stdout);
    std::fflush(stdout);  // show whom we are waiting on
    NoteOutputError();
  }
  const int attempts = retry_limit;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    DoTransmit(record);
    if (QueryServer(record) != 0) return;
  }
  if (verbose_mode != 0) {
    PrintHostLabel(record);
    std::fputs(":\t*Timeout*\n", stdout);
  } else {
    std::puts("\t*Timeout*");
  }
  NoteOutputError();
}

void HandOffHop(ServerRecord& record) {
  ReportHop(record, stdout);
  NoteOutputError();
  if (record.stratum <= 1) return;  // a primary server ends the chain
  // A kiss code is the server's word to us, not its source: the address its
  // letters spell belongs to someone else and must get no request.
  if (record.kiss_code) return;
  // -m takes any int, INT_MIN included: count down without wrapping.
  if (hop_budget > INT_MIN) --hop_budget;
  if (hop_budget <= 0) return;
  // A reference inside 127.0.0.0/8 is a local clock driver, not a server.
  if (record.refid[0] == 127) return;
  std::uint32_t next_address = 0;
  std::memcpy(&next_address, record.refid.data(), 4);
  ServerRecord* next = EnlistServer(next_address);
  if (next == nullptr) return;
  RunTrace(*next);
}

}  // namespace clockhop
