#include "report/monitor_report.h"

#include <netinet/in.h>

#include <cstddef>
#include <cstring>

#include "cli/command_line.h"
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

// The state predicates of walk_rule.h, for a hop of the log.
bool DidNotAnswer(const WalkHop& hop) {
  return DidNotAnswer(hop.verdict.state);
}

bool AnsweredWithTime(const WalkHop& hop) {
  return AnsweredWithTime(hop.verdict.state);
}

// Whether the hop's NTS sets off the check: a failure always, a hop
// without NTS where every hop must have it (-N -N).
bool NtsAlerts(const WalkHop& hop, bool nts_required) {
  if (hop.nts == nullptr) return false;
  return hop.nts->auth == NtsAuth::kFailed || (nts_required && hop.nts->auth == NtsAuth::kNone);
}

// The magnitude of a signed timestamp. The most negative one, -2^31 s,
// negates to itself and reads as 2^31 s.
NtpTimestamp Magnitude(NtpTimestamp value) {
  return (value.seconds & 0x80000000u) != 0 ? NegateTimestamp(value) : value;
}

std::span<const WalkHop> HopsOf(const WalkLog& log) {
  return std::span<const WalkHop>(log.hops.data(), static_cast<std::size_t>(log.count));
}

// The hop nearest the source that answered with a time; null for none.
const WalkHop* LastHopWithTime(const WalkLog& log) {
  const WalkHop* last = nullptr;
  for (const WalkHop& hop : HopsOf(log)) {
    if (AnsweredWithTime(hop)) last = &hop;
  }
  return last;
}

// -1, 0 or 1 as `magnitude` is below, at or above `nanoseconds`, compared
// exactly.
int CompareWithNanoseconds(NtpTimestamp magnitude, std::int64_t nanoseconds) {
  const auto whole = static_cast<std::uint64_t>(nanoseconds / kNanosecondsPerSecond);
  const auto rest = static_cast<std::uint64_t>(nanoseconds % kNanosecondsPerSecond);
  if (magnitude.seconds != whole) return magnitude.seconds < whole ? -1 : 1;
  // fraction / 2^32 against rest / 10^9, both scaled by 2^32 * 10^9: each
  // side stays below 2^62.
  const std::uint64_t left = std::uint64_t{magnitude.fraction} * kNanosecondsPerSecond;
  const std::uint64_t right = rest << 32;
  if (left != right) return left < right ? -1 : 1;
  return 0;
}

// The exact decimal value of a signed 16.16 delay, without trailing zeros:
// fraction / 2^16 is fraction * 5^16 / 10^16, sixteen decimals at most
// (0x00000001 is 0.0000152587890625). 0x80000000 negates to itself and reads
// as -32768.
const char* ExactDelayText(std::int32_t delay) {
  constexpr std::uint64_t kFiveToTheSixteenth = 152587890625;
  const bool negative = delay < 0;
  const std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(delay) : static_cast<std::uint32_t>(delay);
  const std::uint64_t decimals = std::uint64_t{magnitude & 0xFFFFu} * kFiveToTheSixteenth;
  char* slot = TakeTextBuffer();
  int length = std::snprintf(slot, kTextSlotSize, "%s%lu.%016llu", negative ? "-" : "",
                             static_cast<unsigned long>(magnitude >> 16),
                             static_cast<unsigned long long>(decimals));
  while (slot[length - 1] == '0') slot[--length] = '\0';
  if (slot[length - 1] == '.') slot[--length] = '\0';
  return slot;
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

// User or resolver text of any length: the line keeps its first bytes,
// escaped.
void PrintCutText(std::FILE* out, const char* text) {
  constexpr std::size_t kDetailBytes = 200;
  char cut[kDetailBytes + 1] = {};
  std::strncpy(cut, text, kDetailBytes);
  PrintLineText(out, cut, TextKind::kName);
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

// After "no answer from X": what named X, where the previous hop's
// reference id did, so that the blame does not fall on a stranger.
void PrintNamedBy(std::FILE* out, const Settings& settings, const WalkHop& hop) {
  if (hop.named_from == nullptr) return;
  if (hop.named_by == NamedBy::kRefid) {
    std::fputs(", named by the reference id of ", out);
    PrintLabel(out, settings, *hop.named_from);
    std::fputs("; a server synchronised over IPv6 gives a hash there", out);
  } else if (hop.named_by == NamedBy::kChronyd) {
    std::fputs(", named by the local chronyd as the upstream of ", out);
    PrintLabel(out, settings, *hop.named_from);
  }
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
      if (last.upstream_why != nullptr) {
        std::fprintf(out, " to local clock %s",
                     FormatSocketAddress(reinterpret_cast<const sockaddr*>(&last.next)));
        return;
      }
      std::fprintf(out, " to local clock %s", FormatReferenceIdQuad(record.refid));
      return;
    case WalkEnd::kNoAddress:
      if (last.upstream_why != nullptr) {
        std::fprintf(out, ", upstream %s of ",
                     FormatSocketAddress(reinterpret_cast<const sockaddr*>(&last.next)));
        PrintLabel(out, settings, record);
        std::fprintf(out, " is %s", last.upstream_why);
        return;
      }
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
      PrintNamedBy(out, settings, last);
      return;
    case WalkEnd::kUnreachable:
      std::fputs(", ", out);
      PrintLabel(out, settings, record);
      std::fprintf(out, " unreachable: %s", std::strerror(record.send_error));
      PrintNamedBy(out, settings, last);
      return;
    case WalkEnd::kRefused:
      std::fputs(", reply of ", out);
      PrintLabel(out, settings, record);
      std::fprintf(out, " refused, %s",
                   record.refused_reason != nullptr ? record.refused_reason : "");
      PrintNamedBy(out, settings, last);
      return;
    case WalkEnd::kTimeLimit:
      std::fprintf(out, ", time limit of %s s reached after %d server%s",
                   MillisecondsText(TimeLimitMs(settings)), log.count, log.count == 1 ? "" : "s");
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

// The hops that the chain check flags, and a chain whose counted hops
// share no offset.
void PrintChainFlags(std::FILE* out, const Settings& settings, const WalkLog& log) {
  for (const WalkHop& hop : HopsOf(log)) {
    if (!Flagged(hop)) continue;
    std::fputs(", ", out);
    PrintLabel(out, settings, *hop.record);
    if (hop.check == HopCheck::kInconsistent) {
      std::fprintf(out, " is %s s outside its error bound against its source",
                   FormatLength(hop.gap, kOffsetDecimals));
    } else if (hop.check == HopCheck::kOutvoted) {
      std::fputs(" is outvoted: its error bound misses those of the other hops", out);
    } else {
      std::fputs(" is undecided: its error bound misses another hop's", out);
    }
  }
  if (log.checked > 0 && log.chain.empty)
    std::fputs(", the hops' error bounds share no offset", out);
}

// Our clock's offset from UTC as the chain tells it: the middle of the
// counted hops' intervals, and half their width (rounded up) as its bound.
void PrintLocalOffset(std::FILE* out, const WalkLog& log) {
  if (log.checked == 0 || log.chain.empty) return;
  const auto low = static_cast<std::uint64_t>(log.chain.clock.low);
  const std::uint64_t width = static_cast<std::uint64_t>(log.chain.clock.high) - low;
  const std::uint64_t half = (width >> 1) + (width & 1);
  const auto middle = static_cast<std::int64_t>(low + (width >> 1));
  std::fprintf(out, " local_offset=%ss", FormatSignedUnits(middle, kOffsetDecimals));
  std::fprintf(out, " local_offset_bound=%ss", FormatLength(half, kOffsetDecimals));
}

// A range of the performance data: its canonical text, empty where not
// given.
const char* RangeField(const ThresholdRange& range) {
  return range.given ? ThresholdRangeText(range) : "";
}

// Performance data: label=value[unit];warn;crit, the ranges empty where not
// given. The offset keeps its sign, as the range applies to its magnitude.
void PrintPerformanceData(std::FILE* out, const Settings& settings, const WalkLog& log,
                          const WalkHop* largest) {
  std::fputs(" |", out);
  if (largest != nullptr) {
    const ServerRecord& record = *largest->record;
    std::fprintf(out, " offset=%ss;%s;%s delay=%ss", OffsetText(record.offset),
                 RangeField(settings.warning_offset), RangeField(settings.critical_offset),
                 ExactDelayText(record.delay));
  }
  std::fprintf(out, " hops=%d", AnsweredCount(log));
  if (const WalkHop* last = LastHopWithTime(log); last != nullptr) {
    const ServerRecord& record = *last->record;
    std::fprintf(out, " stratum=%d synch_distance=%ss", record.stratum,
                 FormatShort(SynchDistance(record), false, kShortDecimals));
  }
  PrintLocalOffset(out, log);
}

}  // namespace

const char* MonitorStatusName(MonitorStatus status) {
  const auto number = static_cast<std::size_t>(status);
  return kExitStatuses[number < kExitStatuses.size() ? number : kStatusUnknown].check_name;
}

bool OffsetAlerts(NtpTimestamp offset, const ThresholdRange& range) {
  if (!range.given) return false;
  const NtpTimestamp magnitude = Magnitude(offset);
  const bool below = !range.low_open && CompareWithNanoseconds(magnitude, range.low_ns) < 0;
  const bool above = !range.high_open && CompareWithNanoseconds(magnitude, range.high_ns) > 0;
  return range.alert_inside ? !below && !above : below || above;
}

std::int32_t AnsweredCount(const WalkLog& log) {
  std::int32_t answered = 0;
  for (const WalkHop& hop : HopsOf(log)) answered += ReplyAccepted(hop.verdict.state) ? 1 : 0;
  return answered;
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

MonitorStatus WalkStatus(const WalkLog& log, const ThresholdRange& warning,
                         const ThresholdRange& critical, bool nts_required) {
  if (log.count <= 0) return MonitorStatus::kUnknown;
  // A check that ran out of time before any server answered checked nothing.
  const std::int32_t answered = AnsweredCount(log);
  if (log.end == WalkEnd::kTimeLimit && answered == 0) return MonitorStatus::kUnknown;
  const std::span<const WalkHop> hops = HopsOf(log);
  // The first server is every address of its name: it did not answer only
  // when none of them did.
  if (answered == 0 && DidNotAnswer(hops.back())) return MonitorStatus::kCritical;
  if (log.end == WalkEnd::kKiss || log.end == WalkEnd::kLoop || log.end == WalkEnd::kNoSource)
    return MonitorStatus::kCritical;
  for (const WalkHop& hop : hops) {
    if (hop.verdict.state == HopState::kUnsynchronised) return MonitorStatus::kCritical;
    if (NtsAlerts(hop, nts_required)) return MonitorStatus::kCritical;
  }
  const WalkHop* largest = LargestOffsetHop(log);
  const NtpTimestamp offset = largest != nullptr ? largest->record->offset : NtpTimestamp{};
  if (largest != nullptr && OffsetAlerts(offset, critical)) return MonitorStatus::kCritical;
  if (largest != nullptr && OffsetAlerts(offset, warning)) return MonitorStatus::kWarning;
  // A hop whose bound its source's contradicts is a server telling a wrong
  // time, whatever the offsets' sizes.
  for (const WalkHop& hop : hops) {
    if (DidNotAnswer(hop) || Flagged(hop)) return MonitorStatus::kWarning;
  }
  // A walk that never reached a real reference: a local clock runs free, and
  // a full table or an id that names no server leaves the source unknown.
  // The user's own -m is no fault.
  if (log.end == WalkEnd::kTableFull || log.end == WalkEnd::kNoAddress ||
      log.end == WalkEnd::kLocalClock || log.end == WalkEnd::kTimeLimit)
    return MonitorStatus::kWarning;
  return MonitorStatus::kOk;
}

void WriteUnknownLine(std::FILE* out, const char* reason, const char* detail) {
  std::fprintf(out, "CLOCKHOP %s - %s", MonitorStatusName(MonitorStatus::kUnknown), reason);
  if (detail != nullptr) PrintCutText(out, detail);
  std::fputc('\n', out);
  std::fflush(out);
}

void WriteUsageErrorLine(std::FILE* out, const RefusedThreshold& refused) {
  std::fputs("CLOCKHOP UNKNOWN - bad command line", out);
  if (refused.option != 0) {
    std::fprintf(out, ": -%c '", refused.option);
    PrintCutText(out, refused.text);
    std::fprintf(out, "' %s", RangeFaultText(refused.fault));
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
  const MonitorStatus status =
      WalkStatus(log, settings.warning_offset, settings.critical_offset, NtsRequired(settings));
  std::fprintf(out, "CLOCKHOP %s - ", MonitorStatusName(status));
  if (log.count <= 0) {
    std::fputs("no server was traced", out);
    PrintPerformanceData(out, settings, log, nullptr);
    std::fputc('\n', out);
    return;
  }
  // The servers that answered, as the performance data counts them.
  const std::int32_t answered = AnsweredCount(log);
  std::fprintf(out, "%d hop%s", answered, answered == 1 ? "" : "s");
  PrintEnd(out, settings, log);
  // The addresses of the first server's name that did not answer before
  // one that did: the server answered, but not at each of its addresses.
  if (answered > 0) {
    for (const WalkHop& hop : HopsOf(log)) {
      if (!DidNotAnswer(hop)) break;
      std::fprintf(out, ", %s of ",
                   FormatSocketAddress(reinterpret_cast<const sockaddr*>(&hop.record->address)));
      PrintLineText(out, log.first_server != nullptr ? log.first_server : "", TextKind::kName);
      std::fputs(" did not answer", out);
    }
  }
  for (const WalkHop& hop : HopsOf(log)) {
    if (hop.verdict.state != HopState::kUnsynchronised) continue;
    std::fputs(", ", out);
    PrintLabel(out, settings, *hop.record);
    std::fputs(" unsynchronised", out);
  }
  for (const WalkHop& hop : HopsOf(log)) {
    if (!NtsAlerts(hop, NtsRequired(settings))) continue;
    std::fputs(hop.nts->auth == NtsAuth::kFailed ? ", NTS failed at " : ", no NTS at ", out);
    PrintLabel(out, settings, *hop.record);
    if (hop.nts->auth == NtsAuth::kFailed) std::fprintf(out, " (%s)", hop.nts->stage);
  }
  PrintChainFlags(out, settings, log);
  const WalkHop* largest = LargestOffsetHop(log);
  if (largest != nullptr) {
    std::fprintf(out, ", largest offset %s s at ", OffsetText(largest->record->offset));
    PrintLabel(out, settings, *largest->record);
  }
  PrintPerformanceData(out, settings, log, largest);
  std::fputc('\n', out);
}

}  // namespace clockhop
