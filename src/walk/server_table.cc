#include "walk/server_table.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "net/bounded_lookup.h"
#include "net/socket_address.h"
#include "support/escape_text.h"
#include "support/log.h"

namespace clockhop {
namespace {

// Longest digit run one part may have; "0000000001" is still a part of 1,
// a longer run makes the text no dotted quad.
constexpr int kMaxPartDigits = 10;

// "can't find host %s\n" as the log writes it, the text shown escaped: it
// may come from a script and hold anything. The message ends in the
// format's newline and the log's, and it is cut where the log cuts every
// message, but before an escape rather than inside one, and then nothing
// follows.
void LogCannotFind(const char* host) {
  char message[kLogMessageLength + 1] = "can't find host ";
  std::size_t length = std::strlen(message);
  const std::size_t shown =
      EscapeText(message + length, sizeof message - length, host, TextKind::kName);
  length += std::strlen(message + length);
  if (host[shown] == '\0') {
    for (int i = 0; i < 2 && length < kLogMessageLength; ++i) message[length++] = '\n';
    message[length] = '\0';
  }
  LogText(kLogError, message);
}

// The longest IPv6 literal with an interface: the address text, '%' and an
// interface name or number.
constexpr std::size_t kLiteralRoom = INET6_ADDRSTRLEN + 1 + IF_NAMESIZE;

void AddAddress(const sockaddr_storage& address, HostAddresses& found) {
  if (found.count >= static_cast<std::int32_t>(found.addresses.size())) return;
  // A name may list an address twice: it is one server.
  for (std::int32_t i = 0; i < found.count; ++i) {
    if (SameHost(found.addresses[static_cast<std::size_t>(i)], address)) return;
  }
  sockaddr_storage& slot = found.addresses[static_cast<std::size_t>(found.count++)];
  slot = address;
  SetPort(slot, kNtpPort);
}

void AddInetAddress(std::uint32_t address, HostAddresses& found) {
  sockaddr_in inet{};
  inet.sin_family = AF_INET;
  inet.sin_addr.s_addr = address;
  sockaddr_storage storage{};
  std::memcpy(&storage, &inet, sizeof inet);
  AddAddress(storage, found);
}

// An IPv6 address written out, with an interface where it has one; the
// resolver is not asked.
int ParseInet6Literal(const char* text, sockaddr_storage& address) {
  if (std::strchr(text, ':') == nullptr) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (getaddrinfo(text, nullptr, &hints, &list) != 0) return 0;
  const bool usable =
      list != nullptr && list->ai_addrlen <= sizeof address && list->ai_addr->sa_family == AF_INET6;
  if (usable) {
    address = {};
    std::memcpy(&address, list->ai_addr, list->ai_addrlen);
  }
  freeaddrinfo(list);
  return usable ? 1 : 0;
}

// The IPv4 addresses of a name in the resolver's order, through the same
// look-up as ever: it reads a text such as 0x1.2.3.4 as a name, where
// getaddrinfo would take it for the number 1.2.3.4, so every IPv4 trace
// starts where it always did.
void AddInetAddressesOfName(const char* host, HostAddresses& found) {
  const hostent* entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4 ||
      entry->h_addr_list == nullptr) {
    return;
  }
  for (char* const* address = entry->h_addr_list; *address != nullptr; ++address) {
    std::uint32_t inet = 0;
    std::memcpy(&inet, *address, 4);
    AddInetAddress(inet, found);
  }
}

void AddInet6AddressesOfName(const char* host, HostAddresses& found) {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address, not one per socket type
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) return;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr || entry->ai_addr->sa_family != AF_INET6 ||
        entry->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    sockaddr_storage address{};
    std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
    AddAddress(address, found);
  }
  freeaddrinfo(list);
}

// A forward look-up, question and answer in one block that a look-up
// thread can be given (net/bounded_lookup.h).
struct ForwardQuestion {
  char host[NI_MAXHOST + 1];
  int family;
  HostAddresses found;
};

static_assert(sizeof(ForwardQuestion) <= kLookupContextSize);

void AskForward(void* context) {
  auto* question = static_cast<ForwardQuestion*>(context);
  if (question->family != AF_INET6) AddInetAddressesOfName(question->host, question->found);
  if (question->family != AF_INET) AddInet6AddressesOfName(question->host, question->found);
}

// The one forward question under way, in storage that a look-up thread
// abandoned at the run's limit may go on using.
ForwardQuestion forward_question;

// The addresses of a name, IPv4 first, each family where `family` allows.
void AddAddressesOfName(const char* host, int family, HostAddresses& found) {
  ForwardQuestion& question = forward_question;
  const std::size_t length = std::strlen(host);
  // No resolver takes a name longer than NI_MAXHOST; such a text is asked
  // as it stands, outside any thread, and is found by none.
  if (length >= sizeof question.host) {
    if (family != AF_INET6) AddInetAddressesOfName(host, found);
    if (family != AF_INET) AddInet6AddressesOfName(host, found);
    return;
  }
  question = {};
  std::memcpy(question.host, host, length);
  question.family = family;
  if (RunLookup(AskForward, &question, sizeof question) != 0) found = question.found;
}

}  // namespace

void WarnTableFull(ServerTable& table) {
  if (table.full_warned) return;
  table.full_warned = true;
  LogMessage(kLogError, "more than %d servers in the chain, the rest not traced", server_capacity);
}

ServerRecord* EnlistServer(ServerTable& table, const std::uint32_t& address) {
  sockaddr_in inet{};
  inet.sin_family = AF_INET;
  inet.sin_addr.s_addr = address;
  sockaddr_storage storage{};
  std::memcpy(&storage, &inet, sizeof inet);
  return EnlistAddress(table, storage);
}

ServerRecord* EnlistAddress(ServerTable& table, const sockaddr_storage& address) {
  if (table.count >= server_capacity) {
    WarnTableFull(table);
    return nullptr;
  }
  auto* record = static_cast<ServerRecord*>(AllocOrExit(sizeof(ServerRecord)));
  std::memset(static_cast<void*>(record), 0, sizeof(ServerRecord));
  record->address = address;
  SetPort(record->address, kNtpPort);
  table.records[static_cast<std::size_t>(table.count++)] = record;
  return record;
}

std::span<ServerRecord* const> EnlistedServers(const ServerTable& table) {
  return {table.records.data(), static_cast<std::size_t>(table.count)};
}

int LookupHost(const char* host, int family, HostAddresses& found) {
  found = {};
  std::uint32_t quad = 0;
  if (ParseDottedQuad(host, quad) != 0) {
    // Never the resolver: the text is the address.
    if (family != AF_INET6) AddInetAddress(quad, found);
    return found.count > 0 ? 1 : 0;
  }
  const std::size_t length = std::strlen(host);
  if (host[0] == '[') {
    // Brackets hold an IPv6 literal and nothing else, as in a URL.
    char inner[kLiteralRoom] = {};
    if (length < 2 || host[length - 1] != ']' || length - 2 >= sizeof inner) return 0;
    std::memcpy(inner, host + 1, length - 2);
    sockaddr_storage literal{};
    if (ParseInet6Literal(inner, literal) == 0 || family == AF_INET) return 0;
    AddAddress(literal, found);
    return 1;
  }
  sockaddr_storage literal{};
  if (ParseInet6Literal(host, literal) != 0) {
    if (family == AF_INET) return 0;
    AddAddress(literal, found);
    return 1;
  }
  AddAddressesOfName(host, family, found);
  return found.count > 0 ? 1 : 0;
}

int ResolveHost(const char* host, int family, HostAddresses& found) {
  if (LookupHost(host, family, found) != 0) return 1;
  // The run's time ran out first: start-up says so, not that there is none.
  if (LookupsCutShort()) return 0;
  LogCannotFind(host);
  return 0;
}

int ParseDottedQuad(const char* text, std::uint32_t& address) {
  address = 0;
  std::uint32_t result = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    std::uint64_t value = 0;  // ten digits fit, so no run can wrap into range
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > kMaxPartDigits) return 0;
      value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
    }
    if (digits == 0) return 0;
    if (part < 3) {
      if (*p != '.') return 0;
      ++p;
    } else if (*p != '\0') {
      return 0;
    }
    if (value > 255) return 0;
    result = result << 8 | static_cast<std::uint32_t>(value);
  }
  address = htonl(result);
  return 1;
}

}  // namespace clockhop
