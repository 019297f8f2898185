// Addresses as text: the numeric form (the dotted quad of IPv4, the
// compressed form of IPv6 with the interface of a link-local address, as in
// fe80::1%lo), or the name a reverse look-up gives with the numeric form as
// fallback. Every text lies in a ring slot and is at most 79 characters.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace clockhop {

// Bare addresses are 32 bits in network byte order (first octet first in
// memory), as a reference id is stored.
[[nodiscard]] const char* FormatDottedQuad(std::uint32_t address);
// No look-up inside 127.0.0.0/8 except for 127.0.0.1 itself.
[[nodiscard]] const char* FormatHostName(std::uint32_t address);
// A socket address of either family; the port is no part of the text.
[[nodiscard]] const char* FormatSocketAddress(const sockaddr* address);
// Takes one slot on success, two when it falls back to the numeric form.
[[nodiscard]] const char* FormatSocketHost(const sockaddr* address);

// Name-information codes in the BSD numbering.
inline constexpr int kLookupSuccess = 0;
inline constexpr int kLookupAgain = 2;   // "Temporary failure in name resolution"
inline constexpr int kLookupFail = 4;    // "Non-recoverable failure in name resolution"
inline constexpr int kLookupFamily = 5;  // "ai_family not supported"

// Reverse look-up of an IPv4 or IPv6 socket address into `host` (cut and
// always terminated); `length`, `service`, its size and `flags` are unused.
[[nodiscard]] int LookupAddressName(const sockaddr* address, socklen_t length, char* host,
                                    std::size_t host_size, char* service, std::size_t service_size,
                                    int flags);

}  // namespace clockhop
