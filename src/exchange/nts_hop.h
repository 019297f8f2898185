// One hop authenticated by NTS (RFC 8915): the key exchange with the hop's
// key exchange server on TCP 4460, where its requests are then sent, and
// what became of the hop's authentication once its NTP attempts are over.
// It decides nothing of the walk: the walk says which name the hop's
// certificate must bear, and the reports show the outcome.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>

#include "exchange/nts_ke.h"
#include "exchange/nts_packet.h"
#include "ntp/server_record.h"

namespace clockhop {

// A hop's authentication.
enum class NtsAuth : std::uint8_t {
  kOff,     // -N not given: the hop is plain and says nothing of NTS
  kNts,     // its reply was authenticated with the keys of a verified key exchange
  kNone,    // no key exchange was offered, or no name to check its certificate against
  kFailed,  // a key exchange was offered, and something of it or of the reply did not verify
};
// "off", "nts", "none", "failed".
[[nodiscard]] const char* NtsAuthName(NtsAuth auth);

// How the name the certificate had to bear was found.
enum class NameSource : std::uint8_t {
  kCommandLine,    // the first server's name as the command line gave it
  kAddress,        // the address itself, against the certificate's IP address entries
  kReverseLookup,  // the address's reverse look-up name, which resolves back to it
};
// "command line", "address", "reverse lookup".
[[nodiscard]] const char* NameSourceName(NameSource source);

// Where a hop's authentication stopped: the key exchange's stages, then
// the NTP exchange's own.
inline constexpr const char* kNtsStageNtp = "ntp";  // no authenticated reply came, or a NAK
inline constexpr const char* kNtsStageAuthenticator =
    "authenticator";  // replies came, none authentic

// The hop's NTS state, from its key exchange to its last reply. It holds
// the keys and cookies while the hop's requests go out; ClearNtsSecrets
// drops them, and no output ever shows them.
struct NtsHop {
  NtsAuth auth = NtsAuth::kOff;
  // Failed: where and the words why; none: why not.
  const char* stage = nullptr;
  NtsText error{};
  NameSource name_source = NameSource::kCommandLine;
  NtsText name{};  // the name the certificate was checked against
  NtsKeResult ke;
  // Where the hop's requests go: the server and port that the key
  // exchange named.
  sockaddr_storage ntp_address{};
  // The key exchange's time on the monotonic clock, in nanoseconds.
  std::int64_t ke_ns = 0;
  // The unique identifier of each request that left, as the record keeps
  // their times (index (n - 1) % kRequestsKept).
  std::array<std::array<std::uint8_t, kNtsUidSize>, kRequestsKept> uids{};
  // Replies to the hop's requests that failed the NTS check, and a NAK.
  std::int32_t unauthentic_replies = 0;
  bool nak = false;
};

// What the hop's key exchange needs.
struct NtsHopAsk {
  sockaddr_storage address{};  // the hop's NTP address; the key exchange goes to its port 4460
  const char* name = nullptr;  // the name to check; null: the address itself
  NameSource name_source = NameSource::kAddress;
  const char* trust_file = nullptr;  // -C; null: the system's store
  int timeout_ms = 0;                // -t
  std::int64_t deadline = 0;         // the run's (-T); 0 for none
};

// Runs the hop's key exchange and leaves `hop` nts (keys and cookies
// ready, and the address for its requests unless the key exchange named
// the server by name: NtpServerToLookUp), none (refused on 4460, with the
// reason) or failed (the stage and the library's words). Whatever `hop`
// held before is cleared.
void AuthenticateHop(const NtsHopAsk& ask, NtsHop& hop);

// The host name that the key exchange of an nts hop gave for its NTP
// server, for the caller to look up as it looks up every name (within the
// run's time); null when the requests' address is known or the hop is not
// nts.
[[nodiscard]] const char* NtpServerToLookUp(const NtsHop& hop);
// The look-up found `address`: the requests go there, to the port that the
// key exchange named.
void UseNtpServer(NtsHop& hop, const sockaddr_storage& address);
// The look-up found nothing, or was cut off at the run's limit
// (`time_limit`): the hop fails at the key exchange's records.
void NtpServerNotFound(NtsHop& hop, bool time_limit);

// Whether the key exchange failed only because the certificate does not
// name the address it was checked against: a reverse look-up name may.
[[nodiscard]] bool NamesAnotherHost(const NtsHop& hop);

// Makes `hop` none for want of a name to check, `why` saying what was
// tried.
void NoNameToCheck(NtsHop& hop, const char* why);

// How the hop's attempts ended, as the exchange reported them
// (HopAnswer): an nts hop stays nts only when a reply was authenticated;
// else it fails at the NTP stage or at the authenticator.
void FinishNtsHop(NtsHop& hop, bool accepted, bool time_limit, const ServerRecord& record);

// Drops the keys and the cookies.
void ClearNtsSecrets(NtsHop& hop);

}  // namespace clockhop
