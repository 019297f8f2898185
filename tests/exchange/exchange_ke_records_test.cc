// The NTS key establishment records: the request's bytes, the exporter's
// contexts, and the reader of the server's reply over whole replies, replies
// split at every byte, and hostile ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/nts_ke_records.h"
#include "oracle/nts_packets.h"

namespace clockhop {
namespace {

using oracle::Append;
using oracle::Bytes;

// A record as RFC 8915 (section 4) draws it: C bit and type, body length,
// body.
Bytes Record(std::uint16_t type, bool critical, const Bytes& body) {
  const unsigned word = (critical ? 0x8000u : 0u) | type;
  Bytes out{static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word),
            static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
  Append(out, body);
  return out;
}
Bytes Word(unsigned value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}
Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}
Bytes Cookie(std::uint8_t seed, std::size_t length) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(seed + i);
  return out;
}
Bytes Join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& part : parts) Append(out, part);
  return out;
}

const Bytes kNextProtocol = Record(1, true, Word(0));
const Bytes kAead = Record(4, true, Word(15));
const Bytes kEnd = Record(0, true, {});

// A reply in the form chronyd sends: the protocol and the algorithm
// (both critical), a server and a port, eight cookies of 100 bytes, the end.
Bytes ServerReply() {
  std::vector<Bytes> parts{kNextProtocol, kAead, Record(6, false, Text("ntp.example.test")),
                           Record(7, false, Word(1123))};
  for (std::uint8_t i = 0; i < 8; ++i) parts.push_back(Record(5, false, Cookie(i * 16, 100)));
  parts.push_back(kEnd);
  return Join(parts);
}

void ExpectServerReply(const KeReplyReader& reader) {
  ASSERT_EQ(reader.status(), KeReplyReader::Status::kDone) << reader.reason();
  const KeReply& reply = reader.reply();
  EXPECT_TRUE(reply.next_protocol);
  EXPECT_TRUE(reply.aead);
  EXPECT_STREQ(reply.server.data(), "ntp.example.test");
  EXPECT_EQ(reply.port, 1123);
  ASSERT_EQ(reply.cookies.count(), 8u);
  EXPECT_EQ(reply.cookies_offered, 8u);
  for (std::uint8_t i = 0; i < 8; ++i) {
    const auto cookie = reply.cookies.at(i).view();
    EXPECT_EQ(Bytes(cookie.begin(), cookie.end()), Cookie(i * 16, 100)) << "cookie " << int{i};
  }
}

TEST(KeRequest, IsNextProtocolAeadAndEndOfMessageAllCritical) {
  const Bytes expected{0x80, 0x01, 0x00, 0x02, 0x00, 0x00,  // NTPv4
                       0x80, 0x04, 0x00, 0x02, 0x00, 0x0F,  // AES-SIV-CMAC-256
                       0x80, 0x00, 0x00, 0x00};             // End of Message
  const auto request = KeRequest();
  EXPECT_EQ(Bytes(request.begin(), request.end()), expected);
}

TEST(ExporterContext, IsProtocolAeadAndDirection) {
  const struct {
    KeyDirection direction;
    Bytes expected;
  } rows[] = {
      {KeyDirection::kClientToServer, {0x00, 0x00, 0x00, 0x0F, 0x00}},
      {KeyDirection::kServerToClient, {0x00, 0x00, 0x00, 0x0F, 0x01}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.direction));
    const auto context = ExporterContext(15, row.direction);
    EXPECT_EQ(Bytes(context.begin(), context.end()), row.expected);
  }
  EXPECT_STREQ(kNtsExporterLabel, "EXPORTER-network-time-security");
}

TEST(KeReplyReader, ReadsAWholeReply) {
  KeReplyReader reader;
  reader.Feed(ServerReply());
  ExpectServerReply(reader);
}

TEST(KeReplyReader, ReadsTheSameReplySplitAtEveryByte) {
  const Bytes reply = ServerReply();
  for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
    SCOPED_TRACE(::testing::Message() << "cut at " << cut);
    KeReplyReader reader;
    const std::span<const std::uint8_t> all(reply);
    EXPECT_EQ(reader.Feed(all.first(cut)),
              cut == reply.size() ? KeReplyReader::Status::kDone : KeReplyReader::Status::kMore);
    reader.Feed(all.subspan(cut));
    ExpectServerReply(reader);
  }
  KeReplyReader byte_by_byte;
  for (const std::uint8_t byte : reply) byte_by_byte.Feed(std::span<const std::uint8_t>(&byte, 1));
  ExpectServerReply(byte_by_byte);
}

TEST(KeReplyReader, ReadsNothingAfterTheEnd) {
  KeReplyReader reader;
  reader.Feed(Join({ServerReply(), Record(2, true, Word(1))}));
  ExpectServerReply(reader);
}

struct HostileRow {
  const char* what;
  Bytes reply;
  KeReplyReader::Status status;
  const char* reason;
};

TEST(KeReplyReader, JudgesEachRecordByItsRule) {
  using S = KeReplyReader::Status;
  const Bytes cookie = Record(5, false, Cookie(1, 64));
  const HostileRow rows[] = {
      {"minimal", Join({kNextProtocol, kAead, cookie, kEnd}), S::kDone, ""},
      {"records in another order", Join({cookie, kAead, kNextProtocol, kEnd}), S::kDone, ""},
      {"unknown non-critical record passed over",
       Join({kNextProtocol, kAead, Record(0x4000, false, Cookie(0, 300)), cookie, kEnd}), S::kDone,
       ""},
      {"cookie too long to keep",
       Join({kNextProtocol, kAead, Record(5, false, Cookie(0, 257)), kEnd}), S::kFailed,
       "no cookies"},
      {"truncated header", Bytes{0x80, 0x01, 0x00}, S::kMore, ""},
      {"truncated body", Join({kNextProtocol, kAead, Bytes{0x00, 0x05, 0x00, 0x40, 1, 2, 3}}),
       S::kMore, ""},
      {"end before anything", kEnd, S::kFailed, "no Next Protocol record"},
      {"no AEAD", Join({kNextProtocol, cookie, kEnd}), S::kFailed, "no AEAD Algorithm record"},
      {"no cookie", Join({kNextProtocol, kAead, kEnd}), S::kFailed, "no cookies"},
      {"end not critical", Join({kNextProtocol, kAead, cookie, Record(0, false, {})}), S::kFailed,
       "End of Message record not marked critical"},
      {"end with a body", Join({kNextProtocol, kAead, cookie, Record(0, true, Word(0))}),
       S::kFailed, "End of Message record of 2 bytes"},
      {"protocol not critical", Record(1, false, Word(0)), S::kFailed,
       "Next Protocol record not marked critical"},
      {"protocol twice", Join({kNextProtocol, kNextProtocol}), S::kFailed,
       "a second Next Protocol record"},
      {"no protocol agreed", Record(1, true, {}), S::kFailed,
       "the server supports none of the protocols asked for"},
      {"two protocols", Record(1, true, Join({Word(0), Word(0)})), S::kFailed,
       "Next Protocol record of 4 bytes, not one protocol"},
      {"odd protocol list", Record(1, true, {0}), S::kFailed,
       "Next Protocol record of 1 bytes, not one protocol"},
      {"another protocol", Record(1, true, Word(0x8001)), S::kFailed,
       "the server chose protocol 32769, which was not asked for"},
      {"protocol list longer than read", Bytes{0x80, 0x01, 0xFF, 0xFF}, S::kFailed,
       "record type 1 of 65535 bytes, longer than any the client reads"},
      {"another AEAD", Record(4, true, Word(30)), S::kFailed,
       "the server chose AEAD algorithm 30, which was not asked for"},
      {"AEAD not critical is fine", Join({kNextProtocol, Record(4, false, Word(15)), cookie, kEnd}),
       S::kDone, ""},
      {"AEAD twice", Join({kAead, kAead}), S::kFailed, "a second AEAD Algorithm record"},
      {"AEAD of one byte", Record(4, true, {15}), S::kFailed,
       "AEAD Algorithm record of 1 bytes, not one algorithm"},
      {"error", Join({kNextProtocol, Record(2, true, Word(1))}), S::kFailed,
       "the server sent error 1 (Bad Request)"},
      {"error 0", Record(2, true, Word(0)), S::kFailed,
       "the server sent error 0 (Unrecognized Critical Record)"},
      {"error 2", Record(2, true, Word(2)), S::kFailed,
       "the server sent error 2 (Internal Server Error)"},
      {"error 9", Record(2, true, Word(9)), S::kFailed, "the server sent error 9 (unknown)"},
      {"error of 3 bytes", Record(2, true, {0, 1, 2}), S::kFailed, "Error record of 3 bytes"},
      {"warning", Record(3, true, Word(7)), S::kFailed, "the server sent warning 7"},
      {"warning of no bytes", Record(3, true, {}), S::kFailed, "Warning record of 0 bytes"},
      {"unknown critical record", Record(0x0123, true, {}), S::kFailed,
       "unknown critical record type 291"},
      {"unknown critical record refused at its header", Bytes{0xFF, 0xFF, 0xFF, 0xFF}, S::kFailed,
       "unknown critical record type 32767"},
      {"server name with a blank", Record(6, false, Text("ntp .test")), S::kFailed,
       "the negotiated NTPv4 server holds byte 0x20"},
      {"server name with a control", Record(6, false, Text("ntp\x1b.test")), S::kFailed,
       "the negotiated NTPv4 server holds byte 0x1b"},
      {"server name with a high byte", Record(6, false, {'a', 0xC3, 0xA9}), S::kFailed,
       "the negotiated NTPv4 server holds byte 0xc3"},
      {"empty server name", Record(6, false, {}), S::kFailed,
       "NTPv4 Server Negotiation record of 0 bytes"},
      {"server name of 256 bytes", Record(6, false, Bytes(256, 'a')), S::kFailed,
       "NTPv4 Server Negotiation record of 256 bytes"},
      {"server name twice", Join({Record(6, false, Text("a")), Record(6, false, Text("b"))}),
       S::kFailed, "a second NTPv4 Server Negotiation record"},
      {"port 0", Record(7, false, Word(0)), S::kFailed, "the negotiated NTPv4 port is 0"},
      {"port of 3 bytes", Record(7, false, {0, 1, 2}), S::kFailed,
       "NTPv4 Port Negotiation record of 3 bytes"},
      {"port twice", Join({Record(7, true, Word(5)), Record(7, true, Word(5))}), S::kFailed,
       "a second NTPv4 Port Negotiation record"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    KeReplyReader reader;
    EXPECT_EQ(reader.Feed(row.reply), row.status);
    if (row.status == KeReplyReader::Status::kFailed) {
      EXPECT_STREQ(reader.reason(), row.reason);
    }
  }
}

TEST(KeReplyReader, KeepsEightCookiesAndCountsTheRest) {
  std::vector<Bytes> parts{kNextProtocol, kAead};
  for (std::uint8_t i = 0; i < 11; ++i) parts.push_back(Record(5, false, Cookie(i, 40 + i)));
  parts.push_back(Record(5, false, Cookie(0, 400)));
  parts.push_back(kEnd);
  KeReplyReader reader;
  ASSERT_EQ(reader.Feed(Join(parts)), KeReplyReader::Status::kDone) << reader.reason();
  EXPECT_EQ(reader.reply().cookies.count(), 8u);
  EXPECT_EQ(reader.reply().cookies_offered, 12u);
  for (std::uint8_t i = 0; i < 8; ++i) EXPECT_EQ(reader.reply().cookies.at(i).size(), 40u + i);
  EXPECT_EQ(reader.reply().server[0], '\0');
  EXPECT_EQ(reader.reply().port, 0);
}

}  // namespace
}  // namespace clockhop
