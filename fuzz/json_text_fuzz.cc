// The JSON writer over any bytes, read back by a strict JSON parser written
// here from RFC 8259's grammar and RFC 3629's definition of UTF-8 (code
// point arithmetic, not the writer's table of byte ranges). An input is
// either
// - a text of any bytes, written as one JSON string: it must parse; the
//   bytes must come back exactly when each \u00XX is read as the byte XX and
//   every other character as its UTF-8 bytes, but for NEL, which comes back
//   as the lone byte 85 that is written alike; the only escapes are \", \\,
//   \u00XX for a control character, DEL, or a byte at which no valid UTF-8
//   sequence starts, and \uXXXX for the valid characters that readers take
//   for line ends or that reorder a line; every byte is in the one form the
//   rule gives it; and a valid UTF-8 text comes back unchanged through a
//   plain JSON decoding; or
// - a reply header decoded as the program decodes it, with a measured
//   offset and delay, the exchange's times, a hop state and an end, written
//   as a hop object and an end object: each must be one line holding one
//   JSON object with unique keys, and its offset, delay and root delay must
//   carry the record's exact values to within half their last digit.
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture.h"
#include "cli/settings.h"
#include "cli/threshold_range.h"
#include "fuzz_input.h"
#include "ntp/packet.h"
#include "ntp/server_record.h"
#include "oracle/exact_text.h"
#include "report/json_report.h"
#include "support/json_text.h"
#include "support/text_ring.h"
#include "walk/walk_rule.h"

namespace {

using namespace clockhop;
using clockhop::fuzz::Expect;
using clockhop::oracle::EncodeUtf8;

// The length of the UTF-8 sequence at `at` by its code point, which goes to
// `decoded`: a lead byte says the length, continuation bytes are 10xxxxxx,
// and the value must need that length, be no surrogate and be at most
// U+10FFFF. 0 where none starts.
std::size_t Utf8Length(std::string_view text, std::size_t at, std::uint32_t* decoded = nullptr) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (decoded != nullptr) *decoded = lead;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t point = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    point = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    point = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    point = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    point = point << 6 | (next & 0x3Fu);
  }
  constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || point > 0x10FFFF) return 0;
  if (point >= 0xD800 && point <= 0xDFFF) return 0;
  if (decoded != nullptr) *decoded = point;
  return length;
}

// The valid characters that JSON allows raw and that are written \uXXXX all
// the same: what Unicode's newline guidelines count as line ends beyond
// the C0 controls, NEL, LS and PS; and the bidirectional formatting
// characters of UAX #9 that reorder a line: ALM, LRM, RLM, LRE, RLE, PDF,
// LRO, RLO, LRI, RLI, FSI and PDI.
bool WrittenEscaped(std::uint32_t point) {
  constexpr std::uint32_t kPoints[] = {0x0085, 0x2028, 0x2029, 0x061C, 0x200E,
                                       0x200F, 0x202A, 0x202B, 0x202C, 0x202D,
                                       0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
  for (const std::uint32_t escaped : kPoints) {
    if (point == escaped) return true;
  }
  return false;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// One JSON value as this parser saw it.
struct Value {
  char kind = 0;      // 's'tring, 'n'umber, 'o'bject, 'a'rray, 't'rue, 'f'alse, 'z' null
  std::string text;   // a number's text
  std::string bytes;  // a string's bytes, \u00XX read as the byte XX
  // Per byte of `bytes`: 'u' from \u00XX, 'U' from \uXXXX above 00FF, '\\'
  // from \" or \\, ' ' raw.
  std::string escaped;
  std::string plain;          // a string as any JSON parser reads it, in UTF-8
  bool plain_escapes = true;  // only \", \\ and \uXXXX of no surrogate
  // An object's members, the keys as bytes.
  std::vector<std::string> keys;
  std::vector<Value> members;

  const Value* Member(const std::string& key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &members[i];
    }
    return nullptr;
  }
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // The whole text is one value (RFC 8259's JSON-text).
  bool Document(Value& value) {
    Blank();
    if (!Parse(value)) return false;
    Blank();
    return at_ == text_.size();
  }

 private:
  bool Parse(Value& value) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '"':
        value.kind = 's';
        return String(value);
      case '{':
        value.kind = 'o';
        return Object(value);
      case '[':
        value.kind = 'a';
        return Array();
      case 't':
        value.kind = 't';
        return Word("true");
      case 'f':
        value.kind = 'f';
        return Word("false");
      case 'n':
        value.kind = 'z';
        return Word("null");
      default:
        value.kind = 'n';
        return Number(value);
    }
  }

  void Blank() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool Digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    return at_ > start;
  }

  bool Number(Value& value) {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (!Digits()) {
      return false;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!Digits()) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!Digits()) return false;
    }
    value.text = std::string(text_.substr(start, at_ - start));
    return true;
  }

  bool String(Value& value) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;  // control characters must be escaped
      if (c == '\\') {
        if (!Escape(value)) return false;
        continue;
      }
      const std::size_t length = Utf8Length(text_, at_);
      if (length == 0) return false;  // a JSON text is UTF-8
      value.bytes.append(text_.substr(at_, length));
      value.escaped.append(length, ' ');
      value.plain.append(text_.substr(at_, length));
      at_ += length;
    }
  }

  bool Escape(Value& value) {
    ++at_;
    if (at_ >= text_.size()) return false;
    const char c = text_[at_++];
    if (c == '"' || c == '\\' || c == '/') {
      if (c == '/') value.plain_escapes = false;
      value.bytes += c;
      value.escaped += '\\';
      value.plain += c;
      return true;
    }
    if (c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') {
      value.plain_escapes = false;
      value.bytes += ' ';
      value.escaped += '\\';
      return true;
    }
    if (c != 'u' || at_ + 4 > text_.size()) return false;
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (!IsHex(text_[at_])) return false;
      unit = unit << 4 | HexValue(text_[at_++]);
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      value.plain_escapes = false;  // half a pair, which nothing here writes
      return true;
    }
    const std::string character = EncodeUtf8(unit);
    value.plain += character;
    if (unit > 0xFF) {
      value.bytes += character;
      value.escaped.append(character.size(), 'U');
    } else {
      value.bytes += static_cast<char>(unit);
      value.escaped += 'u';
    }
    return true;
  }

  bool Object(Value& value) {
    ++at_;
    Blank();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      Blank();
      Value key;
      if (at_ >= text_.size() || text_[at_] != '"' || !String(key)) return false;
      Blank();
      if (at_ >= text_.size() || text_[at_++] != ':') return false;
      Blank();
      Value member;
      if (!Parse(member)) return false;
      Expect(value.Member(key.bytes) == nullptr, "every key of an object is unique");
      value.keys.push_back(key.bytes);
      value.members.push_back(member);
      Blank();
      if (at_ >= text_.size()) return false;
      const char c = text_[at_++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  bool Array() {
    ++at_;
    Blank();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      Blank();
      Value element;
      if (!Parse(element)) return false;
      Blank();
      if (at_ >= text_.size()) return false;
      const char c = text_[at_++];
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

void CheckString(const std::string& bytes) {
  fuzz::StreamCapture capture(stdout);
  WriteJsonString(stdout, bytes);
  const std::string& written = capture.Finish();
  Value value;
  Expect(Parser(written).Document(value), "the string parses as JSON");
  Expect(value.kind == 's', "it is a string");
  Expect(value.plain_escapes, "the only escapes are \\\", \\\\ and \\uXXXX");
  // What the rule makes of each character, or of each byte at which none
  // starts: the bytes a reader gets back, and the form of each of them.
  std::string want_bytes;
  std::string want_forms;
  bool valid = true;
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint32_t point = 0;
    const std::size_t length = Utf8Length(bytes, at, &point);
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (length == 0) {
      valid = false;
      want_bytes += bytes[at];
      want_forms += 'u';
      ++at;
      continue;
    }
    const std::string character = bytes.substr(at, length);
    at += length;
    if (length == 1) {
      const bool control = byte < 0x20 || byte == 0x7F;
      want_bytes += character;
      want_forms += control ? 'u' : byte == '"' || byte == '\\' ? '\\' : ' ';
    } else if (!WrittenEscaped(point)) {
      want_bytes += character;
      want_forms.append(length, ' ');
    } else if (point <= 0xFF) {
      // NEL is \u0085, which reads back as the byte 85.
      want_bytes += static_cast<char>(point);
      want_forms += 'u';
    } else {
      want_bytes += character;
      want_forms.append(length, 'U');
    }
  }
  Expect(value.bytes == want_bytes, "the bytes come back, NEL as the byte 85");
  Expect(value.escaped == want_forms, "each byte is written in the form the rule gives it");
  // A valid text decodes to itself with any parser: no byte escape above
  // 0x7F but NEL's, whose plain reading (U+0080..U+00FF) would differ.
  if (valid) Expect(value.plain == bytes, "valid UTF-8 reads as itself");
}

// |text - value / 2^bits| <= 10^-places / 2, with `text` a JSON number of
// `places` decimals and `value` signed.
void CheckNumber(const Value* member, std::int64_t value, int bits, int places, const char* what) {
  Expect(member != nullptr && member->kind == 'n', what);
  const std::string& text = member->text;
  const bool negative = !text.empty() && text[0] == '-';
  __int128 digits = 0;
  int decimals = -1;
  for (const char c : text) {
    if (c == '.') {
      decimals = 0;
    } else if (IsDigit(c)) {
      digits = digits * 10 + (c - '0');
      if (decimals >= 0) ++decimals;
    }
  }
  Expect(decimals == places, what);
  if (negative) digits = -digits;
  __int128 scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  // digits / scale - value / 2^bits, times 2 * scale * 2^bits.
  __int128 difference = digits * (__int128{1} << bits) - __int128{value} * scale;
  if (difference < 0) difference = -difference;
  Expect(difference * 2 <= (__int128{1} << bits), what);
}

// The record's offset, exact delay and root delay in the hop object:
// numbers that read back as the values themselves.
void CheckHopNumbers(const Value& object, const ServerRecord& record, HopState state) {
  if (state != HopState::kOk && state != HopState::kUnsynchronised) return;
  const auto offset = static_cast<std::int64_t>(TimestampBits(record.offset));
  CheckNumber(object.Member("offset"), offset, 32, 12, "the offset's digits");
  CheckNumber(object.Member("delay"), record.exact_delay, 32, 12, "the exact delay's digits");
  CheckNumber(object.Member("root_delay"), record.rootdelay, 16, 6, "the root delay's digits");
}

// The end object's ranges: strings that read back as the ranges given, or
// null where none was.
void CheckRanges(const Value& end, const Settings& settings) {
  if (!MonitoringMode(settings)) return;
  for (const auto& [key, range] : {std::pair{"warning", &settings.warning_offset},
                                   std::pair{"critical", &settings.critical_offset}}) {
    const Value* member = end.Member(key);
    Expect(member != nullptr, "the end object has both ranges");
    if (!range->given) {
      Expect(member->kind == 'z', "a range not given is null");
      continue;
    }
    ThresholdRange read;
    Expect(member->kind == 's' &&
               ParseThresholdRange(member->bytes.c_str(), read) == RangeFault::kNone &&
               read == *range,
           "a range reads back as itself");
  }
}

NtpTimestamp ReadTime(fuzz::FuzzInput& input) {
  const std::uint32_t seconds = input.Word32();
  return {seconds, input.Word32()};
}

void CheckObjects(fuzz::FuzzInput& input) {
  Settings settings;
  ResetTextRing();
  settings.numeric_only = 1;  // nothing is looked up
  const std::uint8_t choice = input.Byte();
  const std::uint32_t warning = input.Word32();
  const std::uint32_t critical = input.Word32();
  // Either threshold, when given, makes the end object a monitoring one:
  // the range up to `warning` ns, and one from or (with '@') around
  // `critical` us.
  if ((choice & 0x10) != 0) settings.warning_offset = {true, false, false, false, 0, warning};
  if ((choice & 0x20) != 0) {
    const bool around = (choice & 0x04) != 0;
    settings.critical_offset = {true,
                                around,
                                false,
                                !around,
                                std::int64_t{critical} * 1000,
                                around ? std::int64_t{critical} * 2000 : 0};
  }

  std::array<std::uint8_t, kNtpHeaderSize> header{};
  for (auto& byte : header) byte = input.Byte();
  static ServerRecord record;
  record = {};
  auto* inet = reinterpret_cast<sockaddr_in*>(&record.address);
  inet->sin_family = AF_INET;
  inet->sin_port = htons(123);
  inet->sin_addr.s_addr = htonl(input.Word32());
  DecodeReply(PacketView(header.data(), kNtpHeaderSize), record);
  record.offset = ReadTime(input);
  record.delay = static_cast<std::int32_t>(input.Word32());
  record.exact_delay = SignedTimestampBits(ReadTime(input));
  record.xmt = ReadTime(input);
  record.kernel_xmt = (choice & 0x40) != 0 ? ReadTime(input) : NtpTimestamp{};
  record.arrival = ReadTime(input);
  record.kernel_arrival = (choice & 0x80) != 0 ? ReadTime(input) : NtpTimestamp{};
  record.attempts = input.Byte();

  constexpr HopState kStates[] = {HopState::kTimeout, HopState::kNoSource, HopState::kLoop};
  const std::uint8_t which = choice & 3;
  const HopState state = which == 3 ? AnsweredState(record) : kStates[which];
  const auto end = static_cast<WalkEnd>(input.Byte() % (static_cast<int>(WalkEnd::kLoop) + 1));

  WalkLog log;
  log.hops[0] = {&record, {state, end}};
  log.count = (choice & 0x08) != 0 ? 0 : 1;
  log.end = end;
  fuzz::StreamCapture capture(stdout);
  WriteJsonHop(stdout, settings, log.hops[0], 1);
  WriteJsonEnd(stdout, settings, log);
  const std::string& written = capture.Finish();

  const std::size_t first_end = written.find('\n');
  Expect(first_end != std::string::npos && first_end + 1 < written.size() &&
             written.find('\n', first_end + 1) == written.size() - 1,
         "two objects, each on one line");
  Value hop;
  Value walk_end;
  Expect(Parser(std::string_view(written).substr(0, first_end)).Document(hop) && hop.kind == 'o',
         "the hop object parses as JSON");
  Expect(Parser(std::string_view(written).substr(first_end + 1)).Document(walk_end) &&
             walk_end.kind == 'o',
         "the end object parses as JSON");
  CheckHopNumbers(hop, record, state);
  CheckRanges(walk_end, settings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  if ((input.Byte() & 1) == 0) {
    CheckString(std::string(reinterpret_cast<const char*>(input.Rest()), input.RestSize()));
  } else {
    CheckObjects(input);
  }
  return 0;
}
