#include "exchange/nts_hop.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/address_text.h"
#include "net/socket_address.h"
#include "support/deadline.h"

namespace clockhop {
namespace {

template <std::size_t N>
void CopyText(std::array<char, N>& out, const char* text) {
  std::snprintf(out.data(), out.size(), "%s", text);
}

void Fail(NtsHop& hop, const char* stage, const char* error) {
  hop.auth = NtsAuth::kFailed;
  hop.stage = stage;
  CopyText(hop.error, error);
}

// The requests' address where the key exchange named the NTP server by
// its address (or named none: its own); a name is left to the caller.
void UseNamedAddress(NtsHop& hop) {
  const char* server = hop.ke.ntp_server.data();
  sockaddr_storage& out = hop.ntp_address;
  out = {};
  auto* in = reinterpret_cast<sockaddr_in*>(&out);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET, server, &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
  } else if (inet_pton(AF_INET6, server, &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
  } else {
    return;
  }
  SetPort(out, hop.ke.ntp_port);
}

}  // namespace

const char* NtsAuthName(NtsAuth auth) {
  switch (auth) {
    case NtsAuth::kOff:
      return "off";
    case NtsAuth::kNts:
      return "nts";
    case NtsAuth::kNone:
      return "none";
    case NtsAuth::kFailed:
      return "failed";
  }
  return "off";
}

const char* NameSourceName(NameSource source) {
  switch (source) {
    case NameSource::kCommandLine:
      return "command line";
    case NameSource::kAddress:
      return "address";
    case NameSource::kReverseLookup:
      return "reverse lookup";
  }
  return "address";
}

void AuthenticateHop(const NtsHopAsk& ask, NtsHop& hop) {
  ClearNtsSecrets(hop);
  hop.auth = NtsAuth::kNone;
  hop.stage = nullptr;
  hop.error = {};
  hop.ntp_address = {};
  hop.uids = {};
  hop.unauthentic_replies = 0;
  hop.nak = false;
  hop.name_source = ask.name != nullptr ? ask.name_source : NameSource::kAddress;
  CopyText(hop.name, ask.name != nullptr
                         ? ask.name
                         : FormatSocketAddress(reinterpret_cast<const sockaddr*>(&ask.address)));
  NtsKeRequest request;
  request.address = ask.address;
  SetPort(request.address, kNtsKePort);
  request.name = hop.name.data();
  request.trust_file = ask.trust_file;
  request.timeout_ms = ask.timeout_ms;
  request.deadline = ask.deadline;
  const std::int64_t started = MonotonicNanoseconds();
  const bool ok = RunNtsKeyExchange(request, hop.ke);
  hop.ke_ns = MonotonicNanoseconds() - started;
  if (!ok) {
    // Nothing listens on the port: the hop offers no NTS.
    if (hop.ke.stage == NtsKeStage::kConnect && hop.ke.refused) {
      hop.auth = NtsAuth::kNone;
      const char* address = hop.ke.details.ke_address.data();
      const bool inet6 = std::strchr(address, ':') != nullptr;
      std::snprintf(hop.error.data(), hop.error.size(), "%s%.80s%s:%d refused", inet6 ? "[" : "",
                    address, inet6 ? "]" : "", hop.ke.details.ke_port);
      return;
    }
    Fail(hop, NtsKeStageName(hop.ke.stage), hop.ke.error.data());
    return;
  }
  hop.auth = NtsAuth::kNts;
  UseNamedAddress(hop);
}

const char* NtpServerToLookUp(const NtsHop& hop) {
  if (hop.auth != NtsAuth::kNts || hop.ntp_address.ss_family != 0) return nullptr;
  return hop.ke.ntp_server.data();
}

void UseNtpServer(NtsHop& hop, const sockaddr_storage& address) {
  hop.ntp_address = address;
  SetPort(hop.ntp_address, hop.ke.ntp_port);
}

void NtpServerNotFound(NtsHop& hop, bool time_limit) {
  char why[kNtsTextSize];
  std::snprintf(why, sizeof why,
                time_limit ? "the run's time limit came while looking up the NTP server %.160s "
                             "that the key exchange named"
                           : "cannot resolve the NTP server %.160s that the key exchange named",
                hop.ke.ntp_server.data());
  Fail(hop, NtsKeStageName(NtsKeStage::kRecords), why);
  ClearNtsSecrets(hop);
}

bool NamesAnotherHost(const NtsHop& hop) {
  return hop.auth == NtsAuth::kFailed && hop.name_source == NameSource::kAddress &&
         hop.ke.stage == NtsKeStage::kCertificate && hop.ke.name_mismatch;
}

void NoNameToCheck(NtsHop& hop, const char* why) {
  hop.auth = NtsAuth::kNone;
  hop.stage = nullptr;
  CopyText(hop.error, why);
}

void FinishNtsHop(NtsHop& hop, bool accepted, bool time_limit, const ServerRecord& record) {
  ClearNtsSecrets(hop);
  if (hop.auth != NtsAuth::kNts) return;
  if (accepted && !hop.nak) return;
  char why[kNtsTextSize];
  if (hop.nak) {
    Fail(hop, kNtsStageNtp, "NTS NAK: the server took no cookie of ours (kiss code NTSN)");
  } else if (hop.unauthentic_replies > 0) {
    std::snprintf(why, sizeof why, "%d repl%s failed the NTS check: %s", hop.unauthentic_replies,
                  hop.unauthentic_replies == 1 ? "y" : "ies",
                  record.refused_reason != nullptr ? record.refused_reason : "");
    Fail(hop, kNtsStageAuthenticator, why);
  } else if (time_limit) {
    Fail(hop, kNtsStageNtp, "the run's time limit came before an authenticated reply");
  } else if (record.attempts > 0 && record.failed_sends == record.attempts) {
    Fail(hop, kNtsStageNtp, std::strerror(record.send_error));
  } else {
    std::snprintf(why, sizeof why, "no reply to %d NTS request%s", record.attempts,
                  record.attempts == 1 ? "" : "s");
    Fail(hop, kNtsStageNtp, why);
  }
}

void ClearNtsSecrets(NtsHop& hop) {
  hop.ke.c2s.Clear();
  hop.ke.s2c.Clear();
  hop.ke.cookies.Clear();
}

}  // namespace clockhop
