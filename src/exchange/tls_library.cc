#include "exchange/tls_library.h"

#ifdef CLOCKHOP_HAVE_GNUTLS

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "exchange/tls_functions.h"

namespace clockhop {
namespace {

// The soname of GnuTLS 3.x. AES-SIV (GNUTLS_CIPHER_AES_128_SIV) came with
// 3.6.13; an older library has the soname but not the cipher.
constexpr const char* kLibraryName = "libgnutls.so.30";
constexpr const char* kLeastVersion = "3.6.13";

// A fact about this machine, found once and kept, as the library stays
// loaded for the rest of the process: there is nothing to reset.
enum class LoadState { kNotTried, kLoaded, kFailed };
LoadState load_state = LoadState::kNotTried;
TlsFunctions functions{};
char failure[256] = "";

template <typename Function>
bool Resolve(void* library, const char* name, Function& out) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) return false;
  static_assert(sizeof out == sizeof symbol);
  // A data pointer becomes a function pointer by its bytes: POSIX
  // guarantees that dlsym's answer may be used so.
  std::memcpy(&out, &symbol, sizeof out);
  return true;
}

bool Fail(const char* format, const char* what) {
  std::snprintf(failure, sizeof failure, format, what);
  load_state = LoadState::kFailed;
  return false;
}

bool Load() {
  // RTLD_LOCAL: GnuTLS's symbols serve these look-ups only, and no library
  // loaded later binds to them by accident.
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Fail("NTS needs GnuTLS: %s", dlerror());
    // NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define CLOCKHOP_TLS_RESOLVE(name) \
  if (!Resolve(library, #name, functions.name)) return Fail("GnuTLS lacks %s", #name);
  CLOCKHOP_TLS_FUNCTIONS(CLOCKHOP_TLS_RESOLVE)
#undef CLOCKHOP_TLS_RESOLVE
  gnutls_free_function* release = nullptr;
  if (!Resolve(library, "gnutls_free", release) || release == nullptr || *release == nullptr)
    return Fail("GnuTLS lacks %s", "gnutls_free");
  functions.release = *release;
  if (functions.gnutls_check_version(kLeastVersion) == nullptr) {
    std::snprintf(failure, sizeof failure, "NTS needs GnuTLS %s or later; this is %s",
                  kLeastVersion, functions.gnutls_check_version(nullptr));
    load_state = LoadState::kFailed;
    return false;
  }
  load_state = LoadState::kLoaded;
  return true;
}

}  // namespace

bool NtsBuilt() {
  return true;
}

bool LoadTlsLibrary(const char** reason) {
  const bool loaded =
      load_state == LoadState::kNotTried ? Load() : load_state == LoadState::kLoaded;
  if (!loaded && reason != nullptr) *reason = failure;
  return loaded;
}

const TlsFunctions& Tls() {
  return functions;
}

}  // namespace clockhop

#else  // no GnuTLS headers, or the static build

namespace clockhop {

bool NtsBuilt() {
  return false;
}

bool LoadTlsLibrary(const char** reason) {
  if (reason != nullptr) *reason = kNtsNotBuilt;
  return false;
}

}  // namespace clockhop

#endif
