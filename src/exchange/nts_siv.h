// AEAD_AES_SIV_CMAC_256 (RFC 5297; AEAD algorithm 15 of RFC 8915), the
// algorithm that protects NTS packets, through GnuTLS's AES-128-SIV: S2V's
// CMAC and CTR each use one half of the 256-bit key. S2V takes the
// associated data and then the nonce as its two strings, the form RFC 8915
// uses; the sealed form is the 16-byte synthetic IV followed by the
// ciphertext, as long as the plaintext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "exchange/nts_secret.h"

namespace clockhop {

inline constexpr std::size_t kSivTagSize = 16;
inline constexpr std::uint16_t kAeadAesSivCmac256 = 15;
inline constexpr const char* kAeadAesSivCmac256Name = "AEAD_AES_SIV_CMAC_256";

// Seals `plaintext` (which may be empty, as a client request's is) into
// `sealed`, which must hold exactly plaintext.size() + kSivTagSize bytes.
// False, with `reason` set, when NTS cannot be used, the sizes are wrong,
// the nonce is empty or the library refuses.
[[nodiscard]] bool SivSeal(const NtsKey& key, std::span<const std::uint8_t> nonce,
                           std::span<const std::uint8_t> associated,
                           std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> sealed,
                           const char** reason);

// Opens `sealed` into `plaintext`, which must hold exactly sealed.size() -
// kSivTagSize bytes. False, with `reason` set, when the tag does not verify
// (any change to the key, the nonce, the associated data or the sealed
// bytes) or the sizes are wrong; `plaintext` is then cleared.
[[nodiscard]] bool SivOpen(const NtsKey& key, std::span<const std::uint8_t> nonce,
                           std::span<const std::uint8_t> associated,
                           std::span<const std::uint8_t> sealed, std::span<std::uint8_t> plaintext,
                           const char** reason);

}  // namespace clockhop
