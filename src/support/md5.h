// MD5 (RFC 1321) of a short message, for the one place where NTP uses it
// without any claim to security: the reference id of a server synchronised
// to an IPv6 source is the first four bytes of the MD5 digest of that
// source's address (RFC 5905, section 7.3).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace clockhop {

using Md5Digest = std::array<std::uint8_t, 16>;

[[nodiscard]] Md5Digest Md5(std::span<const std::uint8_t> message);

}  // namespace clockhop
