#include "net/address_text.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "net/bounded_lookup.h"
#include "support/text_ring.h"

namespace clockhop {
namespace {

// One reverse look-up, its question and answer in one block that a
// look-up thread can be given (net/bounded_lookup.h).
struct ReverseQuestion {
  int family;
  socklen_t length;
  unsigned char bytes[16];
  bool found;
  bool again;  // the resolver's "try again": a temporary failure
  char name[NI_MAXHOST];
};

void AskReverse(void* context) {
  auto* question = static_cast<ReverseQuestion*>(context);
  const hostent* entry = gethostbyaddr(question->bytes, question->length, question->family);
  if (entry == nullptr || entry->h_name == nullptr) {
    question->again = h_errno == TRY_AGAIN;
    return;
  }
  question->found = true;
  std::strncpy(question->name, entry->h_name, sizeof question->name - 1);
  question->name[sizeof question->name - 1] = '\0';
}

// The one reverse question under way, too big for every caller's stack: a
// look-up is never under way twice, and one abandoned at the run's limit
// keeps it for good.
ReverseQuestion reverse_question;

// The name of the address's `length` bytes, in reverse_question; false
// when there is none, or the run's time ended the look-up.
bool ReverseLookup(int family, const void* bytes, socklen_t length) {
  ReverseQuestion& question = reverse_question;
  question = {};
  question.family = family;
  question.length = length;
  std::memcpy(question.bytes, bytes, length);
  return RunLookup(AskReverse, &question, sizeof question) != 0 && question.found;
}

constexpr std::uint32_t kLoopbackHost = 0x7F000001u;  // 127.0.0.1 in host order

// Where the address bytes of a socket address lie, and how many there are;
// null for a family that is neither IPv4 nor IPv6.
const void* AddressBytes(const sockaddr* address, socklen_t& length) {
  if (address->sa_family == AF_INET) {
    length = sizeof(in_addr);
    return &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  }
  if (address->sa_family == AF_INET6) {
    length = sizeof(in6_addr);
    return &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  }
  length = 0;
  return nullptr;
}

// A link-local IPv6 address means something only with its interface:
// fe80::1%lo, the name of the interface, or its number when it has none.
void AppendScope(const sockaddr* address, char* slot) {
  // Appends at the terminator, so the slot must already hold the numeric text; snprintf cuts the
  // suffix at the slot's end.
  if (address->sa_family != AF_INET6) return;
  const auto* inet6 = reinterpret_cast<const sockaddr_in6*>(address);
  if (inet6->sin6_scope_id == 0) return;
  char name[IF_NAMESIZE] = {};
  const std::size_t used = std::strlen(slot);
  if (if_indextoname(inet6->sin6_scope_id, name) != nullptr) {
    std::snprintf(slot + used, kTextSlotSize - used, "%%%s", name);
  } else {
    std::snprintf(slot + used, kTextSlotSize - used, "%%%lu",
                  static_cast<unsigned long>(inet6->sin6_scope_id));
  }
}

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
  const ReverseQuestion& question = reverse_question;
  if (!ReverseLookup(AF_INET, &address, sizeof address)) return FormatDottedQuad(address);
  // A name longer than a slot is cut, as the text forms cut it anyway.
  char* slot = TakeTextBuffer();
  const std::size_t length = strnlen(question.name, kTextSlotSize - 1);
  std::memcpy(slot, question.name, length);
  slot[length] = '\0';
  return slot;
}

const char* FormatSocketAddress(const sockaddr* address) {
  char* slot = TakeTextBuffer();
  socklen_t length = 0;
  const void* bytes = AddressBytes(address, length);
  if (bytes == nullptr || inet_ntop(address->sa_family, bytes, slot, kTextSlotSize) == nullptr) {
    slot[0] = '\0';
    return slot;
  }
  AppendScope(address, slot);
  return slot;
}

const char* FormatSocketHost(const sockaddr* address) {
  char* slot = TakeTextBuffer();
  const socklen_t length =
      address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (LookupAddressName(address, length, slot, kTextSlotSize, nullptr, 0, 0) == kLookupSuccess) {
    return slot;
  }
  // The slot taken above is left unused here, as FormatSocketAddress takes its own.
  return FormatSocketAddress(address);
}

int LookupAddressName(const sockaddr* address, socklen_t /*length*/, char* host,
                      std::size_t host_size, char* /*service*/, std::size_t /*service_size*/,
                      int /*flags*/) {
  socklen_t length = 0;
  const void* bytes = AddressBytes(address, length);
  if (bytes == nullptr) return kLookupFamily;
  const ReverseQuestion& question = reverse_question;
  if (!ReverseLookup(address->sa_family, bytes, length)) {
    return question.again ? kLookupAgain : kLookupFail;
  }
  if (host != nullptr && host_size > 0) {
    std::strncpy(host, question.name, host_size - 1);
    host[host_size - 1] = '\0';
  }
  return kLookupSuccess;
}

}  // namespace clockhop
