// Pool of receive buffers: a free stack (last released, first handed out)
// that grows five at a time while few are free, up to a fixed limit.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>

#include "ntp/timestamp.h"

namespace clockhop {

struct RecvBuffer {
  RecvBuffer* link;                  // next free buffer; null while handed out
  sockaddr_storage source_address;   // the sender, IPv4 or IPv6
  NtpTimestamp receive_time;         // the clock read when the wait ended
  NtpTimestamp kernel_receive_time;  // the kernel's arrival stamp; zero when none
  std::int32_t receive_length;
  std::array<std::uint8_t, 1000> packet;
};

struct RecvBufferPool {
  RecvBuffer* free_list;
  std::uint32_t free_count;
  std::uint32_t total;
};
inline RecvBufferPool recv_pool{};

// An empty pool; buffers handed out before stay where they are.
inline void ResetRecvBuffers() {
  recv_pool = {};
}

void InitRecvBuffers(int count);
[[nodiscard]] std::uint32_t FreeRecvBufferCount();
// Null only when no buffer is free and the pool may not grow.
[[nodiscard]] RecvBuffer* GetFreeRecvBuffer();
void ReleaseRecvBuffer(RecvBuffer* buffer);

}  // namespace clockhop
