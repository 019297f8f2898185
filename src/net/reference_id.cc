#include "net/reference_id.h"

#include <netinet/in.h>

#include <cstring>

#include "support/md5.h"

namespace clockhop {

std::array<std::uint8_t, 4> ReferenceIdOf(const sockaddr_storage& upstream) {
  std::array<std::uint8_t, 4> id{};
  if (upstream.ss_family == AF_INET) {
    sockaddr_in inet{};
    std::memcpy(&inet, &upstream, sizeof inet);
    std::memcpy(id.data(), &inet.sin_addr, 4);
  } else if (upstream.ss_family == AF_INET6) {
    sockaddr_in6 inet6{};
    std::memcpy(&inet6, &upstream, sizeof inet6);
    // The 16 address bytes as they stand on the wire; no interface, no port.
    const Md5Digest digest = Md5(std::span<const std::uint8_t>(inet6.sin6_addr.s6_addr, 16));
    std::memcpy(id.data(), digest.data(), 4);
  }
  return id;
}

}  // namespace clockhop
