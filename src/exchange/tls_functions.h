// The GnuTLS functions that NTS calls, as the loader found them in the
// library: only the NTS modules include this, and only in a build with
// GnuTLS's headers (CLOCKHOP_HAVE_GNUTLS), whose declarations give each
// pointer its exact type.
#pragma once

#ifndef CLOCKHOP_HAVE_GNUTLS
#error "tls_functions.h needs GnuTLS's headers"
#endif

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

namespace clockhop {

// Each function once: the table's fields and the loader's look-ups are both
// made from this list, so they cannot disagree.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define CLOCKHOP_TLS_FUNCTIONS(X)                 \
  X(gnutls_check_version)                         \
  X(gnutls_strerror)                              \
  X(gnutls_error_is_fatal)                        \
  X(gnutls_certificate_allocate_credentials)      \
  X(gnutls_certificate_free_credentials)          \
  X(gnutls_certificate_set_x509_system_trust)     \
  X(gnutls_certificate_set_x509_trust_file)       \
  X(gnutls_init)                                  \
  X(gnutls_deinit)                                \
  X(gnutls_priority_set_direct)                   \
  X(gnutls_credentials_set)                       \
  X(gnutls_server_name_set)                       \
  X(gnutls_alpn_set_protocols)                    \
  X(gnutls_alpn_get_selected_protocol)            \
  X(gnutls_transport_set_int2)                    \
  X(gnutls_handshake)                             \
  X(gnutls_record_get_direction)                  \
  X(gnutls_record_send)                           \
  X(gnutls_record_recv)                           \
  X(gnutls_bye)                                   \
  X(gnutls_protocol_get_version)                  \
  X(gnutls_protocol_get_name)                     \
  X(gnutls_cipher_get)                            \
  X(gnutls_cipher_get_name)                       \
  X(gnutls_prf_rfc5705)                           \
  X(gnutls_certificate_get_peers)                 \
  X(gnutls_certificate_verify_peers)              \
  X(gnutls_certificate_verification_status_print) \
  X(gnutls_x509_crt_init)                         \
  X(gnutls_x509_crt_deinit)                       \
  X(gnutls_x509_crt_import)                       \
  X(gnutls_x509_crt_get_dn3)                      \
  X(gnutls_x509_crt_get_issuer_dn3)               \
  X(gnutls_x509_crt_get_activation_time)          \
  X(gnutls_x509_crt_get_expiration_time)          \
  X(gnutls_fingerprint)                           \
  X(gnutls_aead_cipher_init)                      \
  X(gnutls_aead_cipher_encrypt)                   \
  X(gnutls_aead_cipher_decrypt)                   \
  X(gnutls_aead_cipher_deinit)

struct TlsFunctions {
  // A field's name is the function's: it cannot be parenthesised.
  // NOLINTNEXTLINE(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)
#define CLOCKHOP_TLS_FIELD(name) decltype(&::name) name;
  CLOCKHOP_TLS_FUNCTIONS(CLOCKHOP_TLS_FIELD)
#undef CLOCKHOP_TLS_FIELD
  // The library's release of what it allocated for the caller: a variable
  // of the library holding a function, not a function.
  gnutls_free_function release;
};

// GnuTLS's data (gnutls_datum_t, the verification's typed data) point at
// bytes through a type without const, though the calls that take them only
// read: the one place where const goes.
inline unsigned char* ReadOnlyBytes(const void* bytes) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
  return static_cast<unsigned char*>(const_cast<void*>(bytes));
}

// A GnuTLS object of the caller's, released by `Release` when it goes.
template <typename Handle, typename Release>
class TlsOwned {
 public:
  TlsOwned() = default;
  TlsOwned(const TlsOwned&) = delete;
  TlsOwned& operator=(const TlsOwned&) = delete;
  TlsOwned(TlsOwned&&) = delete;
  TlsOwned& operator=(TlsOwned&&) = delete;
  ~TlsOwned() {
    if (handle != nullptr) Release{}(handle);
  }
  Handle handle = nullptr;
};

// The table, valid once LoadTlsLibrary has returned true.
[[nodiscard]] const TlsFunctions& Tls();

}  // namespace clockhop
