// What one accepted reply told about one server: the terse line or the
// verbose block, with the hop's state and, for the hop that ended the walk,
// why.
#pragma once

#include <cstdio>

#include "cli/settings.h"
#include "ntp/server_record.h"
#include "walk/walk_rule.h"

namespace clockhop {

// `upstream` and `why`, where given, are the local chronyd's upstream that
// ended the walk and what it is.
void ReportHop(const Settings& settings, const ServerRecord& record, const HopVerdict& verdict,
               std::FILE* out, const sockaddr_storage* upstream = nullptr,
               const char* why = nullptr);
// Quoted text at stratum 1 and for a kiss code, the id in hex when it is no
// address, else the address it names ([a.b.c.d] with -n).
void PrintRefid(std::FILE* out, const Settings& settings, const ServerRecord& record);

}  // namespace clockhop
