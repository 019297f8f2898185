// The walk from hop to hop: each further server is traced from inside the
// reception of the previous one's reply.
#pragma once

#include "ntp/server_record.h"

namespace clockhop {

// Queries one server with retries and prints its line or block.
void RunTrace(ServerRecord& record);
// After an accepted reply: reports the hop and follows its reference.
void HandOffHop(ServerRecord& record);

}  // namespace clockhop
