// Address texts through real reverse look-ups. Each test runs in a private
// network namespace whose /etc/hosts is made from tests/rig/hosts.d; the
// DNS tests answer the resolver's queries with the test's own server
// (tests/common/fake_dns.h), on a test address inside that namespace.

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <string>

#include "common/fake_dns.h"
#include "common/process_state.h"
#include "common/run_program.h"
#include "net/address_text.h"
#include "net/net_test_addresses.h"
#include "ntp/fixed_text.h"

namespace clockhop {
namespace {

using testing::Octets;

using testing::kLongName;

const sockaddr* AsSockaddr(const sockaddr_storage& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// Slots the ring handed out since `before` was read from text_ring.next.
int SlotsTakenSince(int before) {
  return (text_ring.next - before + kTextSlots) % kTextSlots;
}

// Fills every slot with 'X' so that a text that is not terminated in its
// slot shows up as garbage.
void SoilTextRing() {
  for (auto& slot : text_ring.slots) slot.fill('X');
}

class AddressTextTest : public testing::ProcessStateTest {};

TEST_F(AddressTextTest, NamesOrDottedQuadsAndTheSlotsEachFormTakes) {
  struct Row {
    Octets octets;
    const char* host_name;    // FormatHostName
    const char* socket_host;  // FormatSocketHost
    int socket_host_slots;    // 2 when the look-up fails
  };
  const std::string cut_name = std::string(kLongName).substr(0, 79);
  const Row rows[] = {
      {{192, 0, 2, 1}, "hop1.clockhop.test", "hop1.clockhop.test", 1},
      {{192, 0, 2, 17}, "hop17.clockhop.test", "hop17.clockhop.test", 1},
      {{203, 0, 113, 3}, "several.clockhop.test", "several.clockhop.test", 1},
      {{203, 0, 113, 9}, cut_name.c_str(), cut_name.c_str(), 1},
      {{198, 51, 100, 1}, "198.51.100.1", "198.51.100.1", 2},  // no reverse entry
      {{0, 0, 0, 0}, "0.0.0.0", "0.0.0.0", 2},
      {{127, 0, 0, 1}, "localhost", "localhost", 1},  // the one loopback address looked up
      // The hosts file names 127.127.1.0, but inside 127.0.0.0/8 only the
      // host-name form skips the look-up.
      {{127, 127, 1, 0}, "127.127.1.0", "refclock.clockhop.test", 1},
      {{127, 0, 0, 2}, "127.0.0.2", "127.0.0.2", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.octets));
    SoilTextRing();
    int before = text_ring.next;
    const std::string host_name = FormatHostName(testing::AddressOf(row.octets));
    EXPECT_EQ(host_name, row.host_name);
    EXPECT_EQ(SlotsTakenSince(before), 1);

    const sockaddr_storage address = testing::SocketAddressOf(row.octets);
    before = text_ring.next;
    const std::string socket_host = FormatSocketHost(AsSockaddr(address));
    EXPECT_EQ(socket_host, row.socket_host);
    EXPECT_EQ(SlotsTakenSince(before), row.socket_host_slots);
  }
}

TEST_F(AddressTextTest, LongNameIsCutTo79AndTerminatedInItsSlot) {
  ASSERT_EQ(std::strlen(kLongName), 100u);
  SoilTextRing();
  const char* by_host = FormatHostName(testing::AddressOf({203, 0, 113, 9}));
  const sockaddr_storage address = testing::SocketAddressOf({203, 0, 113, 9});
  const char* by_socket = FormatSocketHost(AsSockaddr(address));
  for (const char* text : {by_host, by_socket}) {
    EXPECT_EQ(text[79], '\0');
    EXPECT_EQ(std::string(text), std::string(kLongName, 79));
  }
  EXPECT_NE(by_host, by_socket);  // each in its own slot
}

TEST_F(AddressTextTest, IPv6AddressesAreLookedUpLikeIPv4Ones) {
  struct Row {
    const char* address;
    const char* socket_host;
    int slots;  // 2 when the look-up fails
  };
  const Row rows[] = {
      {"2001:db8::1", "v6hop1.clockhop.test", 1},
      {"2001:db8::6", "dual.clockhop.test", 1},
      {"::1", "ip6-localhost", 1},
      {"2001:db8::20", "2001:db8::20", 2},  // no reverse entry
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    const sockaddr_storage address = testing::Inet6SocketAddressOf(row.address);
    ASSERT_EQ(address.ss_family, AF_INET6);
    SoilTextRing();
    const int before = text_ring.next;
    EXPECT_EQ(std::string(FormatSocketHost(AsSockaddr(address))), row.socket_host);
    EXPECT_EQ(SlotsTakenSince(before), row.slots);
  }
}

TEST_F(AddressTextTest, LookupAddressNameCodes) {
  // Neither IPv4 nor IPv6: refused before any look-up, the host buffer
  // untouched.
  for (const sa_family_t family : {sa_family_t{AF_UNSPEC}, sa_family_t{AF_UNIX}}) {
    SCOPED_TRACE("family " + std::to_string(family));
    sockaddr_storage address = testing::SocketAddressOf({192, 0, 2, 1});
    address.ss_family = family;
    char host[80] = "untouched";
    EXPECT_EQ(LookupAddressName(AsSockaddr(address), sizeof(sockaddr_in), host, sizeof host,
                                nullptr, 0, 0),
              kLookupFamily);
    EXPECT_STREQ(host, "untouched");
  }

  const sockaddr_storage unnamed = testing::SocketAddressOf({198, 51, 100, 1});
  char host[80] = "untouched";
  EXPECT_EQ(
      LookupAddressName(AsSockaddr(unnamed), sizeof(sockaddr_in), host, sizeof host, nullptr, 0, 0),
      kLookupFail);

  const sockaddr_storage named = testing::SocketAddressOf({192, 0, 2, 1});
  EXPECT_EQ(
      LookupAddressName(AsSockaddr(named), sizeof(sockaddr_in), host, sizeof host, nullptr, 0, 0),
      kLookupSuccess);
  EXPECT_STREQ(host, "hop1.clockhop.test");
  EXPECT_EQ(LookupAddressName(AsSockaddr(named), sizeof(sockaddr_in), nullptr, 0, nullptr, 0, 0),
            kLookupSuccess);
}

TEST_F(AddressTextTest, LookupAddressNameCutsToTheBufferAndTerminates) {
  const sockaddr_storage named = testing::SocketAddressOf({192, 0, 2, 1});
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{5}, std::size_t{18}, std::size_t{19}}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::array<char, 32> area;
    area.fill('X');
    ASSERT_EQ(
        LookupAddressName(AsSockaddr(named), sizeof(sockaddr_in), area.data(), size, nullptr, 0, 0),
        kLookupSuccess);
    EXPECT_EQ(std::string(area.data()), std::string("hop1.clockhop.test").substr(0, size - 1));
    for (std::size_t i = size; i < area.size(); ++i) ASSERT_EQ(area[i], 'X') << "byte " << i;
  }
}

// Reverse look-ups answered by the test's own DNS server. The look-up runs
// in a child process with a mount namespace of its own, so that the rest of
// this test program keeps its hosts file.
class ScriptedDnsTest : public AddressTextTest {
 protected:
  // Looks up 198.51.100.1 through DNS in a child, the server answering
  // `code` to every query; returns LookupAddressName's code, or -1 with a
  // reason.
  static int ReverseLookupWithAnswer(testing::FakeDns::Code code, std::string& reason) {
    testing::FakeDns dns(code, 2);
    if (!dns.Error().empty()) {
      reason = dns.Error();
      return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
      // Codes of 100 and more mean the set-up failed.
      if (unshare(CLONE_NEWNS) != 0) _exit(100);
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(101);
      if (!dns.Route()) _exit(102);
      const sockaddr_storage address = testing::SocketAddressOf({198, 51, 100, 1});
      char host[80];
      _exit(LookupAddressName(AsSockaddr(address), sizeof(sockaddr_in), host, sizeof host, nullptr,
                              0, 0));
    }
    // Bounded by time, whatever the resolver does: two attempts of a second.
    int status = 0;
    bool exited = false;
    const double give_up = testing::MonotonicSeconds() + 10;
    while (!(exited = waitpid(child, &status, WNOHANG) == child) &&
           testing::MonotonicSeconds() < give_up) {
      usleep(10000);
    }
    if (!exited) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      reason = "the resolver did not finish";
      return -1;
    }
    if (dns.TakeQuestions().empty()) {
      reason = "the resolver sent no query";
      return -1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) >= 100) {
      reason = "the child could not point its resolver at the DNS server (status " +
               std::to_string(status) + ")";
      return -1;
    }
    return WEXITSTATUS(status);
  }
};

TEST_F(ScriptedDnsTest, TemporaryResolverFailureGivesCode2) {
  std::string reason;
  EXPECT_EQ(ReverseLookupWithAnswer(testing::FakeDns::kServerFailure, reason), kLookupAgain)
      << reason;
}

TEST_F(ScriptedDnsTest, NameErrorFromDnsGivesCode4) {
  std::string reason;
  EXPECT_EQ(ReverseLookupWithAnswer(testing::FakeDns::kNameError, reason), kLookupFail) << reason;
}

}  // namespace
}  // namespace clockhop
