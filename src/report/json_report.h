// The walk as JSON lines (-j): one object for each hop as it ends, then one
// object for the walk's end. The keys, their types and units are listed in
// the manual page (JSON LINES); every number is a decimal text made from the
// fixed-point value itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "cli/settings.h"
#include "walk/walk.h"

namespace clockhop {

// The number of the objects' layout, raised when a key changes its meaning
// or goes; a new key leaves it as it is.
inline constexpr std::int32_t kJsonSchema = 2;

// The object of hop `number` (from 1), written and flushed.
void WriteJsonHop(std::FILE* out, const Settings& settings, const WalkHop& hop,
                  std::int32_t number);
// {"end": reason, "hops": count, ...}, written and flushed; in monitoring
// mode with the status, the thresholds and the messages held.
void WriteJsonEnd(std::FILE* out, const Settings& settings, const WalkLog& log);

// The end reason of a run that failed before its walk could end.
inline constexpr const char* kErrorEnd = "error";

// {"end": end, "hops": hops, "message": message}: the end object of a run
// that stopped before its walk ended, after `hops` hop objects; with
// `monitoring` (which a refused threshold leaves the settings without) the
// status UNKNOWN, the thresholds and the messages held.
void WriteJsonStop(std::FILE* out, const Settings& settings, bool monitoring, const char* end,
                   std::int32_t hops, std::string_view message);

}  // namespace clockhop
