// The reference id by which an NTP server names its upstream (RFC 5905,
// section 7.3): an IPv4 upstream's address, or the first four bytes of the
// MD5 digest of an IPv6 upstream's address, a hash that no client can turn
// back into the address.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>

namespace clockhop {

// The id in wire order; all zero for a family that is neither.
[[nodiscard]] std::array<std::uint8_t, 4> ReferenceIdOf(const sockaddr_storage& upstream);

}  // namespace clockhop
