#include "exchange/nts_siv.h"

#include <string.h>

#include "exchange/tls_library.h"

#ifdef CLOCKHOP_HAVE_GNUTLS
#include "exchange/tls_functions.h"
#endif

namespace clockhop {
namespace {

constexpr const char* kWrongSizes = "wrong AEAD buffer sizes";
constexpr const char* kEmptyNonce = "empty AEAD nonce";
constexpr const char* kNotVerified = "the authentication tag does not verify";

bool SizesFit(const NtsKey& key, std::span<const std::uint8_t> nonce, std::size_t open_size,
              std::size_t sealed_size, const char** reason) {
  if (key.size() != kNtsKeySize || sealed_size != open_size + kSivTagSize) {
    *reason = kWrongSizes;
    return false;
  }
  // GnuTLS (through Nettle) always takes the nonce as S2V's second
  // string and refuses an empty one; NTS always sends 16 bytes.
  if (nonce.empty()) {
    *reason = kEmptyNonce;
    return false;
  }
  return LoadTlsLibrary(reason);
}

#ifdef CLOCKHOP_HAVE_GNUTLS

struct ReleaseCipher {
  void operator()(gnutls_aead_cipher_hd_t handle) const { Tls().gnutls_aead_cipher_deinit(handle); }
};
// The cipher with its key schedule, whose key material the library clears
// as it releases it.
using SivCipher = TlsOwned<gnutls_aead_cipher_hd_t, ReleaseCipher>;

// Seals `in` into `out`, or opens it; the sizes have been checked.
bool RunCipher(bool seal, const NtsKey& key, std::span<const std::uint8_t> nonce,
               std::span<const std::uint8_t> associated, std::span<const std::uint8_t> in,
               std::span<std::uint8_t> out) {
  SivCipher cipher;
  const std::span<const std::uint8_t> bytes = key.view();
  // GnuTLS reads the key and copies it into its own schedule.
  gnutls_datum_t datum{ReadOnlyBytes(bytes.data()), static_cast<unsigned>(bytes.size())};
  if (Tls().gnutls_aead_cipher_init(&cipher.handle, GNUTLS_CIPHER_AES_128_SIV, &datum) < 0)
    return false;
  std::size_t written = out.size();
  // GnuTLS wants room to write to even for an empty plaintext.
  std::uint8_t none = 0;
  std::uint8_t* to = out.empty() ? &none : out.data();
  const auto run = seal ? Tls().gnutls_aead_cipher_encrypt : Tls().gnutls_aead_cipher_decrypt;
  return run(cipher.handle, nonce.data(), nonce.size(), associated.data(), associated.size(),
             kSivTagSize, in.data(), in.size(), to, &written) >= 0 &&
         written == out.size();
}

#else

// SizesFit has refused already: LoadTlsLibrary says this build has no NTS.
bool RunCipher(bool, const NtsKey&, std::span<const std::uint8_t>, std::span<const std::uint8_t>,
               std::span<const std::uint8_t>, std::span<std::uint8_t>) {
  return false;
}

#endif

}  // namespace

bool SivSeal(const NtsKey& key, std::span<const std::uint8_t> nonce,
             std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plaintext,
             std::span<std::uint8_t> sealed, const char** reason) {
  if (!SizesFit(key, nonce, plaintext.size(), sealed.size(), reason)) return false;
  if (RunCipher(true, key, nonce, associated, plaintext, sealed)) return true;
  *reason = "the AEAD cipher refused to seal";
  return false;
}

bool SivOpen(const NtsKey& key, std::span<const std::uint8_t> nonce,
             std::span<const std::uint8_t> associated, std::span<const std::uint8_t> sealed,
             std::span<std::uint8_t> plaintext, const char** reason) {
  if (!SizesFit(key, nonce, plaintext.size(), sealed.size(), reason)) return false;
  if (RunCipher(false, key, nonce, associated, sealed, plaintext)) return true;
  if (!plaintext.empty()) explicit_bzero(plaintext.data(), plaintext.size());
  *reason = kNotVerified;
  return false;
}

}  // namespace clockhop
