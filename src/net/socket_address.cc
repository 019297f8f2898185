#include "net/socket_address.h"

#include <netinet/in.h>

#include <cstring>

namespace clockhop {
namespace {

// The address as its family's record, copied out: a sockaddr_storage is
// only storage, and reading it through another type is the socket
// interface's habit, not a rule the compiler knows.
sockaddr_in InetOf(const sockaddr_storage& address) {
  sockaddr_in inet{};
  std::memcpy(&inet, &address, sizeof inet);
  return inet;
}

sockaddr_in6 Inet6Of(const sockaddr_storage& address) {
  sockaddr_in6 inet6{};
  std::memcpy(&inet6, &address, sizeof inet6);
  return inet6;
}

}  // namespace

socklen_t SocketAddressLength(const sockaddr_storage& address) {
  switch (address.ss_family) {
    case AF_INET:
      return sizeof(sockaddr_in);
    case AF_INET6:
      return sizeof(sockaddr_in6);
    default:
      return 0;
  }
}

bool SameHost(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) return InetOf(a).sin_addr.s_addr == InetOf(b).sin_addr.s_addr;
  if (a.ss_family != AF_INET6) return false;
  const sockaddr_in6 x = Inet6Of(a);
  const sockaddr_in6 y = Inet6Of(b);
  if (std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) != 0) return false;
  // fe80::1 on one link is another host than fe80::1 on the next; a global
  // address is the same host whatever interface a datagram came in on.
  return !IN6_IS_ADDR_LINKLOCAL(&x.sin6_addr) || x.sin6_scope_id == y.sin6_scope_id;
}

bool IsLoopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return (ntohl(InetOf(address).sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ss_family != AF_INET6) return false;
  const in6_addr inet6 = Inet6Of(address).sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&inet6);
}

std::uint16_t PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(InetOf(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(Inet6Of(address).sin6_port);
  return 0;
}

void SetPort(sockaddr_storage& address, std::uint16_t port) {
  if (address.ss_family == AF_INET) {
    sockaddr_in inet = InetOf(address);
    inet.sin_port = htons(port);
    std::memcpy(&address, &inet, sizeof inet);
  } else if (address.ss_family == AF_INET6) {
    sockaddr_in6 inet6 = Inet6Of(address);
    inet6.sin6_port = htons(port);
    std::memcpy(&address, &inet6, sizeof inet6);
  }
}

}  // namespace clockhop
