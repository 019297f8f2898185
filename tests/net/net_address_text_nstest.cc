// Address texts through real reverse look-ups. Each test runs in a private
// network namespace whose /etc/hosts is made from tests/rig/hosts.d; the
// temporary-failure test also answers the resolver's DNS queries itself, on a
// test address inside that namespace.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/process_state.h"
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

// A DNS server on a test address that gives every query the same answer code.
// The resolver of a child process is pointed at it, in a mount namespace of
// the child's own, so the rest of this test program keeps its hosts file.
class ScriptedDnsTest : public AddressTextTest {
 protected:
  static constexpr const char* kServer = "192.0.2.40";

  // Looks up 198.51.100.1 through DNS in a child that answers `rcode` to
  // every query; returns LookupAddressName's code, or -1 with a reason.
  int ReverseLookupWithAnswer(int rcode, std::string& reason) {
    char dir_template[] = "/tmp/clockhop-dns.XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) {
      reason = "no temporary directory";
      return -1;
    }
    const std::string nsswitch = std::string(dir) + "/nsswitch.conf";
    const std::string resolv = std::string(dir) + "/resolv.conf";
    WriteFile(nsswitch, "hosts: dns\n");
    WriteFile(resolv, std::string("nameserver ") + kServer + "\noptions timeout:1 attempts:2\n");

    const int server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in bind_address{};
    bind_address.sin_family = AF_INET;
    bind_address.sin_port = htons(53);
    inet_pton(AF_INET, kServer, &bind_address.sin_addr);
    if (server < 0 ||
        bind(server, reinterpret_cast<const sockaddr*>(&bind_address), sizeof bind_address) != 0) {
      reason = std::string("cannot bind ") + kServer + ":53: " + std::strerror(errno);
      Cleanup(server, dir, nsswitch, resolv);
      return -1;
    }

    const pid_t child = fork();
    if (child == 0) _exit(ChildLookup(nsswitch, resolv));

    int answered = 0;
    int status = 0;
    bool exited = false;
    const std::time_t give_up = std::time(nullptr) + 10;
    // Bounded by the count of answers and by time, whatever the resolver does.
    while (!exited && answered < 20 && std::time(nullptr) < give_up) {
      pollfd wait_for{server, POLLIN, 0};
      if (poll(&wait_for, 1, 100) == 1) answered += AnswerOne(server, rcode);
      exited = waitpid(child, &status, WNOHANG) == child;
    }
    if (!exited) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      reason = "the resolver did not finish";
      Cleanup(server, dir, nsswitch, resolv);
      return -1;
    }
    Cleanup(server, dir, nsswitch, resolv);
    if (answered == 0) {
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

 private:
  static void WriteFile(const std::string& path, const std::string& text) {
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
  }

  static void Cleanup(int server, const char* dir, const std::string& nsswitch,
                      const std::string& resolv) {
    if (server >= 0) close(server);
    unlink(nsswitch.c_str());
    unlink(resolv.c_str());
    rmdir(dir);
  }

  // In the child: a private mount namespace with the DNS-only resolver, then
  // the look-up. Codes of 100 and more mean the set-up failed.
  static int ChildLookup(const std::string& nsswitch, const std::string& resolv) {
    if (unshare(CLONE_NEWNS) != 0) return 100;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 101;
    if (mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) return 102;
    if (mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return 103;
    const sockaddr_storage address = testing::SocketAddressOf({198, 51, 100, 1});
    char host[80];
    return LookupAddressName(AsSockaddr(address), sizeof(sockaddr_in), host, sizeof host, nullptr,
                             0, 0);
  }

  // Answers one query with its question and the given code; 1 if answered.
  static int AnswerOne(int server, int rcode) {
    std::array<unsigned char, 512> query;
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = recvfrom(server, query.data(), query.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 12) return 0;
    // The question: labels up to the root label, then type and class.
    std::size_t end = 12;
    while (end < static_cast<std::size_t>(n) && query[end] != 0) end += query[end] + 1u;
    end += 5;
    if (end > static_cast<std::size_t>(n)) return 0;
    std::array<unsigned char, 512> answer = query;
    answer[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x79));  // response, same opcode, RD
    answer[3] = static_cast<unsigned char>(0x80 | rcode);              // RA and the code
    answer[4] = 0;
    answer[5] = 1;
    for (std::size_t i = 6; i < 12; ++i) answer[i] = 0;
    sendto(server, answer.data(), end, 0, reinterpret_cast<const sockaddr*>(&from), from_length);
    return 1;
  }
};

TEST_F(ScriptedDnsTest, TemporaryResolverFailureGivesCode2) {
  constexpr int kServerFailure = 2;  // SERVFAIL: the resolver sets h_errno to TRY_AGAIN
  std::string reason;
  EXPECT_EQ(ReverseLookupWithAnswer(kServerFailure, reason), kLookupAgain) << reason;
}

TEST_F(ScriptedDnsTest, NameErrorFromDnsGivesCode4) {
  constexpr int kNameError = 3;  // NXDOMAIN: HOST_NOT_FOUND
  std::string reason;
  EXPECT_EQ(ReverseLookupWithAnswer(kNameError, reason), kLookupFail) << reason;
}

}  // namespace
}  // namespace clockhop
