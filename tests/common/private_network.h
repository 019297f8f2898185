// Whether this process may send test packets: only inside a private network
// namespace made by tests/rig/netns-run, which says so in CLOCKHOP_NETNS=1.
// The tests, the fake server's program, the valgrind traces and the fuzz
// targets all ask here. Header-only and free of GoogleTest, so that programs
// that link neither the test library nor GoogleTest can ask too.
#pragma once

#include <cstdlib>
#include <cstring>

namespace clockhop::testing {

inline constexpr const char* kOutsidePrivateNetwork =
    "not inside a private network namespace (run it through tests/rig/netns-run)";

inline bool EnvironmentIs(const char* name, const char* value) {
  const char* actual = std::getenv(name);
  return actual != nullptr && std::strcmp(actual, value) == 0;
}

inline bool InsidePrivateNetwork() {
  return EnvironmentIs("CLOCKHOP_NETNS", "1");
}

// Under CI=true a test that cannot run where it should is a failure, not a
// skip: a runner without namespaces must not pass for a green one.
inline bool UnderCi() {
  return EnvironmentIs("CI", "true");
}

}  // namespace clockhop::testing

// In a test or its fixture's SetUp: ends it as skipped, with `reason`, when
// `can_run` is false; as failed under CI=true.
#define CLOCKHOP_REQUIRE(can_run, reason)                     \
  do {                                                        \
    if (!(can_run)) {                                         \
      if (::clockhop::testing::UnderCi()) FAIL() << (reason); \
      GTEST_SKIP() << (reason);                               \
    }                                                         \
  } while (0)

// In a test or its fixture's SetUp: ends it outside a private network
// namespace, as CLOCKHOP_REQUIRE does.
#define CLOCKHOP_REQUIRE_PRIVATE_NETWORK()                      \
  CLOCKHOP_REQUIRE(::clockhop::testing::InsidePrivateNetwork(), \
                   ::clockhop::testing::kOutsidePrivateNetwork)
