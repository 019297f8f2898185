#include "report/hop_report.h"

#include <netinet/in.h>

#include <cstring>

#include "cli/settings.h"
#include "net/address_text.h"
#include "net/reference_id.h"
#include "net/socket_address.h"
#include "ntp/calendar_text.h"
#include "ntp/fixed_text.h"
#include "support/escape_text.h"
#include "walk/walk.h"

namespace clockhop {
namespace {

constexpr std::int16_t kShortDecimals = 5;
constexpr std::int16_t kOffsetDecimals = 6;

const char* OffsetText(const ServerRecord& record) {
  return FormatSignedTimestamp(record.offset.seconds, record.offset.fraction, kOffsetDecimals);
}

const char* ShortText(NtpShort value) {
  return FormatShort(value, false, kShortDecimals);
}

char LeapBit(const ServerRecord& record, unsigned bit) {
  return (record.leap & (1u << bit)) != 0 ? '1' : '0';
}

// A kiss packet's stratum field is 0, whatever the record keeps.
int ShownStratum(const ServerRecord& record) {
  return record.kiss_code ? 0 : record.stratum;
}

// The terse line's end: why the walk stops at a reference that is no
// server, then the state mark.
void PrintMarks(std::FILE* out, const ServerRecord& record, const HopVerdict& verdict,
                const char* upstream, const char* why) {
  if (why != nullptr) {
    // The local chronyd named an upstream that the walk does not follow.
    std::fprintf(out, ", upstream %s is %s", upstream, why);
  } else if (verdict.end == WalkEnd::kLocalClock) {
    std::fprintf(out, ", local clock %s", FormatReferenceIdQuad(record.refid));
  } else if (verdict.end == WalkEnd::kNoAddress) {
    std::fprintf(out, ", refid 0x%s is no address", FormatReferenceIdHex(record.refid));
  }
  if (verdict.state == HopState::kUnsynchronised) std::fputs(", unsynchronised", out);
}

// Nanoseconds as seconds with three decimals: 4500000 is "0.005".
void PrintSeconds(std::FILE* out, std::int64_t nanoseconds) {
  const std::int64_t milliseconds = (nanoseconds + 500000) / 1000000;
  std::fprintf(out, "%lld.%03lld s", static_cast<long long>(milliseconds / 1000),
               static_cast<long long>(milliseconds % 1000));
}

// The measurement's own bound, the server's root distance and the interval
// that holds our clock's offset from UTC if the server told the truth.
void PrintBound(std::FILE* out, const ServerRecord& record) {
  const HopBound bound = BoundOf(record);
  std::fprintf(out, "error bound %s s, root distance %s s, ",
               FormatLength(bound.measurement, kOffsetDecimals),
               FormatLength(bound.root_distance, kOffsetDecimals));
  std::fprintf(out, "interval [%s, %s]\n", FormatSignedUnits(bound.interval.low, kOffsetDecimals),
               FormatSignedUnits(bound.interval.high, kOffsetDecimals));
}

}  // namespace

void PrintNtsMark(std::FILE* out, const NtsHop* nts) {
  if (nts == nullptr || nts->auth == NtsAuth::kOff) return;
  switch (nts->auth) {
    case NtsAuth::kNts:
      std::fputs(", NTS verified as ", out);
      PrintEscaped(out, nts->name.data(), TextKind::kName);
      // The name the command line gave needs no word on where it came from.
      if (nts->name_source != NameSource::kCommandLine)
        std::fprintf(out, " (%s)", NameSourceName(nts->name_source));
      return;
    case NtsAuth::kNone:
      std::fputs(", no NTS (", out);
      PrintEscaped(out, nts->error.data(), TextKind::kName);
      std::fputc(')', out);
      return;
    case NtsAuth::kFailed:
      std::fprintf(out, ", NTS failed at %s: ", nts->stage);
      PrintEscaped(out, nts->error.data(), TextKind::kName);
      return;
    case NtsAuth::kOff:
      return;
  }
}

void PrintNtsLines(std::FILE* out, const NtsHop* nts, const char* indent) {
  if (nts == nullptr || nts->auth == NtsAuth::kOff) return;
  const NtsKeDetails& d = nts->ke.details;
  std::fprintf(out, "%sNTS: %s", indent, NtsAuthName(nts->auth));
  if (nts->auth == NtsAuth::kFailed) std::fprintf(out, " at %s", nts->stage);
  if (nts->auth != NtsAuth::kNts) {
    std::fputs(", ", out);
    PrintEscaped(out, nts->error.data(), TextKind::kName);
  }
  std::fputc('\n', out);
  std::fprintf(out, "%sNTS name ", indent);
  PrintEscaped(out, nts->name.data(), TextKind::kName);
  std::fprintf(out, " (%s, from the %s)%s\n", NameCheckName(d.name_check),
               NameSourceName(nts->name_source), nts->auth == NtsAuth::kNts ? " verified" : "");
  std::fprintf(out, "%sNTS-KE %s port %d, ", indent, d.ke_address.data(), d.ke_port);
  PrintSeconds(out, nts->ke_ns);
  std::fputc('\n', out);
  if (d.tls_version[0] != '\0')
    std::fprintf(out, "%sTLS %s, cipher %s\n", indent, d.tls_version.data(), d.cipher.data());
  if (d.subject[0] != '\0' || d.issuer[0] != '\0') {
    std::fprintf(out, "%scertificate subject ", indent);
    PrintEscaped(out, d.subject.data(), TextKind::kName);
    std::fputs(", issuer ", out);
    PrintEscaped(out, d.issuer.data(), TextKind::kName);
    std::fputc('\n', out);
    std::fprintf(out, "%scertificate valid %s to %s\n", indent, d.not_before.data(),
                 d.not_after.data());
    std::fprintf(out, "%scertificate SHA-256 %s\n", indent, d.fingerprint.data());
  }
  if (nts->ntp_address.ss_family != 0) {
    std::fprintf(out, "%sNTS server %s port %d, AEAD %s, %zu cookies received\n", indent,
                 FormatSocketAddress(reinterpret_cast<const sockaddr*>(&nts->ntp_address)),
                 PortOf(nts->ntp_address), d.aead, d.cookies);
  }
}

void PrintRefid(std::FILE* out, const Settings& settings, const ServerRecord& record) {
  // A primary server names its reference clock, a kiss code says why the
  // server turned us away: both are text, up to the first zero byte.
  if ((record.stratum == 1 && !IsLocalClockId(record.refid)) || record.kiss_code) {
    char text[5] = {};
    std::memcpy(text, record.refid.data(), 4);
    std::fputc('\'', out);
    PrintEscaped(out, text, TextKind::kCode);
    std::fputc('\'', out);
    return;
  }
  if (IsNoAddress(record.refid)) {
    std::fprintf(out, "0x%s", FormatReferenceIdHex(record.refid));
    return;
  }
  std::uint32_t address = 0;
  std::memcpy(&address, record.refid.data(), 4);
  if (settings.numeric_only != 0) {
    std::fprintf(out, "[%s]", FormatDottedQuad(address));
  } else {
    PrintEscaped(out, FormatHostName(address), TextKind::kName);
  }
}

void ReportHop(const Settings& settings, const ServerRecord& record, const HopVerdict& verdict,
               std::FILE* out, const sockaddr_storage* upstream, const char* why,
               const NtsHop* nts) {
  const bool kiss = verdict.state == HopState::kKiss;
  if (settings.verbose_mode == 0) {
    if (kiss) {
      // A kiss packet carries no time: no offset, no distance to show.
      std::fputs("kiss code ", out);
      PrintRefid(out, settings, record);
      PrintNtsMark(out, nts);
      std::fputc('\n', out);
      return;
    }
    std::fprintf(out, "stratum %d, offset %s, synch distance %s", record.stratum,
                 OffsetText(record), ShortText(SynchDistance(record)));
    // A local clock posing as a primary shows as the local clock it is.
    if (record.stratum == 1 && verdict.end != WalkEnd::kLocalClock) {
      std::fputs(", refid ", out);
      PrintRefid(out, settings, record);
    }
    PrintMarks(out, record, verdict,
               upstream != nullptr
                   ? FormatSocketAddress(reinterpret_cast<const sockaddr*>(upstream))
                   : nullptr,
               upstream != nullptr ? why : nullptr);
    PrintNtsMark(out, nts);
    std::fputc('\n', out);
    return;
  }
  const auto* address = reinterpret_cast<const sockaddr*>(&record.address);
  std::fprintf(out, "server %s, port %d\n", FormatSocketAddress(address), PortOf(record.address));
  std::fprintf(out, "stratum %d, precision %d, leap %c%c\n", ShownStratum(record), record.precision,
               LeapBit(record, 1), LeapBit(record, 0));
  if (kiss) {
    std::fputs("state: kiss code\n", out);
    std::fputs("refid ", out);
    PrintRefid(out, settings, record);
    std::fputc('\n', out);
    std::fprintf(out, "rootdelay %s, rootdispersion %s\n", ShortText(record.rootdelay),
                 ShortText(record.rootdispersion));
  } else {
    if (verdict.state == HopState::kUnsynchronised) std::fputs("state: unsynchronised\n", out);
    std::fputs("refid ", out);
    PrintRefid(out, settings, record);
    std::fprintf(out, " delay %s, dispersion %s ", FormatSignedShort(record.delay, kShortDecimals),
                 ShortText(record.dispersion));
    std::fprintf(out, "offset %s\n", OffsetText(record));
    std::fprintf(out, "rootdelay %s, rootdispersion %s", ShortText(record.rootdelay),
                 ShortText(record.rootdispersion));
    std::fprintf(out, ", synch dist %s\n", ShortText(SynchDistance(record)));
    PrintBound(out, record);
    // Several exchanges (-s): how many gave a time, and their offsets' spread.
    if (settings.samples > 1)
      std::fprintf(out, "samples %d, jitter %s s\n", record.samples,
                   FormatLength(record.jitter, kOffsetDecimals));
  }
  std::fprintf(out, "reference time:      %s\n", FormatDateTime(record.reftime));
  std::fprintf(out, "originate timestamp: %s\n", FormatDateTime(record.org));
  std::fprintf(out, "transmit timestamp:  %s\n", FormatDateTime(record.xmt));
  PrintNtsLines(out, nts, "");
  std::fputc('\n', out);
}

}  // namespace clockhop
