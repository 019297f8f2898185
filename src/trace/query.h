// The request/reply exchange with one server over the run's one UDP socket.
#pragma once

#include <sys/select.h>

#include <cstddef>
#include <cstdint>

#include "net/recv_buffer.h"
#include "ntp/server_record.h"

namespace clockhop {

inline int query_socket = -1;
inline fd_set read_set;

// The receive call is offered this much; only the first 48 bytes are read.
inline constexpr std::size_t kReceiveLimit = 72;

// Prepares the buffer pool and the socket, or exits with status 1.
void OpenQuerySocket();
// Sends one client request stamped with the current time.
void DoTransmit(ServerRecord& record);
void TransmitDatagram(const ServerRecord& record, const std::uint8_t* bytes, std::size_t count);
// Waits for one datagram; 1 when it was accepted as the reply (by then the
// rest of the walk has run), 0 otherwise.
[[nodiscard]] int QueryServer(ServerRecord& record);
// Tests a datagram as the reply to the latest request; 1 accepted.
[[nodiscard]] int ReceiveBuf(ServerRecord& record, RecvBuffer& buffer);

}  // namespace clockhop
