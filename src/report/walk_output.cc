#include "report/walk_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "net/address_text.h"
#include "ntp/fixed_text.h"
#include "report/hop_report.h"
#include "report/json_report.h"
#include "report/monitor_report.h"
#include "support/escape_text.h"
#include "support/exit_status.h"
#include "support/log.h"
#include "support/output_check.h"

namespace clockhop {
namespace {

// The numeric address with -n, else the name, escaped, or the numeric
// address when the look-up finds none.
void PrintHostLabel(const Settings& settings, const ServerRecord& record) {
  const auto* address = reinterpret_cast<const sockaddr*>(&record.address);
  if (settings.numeric_only != 0) {
    std::fputs(FormatSocketAddress(address), stdout);
  } else {
    PrintEscaped(stdout, FormatSocketHost(address), TextKind::kName);
  }
}

// In the verbose form, a server that did not answer: what named it, so the
// blame does not fall on a stranger without a word.
void PrintNamedBy(const Settings& settings, const WalkHop& hop) {
  if (settings.verbose_mode == 0 || hop.named_from == nullptr) return;
  if (hop.named_by == NamedBy::kRefid) {
    std::fputs("\tnamed by the reference id of ", stdout);
    PrintHostLabel(settings, *hop.named_from);
    std::fputs("; a server synchronised over IPv6 gives a hash there\n", stdout);
  } else if (hop.named_by == NamedBy::kChronyd) {
    std::fputs("\tnamed by the local chronyd as the upstream of ", stdout);
    PrintHostLabel(settings, *hop.named_from);
    std::fputc('\n', stdout);
  }
}

void ShowTextHop(const Settings& settings, const WalkHop& hop) {
  const ServerRecord& record = *hop.record;
  switch (hop.verdict.state) {
    case HopState::kOk:
    case HopState::kUnsynchronised:
    case HopState::kKiss:
      ReportHop(settings, record, hop.verdict, stdout,
                hop.upstream_why != nullptr ? &hop.next : nullptr, hop.upstream_why, hop.nts);
      break;
    case HopState::kTimeout:
    case HopState::kUnreachable:  // the failed send's log line tells why
      // The terse line's start is out already; a verbose one says whose.
      if (settings.verbose_mode != 0) {
        PrintHostLabel(settings, record);
        std::fputs(":\t*Timeout*\n", stdout);
        PrintNtsLines(stdout, hop.nts, "\t");
      } else {
        std::fputs("\t*Timeout*", stdout);
        PrintNtsMark(stdout, hop.nts);
        std::fputc('\n', stdout);
      }
      PrintNamedBy(settings, hop);
      break;
    case HopState::kRefused:
      if (settings.verbose_mode != 0) {
        PrintHostLabel(settings, record);
        std::fputs(":\t", stdout);
      }
      std::fprintf(stdout, "reply refused, %s",
                   record.refused_reason != nullptr ? record.refused_reason : "");
      if (settings.verbose_mode != 0) {
        std::fputc('\n', stdout);
        PrintNtsLines(stdout, hop.nts, "\t");
      } else {
        PrintNtsMark(stdout, hop.nts);
        std::fputc('\n', stdout);
      }
      PrintNamedBy(settings, hop);
      break;
    case HopState::kNoSource:
      PrintHostLabel(settings, record);
      std::fputs(":\t*Not Synchronized*\n", stdout);
      std::fflush(stdout);
      break;
    case HopState::kLoop:
      PrintHostLabel(settings, record);
      std::fputs(":\t*Loop*\n", stdout);
      break;
  }
  NoteOutputError();
}

constexpr std::int16_t kOffsetDecimals = 6;

// After the walk, which alone knows the anchor: a line for each hop that
// the chain check flags. A chain that a primary server anchors and that
// flags no hop adds nothing, so that such a walk's lines are what they have
// always been; otherwise the verbose form says how the chain was checked
// and what it tells of our clock.
void ShowTextChain(const Settings& settings, const WalkLog& log) {
  const WalkHop* anchor =
      log.chain.anchor >= 0 ? &log.hops[static_cast<std::size_t>(log.chain.anchor)] : nullptr;
  const std::span<const WalkHop> hops(log.hops.data(), static_cast<std::size_t>(log.count));
  const bool flagged = std::any_of(hops.begin(), hops.end(), Flagged);
  // One hop with no anchor is checked against nothing.
  const bool summary =
      settings.verbose_mode != 0 && (flagged || (anchor == nullptr && log.checked > 1));
  if (summary && anchor != nullptr) {
    std::fputs("chain checked against ", stdout);
    PrintHostLabel(settings, *anchor->record);
    std::fputs(", the last primary server\n", stdout);
  } else if (summary) {
    std::fputs("chain checked hop against hop: no primary server anchors it\n", stdout);
  }
  for (const WalkHop& hop : hops) {
    if (!Flagged(hop)) continue;
    PrintHostLabel(settings, *hop.record);
    if (hop.check == HopCheck::kInconsistent && anchor != nullptr) {
      std::fprintf(stdout, ": off %s s beyond its error bound against ",
                   FormatLength(hop.gap, kOffsetDecimals));
      PrintHostLabel(settings, *anchor->record);
      std::fputc('\n', stdout);
    } else if (hop.check == HopCheck::kOutvoted) {
      std::fputs(": outvoted, its error bound misses those of the other hops\n", stdout);
    } else {
      std::fputs(": undecided, its error bound misses another hop's\n", stdout);
    }
  }
  if (summary && log.chain.empty) {
    std::fputs("local clock: the intervals of the hops counted share no offset\n", stdout);
  } else if (summary) {
    std::fprintf(stdout, "local clock offset in [%s, ",
                 FormatSignedUnits(log.chain.clock.low, kOffsetDecimals));
    std::fprintf(stdout, "%s] by %d hop%s\n",
                 FormatSignedUnits(log.chain.clock.high, kOffsetDecimals), log.chain.counted,
                 log.chain.counted == 1 ? "" : "s");
  }
  NoteOutputError();
}

// The reason and the detail as one text, cut as a log message is (no
// allocation: a fatal error may have run out of memory), never inside a
// UTF-8 character.
std::string_view JoinMessage(char (&message)[kLogMessageLength + 1], const RunStop& stop) {
  const char* detail = stop.detail != nullptr ? stop.detail : "";
  const int written = std::snprintf(message, sizeof message, "%s%s", stop.reason, detail);
  if (written < 0) return {};
  auto length = static_cast<std::size_t>(written);
  if (length < sizeof message) return {message, length};
  // The first byte left out continues a character: that character goes too.
  const std::size_t reason = std::strlen(stop.reason);
  length = sizeof message - 1;
  auto next = [&](std::size_t at) {
    return static_cast<unsigned char>(at < reason ? stop.reason[at] : detail[at - reason]);
  };
  while (length > 0 && (next(length) & 0xC0U) == 0x80U) --length;
  return {message, length};
}

}  // namespace

void WalkOutput::HopStarted(const ServerRecord& record) {
  if (FormOf(settings_) != OutputForm::kText || settings_.verbose_mode != 0) return;
  PrintHostLabel(settings_, record);
  std::fputs(": ", stdout);
  std::fflush(stdout);  // show whom we are waiting on
  NoteOutputError();
  // With -d the first debug line of the request ends the label's line at
  // once: a log line never meets an open one.
  if (settings_.debug_level == 0) OpenOutputLine();
}

void WalkOutput::HopEnded(const WalkHop& hop, const WalkLog& log) {
  switch (FormOf(settings_)) {
    case OutputForm::kText:
      ShowTextHop(settings_, hop);
      CloseOutputLine();
      break;
    case OutputForm::kJsonLines:
    case OutputForm::kMonitorJson:
      WriteJsonHop(stdout, settings_, hop, log.count);
      break;
    case OutputForm::kMonitor:  // the one line comes at the end
      break;
  }
}

void WalkOutput::WalkEnded(const WalkLog& log) {
  switch (FormOf(settings_)) {
    case OutputForm::kText:
      ShowTextChain(settings_, log);
      break;
    case OutputForm::kJsonLines:
    case OutputForm::kMonitorJson:
      WriteJsonEnd(stdout, settings_, log);
      break;
    case OutputForm::kMonitor:
      WriteStatusLine(stdout, settings_, log);
      WriteLongOutput(stdout);
      NoteOutputError();
      break;
  }
}

int WalkExitStatus(const Settings& settings, const WalkLog& log) {
  if (!MonitoringMode(settings)) return kStatusDone;
  return static_cast<int>(
      WalkStatus(log, settings.warning_offset, settings.critical_offset, NtsRequired(settings)));
}

void ShowRunStop(OutputForm form, const Settings& settings, const RunStop& stop) {
  switch (form) {
    case OutputForm::kText:
      return;
    case OutputForm::kJsonLines:
    case OutputForm::kMonitorJson: {
      char message[kLogMessageLength + 1];
      WriteJsonStop(stdout, settings, form == OutputForm::kMonitorJson, stop.end, stop.hops,
                    JoinMessage(message, stop));
      return;
    }
    case OutputForm::kMonitor:
      WriteUnknownLine(stdout, stop.reason, stop.detail);
      WriteLongOutput(stdout);
      NoteOutputError();
      return;
  }
}

}  // namespace clockhop
