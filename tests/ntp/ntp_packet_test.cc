#include <gtest/gtest.h>
#include <netinet/in.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "ntp/packet.h"
#include "ntp/server_record.h"

namespace clockhop {
namespace {

using Packet = std::array<std::uint8_t, kNtpHeaderSize>;

struct RequestRow {
  int version;
  std::uint8_t first_byte;
};

TEST(ClientRequest, IsFortyEightBytesWithTheLowThreeVersionBits) {
  const RequestRow rows[] = {
      {1, 0xCB}, {4, 0xE3}, {9, 0xCB}, {0, 0xC3},       {8, 0xC3},       {-1, 0xFB},
      {2, 0xD3}, {3, 0xDB}, {7, 0xFB}, {INT_MAX, 0xFB}, {INT_MIN, 0xC3},
  };
  const NtpTimestamp xmt{0xE0000011u, 0x01234567u};
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "version " << row.version);
    // Leap 3 (unsynchronised), mode 3; poll 4, precision -6, one second of
    // root delay and dispersion; refid and three timestamps zero; then xmt.
    Packet expected{row.first_byte, 0x00, 0x04, 0xFA, 0x00, 0x01,
                    0x00,           0x00, 0x00, 0x01, 0x00, 0x00};
    const std::uint8_t xmt_bytes[8] = {0xE0, 0x00, 0x00, 0x11, 0x01, 0x23, 0x45, 0x67};
    std::memcpy(expected.data() + 40, xmt_bytes, sizeof xmt_bytes);
    Packet out;
    out.fill(0xAA);  // every byte must be written
    BuildClientRequest(out, row.version, xmt);
    EXPECT_EQ(out, expected);
  }
}

// A reply whose every field differs, so a field read from the wrong offset
// or in the wrong byte order shows.
Packet SampleReply(std::uint8_t first_byte, std::uint8_t stratum) {
  return Packet{first_byte, stratum, 0x0A, 0xEC,                           // poll 10, precision -20
                0x00,       0x02,    0x80, 0x00,                           // rootdelay 2.5 s
                0x00,       0x00,    0x12, 0x34,                           // rootdispersion
                0xC0,       0x00,    0x02, 0x07,                           // refid 192.0.2.7
                0xE0,       0x00,    0x00, 0x01, 0x11, 0x22, 0x33, 0x44,   // reftime
                0xE0,       0x00,    0x00, 0x02, 0x55, 0x66, 0x77, 0x88,   // org
                0xE0,       0x00,    0x00, 0x03, 0x99, 0xAA, 0xBB, 0xCC,   // rec
                0xE0,       0x00,    0x00, 0x04, 0xDD, 0xEE, 0xFF, 0x01};  // xmt
}

TEST(DecodeReply, CopiesFieldsInHostOrderAndTheRefidUnchanged) {
  ServerRecord record{};
  auto* address = reinterpret_cast<sockaddr_in*>(&record.address);
  address->sin_family = AF_INET;
  address->sin_port = htons(123);
  address->sin_addr.s_addr = htonl(0xC0000201u);
  record.xmt = {0xE0000002u, 0x55667788u};
  record.delay = 0x1234;
  record.offset = {5, 6};

  DecodeReply(SampleReply(0x24, 2), record);  // leap 0, version 4, mode 4

  EXPECT_EQ(record.leap, 0);
  EXPECT_EQ(record.stratum, 2);
  EXPECT_EQ(record.precision, -20);
  EXPECT_EQ(record.rootdelay, 0x00028000u);
  EXPECT_EQ(record.rootdispersion, 0x00001234u);
  EXPECT_EQ(record.refid, (std::array<std::uint8_t, 4>{0xC0, 0x00, 0x02, 0x07}));
  EXPECT_EQ(record.reftime, (NtpTimestamp{0xE0000001u, 0x11223344u}));
  EXPECT_EQ(record.org, (NtpTimestamp{0xE0000004u, 0xDDEEFF01u}));  // the reply's xmt
  // What the exchange itself owns is left alone.
  EXPECT_EQ(record.xmt, (NtpTimestamp{0xE0000002u, 0x55667788u}));
  EXPECT_EQ(record.delay, 0x1234);
  EXPECT_EQ(record.offset, (NtpTimestamp{5, 6}));
  EXPECT_EQ(record.dispersion, 0u);
  EXPECT_EQ(address->sin_family, AF_INET);
  EXPECT_EQ(address->sin_port, htons(123));
  EXPECT_EQ(address->sin_addr.s_addr, htonl(0xC0000201u));
}

struct DecodeRow {
  std::uint8_t first_byte;
  std::uint8_t stratum;
  std::uint8_t leap;
  std::uint8_t stored_stratum;
};

// A kiss code is ASCII text (RFC 5905, 7.4): 1 to 4 printable characters,
// then only zero bytes. Other ids at stratum 0 come from unsynchronised
// servers (chrony's names its would-be upstream) and are no code.
TEST(DecodeReply, OnlyAsciiTextAtStratumZeroIsAKissCode) {
  struct Row {
    std::uint8_t stratum;
    std::array<std::uint8_t, 4> refid;
    bool kiss_code;
  } rows[] = {
      {0, {'R', 'A', 'T', 'E'}, true},
      {0, {'N', 'T', 'S', 'N'}, true},
      {0, {'X', 0, 0, 0}, true},
      {0, {' ', '~', 0, 0}, true},  // the ends of the printable range
      {0, {'A', 'B', 'C', 0}, true},
      {0, {0, 0, 0, 1}, false},  // text must come first
      {0, {0, 'R', 'A', 'T'}, false},
      {0, {'R', 0, 'T', 'E'}, false},  // and nothing after its end
      {0, {0x80, 0, 0, 0}, false},
      {0, {'R', 'A', 'T', 0x7F}, false},
      {0, {'R', 'A', 0x1F, 0}, false},
      {0, {0xC0, 0x00, 0x02, 0x0F}, false},  // 192.0.2.15, an upstream's address
      {0, {0, 0, 0, 0}, false},              // unsynchronised, no code
      {1, {'D', 'E', 'N', 'Y'}, false},
      {2, {192, 0, 2, 7}, false},
      {15, {'I', 'N', 'I', 'T'}, false},
      {16, {'R', 'A', 'T', 'E'}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "stratum " << int{row.stratum} << " refid "
                                      << ::testing::PrintToString(row.refid));
    Packet bytes = SampleReply(0x24, row.stratum);
    std::copy(row.refid.begin(), row.refid.end(), bytes.begin() + wire::kRefid);
    ServerRecord record{};
    record.kiss_code = !row.kiss_code;  // every decode sets it
    DecodeReply(bytes, record);
    EXPECT_EQ(record.kiss_code, row.kiss_code);
    EXPECT_EQ(record.refid, row.refid);
  }
}

TEST(DecodeReply, KeepsLeapBitsAndStoresStratumZeroAsSixteen) {
  const DecodeRow rows[] = {
      {0x24, 0, 0, 16}, {0x24, 1, 0, 1},   {0x24, 15, 0, 15},   {0x64, 3, 1, 3},
      {0xA4, 3, 2, 3},  {0xE4, 16, 3, 16}, {0x1C, 255, 0, 255},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << "byte " << int{row.first_byte} << std::dec
                                      << " stratum " << int{row.stratum});
    ServerRecord record{};
    DecodeReply(SampleReply(row.first_byte, row.stratum), record);
    EXPECT_EQ(record.leap, row.leap);
    EXPECT_EQ(record.stratum, row.stored_stratum);
  }
}

struct HeaderByteRow {
  std::uint8_t byte;
  int leap;
  int version;
  int mode;
};

TEST(PacketHeader, SplitsTheFirstByteIntoLeapVersionAndMode) {
  const HeaderByteRow rows[] = {
      {0x1C, 0, 3, 4}, {0x24, 0, 4, 4}, {0xE3, 3, 4, 3}, {0x3A, 0, 7, 2},
      {0xC7, 3, 0, 7}, {0x00, 0, 0, 0}, {0xFF, 3, 7, 7}, {0x4D, 1, 1, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << int{row.byte});
    Packet packet{};
    packet[wire::kLeapVersionMode] = row.byte;
    EXPECT_EQ(PacketLeap(packet), row.leap);
    EXPECT_EQ(PacketVersion(packet), row.version);
    EXPECT_EQ(PacketMode(packet), row.mode);
  }
}

}  // namespace
}  // namespace clockhop
