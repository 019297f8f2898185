// What one accepted reply told about one server: the terse line or the
// verbose block.
#pragma once

#include <cstdio>

#include "ntp/server_record.h"

namespace clockhop {

void ReportHop(const ServerRecord& record, std::FILE* out);
// Quoted text at stratum 1, else the address it names ([a.b.c.d] with -n).
void PrintRefid(std::FILE* out, const ServerRecord& record);

}  // namespace clockhop
