// Big-endian numbers in byte buffers, the order of every number that NTP
// and chronyd's command protocol put on the wire. Nothing is ever cast
// onto a struct: each byte is read and written at its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace clockhop {

constexpr std::uint16_t LoadBe16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(std::uint32_t{bytes[at]} << 8 | std::uint32_t{bytes[at + 1]});
}

constexpr std::uint32_t LoadBe32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

constexpr void StoreBe16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

constexpr void StoreBe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<std::uint8_t>(value);
}

}  // namespace clockhop
