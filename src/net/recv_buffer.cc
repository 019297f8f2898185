/*
 * Hands out and takes back receive buffers chained through their own `link` fields, with all state
 * in the global `recv_pool`. Memory arrives in zeroed blocks whose buffers are pushed on the free
 * list one by one, and no block is given back. Nothing here locks, so calls must not overlap.
 */
#include "net/recv_buffer.h"

#include <cstring>

#include "support/log.h"

namespace clockhop {
namespace {

constexpr std::uint32_t kGrowWhenFreeAtMost = 3;
constexpr std::uint32_t kGrowthStep = 5;
// From 18 the pool grows to 23, 28, 33, 38 and 43, then no more.
constexpr std::uint32_t kGrowthLimit = 39;

void AddBlock(std::uint32_t count) {
  auto* block = static_cast<RecvBuffer*>(AllocOrExit(sizeof(RecvBuffer) * count));
  std::memset(static_cast<void*>(block), 0, sizeof(RecvBuffer) * count);
  for (std::uint32_t i = 0; i < count; ++i) ReleaseRecvBuffer(&block[i]);
  // ReleaseRecvBuffer has already counted each buffer as free, so only the total is left to raise.
  recv_pool.total += count;
}

}  // namespace

void InitRecvBuffers(int count) {
  recv_pool = {};
  if (count > 0) AddBlock(static_cast<std::uint32_t>(count));
}

std::uint32_t FreeRecvBufferCount() {
  return recv_pool.free_count;
}

RecvBuffer* GetFreeRecvBuffer() {
  if (recv_pool.free_count <= kGrowWhenFreeAtMost) {
    if (recv_pool.total > kGrowthLimit) {
      LogMessage(kLogError, "too many recvbufs allocated (%ld)",
                 static_cast<long>(recv_pool.total));
    } else {
      AddBlock(kGrowthStep);
    }
  }
  // Past the growth limit the last free buffers are still handed out before null is returned.
  if (recv_pool.free_count == 0) return nullptr;
  RecvBuffer* buffer = recv_pool.free_list;
  recv_pool.free_list = buffer->link;
  // Only the link is cleared: a reused buffer still holds what its last user left in it.
  buffer->link = nullptr;
  --recv_pool.free_count;
  return buffer;
}

void ReleaseRecvBuffer(RecvBuffer* buffer) {
  buffer->link = recv_pool.free_list;
  recv_pool.free_list = buffer;
  ++recv_pool.free_count;
}

}  // namespace clockhop
