// The local chronyd's real upstream, asked through its monitoring port.
//
// A server synchronised to an IPv6 source names it by a hash (the first four
// bytes of the MD5 digest of the address), which no client can turn back
// into the address. chronyd on this machine knows the address: its
// monitoring port (UDP 323 on 127.0.0.1 and ::1) answers read-only requests
// from this machine without a key, and its `tracking` report names the
// current reference. One request, one reply, bounded by the time-out of
// the NTP requests; nothing is changed in chronyd.
#pragma once

#include <sys/socket.h>

#include "cli/settings.h"
#include "ntp/server_record.h"

namespace clockhop {

// UDP port of chronyd's command and monitoring protocol.
inline constexpr std::uint16_t kChronyMonitorPort = 323;

// Asks the chronyd of the local machine (at 127.0.0.1, or at ::1 when
// `record` is an IPv6 server) for its current reference. 1 with the
// reference's address in `upstream` (port 0) when chronyd answered with an
// IPv4 or IPv6 reference whose reference id is the one `record`'s reply
// gave; 0 when no chronyd answered in time, or it said nothing usable, or
// its reference is another one.
// `run_deadline` (monotonic nanoseconds, 0 for none) ends the wait where it
// comes before the time-out.
[[nodiscard]] int AskChronyUpstream(const Settings& settings, std::int64_t run_deadline,
                                    const ServerRecord& record, sockaddr_storage& upstream);

}  // namespace clockhop
