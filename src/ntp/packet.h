// The 48-byte NTP header on the wire: every byte is read and written here,
// big-endian, at named offsets. Nothing is ever cast onto a struct.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ntp/server_record.h"
#include "ntp/timestamp.h"
#include "support/byte_order.h"

namespace clockhop {

inline constexpr std::size_t kNtpHeaderSize = 48;

namespace wire {
inline constexpr std::size_t kLeapVersionMode = 0;
inline constexpr std::size_t kStratum = 1;
inline constexpr std::size_t kPoll = 2;
inline constexpr std::size_t kPrecision = 3;
inline constexpr std::size_t kRootDelay = 4;
inline constexpr std::size_t kRootDispersion = 8;
inline constexpr std::size_t kRefid = 12;
inline constexpr std::size_t kReftime = 16;
inline constexpr std::size_t kOrg = 24;
inline constexpr std::size_t kRec = 32;
inline constexpr std::size_t kXmt = 40;
}  // namespace wire

inline constexpr int kModeSymmetricPassive = 2;
inline constexpr int kModeClient = 3;
inline constexpr int kModeServer = 4;

using PacketView = std::span<const std::uint8_t, kNtpHeaderSize>;

constexpr NtpTimestamp LoadTimestamp(PacketView p, std::size_t at) {
  return {LoadBe32(p, at), LoadBe32(p, at + 4)};
}
constexpr int PacketLeap(PacketView p) {
  return p[wire::kLeapVersionMode] >> 6;
}
constexpr int PacketVersion(PacketView p) {
  return (p[wire::kLeapVersionMode] >> 3) & 7;
}
constexpr int PacketMode(PacketView p) {
  return p[wire::kLeapVersionMode] & 7;
}

// Fills `out` with a client request of version `version & 7` carrying `xmt`.
void BuildClientRequest(std::span<std::uint8_t, kNtpHeaderSize> out, int version, NtpTimestamp xmt);
// Writes `xmt` into a built request's transmit field, the last step before a
// send.
void StampTransmitTime(std::span<std::uint8_t, kNtpHeaderSize> out, NtpTimestamp xmt);

// A kiss code (RFC 5905, 7.4) is ASCII text: 1 to 4 printable characters
// (0x20-0x7E) followed only by zero bytes. Anything else in a stratum-0
// reply's reference id is not one.
[[nodiscard]] bool IsKissText(const std::array<std::uint8_t, 4>& refid);

// Copies a reply's header fields into `record` (leap, version, mode, stratum
// with 0 kept as 16, poll, precision, root delay and dispersion, refid,
// whether the refid is a kiss code, reftime, and the reply's receive and
// transmit times as `rec` and `org`).
void DecodeReply(PacketView packet, ServerRecord& record);

}  // namespace clockhop
