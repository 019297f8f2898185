// One received datagram of any length and content, from the queried server's
// address or another one, handled by ReceiveBuf for a record whose latest
// request it may or may not answer: the acceptance tests, the decoding, the
// offset and delay, and the terse or verbose report with the debug lines.
// With a hop budget of 1 and numeric output nothing is sent and nothing is
// looked up. Everything written to standard output is compared with a text
// built here from the NTP rules (RFC 5905 on-wire exchange) with exact wide
// arithmetic, so a wrong test, a wrong digit or a wrong field aborts.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "capture.h"
#include "exact_text.h"
#include "fuzz_input.h"
#include "net/recv_buffer.h"
#include "ntp/server_record.h"
#include "trace/query.h"
#include "trace/settings.h"

namespace {

using namespace clockhop;
using namespace clockhop::fuzz;

constexpr std::uint32_t kServer = 0xC0000201u;  // 192.0.2.1
constexpr std::uint32_t kOther = 0xC0000202u;   // 192.0.2.2
constexpr std::size_t kLimit = 72;              // what the receive call is offered

// The buffer lives on from run to run, as pooled buffers do: bytes beyond a
// short datagram still hold an earlier one.
RecvBuffer buffer;
ServerRecord record;

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t Be64(const std::uint8_t* p) {
  return std::uint64_t{Be32(p)} << 32 | Be32(p + 4);
}
std::uint64_t Bits(NtpTimestamp t) {
  return std::uint64_t{t.seconds} << 32 | t.fraction;
}

std::string Quad(std::uint32_t host_order) {
  return std::to_string(host_order >> 24) + "." + std::to_string(host_order >> 16 & 255) + "." +
         std::to_string(host_order >> 8 & 255) + "." + std::to_string(host_order & 255);
}

std::string Format(const char* format, long a, long b = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// A 64-bit sum or difference wrapped modulo 2^64 and read as signed.
__int128 Wrap(__int128 value) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value));
}
// floor(value / 2^bits) for a signed value, by division rather than a shift.
__int128 FloorDiv(__int128 value, int bits) {
  const __int128 divisor = __int128{1} << bits;
  __int128 q = value / divisor;
  if (value % divisor != 0 && value < 0) --q;
  return q;
}

// What ReceiveBuf must print, and whether it must accept.
struct Expectation {
  std::string out;
  int accepted = 0;
};

Expectation Predict(std::uint32_t source, std::size_t length, const std::uint8_t* p) {
  Expectation e;
  if (debug_level != 0) e.out = "ReceiveBuf(" + Quad(kServer) + ", " + Quad(source) + ")\n";
  auto refuse = [&](const std::string& line) {
    if (debug_level != 0) e.out += line;
    return e;
  };
  if (length < 48) return refuse(Format("receive: packet length %ld\n", static_cast<long>(length)));
  if (source != kServer) return refuse("receive: wrong server\n");
  const int leap = p[0] >> 6;
  const int version = p[0] >> 3 & 7;
  const int mode = p[0] & 7;
  const int stratum = p[1];
  if (version < 1 || version > 4) return refuse(Format("receive: version %ld\n", version));
  if ((mode != 4 && mode != 2) || stratum > 15) {
    return refuse(Format("receive: mode %ld stratum %ld\n", mode, stratum));
  }
  const std::uint64_t t1 = Bits(record.xmt);
  if (Be64(p + 24) != t1) return refuse("receive: pkt.org and peer.xmt differ\n");
  const std::uint64_t t2 = Be64(p + 32);
  const std::uint64_t t3 = Be64(p + 40);
  const std::uint64_t t4 = Bits(buffer.receive_time);
  if (t2 == 0 || t3 < t2) return e;  // refused without a word

  e.accepted = 1;
  const int shown_stratum = stratum == 0 ? 16 : stratum;
  const __int128 sum = Wrap(__int128{t2} - t1 + (__int128{t3} - t4));
  const __int128 offset = FloorDiv(sum, 1);
  const auto offset_bits = static_cast<std::uint64_t>(offset);
  const std::string offset_text = ExactSignedTimestamp(
      static_cast<std::uint32_t>(offset_bits >> 32), static_cast<std::uint32_t>(offset_bits), 6);
  const std::uint32_t rootdelay = Be32(p + 4);
  const std::uint32_t rootdispersion = Be32(p + 8);
  const auto distance = static_cast<std::uint32_t>(rootdelay / 2 + std::uint64_t{rootdispersion});
  std::string refid;
  if (shown_stratum == 1) {
    // The four bytes up to the first zero byte, printed as they are.
    const std::string bytes(reinterpret_cast<const char*>(p + 12), 4);
    refid = "'" + bytes.substr(0, bytes.find('\0')) + "'";
  } else {
    refid = "[" + Quad(Be32(p + 12)) + "]";
  }
  if (verbose_mode == 0) {
    e.out += "stratum " + std::to_string(shown_stratum) + ", offset " + offset_text +
             ", synch distance " + ExactShort(distance, false, 5);
    if (shown_stratum == 1) e.out += ", refid " + refid;
    e.out += "\n";
    return e;
  }
  // The round trip less the server's own time, narrowed to 16.16 with
  // saturation at +-65536 s.
  const __int128 round_trip = Wrap(__int128{t4} - t1 - (__int128{t3} - t2));
  const __int128 whole = FloorDiv(round_trip, 32);
  std::uint32_t delay = 0;
  if (whole >= 65536) {
    delay = 0x7FFFFFFFu;
  } else if (whole <= -65536) {
    delay = 0x80000000u;
  } else {
    delay = static_cast<std::uint32_t>(static_cast<std::uint64_t>(FloorDiv(round_trip, 16)));
  }
  e.out += "server " + Quad(kServer) + ", port 123\n";
  e.out += "stratum " + std::to_string(shown_stratum) + ", precision " +
           std::to_string(static_cast<std::int8_t>(p[3])) + ", leap " + ((leap & 2) ? "1" : "0") +
           ((leap & 1) ? "1" : "0") + "\n";
  e.out += "refid " + refid + " delay " + ExactSignedShort(delay, 5) + ", dispersion " +
           ExactShort(0, false, 5) + " offset " + offset_text + "\n";
  e.out += "rootdelay " + ExactShort(rootdelay, false, 5) + ", rootdispersion " +
           ExactShort(rootdispersion, false, 5) + ", synch dist " + ExactShort(distance, false, 5) +
           "\n";
  e.out += "reference time:      " + ExactDateText(Be32(p + 16), Be32(p + 20)) + "\n";
  e.out += "originate timestamp: " + ExactDateText(Be32(p + 40), Be32(p + 44)) + "\n";
  e.out += "transmit timestamp:  " + ExactDateText(record.xmt.seconds, record.xmt.fraction) + "\n";
  e.out += "\n";
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint8_t flags = input.Byte();
  verbose_mode = flags & 1;
  debug_level = flags >> 1 & 1;
  const bool answers_latest = (flags & 4) != 0;
  const std::uint32_t source = (flags & 8) != 0 ? kOther : kServer;
  const std::uint16_t source_port = (flags & 16) != 0 ? input.Word16() : 123;
  numeric_only = 1;
  hop_budget = 1;

  std::memset(static_cast<void*>(&record), 0, sizeof record);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(123);
  server.sin_addr.s_addr = htonl(kServer);
  std::memcpy(&record.address, &server, sizeof server);
  record.xmt = {input.Word32(), input.Word32()};

  buffer.link = nullptr;
  buffer.source_address = {};
  buffer.source_address.sin_family = AF_INET;
  buffer.source_address.sin_port = htons(source_port);
  buffer.source_address.sin_addr.s_addr = htonl(source);
  buffer.receive_time = {input.Word32(), input.Word32()};
  // A longer datagram is cut to what the receive call was offered.
  const std::size_t length = std::min(input.RestSize(), kLimit);
  std::memcpy(buffer.packet.data(), input.Rest(), length);
  if (answers_latest && length >= 32) {
    for (int i = 0; i < 4; ++i) {
      buffer.packet[24 + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(record.xmt.seconds >> (24 - 8 * i));
      buffer.packet[28 + static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(record.xmt.fraction >> (24 - 8 * i));
    }
  }
  buffer.receive_length = static_cast<std::int32_t>(length);

  const Expectation want = Predict(source, length, buffer.packet.data());
  StreamCapture out(stdout);
  const int accepted = ReceiveBuf(record, buffer);
  const std::string& got = out.Finish();
  if (accepted != want.accepted || got != want.out) {
    std::fprintf(stderr, "ReceiveBuf gave %d, want %d\n--- got\n%s--- want\n%s", accepted,
                 want.accepted, got.c_str(), want.out.c_str());
    std::abort();
  }
  sockaddr_in kept{};
  std::memcpy(&kept, &record.address, sizeof kept);
  clockhop::fuzz::Expect(kept.sin_addr.s_addr == htonl(kServer) && kept.sin_port == htons(123),
                         "the record's address is left alone");
  return 0;
}
