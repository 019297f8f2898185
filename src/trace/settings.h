// The run's settings: built-in defaults, replaced from the command line.
#pragma once

#include <cstdint>

namespace clockhop {

inline std::int32_t debug_level = 0;      // -d, once per occurrence
inline std::int32_t hop_budget = 20;      // -m: servers the walk may try, the first included
inline std::int32_t numeric_only = 0;     // -n: no reverse look-ups
inline std::int32_t request_version = 1;  // -o: its low three bits go into each request
inline std::int32_t retry_limit = 5;      // -r: requests per server
inline std::int32_t timeout_seconds = 2;  // -t: wait for each reply
inline std::int32_t verbose_mode = 0;     // -v: full report blocks
inline constexpr std::int32_t server_capacity = 16;

}  // namespace clockhop
