/* NTP wire helpers shared by the benchmark's fake server, relay and floor
 * client: big-endian loads and stores and the clock as a 64-bit NTP
 * timestamp (seconds since 1900 in the high word, 2^-32 s units below). */
#ifndef CLOCKHOP_BENCH_NTP_WIRE_H
#define CLOCKHOP_BENCH_NTP_WIRE_H

#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

enum {
  kNtpPacketSize = 48,
  kNtpPort = 123,
  kOffsetRefid = 12,
  kOffsetReftime = 16,
  kOffsetOrg = 24,
  kOffsetRec = 32,
  kOffsetXmt = 40,
};

/* Seconds from 1900-01-01 to 1970-01-01. */
#define NTP_UNIX_EPOCH 2208988800ULL

static inline uint32_t LoadBe32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

static inline uint64_t LoadBe64(const unsigned char* p) {
  return (uint64_t)LoadBe32(p) << 32 | LoadBe32(p + 4);
}

static inline void StoreBe32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

static inline void StoreBe64(unsigned char* p, uint64_t v) {
  StoreBe32(p, (uint32_t)(v >> 32));
  StoreBe32(p + 4, (uint32_t)v);
}

/* A Unix time in nanoseconds as an NTP timestamp, the fraction rounded to
 * the nearest 2^-32 s. */
static inline uint64_t NanosToNtp(int64_t ns) {
  int64_t sec = ns / 1000000000;
  int64_t rem = ns % 1000000000;
  if (rem < 0) {
    rem += 1000000000;
    sec -= 1;
  }
  uint64_t frac = (((uint64_t)rem << 32) + 500000000) / 1000000000;
  return (((uint64_t)sec + NTP_UNIX_EPOCH) << 32) + frac;
}

static inline int64_t TimespecNanos(const struct timespec* ts) {
  return (int64_t)ts->tv_sec * 1000000000 + ts->tv_nsec;
}

static inline int64_t RealtimeNanos(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return TimespecNanos(&ts);
}

static inline int64_t MonotonicNanos(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return TimespecNanos(&ts);
}

/* A signed NTP time difference (32.32 fixed point) in nanoseconds. */
static inline int64_t NtpDiffNanos(int64_t d) {
  /* Split so that d * 10^9 cannot overflow: whole seconds, then fraction. */
  int64_t sec = d >> 32;
  int64_t frac = (int64_t)((uint64_t)d & 0xFFFFFFFFu);
  return sec * 1000000000 + ((frac * 1000000000 + (1LL << 31)) >> 32);
}

/* Receives one datagram into buf, the sender into *from (room for
 * *from_len bytes; the sender's length comes back there), and the kernel's
 * arrival stamp (SO_TIMESTAMPNS, where the socket asked for it) into
 * *kernel_ns: 0 when none came. The result is recvmsg's. */
static inline ssize_t ReceiveStamped(int fd, void* buf, size_t size, struct sockaddr* from,
                                     socklen_t* from_len, int64_t* kernel_ns) {
  struct iovec iov = {buf, size};
  char control[256] __attribute__((aligned(sizeof(size_t))));
  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_name = from;
  msg.msg_namelen = *from_len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t len = recvmsg(fd, &msg, 0);
  *kernel_ns = 0;
  if (len < 0) return len;
  *from_len = msg.msg_namelen;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != NULL; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      struct timespec ts;
      memcpy(&ts, CMSG_DATA(c), sizeof ts);
      *kernel_ns = TimespecNanos(&ts);
    }
  }
  return len;
}

#endif
