// The reference id by which an NTP server names its upstream (RFC 5905,
// section 7.3): an IPv4 upstream's address, or the first four bytes of the
// MD5 digest of an IPv6 upstream's address, a hash that no client can turn
// back into the address.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>

namespace clockhop {

using ReferenceId = std::array<std::uint8_t, 4>;

// The id in wire order; all zero for a family that is neither.
[[nodiscard]] ReferenceId ReferenceIdOf(const sockaddr_storage& upstream);

// The id as text in a ring slot: the IPv4 address it spells as a dotted
// quad, or its four bytes as eight lowercase hex digits.
[[nodiscard]] const char* FormatReferenceIdQuad(const ReferenceId& id);
[[nodiscard]] const char* FormatReferenceIdHex(const ReferenceId& id);

}  // namespace clockhop
