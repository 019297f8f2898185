// One record per server the walk queries; zeroed at creation, never freed.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>

#include "ntp/timestamp.h"

namespace clockhop {

// A request that left for the server: the transmit time it carried and the
// kernel's time of its send (zero where the kernel did not say).
struct SentRequest {
  NtpTimestamp xmt;
  NtpTimestamp kernel_xmt;
};
// The requests of one server that are remembered: a reply that comes after
// its request's wait has ended still answers it.
inline constexpr std::int32_t kRequestsKept = 8;

struct ServerRecord {
  sockaddr_storage address;  // AF_INET, port 123, network byte order
  std::uint8_t leap;         // 0..3
  std::uint8_t version;      // of the reply, 1..4
  std::uint8_t mode;         // of the reply, 4 or 2
  std::uint8_t stratum;      // a reply's 0 is kept as 16
  std::int8_t poll;          // log2 seconds, as the reply gave it
  std::int8_t precision;
  NtpShort rootdelay;
  NtpShort rootdispersion;
  std::array<std::uint8_t, 4> refid;  // wire order, never swapped
  // A reply of stratum 0 whose refid is ASCII text: a kiss code (RFC 5905,
  // 7.4) such as RATE or DENY, no address. Such a reply carries no time.
  bool kiss_code;
  NtpTimestamp reftime;
  NtpTimestamp org;  // the reply's transmit time (t3)
  NtpTimestamp rec;  // the reply's receive time (t2)
  NtpTimestamp xmt;  // our latest request's transmit time
  // The round trip (t4 - t1) - (t3 - t2) twice: narrowed to 16.16 as the
  // text forms show it, and exact in 2^-32 s, as the JSON lines state it.
  std::int32_t delay;
  std::int64_t exact_delay;
  NtpShort dispersion;  // never computed: always zero
  NtpTimestamp offset;  // signed; positive when the server is ahead
  // When the kernel sent our latest request, if it said: zero otherwise. The
  // offset and delay use it; `xmt` is still what the request carried.
  NtpTimestamp kernel_xmt;
  // When the accepted reply arrived: the clock read as the wait ended, and
  // the kernel's stamp where it gave one (zero otherwise).
  NtpTimestamp arrival;
  NtpTimestamp kernel_arrival;
  std::int32_t attempts;  // requests sent to this server
  // The requests that left, the latest at index (sent_count - 1) %
  // kRequestsKept, and which of them (from 1) the accepted reply answered.
  std::array<SentRequest, kRequestsKept> sent;
  std::int32_t sent_count;
  std::int32_t answered_request;
  // Replies to our requests that a test refused, the reason of the last,
  // and the replies that answered an earlier request than the latest.
  std::int32_t refused_replies;
  const char* refused_reason;
  std::int32_t late_replies;
  // Sends that failed so that no reply could follow, and the error number
  // of the last.
  std::int32_t failed_sends;
  std::int32_t send_error;
  // The exchanges (-s) whose reply was accepted with a time, and the spread
  // of their offsets (the highest less the lowest, in 2^-32 s): the hop's
  // jitter. The record holds the exchange of least delay among them.
  std::int32_t samples;
  std::uint64_t jitter;
  // The requests sent before the exchange under way: their replies answered
  // earlier exchanges, and a copy of one arriving now is none of its own.
  std::int32_t exchange_start;
  // The monotonic clock, in nanoseconds, at the first request and when the
  // last attempt ended.
  std::int64_t started_ns;
  std::int64_t ended_ns;
};

// The four times of a record's exchange as its offset and delay used them.
struct ExchangeTimes {
  NtpTimestamp t1, t2, t3, t4;
  bool kernel_t1, kernel_t4;  // the kernel's times, not the clock's
};
inline ExchangeTimes ExchangeTimesOf(const ServerRecord& record) {
  return {KernelTimeOr(record.kernel_xmt, record.xmt),
          record.rec,
          record.org,
          KernelTimeOr(record.kernel_arrival, record.arrival),
          !IsZero(record.kernel_xmt),
          !IsZero(record.kernel_arrival)};
}

// The server's own bound on the error of its clock to the primary source,
// which every form of the report shows. A round trip hides at most half its
// delay, so the root delay counts half. The halving drops the lowest
// fraction bit and the sum wraps modulo 2^32: root delay 0001.0001 with no
// dispersion gives 0.50000.
inline NtpShort SynchDistance(const ServerRecord& record) {
  return (record.rootdelay >> 1) + record.rootdispersion;
}

}  // namespace clockhop
