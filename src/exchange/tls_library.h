// GnuTLS for NTS, loaded at run time and only when NTS is asked for: the
// plain program never links it, so its start-up, its memory and the
// libraries it needs stay as they are without it. GnuTLS's headers give the
// types and constants at compile time; a build without them, or the static
// build (which has no dynamic loader to load it with), leaves the NTS code
// out and says so.
#pragma once

namespace clockhop {

// What every NTS function answers in a build without the NTS code.
inline constexpr const char* kNtsNotBuilt = "NTS is not available in this build";

// Whether this build holds the NTS code.
[[nodiscard]] bool NtsBuilt();

// Loads GnuTLS (libgnutls.so.30) and the functions NTS uses, on the first
// call; later calls give the first call's answer, as the library, once
// loaded, stays. True when NTS can be used; otherwise `reason` (where not
// null) says why: kNtsNotBuilt, or why the library could not be loaded.
[[nodiscard]] bool LoadTlsLibrary(const char** reason);

}  // namespace clockhop
