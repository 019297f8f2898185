#include "trace/hop_report.h"

#include <netinet/in.h>

#include <cstring>

#include "net/address_text.h"
#include "ntp/calendar_text.h"
#include "ntp/fixed_text.h"
#include "support/escape_text.h"
#include "trace/settings.h"

namespace clockhop {
namespace {

constexpr std::int16_t kShortDecimals = 5;
constexpr std::int16_t kOffsetDecimals = 6;

// A round trip hides at most half its delay, so the root delay counts half.
// The halving drops the lowest fraction bit and the sum wraps modulo 2^32:
// root delay 0001.0001 with no dispersion gives 0.50000.
NtpShort SynchDistance(const ServerRecord& record) {
  return (record.rootdelay >> 1) + record.rootdispersion;
}

const char* OffsetText(const ServerRecord& record) {
  return FormatSignedTimestamp(record.offset.seconds, record.offset.fraction, kOffsetDecimals);
}

const char* ShortText(NtpShort value) {
  return FormatShort(value, false, kShortDecimals);
}

char LeapBit(const ServerRecord& record, unsigned bit) {
  return (record.leap & (1u << bit)) != 0 ? '1' : '0';
}

}  // namespace

void PrintRefid(std::FILE* out, const ServerRecord& record) {
  // A primary server names its reference clock, a kiss code says why the
  // server turned us away: both are text, up to the first zero byte.
  if (record.stratum == 1 || record.kiss_code) {
    char text[5] = {};
    std::memcpy(text, record.refid.data(), 4);
    std::fputc('\'', out);
    PrintEscaped(out, text, TextKind::kCode);
    std::fputc('\'', out);
    return;
  }
  std::uint32_t address = 0;
  std::memcpy(&address, record.refid.data(), 4);
  if (numeric_only != 0) {
    std::fprintf(out, "[%s]", FormatDottedQuad(address));
  } else {
    PrintEscaped(out, FormatHostName(address), TextKind::kName);
  }
}

void ReportHop(const ServerRecord& record, std::FILE* out) {
  if (verbose_mode == 0) {
    std::fprintf(out, "stratum %d, offset %s, synch distance %s", record.stratum,
                 OffsetText(record), ShortText(SynchDistance(record)));
    if (record.stratum == 1) {
      std::fputs(", refid ", out);
      PrintRefid(out, record);
    } else if (record.kiss_code) {
      std::fputs(", kiss code ", out);
      PrintRefid(out, record);
    }
    std::fputc('\n', out);
    return;
  }
  const auto* address = reinterpret_cast<const sockaddr*>(&record.address);
  const auto* inet = reinterpret_cast<const sockaddr_in*>(&record.address);
  std::fprintf(out, "server %s, port %d\n", FormatSocketAddress(address), ntohs(inet->sin_port));
  std::fprintf(out, "stratum %d, precision %d, leap %c%c\n", record.stratum, record.precision,
               LeapBit(record, 1), LeapBit(record, 0));
  std::fputs("refid ", out);
  PrintRefid(out, record);
  std::fprintf(out, " delay %s, dispersion %s ", FormatSignedShort(record.delay, kShortDecimals),
               ShortText(record.dispersion));
  std::fprintf(out, "offset %s\n", OffsetText(record));
  std::fprintf(out, "rootdelay %s, rootdispersion %s", ShortText(record.rootdelay),
               ShortText(record.rootdispersion));
  std::fprintf(out, ", synch dist %s\n", ShortText(SynchDistance(record)));
  std::fprintf(out, "reference time:      %s\n", FormatDateTime(record.reftime));
  std::fprintf(out, "originate timestamp: %s\n", FormatDateTime(record.org));
  std::fprintf(out, "transmit timestamp:  %s\n", FormatDateTime(record.xmt));
  std::fputc('\n', out);
}

}  // namespace clockhop
