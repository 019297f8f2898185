// The walk as JSON lines (-j): one object for each hop as it ends, then one
// object for the walk's end. The keys, their types and units are listed in
// the manual page (JSON LINES); every number is a decimal text made from the
// fixed-point value itself.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cli/settings.h"
#include "walk/walk.h"

namespace clockhop {

// The object of hop `number` (from 1), written and flushed.
void WriteJsonHop(std::FILE* out, const Settings& settings, const WalkHop& hop,
                  std::int32_t number);
// {"end": reason, "hops": count, ...}, written and flushed; in monitoring
// mode with the status, the thresholds and the messages held.
void WriteJsonEnd(std::FILE* out, const Settings& settings, const WalkLog& log);

}  // namespace clockhop
