#include "docs/doc_facts.h"

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "cli/settings.h"
#include "cli/threshold_range.h"
#include "common/capture_stream.h"
#include "common/json_lines.h"
#include "report/json_report.h"
#include "support/exit_status.h"
#include "support/log.h"
#include "walk/walk.h"
#include "walk/walk_rule.h"

namespace clockhop::testing {
namespace {

// Decimal seconds from milliseconds, as the documents write them: 10000 is
// "10", 300 is "0.3".
std::string SecondsText(std::int64_t milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  std::string decimals = std::to_string(1000 + milliseconds % 1000).substr(1);
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  return decimals.empty() ? text : text + "." + decimals;
}

// A record of server 192.0.2.1 as the exchange leaves it after a reply.
ServerRecord RecordOf(std::uint8_t stratum, std::array<std::uint8_t, 4> refid, bool kiss) {
  ServerRecord record{};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(123);
  address.sin_addr.s_addr = htonl(0xc0000201);
  std::memcpy(&record.address, &address, sizeof address);
  record.stratum = stratum;
  record.refid = refid;
  record.kiss_code = kiss;
  record.version = 4;
  record.mode = 4;
  record.attempts = 1;
  return record;
}

// What a writer wrote into `text`, parsed; each object's keys go to `keys`.
void CollectKeys(const std::string& text, std::set<std::string>& keys) {
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(text, objects));
  for (const JsonObject& object : objects) {
    for (const JsonMember& member : object.members) keys.insert(member.key);
  }
}

const std::regex kStatedDefault(
    R"(\b[Dd]efault(?::|,)? ([0-9][0-9.]*[0-9]|[0-9])\b|\b([0-9][0-9.]*[0-9]|[0-9])(?: s)? by default\b)");

const std::regex kSilentServerCost(
    "(?:retries|`?-r`?) (?:\u00d7|x) (?:timeout|`?-t`?) seconds,? \\(?([0-9][0-9.]*) by default");

}  // namespace

std::string ReadSourceFile(const std::string& path) {
  std::ifstream file(std::string(CLOCKHOP_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(file.good()) << "cannot read " << path;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string OptionTag(const OptionRow& option) {
  std::string tag = option.word;
  if (option.value_name != nullptr) tag += std::string(" ") + option.value_name;
  return tag;
}

std::string DefaultOf(const OptionRow& option) {
  return option.default_text != nullptr ? option.default_text(Settings{}) : "";
}

const OptionRow* FindOption(std::string_view word) {
  if (word.size() == 1) {
    for (const OptionRow& option : CommandLineOptions()) {
      if (option.word[1] == word[0] && option.word[2] == '\0') return &option;
    }
    return nullptr;
  }
  for (const OptionRow& option : CommandLineOptions()) {
    if (option.word == word) return &option;
  }
  return nullptr;
}

std::string SilentServerSeconds() {
  const Settings defaults;
  return SecondsText(defaults.retry_limit * defaults.timeout_ms);
}

std::set<std::string> HopStateNames() {
  std::set<std::string> names;
  for (const HopState state : EveryHopState()) names.insert(HopStateName(state));
  return names;
}

std::set<std::string> WalkEndNames() {
  std::set<std::string> names;
  for (const WalkEnd end : EveryWalkEnd()) names.insert(WalkEndName(end));
  // A run that could not walk on ends with an end object of its own.
  names.insert(kErrorEnd);
  return names;
}

std::vector<std::string> StatusesWithNames() {
  std::vector<std::string> statuses;
  for (const ExitStatusRow& row : kExitStatuses)
    statuses.push_back(std::to_string(row.status) + " " + row.check_name);
  return statuses;
}

WrittenJsonKeys CollectJsonKeys() {
  const ServerRecord records[] = {
      RecordOf(1, {'G', 'P', 'S', 0}, false),    // a primary server
      RecordOf(3, {192, 0, 2, 2}, false),        // another server's address
      RecordOf(3, {224, 161, 178, 195}, false),  // no address
      RecordOf(3, {127, 127, 1, 1}, false),      // a local clock
      RecordOf(16, {0, 0, 0, 0}, false),         // no source
      RecordOf(16, {'R', 'A', 'T', 'E'}, true),  // a kiss code
  };
  // Plain, and monitoring with one threshold and with both. No name is
  // looked up (-n): a name's key is written, as null, all the same.
  Settings plain;
  plain.json_lines = 1;
  plain.numeric_only = 1;
  Settings warning = plain;
  EXPECT_EQ(ParseThresholdRange("0.1", warning.warning_offset), RangeFault::kNone);
  Settings both = warning;
  EXPECT_EQ(ParseThresholdRange("0.5", both.critical_offset), RangeFault::kNone);

  std::string hops;
  std::string ends;
  // With -N a hop that was asked says how it was authenticated, in each
  // of its states.
  Settings nts = plain;
  nts.nts_level = 1;
  static NtsHop authentications[3];
  const NtsAuth auths[] = {NtsAuth::kNts, NtsAuth::kNone, NtsAuth::kFailed};
  for (std::size_t i = 0; i < std::size(auths); ++i) {
    authentications[i].auth = auths[i];
    authentications[i].stage = auths[i] == NtsAuth::kFailed ? "certificate" : nullptr;
  }
  hops += CaptureStream([&](std::FILE* out) {
    for (const NtsHop& authentication : authentications) {
      for (const HopState state : EveryHopState()) {
        WalkHop hop{&records[0], {state, WalkEnd::kNone}};
        hop.nts = &authentication;
        WriteJsonHop(out, nts, hop, 1);
      }
    }
  });
  for (const Settings& settings : {plain, warning, both}) {
    for (const ServerRecord& record : records) {
      hops += CaptureStream([&](std::FILE* out) {
        for (const HopState state : EveryHopState())
          WriteJsonHop(out, settings, WalkHop{&record, {state, WalkEnd::kNone}}, 1);
      });
      ends += CaptureStream([&](std::FILE* out) {
        for (const WalkEnd end : EveryWalkEnd()) {
          WalkLog log;
          log.end = end;
          WriteJsonEnd(out, settings, log);  // no hop at all
          log.hops[0] = WalkHop{&record, {HopState::kOk, end}};
          log.count = 1;
          WriteJsonEnd(out, settings, log);
        }
      });
    }
  }
  // The end object of a run that could not walk on, plain and as a check
  // that held more messages than it keeps.
  ends += CaptureStream([&](std::FILE* out) {
    WriteJsonStop(out, plain, false, kErrorEnd, 0, "bad command line");
    const LogRoute route = log_route;
    log_route = LogRoute::kHeld;
    for (int i = 0; i <= kHeldMessages; ++i) LogComplaint("complaint %d\n", i);
    WriteJsonStop(out, both, true, kErrorEnd, 0, "bad command line");
    log_route = route;
    ResetHeldMessages();
  });
  WrittenJsonKeys keys;
  CollectKeys(hops, keys.hop);
  CollectKeys(ends, keys.end);
  return keys;
}

std::string Collapsed(std::string_view text) {
  std::string collapsed;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank) {
      collapsed += c;
    } else if (!collapsed.empty() && collapsed.back() != ' ') {
      collapsed += ' ';
    }
  }
  if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  return collapsed;
}

std::vector<std::string> StatedDefaults(const std::string& text) {
  std::vector<std::string> stated;
  for (std::sregex_iterator match(text.begin(), text.end(), kStatedDefault), end; match != end;
       ++match) {
    stated.push_back((*match)[1].matched ? (*match)[1].str() : (*match)[2].str());
  }
  return stated;
}

std::vector<std::string> TakeSilentServerCosts(std::string& text) {
  std::vector<std::string> costs;
  for (std::sregex_iterator match(text.begin(), text.end(), kSilentServerCost), end; match != end;
       ++match) {
    costs.push_back((*match)[1].str());
  }
  text = std::regex_replace(text, kSilentServerCost, "(the cost of a silent server)");
  return costs;
}

std::string Missing(const std::set<std::string>& left, const std::set<std::string>& right) {
  std::string missing;
  for (const std::string& item : left) {
    if (right.count(item) == 0) missing += (missing.empty() ? "" : ", ") + item;
  }
  return missing.empty() ? "(none)" : missing;
}

}  // namespace clockhop::testing
