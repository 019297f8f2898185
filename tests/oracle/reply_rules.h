// The rules by which a datagram is the reply to the latest request, written
// from the NTP header layout (RFC 5905, figure 8) in the order the exchange
// applies them, independently of the program's code: the expected verdict
// of the reception fuzz target and of the hostile end-to-end tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace clockhop::oracle {

// The header as RFC 5905 draws it: fields by bit position, bit 0 being
// the most significant bit of the first byte.
struct HeaderField {
  std::size_t first_bit;
  std::size_t bits;
};
constexpr HeaderField kLeapField{0, 2};
constexpr HeaderField kVersionField{2, 3};
constexpr HeaderField kModeField{5, 3};
constexpr HeaderField kStratumField{8, 8};
constexpr HeaderField kPrecisionField{24, 8};
constexpr HeaderField kRootDelayField{32, 32};
constexpr HeaderField kRootDispersionField{64, 32};
constexpr HeaderField kRefidField{96, 32};
constexpr HeaderField kReftimeField{128, 64};
constexpr HeaderField kOriginField{192, 64};
constexpr HeaderField kReceiveField{256, 64};
constexpr HeaderField kTransmitField{320, 64};
constexpr std::size_t kHeaderBytes = 384 / 8;

// The receive call is offered 72 bytes: a longer datagram is cut to that
// length before any rule sees it, so its length reads as 72.
constexpr std::size_t kReceiveLimit = 72;

// Reads a field bit by bit (the program reads whole bytes and shifts).
inline std::uint64_t ReadField(const std::uint8_t* p, HeaderField field) {
  std::uint64_t value = 0;
  for (std::size_t bit = field.first_bit; bit < field.first_bit + field.bits; ++bit) {
    const std::uint64_t byte = p[bit / 8];
    value = value << 1 | ((byte >> (7 - bit % 8)) & 1u);
  }
  return value;
}

// A kiss code (RFC 5905, 7.4) is ASCII text in the reference id of a
// stratum-0 reply: one to four printable characters, then zero bytes only.
inline bool IsKissCode(const std::uint8_t* p) {
  if (ReadField(p, kStratumField) != 0) return false;
  const std::uint64_t id = ReadField(p, kRefidField);
  int text = 0;  // characters before the first zero byte
  while (text < 4 && ((id >> (24 - 8 * text)) & 0xFF) != 0) ++text;
  if (text == 0) return false;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t byte = (id >> (24 - 8 * i)) & 0xFF;
    if (i < text ? byte < 0x20 || byte > 0x7E : byte != 0) return false;
  }
  return true;
}

// One datagram as the exchange meets it.
struct ReceivedDatagram {
  std::uint32_t source;  // host order
  std::uint32_t server;  // the address queried, host order
  std::size_t length;    // as received, cut to kReceiveLimit
  const std::uint8_t* bytes;
  std::uint64_t request_xmt;  // the latest request's transmit time
  // t4 - t1 as the exchange takes them (the kernel's times where it gave
  // them), in 2^-32 s; and this host's clock precision, log2 seconds.
  std::uint64_t round_trip = 0;
  int local_precision = -20;
};

// 2^precision seconds in 2^-32 s: at least one unit, the finest a
// timestamp carries, and for a precision of 32 s or more (which no clock
// has) 2^64 - 1 units, more than any delay can fall short by.
inline __int128 PrecisionUnits(int precision) {
  if (precision <= -32) return 1;
  if (precision >= 32) return (static_cast<__int128>(1) << 64) - 1;
  return static_cast<__int128>(1) << (32 + precision);
}

// The round-trip delay (t4 - t1) - (t3 - t2), each difference read as a
// signed 64-bit span, in 128 bits so that nothing wraps.
inline __int128 RoundTripDelay(const ReceivedDatagram& d) {
  const auto server_span = static_cast<std::int64_t>(ReadField(d.bytes, kTransmitField) -
                                                     ReadField(d.bytes, kReceiveField));
  return static_cast<__int128>(static_cast<std::int64_t>(d.round_trip)) - server_span;
}

// The acceptance rules in the order of the checks: a datagram is the
// reply when it passes every rule; the first rule it fails refuses it with
// that rule's debug line.
struct ReplyRule {
  const char* what;
  bool (*passes)(const ReceivedDatagram&);
  std::string (*line)(const ReceivedDatagram&);
};

inline bool InSet(std::uint64_t value, std::initializer_list<std::uint64_t> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}
inline std::string ModeStratumLine(const ReceivedDatagram& d) {
  return "receive: mode " + std::to_string(ReadField(d.bytes, kModeField)) + " stratum " +
         std::to_string(ReadField(d.bytes, kStratumField)) + "\n";
}

inline const ReplyRule kReplyRules[] = {
    {"a whole header", [](const ReceivedDatagram& d) { return d.length >= kHeaderBytes; },
     [](const ReceivedDatagram& d) {
       return "receive: packet length " + std::to_string(d.length) + "\n";
     }},
    // Only the address counts: a server may answer from another port.
    {"from the server's address", [](const ReceivedDatagram& d) { return d.source == d.server; },
     [](const ReceivedDatagram&) { return std::string("receive: wrong server\n"); }},
    {"a version that the protocol has had (1 to 4)",
     [](const ReceivedDatagram& d) {
       return InSet(ReadField(d.bytes, kVersionField), {1, 2, 3, 4});
     },
     [](const ReceivedDatagram& d) {
       return "receive: version " + std::to_string(ReadField(d.bytes, kVersionField)) + "\n";
     }},
    {"a server's mode (4) or a symmetric passive one (2)",
     [](const ReceivedDatagram& d) {
       return InSet(ReadField(d.bytes, kModeField), {2, 4});
     },
     ModeStratumLine},
    // 16 is a server's word that it is not synchronised: an answer too.
    {"a stratum a server can have (0 to 16)",
     [](const ReceivedDatagram& d) { return ReadField(d.bytes, kStratumField) <= 16; },
     ModeStratumLine},
    {"the origin time is the latest request's transmit time",
     [](const ReceivedDatagram& d) { return ReadField(d.bytes, kOriginField) == d.request_xmt; },
     [](const ReceivedDatagram&) { return std::string("receive: pkt.org and peer.xmt differ\n"); }},
    // A kiss code carries no time: the time rules do not apply to it.
    {"the server says when it received the request",
     [](const ReceivedDatagram& d) {
       return IsKissCode(d.bytes) || ReadField(d.bytes, kReceiveField) != 0;
     },
     [](const ReceivedDatagram&) { return std::string("receive: receive time zero\n"); }},
    {"it sent the reply no earlier than it received the request",
     [](const ReceivedDatagram& d) {
       return IsKissCode(d.bytes) ||
              ReadField(d.bytes, kTransmitField) >= ReadField(d.bytes, kReceiveField);
     },
     [](const ReceivedDatagram&) {
       return std::string("receive: transmit time before receive time\n");
     }},
    // A network gives no round trip shorter than nothing: within the two
    // clocks' reading precisions (RFC 5905's precision field and ours).
    {"no delay below minus the two clocks' precisions",
     [](const ReceivedDatagram& d) {
       const auto precision = static_cast<std::int8_t>(ReadField(d.bytes, kPrecisionField));
       return IsKissCode(d.bytes) ||
              RoundTripDelay(d) >= -static_cast<__int128>(PrecisionUnits(precision) +
                                                          PrecisionUnits(d.local_precision));
     },
     [](const ReceivedDatagram&) {
       return std::string("receive: negative delay: a clock stepped during the exchange\n");
     }},
};

// The first rule that `d` fails, or null when it is the reply.
inline const ReplyRule* FirstFailedRule(const ReceivedDatagram& d) {
  for (const ReplyRule& rule : kReplyRules) {
    if (!rule.passes(d)) return &rule;
  }
  return nullptr;
}

}  // namespace clockhop::oracle
