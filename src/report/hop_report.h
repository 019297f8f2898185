// What one accepted reply told about one server: the terse line or the
// verbose block, with the hop's state and, for the hop that ended the walk,
// why.
#pragma once

#include <cstdio>

#include "cli/settings.h"
#include "exchange/nts_hop.h"
#include "ntp/server_record.h"
#include "walk/walk_rule.h"

namespace clockhop {

// `upstream` and `why`, where given, are the local chronyd's upstream that
// ended the walk and what it is.
// `nts`, where given, is the hop's authentication (-N): the terse line ends
// with its mark, the block holds its lines.
void ReportHop(const Settings& settings, const ServerRecord& record, const HopVerdict& verdict,
               std::FILE* out, const sockaddr_storage* upstream = nullptr,
               const char* why = nullptr, const NtsHop* nts = nullptr);
// The terse line's NTS mark: ", NTS verified as NAME" (with " (address)"
// or " (reverse lookup)" after a name that the command line did not give),
// ", no NTS (REASON)" or ", NTS failed at STAGE: ERROR"; nothing without -N.
void PrintNtsMark(std::FILE* out, const NtsHop* nts);
// The verbose block's NTS lines, each after `indent`; nothing without -N.
void PrintNtsLines(std::FILE* out, const NtsHop* nts, const char* indent);
// Quoted text at stratum 1 and for a kiss code, the id in hex when it is no
// address, else the address it names ([a.b.c.d] with -n).
void PrintRefid(std::FILE* out, const Settings& settings, const ServerRecord& record);

}  // namespace clockhop
