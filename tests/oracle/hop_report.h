// The hop report the program prints for an accepted reply, written from the
// NTP header layout (RFC 5905, figure 8) and the report's documented forms,
// independently of the program's code: the expected output of the reception
// fuzz target and of the hostile end-to-end tests. Numeric output (-n) and
// a walk that ends at the hop (a budget of one) are assumed.
#pragma once

#include <cstdint>
#include <string>

#include "oracle/exact_text.h"
#include "oracle/reply_rules.h"

namespace clockhop::oracle {

inline std::string DottedQuad(std::uint64_t host_order) {
  return std::to_string(host_order >> 24 & 255) + "." + std::to_string(host_order >> 16 & 255) +
         "." + std::to_string(host_order >> 8 & 255) + "." + std::to_string(host_order & 255);
}

// One accepted reply and what the report shows beside its bytes.
struct ReportedReply {
  const std::uint8_t* bytes;  // the 48-byte header
  std::uint64_t request_xmt;  // the latest request's transmit time
  std::string server;         // the server's address text
  std::string offset;         // the measured offset's text (or a mask)
  std::string delay;          // the measured delay's text (or a mask)
  bool verbose = false;
  // The verbose block's error bound and its interval's ends (or masks);
  // without them the block is expected without that line.
  std::string bound = "";
  std::string interval_low = "";
  std::string interval_high = "";
};

// The terse line (without the label the walk prints first) or the verbose
// block.
inline std::string ExpectedReport(const ReportedReply& r) {
  const std::uint8_t* b = r.bytes;
  const std::uint64_t stratum_field = ReadField(b, kStratumField);
  const bool kiss = IsKissCode(b);
  // A reply's stratum 0 is a server's "unspecified", shown as 16.
  const int stratum = stratum_field == 0 ? 16 : static_cast<int>(stratum_field);
  const std::uint64_t leap = ReadField(b, kLeapField);
  const auto rootdelay = static_cast<std::uint32_t>(ReadField(b, kRootDelayField));
  const auto rootdispersion = static_cast<std::uint32_t>(ReadField(b, kRootDispersionField));
  const std::string distance = ExactShort(
      static_cast<std::uint32_t>(rootdelay / 2 + std::uint64_t{rootdispersion}), false, 5);
  const std::uint64_t id = ReadField(b, kRefidField);
  const std::uint64_t first_octet = id >> 24;
  std::string id_bytes;
  for (int shift = 24; shift >= 0; shift -= 8) id_bytes += static_cast<char>(id >> shift);
  // Text up to the first zero byte for a primary's clock and a kiss code; a
  // number for an id no server's address can be (0/8 but zero, 224/4,
  // 240/4); an address in brackets otherwise.
  const bool no_address = id != 0 && (first_octet == 0 || first_octet >= 224);
  // 127.127.1.1 is a free-running local clock, even at stratum 1 where it
  // poses as a primary's reference clock.
  const bool local_primary = stratum == 1 && id == 0x7F7F0101u;
  std::string refid;
  if ((stratum == 1 && !local_primary) || kiss) {
    refid = "'" + ExactEscaped(id_bytes, true) + "'";
  } else if (no_address) {
    static const char kHex[] = "0123456789abcdef";
    refid = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) refid += kHex[(id >> shift) & 15];
  } else {
    refid = "[" + DottedQuad(id) + "]";
  }
  const bool unsynchronised = !kiss && (leap == 3 || stratum == 16);
  const std::string leap_text =
      std::string((leap & 2) != 0 ? "1" : "0") + ((leap & 1) != 0 ? "1" : "0");
  const auto date = [](std::uint64_t t) {
    return ExactDateText(static_cast<std::uint32_t>(t >> 32), static_cast<std::uint32_t>(t));
  };
  const std::string times = "reference time:      " + date(ReadField(b, kReftimeField)) + "\n" +
                            "originate timestamp: " + date(ReadField(b, kTransmitField)) + "\n" +
                            "transmit timestamp:  " + date(r.request_xmt) + "\n\n";
  if (!r.verbose) {
    if (kiss) return "kiss code " + refid + "\n";
    std::string out = "stratum " + std::to_string(stratum) + ", offset " + r.offset +
                      ", synch distance " + distance;
    if (stratum == 1 && !local_primary) out += ", refid " + refid;
    // The walk stops at a local clock or at an id that is no address, and
    // says so, before any budget is looked at.
    if ((stratum > 1 && first_octet == 127) || local_primary)
      out += ", local clock " + DottedQuad(id);
    if (stratum > 1 && no_address) out += ", refid " + refid + " is no address";
    if (unsynchronised) out += ", unsynchronised";
    return out + "\n";
  }
  const auto precision = static_cast<std::int8_t>(ReadField(b, kPrecisionField));
  std::string out = "server " + r.server + ", port 123\n";
  out += "stratum " + std::to_string(kiss ? 0 : stratum) + ", precision " +
         std::to_string(precision) + ", leap " + leap_text + "\n";
  if (kiss) {
    out += "state: kiss code\nrefid " + refid + "\n";
    out += "rootdelay " + ExactShort(rootdelay, false, 5) + ", rootdispersion " +
           ExactShort(rootdispersion, false, 5) + "\n";
    return out + times;
  }
  if (unsynchronised) out += "state: unsynchronised\n";
  out += "refid " + refid + " delay " + r.delay + ", dispersion " + ExactShort(0, false, 5) +
         " offset " + r.offset + "\n";
  out += "rootdelay " + ExactShort(rootdelay, false, 5) + ", rootdispersion " +
         ExactShort(rootdispersion, false, 5) + ", synch dist " + distance + "\n";
  if (!r.bound.empty()) {
    // The root distance exactly: half the root delay (2^-17 s steps) and
    // the root dispersion (2^-16 s), in 2^-32 s they are whole numbers.
    const std::uint64_t root =
        (std::uint64_t{rootdelay} << 15) + (std::uint64_t{rootdispersion} << 16);
    out += "error bound " + r.bound + " s, root distance " +
           ExactTimestamp(static_cast<std::uint32_t>(root >> 32), static_cast<std::uint32_t>(root),
                          false, 6) +
           " s, interval [" + r.interval_low + ", " + r.interval_high + "]\n";
  }
  return out + times;
}

}  // namespace clockhop::oracle
