#include "net/address_text.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "support/text_ring.h"

namespace clockhop {
namespace {

const hostent* ReverseLookup(const void* address_bytes) {
  return gethostbyaddr(address_bytes, 4, AF_INET);
}

const in_addr& InetAddress(const sockaddr* address) {
  return reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
}

constexpr std::uint32_t kLoopbackHost = 0x7F000001u;  // 127.0.0.1 in host order

}  // namespace

const char* FormatDottedQuad(std::uint32_t address) {
  const std::uint32_t host = ntohl(address);
  char* slot = TakeTextBuffer();
  std::snprintf(slot, kTextSlotSize, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(host >> 24),
                static_cast<unsigned long>((host >> 16) & 0xFF),
                static_cast<unsigned long>((host >> 8) & 0xFF),
                static_cast<unsigned long>(host & 0xFF));
  return slot;
}

const char* FormatHostName(std::uint32_t address) {
  const std::uint32_t host = ntohl(address);
  if ((host >> 24) == 127 && host != kLoopbackHost) return FormatDottedQuad(address);
  const hostent* entry = ReverseLookup(&address);
  if (entry == nullptr || entry->h_name == nullptr) return FormatDottedQuad(address);
  char* slot = TakeTextBuffer();
  slot[kTextSlotSize - 1] = '\0';
  std::strncpy(slot, entry->h_name, kTextSlotSize - 1);
  return slot;
}

const char* FormatSocketAddress(const sockaddr* address) {
  char* slot = TakeTextBuffer();
  if (inet_ntop(AF_INET, &InetAddress(address), slot, kTextSlotSize) == nullptr) slot[0] = '\0';
  return slot;
}

const char* FormatSocketHost(const sockaddr* address) {
  char* slot = TakeTextBuffer();
  if (LookupAddressName(address, sizeof(sockaddr_in), slot, kTextSlotSize, nullptr, 0, 0) ==
      kLookupSuccess) {
    return slot;
  }
  return FormatSocketAddress(address);
}

int LookupAddressName(const sockaddr* address, socklen_t /*length*/, char* host,
                      std::size_t host_size, char* /*service*/, std::size_t /*service_size*/,
                      int /*flags*/) {
  if (address->sa_family != AF_INET) return kLookupFamily;
  const hostent* entry = ReverseLookup(&InetAddress(address));
  if (entry == nullptr || entry->h_name == nullptr) {
    return h_errno == TRY_AGAIN ? kLookupAgain : kLookupFail;
  }
  if (host != nullptr && host_size > 0) {
    std::strncpy(host, entry->h_name, host_size - 1);
    host[host_size - 1] = '\0';
  }
  return kLookupSuccess;
}

}  // namespace clockhop
