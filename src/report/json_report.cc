#include "report/json_report.h"

#include <netinet/in.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "cli/threshold_range.h"
#include "net/address_text.h"
#include "net/reference_id.h"
#include "ntp/calendar_text.h"
#include "ntp/fixed_text.h"
#include "report/monitor_report.h"
#include "support/json_text.h"
#include "support/log.h"
#include "support/output_check.h"
#include "support/text_ring.h"

namespace clockhop {
namespace {

// Enough to tell every value apart: a 16.16 value moves in steps of
// 0.0000153 s, a timestamp in steps of 0.000000000233 s, and the last digit
// is rounded half up from the exact value. The offset and the delay are
// differences of the exchange's timestamps and so get the timestamp's
// decimals, whatever the text forms narrow them to.
constexpr std::int16_t kShortDecimals = 6;
constexpr std::int16_t kTimestampDecimals = 12;

std::uint16_t PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// The longest name a look-up gives (NI_MAXHOST less its zero byte): a
// script reads the whole name, where the text forms cut it for a terminal.
constexpr std::size_t kNameSize = 1025;

// The reverse look-up's name in `name`, or null with -n or where there is
// none.
const char* NameOf(const ServerRecord& record, bool numeric, char (&name)[kNameSize]) {
  if (numeric) return nullptr;
  const auto* address = reinterpret_cast<const sockaddr*>(&record.address);
  if (LookupAddressName(address, sizeof(sockaddr_storage), name, kNameSize, nullptr, 0, 0) !=
      kLookupSuccess) {
    return nullptr;
  }
  return name;
}

const char* HexText(NtpTimestamp time) {
  char* slot = TakeTextBuffer();
  std::snprintf(slot, kTextSlotSize, "%08lx%08lx", static_cast<unsigned long>(time.seconds),
                static_cast<unsigned long>(time.fraction));
  return slot;
}

const char* ShortNumber(NtpShort value) {
  return FormatShort(value, false, kShortDecimals);
}

// A time twice: "t1" as RFC 3339 UTC text, "t1_hex" as the 64 bits.
void TimeMembers(JsonLine& line, const char* key, NtpTimestamp time) {
  char hex_key[32];
  std::snprintf(hex_key, sizeof hex_key, "%s_hex", key);
  line.StringOrNull(key, FormatUtcTime(time));
  line.String(hex_key, HexText(time));
}

// The id as text, up to its first zero byte: a primary's clock, a kiss code.
std::string_view RefidText(const ServerRecord& record) {
  const auto* id = reinterpret_cast<const char*>(record.refid.data());
  return {id, strnlen(id, record.refid.size())};
}

// refid_hex, then the id as text or as an address; an id that can name no
// server has the hex form alone.
void RefidMembers(JsonLine& line, const ServerRecord& record, bool kiss) {
  const auto& id = record.refid;
  line.String("refid_hex", FormatReferenceIdHex(id));
  if ((record.stratum == 1 && !IsLocalClockId(id)) || kiss) {
    line.String("refid_text", RefidText(record));
  } else if (!IsNoAddress(id)) {
    line.String("refid_address", FormatReferenceIdQuad(id));
  }
}

// What a reply's header says, as it was received. A kiss packet's stratum
// field is 0, whatever the record keeps.
void HeaderMembers(JsonLine& line, const ServerRecord& record, bool kiss) {
  line.Integer("stratum", kiss ? 0 : record.stratum);
  line.Integer("leap", record.leap);
  line.Integer("version", record.version);
  line.Integer("mode", record.mode);
  line.Integer("poll", record.poll);
  line.Integer("precision", record.precision);
  line.Number("root_delay", ShortNumber(record.rootdelay));
  line.Number("root_dispersion", ShortNumber(record.rootdispersion));
  RefidMembers(line, record, kiss);
  TimeMembers(line, "reference_time", record.reftime);
}

// What the exchange measured, with the four times it used.
void ExchangeMembers(JsonLine& line, const ServerRecord& record) {
  line.Number("synch_distance", ShortNumber(SynchDistance(record)));
  line.Number("offset", FormatSignedTimestamp(record.offset.seconds, record.offset.fraction,
                                              kTimestampDecimals));
  const NtpTimestamp delay = TimestampFromBits(static_cast<std::uint64_t>(record.exact_delay));
  line.Number("delay", FormatSignedTimestamp(delay.seconds, delay.fraction, kTimestampDecimals));
  line.Number("dispersion", ShortNumber(record.dispersion));
  const ExchangeTimes times = ExchangeTimesOf(record);
  TimeMembers(line, "t1", times.t1);
  TimeMembers(line, "t2", times.t2);
  TimeMembers(line, "t3", times.t3);
  TimeMembers(line, "t4", times.t4);
  line.Boolean("t1_kernel", times.kernel_t1);
  line.Boolean("t4_kernel", times.kernel_t4);
  const HopBound bound = BoundOf(record);
  line.Number("bound", FormatLength(bound.measurement, kTimestampDecimals));
  line.Number("root_distance", FormatLength(bound.root_distance, kTimestampDecimals));
  line.Number("interval_low", FormatSignedUnits(bound.interval.low, kTimestampDecimals));
  line.Number("interval_high", FormatSignedUnits(bound.interval.high, kTimestampDecimals));
  line.Integer("samples", record.samples);
  line.Number("jitter", FormatLength(record.jitter, kTimestampDecimals));
}

void Flush(std::FILE* out) {
  std::fflush(out);
  NoteOutputError();
}

// Nanoseconds as decimal seconds: 1500000 is "0.001500000".
const char* SecondsText(std::int64_t nanoseconds) {
  char* slot = TakeTextBuffer();
  const std::int64_t magnitude = nanoseconds < 0 ? -nanoseconds : nanoseconds;
  std::snprintf(slot, kTextSlotSize, "%s%lld.%09lld", nanoseconds < 0 ? "-" : "",
                static_cast<long long>(magnitude / 1000000000),
                static_cast<long long>(magnitude % 1000000000));
  return slot;
}

// How the walk came to this server, and where it went from it.
void WalkMembers(JsonLine& line, const WalkHop& hop) {
  line.String("named_by", NamedByName(hop.named_by));
  line.StringOrNull(
      "named_from",
      hop.named_from == nullptr
          ? nullptr
          : FormatSocketAddress(reinterpret_cast<const sockaddr*>(&hop.named_from->address)));
  line.StringOrNull("next_address",
                    hop.next.ss_family == 0
                        ? nullptr
                        : FormatSocketAddress(reinterpret_cast<const sockaddr*>(&hop.next)));
}

// Text of the key exchange, null where it got no such thing.
const char* TextOrNull(const char* text) {
  return text[0] != '\0' ? text : nullptr;
}

// With -N, the hop's authentication: its state, where and why it failed,
// the name checked and how it was found, and what the key exchange showed.
void NtsMembers(JsonLine& line, const NtsHop& nts) {
  const NtsKeDetails& d = nts.ke.details;
  line.String("auth", NtsAuthName(nts.auth));
  line.StringOrNull("auth_stage", nts.auth == NtsAuth::kFailed ? nts.stage : nullptr);
  line.StringOrNull("auth_error", nts.auth != NtsAuth::kNts ? nts.error.data() : nullptr);
  line.String("auth_name", nts.name.data());
  line.String("auth_name_source", NameSourceName(nts.name_source));
  line.String("auth_name_check", NameCheckName(d.name_check));
  line.StringOrNull("nts_ke_address", TextOrNull(d.ke_address.data()));
  line.Integer("nts_ke_port", d.ke_port);
  line.Number("nts_ke_elapsed", SecondsText(nts.ke_ns));
  line.StringOrNull("tls_version", TextOrNull(d.tls_version.data()));
  line.StringOrNull("tls_cipher", TextOrNull(d.cipher.data()));
  line.StringOrNull("nts_aead", TextOrNull(d.aead));
  line.StringOrNull("cert_subject", TextOrNull(d.subject.data()));
  line.StringOrNull("cert_issuer", TextOrNull(d.issuer.data()));
  line.StringOrNull("cert_not_before", TextOrNull(d.not_before.data()));
  line.StringOrNull("cert_not_after", TextOrNull(d.not_after.data()));
  line.StringOrNull("cert_sha256", TextOrNull(d.fingerprint.data()));
  const bool server = nts.ntp_address.ss_family != 0;
  line.StringOrNull(
      "nts_server",
      server ? FormatSocketAddress(reinterpret_cast<const sockaddr*>(&nts.ntp_address)) : nullptr);
  if (server) {
    line.Integer("nts_port", PortOf(nts.ntp_address));
  } else {
    line.Null("nts_port");
  }
  line.Integer("nts_cookies", static_cast<std::int64_t>(d.cookies));
}

// What became of the requests of a server that was asked.
void AttemptMembers(JsonLine& line, const ServerRecord& record) {
  line.Integer("attempts", record.attempts);
  line.Number("elapsed", SecondsText(record.ended_ns - record.started_ns));
}

// Why a server that was asked gave no accepted reply.
void FailureMembers(JsonLine& line, const WalkHop& hop) {
  const ServerRecord& record = *hop.record;
  const char* error = "no reply to any request";
  if (hop.verdict.end == WalkEnd::kTimeLimit) error = "the run's time limit was reached";
  if (hop.verdict.state == HopState::kRefused) error = "every reply was refused";
  if (hop.verdict.state == HopState::kUnreachable) error = std::strerror(record.send_error);
  line.String("error", error);
  line.StringOrNull("refused_reason", record.refused_reason);
  line.Integer("refused_replies", record.refused_replies);
  line.Integer("late_replies", record.late_replies);
}

// A check's end: its status and both thresholds (null where not given), as
// their canonical text ("0.1", "@10:20"), which no JSON number can carry;
// then the messages that it held instead of writing them to standard error.
void MonitorMembers(JsonLine& line, const Settings& settings, MonitorStatus status) {
  line.String("status", MonitorStatusName(status));
  for (const auto& [key, range] : {std::pair{"warning", &settings.warning_offset},
                                   std::pair{"critical", &settings.critical_offset}}) {
    line.StringOrNull(key, range->given ? ThresholdRangeText(*range) : nullptr);
  }
  if (!HeldMessages().empty()) line.StringArray("messages", HeldMessages());
  if (HeldMessagesLeftOut() > 0) line.Integer("messages_left_out", HeldMessagesLeftOut());
}

const char* ChainCheckName(const WalkLog& log) {
  if (log.chain.anchor >= 0) return "anchor";
  // One hop with no anchor is checked against nothing.
  return log.checked > 1 ? "hop_against_hop" : "none";
}

// The chain checked against itself: how, against which hop, the hops it
// flags, and our clock's offset from UTC where the hops counted share one.
void ChainMembers(JsonLine& line, const WalkLog& log) {
  line.String("chain_check", ChainCheckName(log));
  if (log.chain.anchor >= 0) {
    line.Integer("anchor_hop", log.chain.anchor + 1);
  } else {
    line.Null("anchor_hop");
  }
  line.BeginObjects("flagged");
  for (std::int32_t i = 0; i < log.count; ++i) {
    const WalkHop& hop = log.hops[static_cast<std::size_t>(i)];
    if (!Flagged(hop)) continue;
    line.NextObject();
    line.Integer("hop", i + 1);
    line.String("address",
                FormatSocketAddress(reinterpret_cast<const sockaddr*>(&hop.record->address)));
    line.String("check", HopCheckName(hop.check));
    if (hop.check == HopCheck::kInconsistent) {
      line.Number("beyond", FormatLength(hop.gap, kTimestampDecimals));
    } else {
      line.Null("beyond");
    }
  }
  line.EndObjects();
  line.Integer("local_offset_hops", log.chain.counted);
  if (log.chain.empty) {
    line.Null("local_offset_low");
    line.Null("local_offset_high");
  } else {
    line.Number("local_offset_low", FormatSignedUnits(log.chain.clock.low, kTimestampDecimals));
    line.Number("local_offset_high", FormatSignedUnits(log.chain.clock.high, kTimestampDecimals));
  }
}

}  // namespace

void WriteJsonHop(std::FILE* out, const Settings& settings, const WalkHop& hop,
                  std::int32_t number) {
  const ServerRecord& record = *hop.record;
  const HopState state = hop.verdict.state;
  JsonLine line(out);
  line.Integer("hop", number);
  line.String("address", FormatSocketAddress(reinterpret_cast<const sockaddr*>(&record.address)));
  line.Integer("port", PortOf(record.address));
  char name[kNameSize];
  line.StringOrNull("name", NameOf(record, settings.numeric_only != 0, name));
  line.String("state", HopStateName(state));
  WalkMembers(line, hop);
  if (hop.nts != nullptr && hop.nts->auth != NtsAuth::kOff) NtsMembers(line, *hop.nts);
  switch (state) {
    case HopState::kOk:
    case HopState::kUnsynchronised:
      AttemptMembers(line, record);
      line.Integer("late_replies", record.late_replies);
      HeaderMembers(line, record, false);
      ExchangeMembers(line, record);
      break;
    case HopState::kKiss:
      // A kiss packet carries no time: no offset, delay or distance.
      AttemptMembers(line, record);
      HeaderMembers(line, record, true);
      break;
    case HopState::kTimeout:
    case HopState::kRefused:
    case HopState::kUnreachable:
      AttemptMembers(line, record);
      FailureMembers(line, hop);
      break;
    case HopState::kNoSource:  // no request was sent
    case HopState::kLoop:      // traced already: its object is above
      break;
  }
  line.End();
  Flush(out);
}

void WriteJsonEnd(std::FILE* out, const Settings& settings, const WalkLog& log) {
  JsonLine line(out);
  line.String("end", WalkEndName(log.end));
  line.Integer("hops", log.count);
  line.Integer("answered", AnsweredCount(log));
  line.Number("elapsed", SecondsText(log.ended_ns - log.started_ns));
  // The settings the walk ran with, as the command line gave them.
  line.Number("timeout", SecondsText(settings.timeout_ms * 1000000));
  line.Integer("retries", settings.retry_limit);
  line.Integer("samples", settings.samples);
  line.Integer("hop_budget", settings.hop_budget);
  line.Integer("request_version", settings.request_version);
  const std::int64_t limit_ms = TimeLimitMs(settings);
  if (limit_ms > 0) {
    line.Number("time_limit", SecondsText(limit_ms * 1000000));
  } else {
    line.Null("time_limit");
  }
  line.String("version", CLOCKHOP_VERSION);
  line.Integer("schema", kJsonSchema);
  ChainMembers(line, log);
  if (log.count > 0) {
    const ServerRecord& last = *log.hops[static_cast<std::size_t>(log.count - 1)].record;
    if (log.end == WalkEnd::kPrimary) line.String("refid_text", RefidText(last));
    if (log.end == WalkEnd::kLocalClock)
      line.String("refid_address", FormatReferenceIdQuad(last.refid));
  }
  if (MonitoringMode(settings)) {
    MonitorMembers(
        line, settings,
        WalkStatus(log, settings.warning_offset, settings.critical_offset, NtsRequired(settings)));
  }
  line.End();
  Flush(out);
}

void WriteJsonStop(std::FILE* out, const Settings& settings, bool monitoring, const char* end,
                   std::int32_t hops, std::string_view message) {
  JsonLine line(out);
  line.String("end", end);
  line.Integer("hops", hops);
  line.String("message", message);
  if (monitoring) MonitorMembers(line, settings, MonitorStatus::kUnknown);
  line.End();
  Flush(out);
}

}  // namespace clockhop
