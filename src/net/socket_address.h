// Socket addresses of either family as the program keeps them (a
// sockaddr_storage holding a sockaddr_in or a sockaddr_in6): their length for
// the socket calls, whether two name the same host, and the loopback test.
#pragma once

#include <sys/socket.h>

#include <cstdint>

namespace clockhop {

// The length the socket calls take for the address's family; 0 for a family
// that is neither IPv4 nor IPv6.
[[nodiscard]] socklen_t SocketAddressLength(const sockaddr_storage& address);

// Whether both name the same host: the same family and the same address in
// full (for IPv6 all 16 bytes, and for a link-local address the same
// interface). Ports are not compared.
[[nodiscard]] bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b);

// Whether the address is this machine's loopback: 127.0.0.0/8 or ::1.
[[nodiscard]] bool IsLoopback(const sockaddr_storage& address);

// The port in host order, of either family.
[[nodiscard]] std::uint16_t PortOf(const sockaddr_storage& address);
void SetPort(sockaddr_storage& address, std::uint16_t port);

}  // namespace clockhop
