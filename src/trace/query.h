// The request/reply exchange with one server, over the run's UDP socket of
// the server's address family.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/recv_buffer.h"
#include "net/send_stamps.h"
#include "ntp/server_record.h"

namespace clockhop {

// One UDP socket of the run, unbound, with the kernel's stamps of its sends.
struct QuerySocket {
  int fd = -1;
  SendStamps stamps;
};
// The IPv4 socket is opened at start; the IPv6 one when the first request to
// an IPv6 server is sent.
inline QuerySocket inet_socket{};
inline QuerySocket inet6_socket{};

// Prepares the buffer pool and the IPv4 socket, or exits with status 1.
void OpenQuerySocket();
// The socket for the record's family, opened when needed; null when it
// cannot be (the reason is logged).
[[nodiscard]] QuerySocket* SocketFor(const ServerRecord& record);
// Sends one client request stamped with the current time. 1 when the request
// left or may still leave (a full send queue loses it as the network may);
// 0 when the send failed in a way that no reply can follow, such as no route
// to the server: the attempt is over at once.
[[nodiscard]] int DoTransmit(ServerRecord& record);
// Waits up to the time-out for the reply to the latest request, reading
// and refusing any other datagram meanwhile; 1 when the reply was accepted
// (by then the rest of the walk has run), 0 when the time ran out.
[[nodiscard]] int QueryServer(ServerRecord& record);
// Tests a datagram as the reply to the latest request; 1 accepted.
[[nodiscard]] int ReceiveBuf(ServerRecord& record, RecvBuffer& buffer);
// Closes the sockets and forgets their sends, as at process start.
void ResetQuery();

}  // namespace clockhop
