/*
 * Builds client requests and decodes replies into a ServerRecord, one header field at a time.
 * BuildClientRequest lays out the whole header, after which StampTransmitTime can replace the
 * transmit time alone without disturbing the rest. DecodeReply copies fields without judging them:
 * checking mode, version or stratum is up to its caller.
 */
#include "ntp/packet.h"

#include <algorithm>

namespace clockhop {
namespace {

// A client announces itself unsynchronised (leap 3) with one second of root
// delay and dispersion, polling every 16 s, at a precision of 1/64 s.
constexpr std::uint8_t kRequestLeap = 3;
constexpr std::uint8_t kRequestPoll = 4;
constexpr std::uint8_t kRequestPrecision = 0xFA;  // -6
constexpr std::uint32_t kOneSecondShort = 0x00010000u;

}  // namespace

void BuildClientRequest(std::span<std::uint8_t, kNtpHeaderSize> out, int version,
                        NtpTimestamp xmt) {
  // Stratum, reference id and the other three timestamps are not set below and go out as zero.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  // The mask keeps a larger version out of the leap bits. Version 4 gives 0xC0 | 0x20 | 0x03 =
  // 0xE3.
  const auto low_bits = static_cast<unsigned>(version) & 7u;
  out[wire::kLeapVersionMode] =
      static_cast<std::uint8_t>(kRequestLeap << 6 | low_bits << 3 | kModeClient);
  out[wire::kPoll] = kRequestPoll;
  out[wire::kPrecision] = kRequestPrecision;
  StoreBe32(out, wire::kRootDelay, kOneSecondShort);
  StoreBe32(out, wire::kRootDispersion, kOneSecondShort);
  StampTransmitTime(out, xmt);
}

void StampTransmitTime(std::span<std::uint8_t, kNtpHeaderSize> out, NtpTimestamp xmt) {
  StoreBe32(out, wire::kXmt, xmt.seconds);
  StoreBe32(out, wire::kXmt + 4, xmt.fraction);
}

bool IsKissText(const std::array<std::uint8_t, 4>& refid) {
  std::size_t length = 0;
  while (length < refid.size() && refid[length] != 0) {
    if (refid[length] < 0x20 || refid[length] > 0x7E) return false;
    ++length;
  }
  if (length == 0) return false;
  // The text ended at a zero byte or at the array's end. 'A', 0, 'B', 0 fails here, while "RATE"
  // leaves nothing to check.
  for (std::size_t i = length; i < refid.size(); ++i) {
    if (refid[i] != 0) return false;
  }
  return true;
}

void DecodeReply(PacketView packet, ServerRecord& record) {
  record.leap = static_cast<std::uint8_t>(PacketLeap(packet));
  record.version = static_cast<std::uint8_t>(PacketVersion(packet));
  record.mode = static_cast<std::uint8_t>(PacketMode(packet));
  const std::uint8_t stratum = packet[wire::kStratum];
  record.stratum = stratum == 0 ? 16 : stratum;
  record.poll = static_cast<std::int8_t>(packet[wire::kPoll]);
  // The cast restores the sign: 0xFA is read as -6.
  record.precision = static_cast<std::int8_t>(packet[wire::kPrecision]);
  record.rootdelay = LoadBe32(packet, wire::kRootDelay);
  record.rootdispersion = LoadBe32(packet, wire::kRootDispersion);
  std::copy_n(packet.begin() + wire::kRefid, 4, record.refid.begin());
  // Tests the wire's stratum, because record.stratum holds 16 for a received 0 and a received 16
  // alike.
  record.kiss_code = stratum == 0 && IsKissText(record.refid);
  record.reftime = LoadTimestamp(packet, wire::kReftime);
  // The packet's own originate field is not copied; `org` takes the transmit time instead.
  record.org = LoadTimestamp(packet, wire::kXmt);
  record.rec = LoadTimestamp(packet, wire::kRec);
}

}  // namespace clockhop
