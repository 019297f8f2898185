// One record per server the walk queries; zeroed at creation, never freed.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>

#include "ntp/timestamp.h"

namespace clockhop {

struct ServerRecord {
  sockaddr_storage address;  // AF_INET, port 123, network byte order
  std::uint8_t leap;         // 0..3
  std::uint8_t stratum;      // a reply's 0 is kept as 16
  std::int8_t precision;
  NtpShort rootdelay;
  NtpShort rootdispersion;
  std::array<std::uint8_t, 4> refid;  // wire order, never swapped
  // A reply of stratum 0 with a non-zero refid: the refid is a kiss code
  // (RFC 5905, 7.4), four ASCII characters such as RATE or DENY, no address.
  bool kiss_code;
  NtpTimestamp reftime;
  NtpTimestamp org;  // the reply's transmit time
  NtpTimestamp xmt;  // our latest request's transmit time
  std::int32_t delay;
  NtpShort dispersion;  // never computed: always zero
  NtpTimestamp offset;  // signed; positive when the server is ahead
  // When the kernel sent our latest request, if it said: zero otherwise. The
  // offset and delay use it; `xmt` is still what the request carried.
  NtpTimestamp kernel_xmt;
};

}  // namespace clockhop
