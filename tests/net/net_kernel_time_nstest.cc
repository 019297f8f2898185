// The kernel's arrival and send times over real UDP sockets on the test
// addresses, and the reading of their control messages, each layout the
// kernel may use.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <linux/time_types.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/private_network.h"
#include "net/kernel_time.h"
#include "net/send_stamps.h"
#include "ntp/timestamp.h"

namespace clockhop {

inline std::ostream& operator<<(std::ostream& out, const NtpTimestamp& t) {
  return out << std::hex << t.seconds << "." << t.fraction << std::dec;
}

namespace {

sockaddr_in Address(const char* text, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, text, &address.sin_addr);
  return address;
}

int BoundSocket(const sockaddr_in& address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

NtpTimestamp Now() {
  NtpTimestamp now;
  ReadSystemTime(now);
  return now;
}

// 2^-32 s units, for comparisons of times.
std::uint64_t Bits(NtpTimestamp t) {
  return TimestampBits(t);
}
// A gettimeofday reading is cut to the microsecond; a kernel time is not.
constexpr std::uint64_t kMicrosecond = (std::uint64_t{1} << 32) / 1000000 + 1;

class KernelTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLOCKHOP_REQUIRE_PRIVATE_NETWORK();
    receiver_ = BoundSocket(Address("192.0.2.1", 4123));
    sender_ = BoundSocket(Address("192.0.2.2", 4124));
    ASSERT_GE(receiver_, 0);
    ASSERT_GE(sender_, 0);
  }
  void TearDown() override {
    if (receiver_ >= 0) close(receiver_);
    if (sender_ >= 0) close(sender_);
  }

  void Send(int from, const char* to, std::uint16_t port) {
    const sockaddr_in address = Address(to, port);
    ASSERT_EQ(
        sendto(from, "ntp", 3, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address), 3);
  }

  // Receives one datagram (waiting at most a second for it); its arrival
  // stamp, zero when none came with it.
  NtpTimestamp Receive(int fd) {
    pollfd ready{fd, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 1000), 1);
    unsigned char data[72];
    iovec part{data, sizeof data};
    StampControl control;
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    EXPECT_EQ(recvmsg(fd, &message, MSG_DONTWAIT), 3);
    return KernelArrivalTime(message);
  }

  // The kernel switches its receive stamps on for the whole system a moment
  // after the first socket asks (from a work queue), and stamps nothing
  // until then: send until a stamped datagram comes, at most 2 s.
  void AwaitArrivalStamps() {
    for (int tries = 0; tries < 200; ++tries) {
      Send(sender_, "192.0.2.1", 4123);
      if (!IsZero(Receive(receiver_))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "no datagram came with an arrival stamp";
  }

  int receiver_ = -1;
  int sender_ = -1;
};

TEST_F(KernelTimeTest, ArrivalTimeIsWhenTheDatagramCameNotWhenItWasRead) {
  ASSERT_NE(EnableKernelTimes(receiver_), kNoKernelTimes);
  AwaitArrivalStamps();
  const NtpTimestamp before = Now();
  Send(sender_, "192.0.2.1", 4123);
  const NtpTimestamp sent = Now();
  // The datagram waits in the queue while the receiver is busy elsewhere.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const NtpTimestamp stamp = Receive(receiver_);
  ASSERT_FALSE(IsZero(stamp));
  EXPECT_LE(Bits(before), Bits(stamp) + kMicrosecond) << stamp;
  EXPECT_LE(Bits(stamp), Bits(sent) + kMicrosecond) << stamp << " sent by " << sent;
}

TEST_F(KernelTimeTest, NoArrivalTimeWithoutTheOption) {
  // The sender's socket never asked: its datagrams carry no stamp, even while
  // the kernel stamps for the receiver.
  ASSERT_NE(EnableKernelTimes(receiver_), kNoKernelTimes);
  AwaitArrivalStamps();
  Send(receiver_, "192.0.2.2", 4124);
  EXPECT_TRUE(IsZero(Receive(sender_)));
}

TEST_F(KernelTimeTest, SendTimesComeNumberedInTheirOrder) {
  ASSERT_EQ(EnableKernelTimes(sender_), kKernelArrivalAndSendTimes);
  std::uint32_t number = 0;
  for (std::uint32_t send = 0; send < 3; ++send) {
    SCOPED_TRACE(send);
    const NtpTimestamp before = Now();
    Send(sender_, "192.0.2.1", 4123);
    const NtpTimestamp after = Now();
    NtpTimestamp stamp{};
    ASSERT_EQ(ReadKernelSendTime(sender_, number, stamp), 1);
    EXPECT_EQ(number, send);
    EXPECT_LE(Bits(before), Bits(stamp) + kMicrosecond) << stamp;
    EXPECT_LE(Bits(stamp), Bits(after) + kMicrosecond) << stamp;
    ++number;
    // Read once, a stamp is gone.
    EXPECT_EQ(ReadKernelSendTime(sender_, number, stamp), 0);
  }
}

TEST_F(KernelTimeTest, EarlierSendsAreDroppedAndALaterNumberIsTaken) {
  ASSERT_EQ(EnableKernelTimes(sender_), kKernelArrivalAndSendTimes);
  for (int send = 0; send < 3; ++send) Send(sender_, "192.0.2.1", 4123);
  // Send 0 is stale for a reader waiting for number 1, and is dropped; the
  // reading stops at send 1.
  std::uint32_t number = 1;
  NtpTimestamp stamp{};
  ASSERT_EQ(ReadKernelSendTime(sender_, number, stamp), 1);
  EXPECT_EQ(number, 1u);
  // Waiting for 1 again: only 2 is left, a later number, and it is taken.
  stamp = {};
  ASSERT_EQ(ReadKernelSendTime(sender_, number, stamp), 1);
  EXPECT_FALSE(IsZero(stamp));
  EXPECT_EQ(number, 2u);
  // Nothing of a later number is there: a stale stamp is not taken.
  Send(sender_, "192.0.2.1", 4123);
  number = 5;
  stamp = {};
  EXPECT_EQ(ReadKernelSendTime(sender_, number, stamp), 0);
  EXPECT_TRUE(IsZero(stamp));
  EXPECT_EQ(number, 5u);
}

TEST_F(KernelTimeTest, NoSendTimeWithoutTheOption) {
  Send(sender_, "192.0.2.1", 4123);
  std::uint32_t number = 0;
  NtpTimestamp stamp{};
  EXPECT_EQ(ReadKernelSendTime(sender_, number, stamp), 0);
  EXPECT_TRUE(IsZero(stamp));
}

// A control buffer holding one message of the given type with `payload`.
template <typename Payload>
msghdr OneMessage(StampControl& control, int level, int type, const Payload& payload) {
  msghdr message{};
  message.msg_control = control.bytes;
  message.msg_controllen = CMSG_SPACE(sizeof payload);
  cmsghdr* entry = CMSG_FIRSTHDR(&message);
  entry->cmsg_level = level;
  entry->cmsg_type = type;
  entry->cmsg_len = CMSG_LEN(sizeof payload);
  std::memcpy(CMSG_DATA(entry), &payload, sizeof payload);
  return message;
}

TEST(KernelArrivalTime, EveryLayoutOfTheKernelIsRead) {
  // 2026-12-21 04:08:09.999999999 UTC in each of the kernel's forms.
  constexpr std::int64_t kSeconds = 1797826089;
  constexpr std::int64_t kNanoseconds = 999999999;
  const NtpTimestamp expected{static_cast<std::uint32_t>(kSeconds + 2208988800), 0xFFFFFFFBu};
  struct OldTime {
    long tv_sec, tv_nsec;
  };
  const OldTime old_three[3] = {{kSeconds, kNanoseconds}, {0, 0}, {0, 0}};
  const __kernel_timespec new_three[3] = {{kSeconds, kNanoseconds}, {0, 0}, {0, 0}};
  const OldTime old_one = {kSeconds, kNanoseconds};
  const __kernel_timespec new_one = {kSeconds, kNanoseconds};
  StampControl control;
  msghdr message = OneMessage(control, SOL_SOCKET, SO_TIMESTAMPING_OLD, old_three);
  EXPECT_EQ(KernelArrivalTime(message), expected) << "SO_TIMESTAMPING_OLD";
  message = OneMessage(control, SOL_SOCKET, SO_TIMESTAMPING_NEW, new_three);
  EXPECT_EQ(KernelArrivalTime(message), expected) << "SO_TIMESTAMPING_NEW";
  message = OneMessage(control, SOL_SOCKET, SO_TIMESTAMPNS_OLD, old_one);
  EXPECT_EQ(KernelArrivalTime(message), expected) << "SO_TIMESTAMPNS_OLD";
  message = OneMessage(control, SOL_SOCKET, SO_TIMESTAMPNS_NEW, new_one);
  EXPECT_EQ(KernelArrivalTime(message), expected) << "SO_TIMESTAMPNS_NEW";
}

TEST(KernelArrivalTime, WhatIsNotASoftwareStampGivesNone) {
  struct OldTime {
    long tv_sec, tv_nsec;
  };
  const struct {
    const char* name;
    int level, type;
    OldTime time;
  } rows[] = {
      {"another level", SOL_IP, SO_TIMESTAMPNS_OLD, {1797826089, 5}},
      {"a microsecond stamp", SOL_SOCKET, SO_TIMESTAMP_OLD, {1797826089, 5}},
      {"no software time", SOL_SOCKET, SO_TIMESTAMPNS_OLD, {0, 0}},
      {"nanoseconds beyond a second", SOL_SOCKET, SO_TIMESTAMPNS_OLD, {1797826089, 1000000000}},
      {"negative nanoseconds", SOL_SOCKET, SO_TIMESTAMPNS_OLD, {1797826089, -1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StampControl control;
    msghdr message = OneMessage(control, row.level, row.type, row.time);
    EXPECT_TRUE(IsZero(KernelArrivalTime(message)));
  }
  // A message cut short of its time.
  StampControl control;
  const OldTime time{1797826089, 5};
  msghdr message = OneMessage(control, SOL_SOCKET, SO_TIMESTAMPNS_OLD, time);
  CMSG_FIRSTHDR(&message)->cmsg_len = CMSG_LEN(sizeof time - 1);
  EXPECT_TRUE(IsZero(KernelArrivalTime(message)));
  msghdr empty{};
  EXPECT_TRUE(IsZero(KernelArrivalTime(empty)));
}

// Waits at most a second for the socket's error queue to hold an entry.
bool AwaitSendStamp(int fd) {
  pollfd ready{fd, 0, 0};  // POLLERR is always reported
  return poll(&ready, 1, 1000) == 1 && (ready.revents & POLLERR) != 0;
}

TEST_F(KernelTimeTest, SendStampsGiveTheLatestSendsTimeOnceAndOnlyNearTheClockReading) {
  SendStamps stamps = StartSendStamps(sender_);
  ASSERT_EQ(stamps.times, kKernelArrivalAndSendTimes);
  const NtpTimestamp reading = Now();
  Send(sender_, "192.0.2.1", 4123);
  NoteSend(stamps, true);
  ASSERT_TRUE(AwaitSendStamp(sender_));
  const NtpTimestamp stamp = CollectSendStamp(stamps, sender_, reading);
  EXPECT_LE(Bits(reading), Bits(stamp) + kMicrosecond) << stamp;
  EXPECT_LE(Bits(stamp), Bits(Now()) + kMicrosecond) << stamp;
  EXPECT_TRUE(IsZero(CollectSendStamp(stamps, sender_, reading))) << "given once";

  // A reading two seconds away from the kernel's time is not of that send.
  Send(sender_, "192.0.2.1", 4123);
  NoteSend(stamps, true);
  ASSERT_TRUE(AwaitSendStamp(sender_));
  const NtpTimestamp far = SubtractTimestamp(Now(), {2, 0});
  EXPECT_TRUE(IsZero(CollectSendStamp(stamps, sender_, far)));
  EXPECT_FALSE(stamps.awaited) << "the stamp came, and is dropped";

  // A send that failed: the stamp of the send before it is not its time.
  Send(sender_, "192.0.2.1", 4123);
  NoteSend(stamps, true);
  NoteSend(stamps, false);
  ASSERT_TRUE(AwaitSendStamp(sender_));
  EXPECT_TRUE(IsZero(CollectSendStamp(stamps, sender_, Now())));
  // The stale stamp is gone from the queue, and the next send is timed.
  const NtpTimestamp next_reading = Now();
  Send(sender_, "192.0.2.1", 4123);
  NoteSend(stamps, true);
  ASSERT_TRUE(AwaitSendStamp(sender_));
  EXPECT_FALSE(IsZero(CollectSendStamp(stamps, sender_, next_reading)));
}

TEST_F(KernelTimeTest, SendStampsOfASocketWithoutSendTimesAreNone) {
  SendStamps stamps;  // as for a socket where the kernel refused send times
  stamps.times = kKernelArrivalTimes;
  Send(sender_, "192.0.2.1", 4123);
  NoteSend(stamps, true);
  EXPECT_FALSE(stamps.awaited);
  EXPECT_TRUE(IsZero(CollectSendStamp(stamps, sender_, Now())));
}

TEST(UsableKernelTime, WithinOneSecondOfTheReadingEitherWay) {
  const NtpTimestamp reading{100, 0x80000000u};
  struct Row {
    const char* name;
    NtpTimestamp kernel;
    bool used;
  } rows[] = {
      {"none", {0, 0}, false},
      {"the reading itself", reading, true},
      {"1 s later", {101, 0x80000000u}, true},
      {"1 s and 2^-32 s later", {101, 0x80000001u}, false},
      {"1 s earlier", {99, 0x80000000u}, true},
      {"1 s and 2^-32 s earlier", {99, 0x7FFFFFFFu}, false},
      {"a day later", {86500, 0x80000000u}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const NtpTimestamp used = UsableKernelTime(row.kernel, reading);
    EXPECT_EQ(used, row.used ? row.kernel : NtpTimestamp{});
  }
  // Across the end of an NTP era the difference is still a small one.
  EXPECT_EQ(UsableKernelTime({0, 0x40000000u}, {0xFFFFFFFFu, 0xC0000000u}),
            (NtpTimestamp{0, 0x40000000u}));
}

}  // namespace
}  // namespace clockhop
