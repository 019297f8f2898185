// Addresses for tests: IPv4 as four octets in the order they stand in
// memory, the 32-bit network-order value the program passes around, and the
// socket address it keeps in a server record; IPv6 socket addresses from
// their text.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace clockhop::testing {

using Octets = std::array<std::uint8_t, 4>;

// The rig's name of 100 characters, for 203.0.113.9.
inline constexpr const char* kLongName =
    "a123456789b123456789c123456789d123456789e123456789f123456789g123456789h123456789i123456789"
    "j1234.test";

inline Octets OctetsOf(std::uint32_t network_order) {
  Octets octets{};
  std::memcpy(octets.data(), &network_order, 4);
  return octets;
}

inline std::uint32_t AddressOf(Octets octets) {
  std::uint32_t address = 0;
  std::memcpy(&address, octets.data(), 4);
  return address;
}

inline Octets OctetsOf(const sockaddr_storage& address) {
  sockaddr_in inet{};
  std::memcpy(&inet, &address, sizeof inet);
  return OctetsOf(inet.sin_addr.s_addr);
}

// AF_INET, the NTP port and the address, as the server table makes it.
inline sockaddr_storage SocketAddressOf(Octets octets) {
  sockaddr_in inet{};
  inet.sin_family = AF_INET;
  inet.sin_port = htons(123);
  inet.sin_addr.s_addr = AddressOf(octets);
  sockaddr_storage storage{};
  std::memcpy(&storage, &inet, sizeof inet);
  return storage;
}

// AF_INET6, the NTP port and the address of an IPv6 text such as
// "2001:db8::1" (all zero when the text is none).
inline sockaddr_storage Inet6SocketAddressOf(const char* text, std::uint16_t port = 123) {
  sockaddr_in6 inet6{};
  inet6.sin6_family = AF_INET6;
  inet6.sin6_port = htons(port);
  if (inet_pton(AF_INET6, text, &inet6.sin6_addr) != 1) return {};
  sockaddr_storage storage{};
  std::memcpy(&storage, &inet6, sizeof inet6);
  return storage;
}

}  // namespace clockhop::testing
