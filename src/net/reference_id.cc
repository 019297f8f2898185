/*
 * Derives a four-byte id from an upstream's socket address and renders ids as text. The bytes stay
 * in memory order throughout, so nothing is swapped.
 */
#include "net/reference_id.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "net/address_text.h"
#include "support/md5.h"
#include "support/text_ring.h"

namespace clockhop {

ReferenceId ReferenceIdOf(const sockaddr_storage& upstream) {
  ReferenceId id{};
  if (upstream.ss_family == AF_INET) {
    sockaddr_in inet{};
    std::memcpy(&inet, &upstream, sizeof inet);
    std::memcpy(id.data(), &inet.sin_addr, 4);
  } else if (upstream.ss_family == AF_INET6) {
    sockaddr_in6 inet6{};
    std::memcpy(&inet6, &upstream, sizeof inet6);
    // The 16 address bytes as they stand on the wire; no interface, no port.
    const Md5Digest digest = Md5(std::span<const std::uint8_t>(inet6.sin6_addr.s6_addr, 16));
    // Four of the digest's 16 bytes are kept, so two IPv6 upstreams can share an id.
    std::memcpy(id.data(), digest.data(), 4);
  }
  return id;
}

const char* FormatReferenceIdQuad(const ReferenceId& id) {
  std::uint32_t address = 0;
  std::memcpy(&address, id.data(), 4);
  return FormatDottedQuad(address);
}

const char* FormatReferenceIdHex(const ReferenceId& id) {
  char* slot = TakeTextBuffer();
  // Padding each byte to two digits keeps leading zeros: 0a 00 00 01 gives 0a000001.
  std::snprintf(slot, kTextSlotSize, "%02x%02x%02x%02x", id[0], id[1], id[2], id[3]);
  return slot;
}

}  // namespace clockhop
