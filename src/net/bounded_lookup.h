// Name look-ups within the run's time limit (-T). The resolver takes what
// it takes (a silent DNS server costs its time-out per question); with a
// limit, each look-up runs on a thread of its own, and one still running at
// the limit is abandoned: nothing waits for it, and no look-up starts after
// it, so the resolver's static results are never shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace clockhop {

// The room a look-up's context may take.
inline constexpr std::size_t kLookupContextSize = 4096;

// The limit of every later look-up on the monotonic clock, in nanoseconds;
// 0 for none, the default, where each look-up runs in the caller.
void SetLookupDeadline(std::int64_t deadline_ns);

// Runs `work(context)`. `context` is `size` bytes of trivially copyable
// data, at most kLookupContextSize: under a limit it is copied for the
// thread and, when the work completes in time, copied back. 1 when the work
// completed; 0 when it was abandoned at the limit or, the limit having
// passed, not started (the context is then as it was).
[[nodiscard]] int RunLookup(void (*work)(void*), void* context, std::size_t size);

// Whether a look-up was abandoned or refused for the limit.
[[nodiscard]] bool LookupsCutShort();

// No limit and nothing abandoned, as at process start. (A thread that was
// abandoned keeps the storage it was given.)
void ResetLookups();

}  // namespace clockhop
