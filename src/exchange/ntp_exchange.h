// The NTP request and reply with one server, over the run's UDP sockets of
// both families: the attempts, the wait for each reply and the tests of what
// arrives. It returns what it received and decides nothing of the walk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cli/settings.h"
#include "exchange/nts_hop.h"
#include "net/recv_buffer.h"
#include "net/udp_socket.h"
#include "ntp/server_record.h"

namespace clockhop {

// The run's sockets: the IPv4 one opened at start, the IPv6 one when the
// first request to an IPv6 server is sent.
struct NtpExchange {
  const Settings& settings;
  UdpSocket inet;
  UdpSocket inet6;
  // The end of the run's time (-T) on the monotonic clock, in nanoseconds;
  // 0 for none. No wait goes past it.
  std::int64_t run_deadline = 0;
};

// How a server's attempts ended.
enum class HopAnswer : std::uint8_t {
  kAccepted,     // a reply was accepted: the record holds it
  kSilent,       // no reply to any of our requests
  kRefused,      // replies to our requests came, and a test refused each
  kUnreachable,  // no request could leave (no route, a refusal by this host)
  kTimeLimit,    // the run's time ran out first
};

// Prepares the buffer pool and the IPv4 socket, or exits with status 1.
void OpenNtpExchange(NtpExchange& exchange);
// Closes the sockets and forgets their sends, as at process start.
void CloseNtpExchange(NtpExchange& exchange);
// The socket for the record's family, opened when needed; null when it
// cannot be (the reason is logged).
[[nodiscard]] UdpSocket* SocketFor(NtpExchange& exchange, const ServerRecord& record);

// Up to -r attempts, each a request and the wait for its reply, within the
// run's time. With `nts` (a hop whose key exchange succeeded) each request
// is an NTS one with a fresh cookie, sent where the key exchange said, and
// only an authenticated reply is accepted.
[[nodiscard]] HopAnswer AskServer(NtpExchange& exchange, ServerRecord& record,
                                  NtsHop* nts = nullptr);

// Sends one client request stamped with the current time. 1 when the request
// left or may still leave (a full send queue loses it as the network may);
// 0 when the send failed in a way that no reply can follow, such as no route
// to the server: the attempt is over at once.
[[nodiscard]] int DoTransmit(NtpExchange& exchange, ServerRecord& record, NtsHop* nts = nullptr);
// Waits up to the time-out for the reply to the latest request, reading
// and refusing any other datagram meanwhile; 1 when the reply was accepted,
// 0 when the time ran out.
[[nodiscard]] int QueryServer(NtpExchange& exchange, ServerRecord& record, NtsHop* nts = nullptr);
// Tests a datagram as the reply to the latest request; 1 accepted, with
// the reply decoded into the record and its offset and delay computed.
// With `nts` it must come from the hop's NTS server and pass the NTS check.
[[nodiscard]] int ReceiveBuf(const Settings& settings, ServerRecord& record, RecvBuffer& buffer,
                             NtsHop* nts = nullptr);

}  // namespace clockhop
