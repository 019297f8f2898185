// The secrets of an NTS association: the two AEAD keys that the key
// exchange derives and the cookies that the server hands out. Each lives in
// a fixed buffer that is cleared when it goes and is never copied, so no
// stray copy outlives its use; none of them is ever printed or logged.
#pragma once

#include <string.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace clockhop {

template <std::size_t Capacity>
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&&) = delete;
  SecretBytes& operator=(SecretBytes&&) = delete;
  ~SecretBytes() { Clear(); }

  // Takes a copy of `bytes`; false, and empty, when they do not fit.
  [[nodiscard]] bool Assign(std::span<const std::uint8_t> bytes) {
    Clear();
    if (bytes.size() > Capacity) return false;
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
    length_ = bytes.size();
    return true;
  }
  // Takes `other`'s bytes and clears them there.
  void MoveFrom(SecretBytes& other) {
    (void)Assign(other.view());
    other.Clear();
  }
  void Clear() {
    explicit_bzero(bytes_.data(), bytes_.size());
    length_ = 0;
  }
  // Room to write into directly (a key derived in place); `length` bytes
  // of it count.
  std::span<std::uint8_t, Capacity> Fill(std::size_t length) {
    Clear();
    length_ = length <= Capacity ? length : Capacity;
    return bytes_;
  }

  std::span<const std::uint8_t> view() const { return {bytes_.data(), length_}; }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

 private:
  std::array<std::uint8_t, Capacity> bytes_{};
  std::size_t length_ = 0;
};

// AES-SIV-CMAC-256 (RFC 5297) takes a 256-bit key: one half for S2V's CMAC,
// the other for CTR.
inline constexpr std::size_t kNtsKeySize = 32;
using NtsKey = SecretBytes<kNtsKeySize>;

// Cookies are opaque to the client; a server's are some 100 bytes (a key
// id, a nonce and the keys sealed). Longer ones are not kept.
inline constexpr std::size_t kNtsCookieCapacity = 256;
using NtsCookie = SecretBytes<kNtsCookieCapacity>;

// The client keeps up to eight cookies, as many as a server hands out at a
// key exchange; each is sent once.
inline constexpr std::size_t kNtsCookieJarSize = 8;

class NtsCookieJar {
 public:
  // Keeps a copy of `cookie`; false when the jar is full or the cookie is
  // empty or too long to keep.
  [[nodiscard]] bool Add(std::span<const std::uint8_t> cookie) {
    if (count_ == kNtsCookieJarSize || cookie.empty()) return false;
    if (!cookies_[count_].Assign(cookie)) return false;
    ++count_;
    return true;
  }
  // Moves the newest cookie into `out` and forgets it here; false when the
  // jar is empty.
  [[nodiscard]] bool Take(NtsCookie& out) {
    if (count_ == 0) return false;
    --count_;
    out.MoveFrom(cookies_[count_]);
    return true;
  }
  // Takes all of `other`'s cookies, in their order, and empties it.
  void MoveFrom(NtsCookieJar& other) {
    Clear();
    for (std::size_t i = 0; i < other.count_; ++i) cookies_[i].MoveFrom(other.cookies_[i]);
    count_ = other.count_;
    other.count_ = 0;
  }
  void Clear() {
    for (auto& cookie : cookies_) cookie.Clear();
    count_ = 0;
  }
  std::size_t count() const { return count_; }
  const NtsCookie& at(std::size_t i) const { return cookies_[i]; }

 private:
  std::array<NtsCookie, kNtsCookieJarSize> cookies_{};
  std::size_t count_ = 0;
};

}  // namespace clockhop
