#include "report/monitor_report.h"

#include <netinet/in.h>

#include <cstring>

#include "net/address_text.h"
#include "net/reference_id.h"
#include "ntp/fixed_text.h"
#include "support/escape_text.h"
#include "support/log.h"
#include "support/text_ring.h"

namespace clockhop {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
// The digits of the text forms: the offset in microseconds, a 16.16 value
// in 10 us.
constexpr std::int16_t kOffsetDecimals = 6;
constexpr std::int16_t kShortDecimals = 5;

bool AnsweredWithTime(const WalkHop& hop) {
  return hop.verdict.state == HopState::kOk || hop.verdict.state == HopState::kUnsynchronised;
}

// The magnitude of a signed timestamp. The most negative one, -2^31 s,
// negates to itself and reads as 2^31 s.
NtpTimestamp Magnitude(NtpTimestamp value) {
  return (value.seconds & 0x80000000u) != 0 ? NegateTimestamp(value) : value;
}

std::span<const WalkHop> HopsOf(const WalkLog& log) {
  return std::span<const WalkHop>(log.hops.data(), static_cast<std::size_t>(log.count));
}

// Escaped text with its "|" escaped too, as a monitoring system cuts each
// line of a check's output at the first one (what follows is performance
// data).
void PrintBarEscaped(std::FILE* out, const char* escaped) {
  for (const char* p = escaped; *p != '\0'; ++p) {
    if (*p == '|') {
      std::fputs("\\x7c", out);
    } else {
      std::fputc(*p, out);
    }
  }
}

// Text of the status line before the "|": escaped as everywhere, and the
// "|" itself too.
void PrintLineText(std::FILE* out, const char* text, TextKind kind) {
  char escaped[kTextSlotSize * kEscapeWidth + 1];
  (void)EscapeText(escaped, sizeof escaped, text, kind);
  PrintBarEscaped(out, escaped);
}

// The server's label as the terse line shows it: its name, or the numeric
// address with -n or where it has none.
void PrintLabel(std::FILE* out, const Settings& settings, const ServerRecord& record) {
  const auto* address = reinterpret_cast<const sockaddr*>(&record.address);
  PrintLineText(
      out, settings.numeric_only != 0 ? FormatSocketAddress(address) : FormatSocketHost(address),
      TextKind::kName);
}

// The reference id as text (a primary's clock, a kiss code), quoted.
void PrintRefidText(std::FILE* out, const ServerRecord& record) {
  char text[5] = {};
  std::memcpy(text, record.refid.data(), 4);
  std::fputc('\'', out);
  PrintLineText(out, text, TextKind::kCode);
  std::fputc('\'', out);
}

const char* OffsetText(NtpTimestamp offset) {
  return FormatSignedTimestamp(offset.seconds, offset.fraction, kOffsetDecimals);
}

// Why the walk ended, after "N hops".
void PrintEnd(std::FILE* out, const Settings& settings, const WalkLog& log) {
  const WalkHop& last = log.hops[static_cast<std::size_t>(log.count - 1)];
  const ServerRecord& record = *last.record;
  switch (log.end) {
    case WalkEnd::kPrimary:
      std::fprintf(out, " to stratum %d ", record.stratum);
      PrintRefidText(out, record);
      return;
    case WalkEnd::kLocalClock:
      std::fprintf(out, " to local clock %s", FormatReferenceIdQuad(record.refid));
      return;
    case WalkEnd::kNoAddress:
      std::fprintf(out, ", refid 0x%s of ", FormatReferenceIdHex(record.refid));
      PrintLabel(out, settings, record);
      std::fputs(" is no address", out);
      return;
    case WalkEnd::kHopLimit:
      std::fputs(", hop limit reached at ", out);
      PrintLabel(out, settings, record);
      return;
    case WalkEnd::kTableFull:
      std::fprintf(out, ", more than %d servers in the chain", server_capacity);
      return;
    case WalkEnd::kTimeout:
      std::fputs(", no answer from ", out);
      PrintLabel(out, settings, record);
      return;
    case WalkEnd::kKiss:
      std::fputs(", kiss code ", out);
      PrintRefidText(out, record);
      std::fputs(" from ", out);
      PrintLabel(out, settings, record);
      return;
    case WalkEnd::kNoSource:
      std::fputs(", no source", out);
      if (log.count > 1) {
        std::fputs(" beyond ", out);
        PrintLabel(out, settings, *log.hops[static_cast<std::size_t>(log.count - 2)].record);
      }
      return;
    case WalkEnd::kLoop:
      std::fputs(", loop back to ", out);
      PrintLabel(out, settings, record);
      return;
    case WalkEnd::kNone:
      return;
  }
}

// Performance data: label=value[unit];warn;crit, the thresholds empty where
// not given.
void PrintPerformanceData(std::FILE* out, const Settings& settings, const WalkLog& log,
                          const WalkHop* largest) {
  std::fputs(" |", out);
  if (largest != nullptr) {
    const NtpTimestamp magnitude = Magnitude(largest->record->offset);
    std::fprintf(out, " offset=%ss;%s;%s", OffsetText(magnitude),
                 settings.warning_offset >= 0 ? ThresholdText(settings.warning_offset) : "",
                 settings.critical_offset >= 0 ? ThresholdText(settings.critical_offset) : "");
  }
  std::fprintf(out, " hops=%d", log.count);
  if (log.count > 0 && AnsweredWithTime(log.hops[0])) {
    const ServerRecord& first = *log.hops[0].record;
    std::fprintf(out, " stratum=%d synch_distance=%ss", first.stratum,
                 FormatShort(SynchDistance(first), false, kShortDecimals));
  }
}

}  // namespace

const char* MonitorStatusName(MonitorStatus status) {
  switch (status) {
    case MonitorStatus::kOk:
      return "OK";
    case MonitorStatus::kWarning:
      return "WARNING";
    case MonitorStatus::kCritical:
      return "CRITICAL";
    case MonitorStatus::kUnknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

bool OffsetReaches(NtpTimestamp offset, ThresholdNs threshold) {
  if (threshold < 0) return false;
  const NtpTimestamp magnitude = Magnitude(offset);
  const auto whole = static_cast<std::uint64_t>(threshold / kNanosecondsPerSecond);
  const auto nanoseconds = static_cast<std::uint64_t>(threshold % kNanosecondsPerSecond);
  if (magnitude.seconds != whole) return magnitude.seconds > whole;
  // fraction / 2^32 >= nanoseconds / 10^9, both sides below 2^63.
  return std::uint64_t{magnitude.fraction} * kNanosecondsPerSecond >= nanoseconds << 32;
}

const WalkHop* LargestOffsetHop(const WalkLog& log) {
  const WalkHop* largest = nullptr;
  for (const WalkHop& hop : HopsOf(log)) {
    if (!AnsweredWithTime(hop)) continue;
    if (largest == nullptr || TimestampBits(Magnitude(hop.record->offset)) >
                                  TimestampBits(Magnitude(largest->record->offset))) {
      largest = &hop;
    }
  }
  return largest;
}

MonitorStatus WalkStatus(const WalkLog& log, ThresholdNs warning, ThresholdNs critical) {
  if (log.count <= 0) return MonitorStatus::kUnknown;
  const std::span<const WalkHop> hops = HopsOf(log);
  if (hops[0].verdict.state == HopState::kTimeout) return MonitorStatus::kCritical;
  if (log.end == WalkEnd::kKiss || log.end == WalkEnd::kLoop || log.end == WalkEnd::kNoSource)
    return MonitorStatus::kCritical;
  for (const WalkHop& hop : hops) {
    if (hop.verdict.state == HopState::kUnsynchronised) return MonitorStatus::kCritical;
  }
  const WalkHop* largest = LargestOffsetHop(log);
  const NtpTimestamp offset = largest != nullptr ? largest->record->offset : NtpTimestamp{};
  if (largest != nullptr && OffsetReaches(offset, critical)) return MonitorStatus::kCritical;
  if (largest != nullptr && OffsetReaches(offset, warning)) return MonitorStatus::kWarning;
  for (const WalkHop& hop : hops) {
    if (hop.verdict.state == HopState::kTimeout) return MonitorStatus::kWarning;
  }
  return MonitorStatus::kOk;
}

const char* ThresholdText(ThresholdNs threshold) {
  char* slot = TakeTextBuffer();
  int length = std::snprintf(slot, kTextSlotSize, "%lld.%09lld",
                             static_cast<long long>(threshold / kNanosecondsPerSecond),
                             static_cast<long long>(threshold % kNanosecondsPerSecond));
  while (slot[length - 1] == '0') slot[--length] = '\0';
  if (slot[length - 1] == '.') slot[--length] = '\0';
  return slot;
}

void WriteUnknownLine(std::FILE* out, const char* reason, const char* detail) {
  std::fprintf(out, "CLOCKHOP UNKNOWN - %s", reason);
  if (detail != nullptr) {
    // A host text may be any length: the line keeps its first bytes.
    constexpr std::size_t kDetailBytes = 200;
    char cut[kDetailBytes + 1] = {};
    std::strncpy(cut, detail, kDetailBytes);
    PrintLineText(out, cut, TextKind::kName);
  }
  std::fputc('\n', out);
  std::fflush(out);
}

void WriteLongOutput(std::FILE* out) {
  // The outside text of each message was escaped when it was made.
  for (const char* message : HeldMessages()) {
    PrintBarEscaped(out, message);
    std::fputc('\n', out);
  }
  if (HeldMessagesLeftOut() > 0)
    std::fprintf(out, "%d more messages left out\n", HeldMessagesLeftOut());
  std::fflush(out);
}

void WriteStatusLine(std::FILE* out, const Settings& settings, const WalkLog& log) {
  const MonitorStatus status = WalkStatus(log, settings.warning_offset, settings.critical_offset);
  std::fprintf(out, "CLOCKHOP %s - ", MonitorStatusName(status));
  if (log.count <= 0) {
    std::fputs("no server was traced", out);
    PrintPerformanceData(out, settings, log, nullptr);
    std::fputc('\n', out);
    return;
  }
  std::fprintf(out, "%d hop%s", log.count, log.count == 1 ? "" : "s");
  PrintEnd(out, settings, log);
  for (const WalkHop& hop : HopsOf(log)) {
    if (hop.verdict.state != HopState::kUnsynchronised) continue;
    std::fputs(", ", out);
    PrintLabel(out, settings, *hop.record);
    std::fputs(" unsynchronised", out);
  }
  const WalkHop* largest = LargestOffsetHop(log);
  if (largest != nullptr) {
    std::fprintf(out, ", largest offset %s s at ", OffsetText(largest->record->offset));
    PrintLabel(out, settings, *largest->record);
  }
  PrintPerformanceData(out, settings, log, largest);
  std::fputc('\n', out);
}

}  // namespace clockhop
