// IPv4 addresses for tests: four octets in the order they stand in memory,
// the 32-bit network-order value the program passes around, and the socket
// address it keeps in a server record.
#pragma once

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

}  // namespace clockhop::testing
