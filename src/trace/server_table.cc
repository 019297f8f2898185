#include "trace/server_table.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "support/escape_text.h"
#include "support/log.h"
#include "trace/settings.h"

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

}  // namespace

void WarnTableFull() {
  if (table_full_warned != 0) return;
  table_full_warned = 1;
  LogMessage(kLogError, "more than %d servers in the chain, the rest not traced", server_capacity);
}

ServerRecord* EnlistServer(const std::uint32_t& address) {
  if (server_count >= server_capacity) {
    WarnTableFull();
    return nullptr;
  }
  auto* record = static_cast<ServerRecord*>(AllocOrExit(sizeof(ServerRecord)));
  std::memset(static_cast<void*>(record), 0, sizeof(ServerRecord));
  sockaddr_in inet{};
  inet.sin_family = AF_INET;
  inet.sin_port = htons(kNtpPort);
  inet.sin_addr.s_addr = address;
  std::memcpy(&record->address, &inet, sizeof inet);
  server_table[server_count++] = record;
  return record;
}

ServerRecord* EnlistHost(const char* host) {
  std::uint32_t address = 0;
  if (LookupHost(host, address) == 0) {
    LogCannotFind(host);
    return nullptr;
  }
  return EnlistServer(address);
}

int LookupHost(const char* host, std::uint32_t& address) {
  if (ParseDottedQuad(host, address) != 0) return 1;
  const hostent* entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    return 0;
  }
  std::memcpy(&address, entry->h_addr_list[0], 4);
  return 1;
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
