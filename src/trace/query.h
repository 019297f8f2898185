// The request/reply exchange with one server over the run's one UDP socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/recv_buffer.h"
#include "ntp/server_record.h"

namespace clockhop {

inline int query_socket = -1;

// Prepares the buffer pool and the socket, or exits with status 1.
void OpenQuerySocket();
// Sends one client request stamped with the current time.
void DoTransmit(ServerRecord& record);
// Waits up to timeout_seconds for the reply to the latest request, reading
// and refusing any other datagram meanwhile; 1 when the reply was accepted
// (by then the rest of the walk has run), 0 when the time ran out.
[[nodiscard]] int QueryServer(ServerRecord& record);
// Tests a datagram as the reply to the latest request; 1 accepted.
[[nodiscard]] int ReceiveBuf(ServerRecord& record, RecvBuffer& buffer);
// Closes the socket and forgets its sends, as at process start.
void ResetQuery();

}  // namespace clockhop
