#include "trace/trace_walk.h"

#include <netinet/in.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "net/address_text.h"
#include "support/output_check.h"
#include "trace/hop_report.h"
#include "trace/query.h"
#include "trace/server_table.h"
#include "trace/settings.h"

namespace clockhop {
namespace {

const char* HostLabel(const ServerRecord& record) {
  const auto* address = reinterpret_cast<const sockaddr*>(&record.address);
  return numeric_only != 0 ? FormatSocketAddress(address) : FormatSocketHost(address);
}

}  // namespace

void RunTrace(ServerRecord& record) {
  // A zero address is how the previous hop said it has no source.
  if (reinterpret_cast<const sockaddr_in*>(&record.address)->sin_addr.s_addr == 0) {
    std::printf("%s:\t*Not Synchronized*\n", HostLabel(record));
    std::fflush(stdout);
    NoteOutputError();
    return;
  }
  if (verbose_mode == 0) {
    std::printf("%s: ", HostLabel(record));
    std::fflush(stdout);  // show whom we are waiting on
    NoteOutputError();
  }
  const int attempts = retry_limit;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    DoTransmit(record);
    if (QueryServer(record) != 0) return;
  }
  if (verbose_mode != 0) {
    std::printf("%s:\t*Timeout*\n", HostLabel(record));
  } else {
    std::puts("\t*Timeout*");
  }
  NoteOutputError();
}

void HandOffHop(ServerRecord& record) {
  ReportHop(record, stdout);
  NoteOutputError();
  if (record.stratum <= 1) return;  // a primary server ends the chain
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
