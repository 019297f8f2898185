// The receive buffer pool: growth while few are free, the limit, the order in
// which buffers come back, and what a reused buffer still holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/settings.h"
#include "common/process_state.h"
#include "common/run_program.h"
#include "net/net_test_addresses.h"
#include "net/recv_buffer.h"

namespace clockhop {
namespace {

using testing::MaskLogLines;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr int kInitialCount = server_capacity + 2;  // what the query socket creates

std::string LimitLine() {
  return "<stamp> clockhop[<pid>]: too many recvbufs allocated (43)\n";
}

class RecvBufferTest : public testing::ProcessStateTest {
 protected:
  // Takes one buffer and checks that it comes out unlinked.
  RecvBuffer* Take() {
    RecvBuffer* buffer = GetFreeRecvBuffer();
    if (buffer != nullptr) {
      EXPECT_EQ(buffer->link, nullptr);
    }
    return buffer;
  }
};

TEST_F(RecvBufferTest, LastBufferOfTheBlockComesFirstAndReturnsFirst) {
  InitRecvBuffers(kInitialCount);
  EXPECT_EQ(FreeRecvBufferCount(), 18u);
  RecvBuffer* first = Take();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FreeRecvBufferCount(), 17u);
  ReleaseRecvBuffer(first);
  EXPECT_EQ(FreeRecvBufferCount(), 18u);
  EXPECT_EQ(Take(), first);

  // The rest of the block follows backwards, record by record.
  RecvBuffer* previous = first;
  for (int i = 1; i < 15; ++i) {
    SCOPED_TRACE("take " + std::to_string(i + 1));
    RecvBuffer* next = Take();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next, previous - 1);
    previous = next;
  }
  EXPECT_EQ(FreeRecvBufferCount(), 3u);
  EXPECT_EQ(recv_pool.total, 18u);
}

TEST_F(RecvBufferTest, GrowsFiveAtATimeFrom18To43AndNoFurther) {
  InitRecvBuffers(kInitialCount);
  struct Step {
    int take;  // 1-based count of buffers taken, none released
    std::uint32_t total_after;
    std::uint32_t free_after;
  };
  // A take that finds 3 or fewer free first adds a block of 5.
  const Step steps[] = {
      {15, 18, 3}, {16, 23, 7}, {20, 23, 3}, {21, 28, 7}, {26, 33, 7},
      {31, 38, 7}, {36, 43, 7}, {40, 43, 3}, {43, 43, 0},
  };
  std::vector<RecvBuffer*> taken;
  CaptureStderr();
  int done = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("take " + std::to_string(step.take));
    while (done < step.take) {
      RecvBuffer* buffer = Take();
      ASSERT_NE(buffer, nullptr);
      taken.push_back(buffer);
      ++done;
    }
    EXPECT_EQ(recv_pool.total, step.total_after);
    EXPECT_EQ(FreeRecvBufferCount(), step.free_after);
  }
  // Past the limit the takes that found 3, 2 and 1 free each said so and
  // were still served.
  EXPECT_EQ(MaskLogLines(GetCapturedStderr()), LimitLine() + LimitLine() + LimitLine());

  // Every buffer handed out is a distinct one.
  for (std::size_t i = 0; i < taken.size(); ++i) {
    for (std::size_t j = i + 1; j < taken.size(); ++j) ASSERT_NE(taken[i], taken[j]);
  }
}

TEST_F(RecvBufferTest, EmptyFreeListPastTheLimitGivesNull) {
  InitRecvBuffers(kInitialCount);
  std::vector<RecvBuffer*> taken;
  CaptureStderr();
  for (int i = 0; i < 43; ++i) taken.push_back(Take());
  GetCapturedStderr();
  ASSERT_EQ(FreeRecvBufferCount(), 0u);
  ASSERT_EQ(recv_pool.total, 43u);

  CaptureStderr();
  EXPECT_EQ(GetFreeRecvBuffer(), nullptr);
  EXPECT_EQ(GetFreeRecvBuffer(), nullptr);
  EXPECT_EQ(MaskLogLines(GetCapturedStderr()), LimitLine() + LimitLine());
  EXPECT_EQ(recv_pool.total, 43u);

  // One given back is served again, still with the complaint, since 3 or
  // fewer are free.
  ReleaseRecvBuffer(taken[7]);
  CaptureStderr();
  EXPECT_EQ(Take(), taken[7]);
  EXPECT_EQ(MaskLogLines(GetCapturedStderr()), LimitLine());
  EXPECT_EQ(FreeRecvBufferCount(), 0u);
}

TEST_F(RecvBufferTest, EmptyFreeListBelowTheLimitGrowsAndServes) {
  InitRecvBuffers(0);
  EXPECT_EQ(FreeRecvBufferCount(), 0u);
  CaptureStderr();
  RecvBuffer* buffer = Take();
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(recv_pool.total, 5u);
  EXPECT_EQ(FreeRecvBufferCount(), 4u);
}

TEST_F(RecvBufferTest, LastReleasedIsFirstOut) {
  InitRecvBuffers(kInitialCount);
  RecvBuffer* a = Take();
  RecvBuffer* b = Take();
  RecvBuffer* c = Take();
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  ReleaseRecvBuffer(b);
  ReleaseRecvBuffer(a);
  ReleaseRecvBuffer(c);
  EXPECT_EQ(Take(), c);
  EXPECT_EQ(Take(), a);
  EXPECT_EQ(Take(), b);
  EXPECT_EQ(FreeRecvBufferCount(), 15u);
}

TEST_F(RecvBufferTest, FreshBuffersAreZeroAndReusedOnesKeepTheirContents) {
  InitRecvBuffers(kInitialCount);
  RecvBuffer* buffer = Take();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->receive_length, 0);
  const sockaddr_storage zero{};
  EXPECT_EQ(std::memcmp(&buffer->source_address, &zero, sizeof zero), 0);
  for (std::uint8_t byte : buffer->packet) ASSERT_EQ(byte, 0);

  buffer->receive_length = 72;
  // The source has room for an IPv6 sender.
  const sockaddr_storage source = testing::Inet6SocketAddressOf("2001:db8::7");
  ASSERT_EQ(source.ss_family, AF_INET6);
  buffer->source_address = source;
  buffer->receive_time = {0xE0000000u, 0x80000000u};
  for (std::size_t i = 0; i < buffer->packet.size(); ++i) {
    buffer->packet[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  ReleaseRecvBuffer(buffer);
  EXPECT_NE(buffer->link, nullptr);  // linked to the rest of the free list

  RecvBuffer* again = Take();
  ASSERT_EQ(again, buffer);
  EXPECT_EQ(again->receive_length, 72);
  EXPECT_EQ(std::memcmp(&again->source_address, &source, sizeof source), 0);
  EXPECT_EQ(again->receive_time, (NtpTimestamp{0xE0000000u, 0x80000000u}));
  for (std::size_t i = 0; i < again->packet.size(); ++i) {
    ASSERT_EQ(again->packet[i], static_cast<std::uint8_t>(i * 7 + 1)) << "byte " << i;
  }
}

}  // namespace
}  // namespace clockhop
