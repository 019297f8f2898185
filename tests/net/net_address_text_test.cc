// The numeric address texts. They never ask the resolver; the looked-up
// texts are in net_address_text_nstest.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "common/process_state.h"
#include "net/address_text.h"
#include "net/net_test_addresses.h"
#include "ntp/fixed_text.h"

namespace clockhop {
namespace {

using testing::Octets;

// Both formatters write into the shared text_ring, so slot use is measured as the change in
// text_ring.next around a call, whatever slot the ring stands at when a test starts.
class NumericAddressTextTest : public testing::ProcessStateTest {};

TEST_F(NumericAddressTextTest, OctetsPrintInMemoryOrderInBothForms) {
  struct Row {
    Octets octets;
    const char* text;
  };
  const Row rows[] = {
      {{192, 0, 2, 1}, "192.0.2.1"},     {{10, 1, 2, 3}, "10.1.2.3"},
      {{0, 0, 0, 0}, "0.0.0.0"},         {{255, 255, 255, 255}, "255.255.255.255"},
      {{1, 0, 0, 0}, "1.0.0.0"},         {{0, 0, 0, 1}, "0.0.0.1"},
      {{127, 127, 1, 0}, "127.127.1.0"}, {{128, 9, 80, 200}, "128.9.80.200"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::uint32_t address = testing::AddressOf(row.octets);
    const sockaddr_storage socket_address = testing::SocketAddressOf(row.octets);
    const int before = text_ring.next;
    // Copied into a std::string at once, so the later comparison doesn't depend on the ring slot
    // staying unwritten.
    const std::string quad = FormatDottedQuad(address);
    const int after_quad = text_ring.next;
    const std::string numeric =
        FormatSocketAddress(reinterpret_cast<const sockaddr*>(&socket_address));
    EXPECT_EQ(quad, row.text);
    EXPECT_EQ(numeric, row.text);  // the port is no part of the text
    // The added kTextSlots keeps the difference from going negative when the ring wraps: from slot
    // kTextSlots - 1 to slot 0 it is (1 - kTextSlots + kTextSlots) % kTextSlots = 1.
    EXPECT_EQ((after_quad - before + kTextSlots) % kTextSlots, 1);
    EXPECT_EQ((text_ring.next - after_quad + kTextSlots) % kTextSlots, 1);
  }
}

TEST_F(NumericAddressTextTest, IPv6IsCompressedWithTheInterfaceOfALinkLocalAddress) {
  struct Row {
    const char* address;
    // Zero expects no % suffix. The row with 4000000000 is above INT_MAX, so a signed conversion
    // would print -294967296 instead.
    std::uint32_t scope;
    const char* text;
  };
  // In the second row only the run of three zero groups becomes "::"; the lone zero group before
  // the 1 stays written as 0.
  const Row rows[] = {
      {"2001:0db8:0000:0000:0000:0000:0000:0001", 0, "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:ff", 0, "2001:db8:0:1::ff"},
      {"::1", 0, "::1"},
      {"::", 0, "::"},
      {"::ffff:192.0.2.1", 0, "::ffff:192.0.2.1"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 0, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"fe80::1", 1, "fe80::1%lo"},  // the loopback is interface 1 on Linux
      // An interface that does not exist shows as its number.
      {"fe80::1", 4000000000u, "fe80::1%4000000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    sockaddr_storage address = testing::Inet6SocketAddressOf(row.address);
    // Guards the cast to sockaddr_in6 below, which is valid only for this family.
    ASSERT_EQ(address.ss_family, AF_INET6);
    reinterpret_cast<sockaddr_in6*>(&address)->sin6_scope_id = row.scope;
    const int before = text_ring.next;
    EXPECT_EQ(std::string(FormatSocketAddress(reinterpret_cast<const sockaddr*>(&address))),
              row.text);
    EXPECT_EQ((text_ring.next - before + kTextSlots) % kTextSlots, 1);
  }
}

TEST_F(NumericAddressTextTest, TwoTextsInOnePrintStayApart) {
  const std::uint32_t first = testing::AddressOf({192, 0, 2, 1});
  const std::uint32_t second = testing::AddressOf({203, 0, 113, 20});
  char line[100];
  // Both pointers must stay valid until snprintf reads them; one shared buffer would print the
  // same address twice. The two calls may run in either order.
  std::snprintf(line, sizeof line, "%s %s", FormatDottedQuad(first), FormatDottedQuad(second));
  EXPECT_STREQ(line, "192.0.2.1 203.0.113.20");
}

}  // namespace
}  // namespace clockhop
