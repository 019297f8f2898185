/* floor_client: the least a trace can do, for the benchmark's floor.
 *
 *   floor_client [-p] ADDRESS
 *
 * Sends one NTP client request to ADDRESS (an IPv4 or IPv6 literal), waits
 * for the reply that answers it, and, while the reply's stratum is above 1,
 * goes on to the IPv4 address that its reference id names, at most 16
 * servers in all, each family from a socket of its own:
 * the same request/reply exchanges that a trace of the chain makes, with
 * nothing else (no retries, no look-ups, no report). With -p it prints one
 * line per server: the address and the offset in nanoseconds. Exits 0 when
 * every server answered within 2 s, 1 otherwise. Linked statically, so it
 * pays no dynamic loader either. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ntp_wire.h"

enum { kMaxHops = 16, kReplyTimeoutMs = 2000 };

/* The reply must come from the address asked, in full. */
static int SameAddress(const struct sockaddr_storage* a, const struct sockaddr_storage* b) {
  if (a->ss_family != b->ss_family) return 0;
  if (a->ss_family == AF_INET)
    return ((const struct sockaddr_in*)a)->sin_addr.s_addr ==
           ((const struct sockaddr_in*)b)->sin_addr.s_addr;
  return memcmp(&((const struct sockaddr_in6*)a)->sin6_addr,
                &((const struct sockaddr_in6*)b)->sin6_addr, sizeof(struct in6_addr)) == 0;
}

/* Makes one exchange with the server at `to`; fills refid[4], *stratum and
 * *offset (32.32 fixed point). Returns 1 when an answer to this request
 * arrived in time from the server's address. */
static int Exchange(int fd, const struct sockaddr_storage* to, socklen_t to_len,
                    unsigned char* refid, int* stratum, int64_t* offset) {
  unsigned char pkt[kNtpPacketSize];
  memset(pkt, 0, sizeof pkt);
  pkt[0] = 0xE3; /* leap 3 (unsynchronised), version 4, mode 3 (client) */
  uint64_t t1 = NanosToNtp(RealtimeNanos());
  StoreBe64(pkt + kOffsetXmt, t1);
  if (sendto(fd, pkt, sizeof pkt, 0, (const struct sockaddr*)to, to_len) != sizeof pkt) return 0;
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, kReplyTimeoutMs) != 1) return 0;
    unsigned char reply[72];
    struct sockaddr_storage from;
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, reply, sizeof reply, 0, (struct sockaddr*)&from, &from_len);
    uint64_t t4 = NanosToNtp(RealtimeNanos());
    if (n < kNtpPacketSize || !SameAddress(&from, to)) continue;
    if (LoadBe64(reply + kOffsetOrg) != t1) continue;
    uint64_t t2 = LoadBe64(reply + kOffsetRec);
    uint64_t t3 = LoadBe64(reply + kOffsetXmt);
    *stratum = reply[1];
    memcpy(refid, reply + kOffsetRefid, 4);
    /* ((t2 - t1) + (t3 - t4)) / 2, as a signed difference. */
    *offset = ((int64_t)(t2 - t1) + (int64_t)(t3 - t4)) / 2;
    return 1;
  }
}

int main(int argc, char** argv) {
  int print = argc > 1 && strcmp(argv[1], "-p") == 0;
  if (argc != 2 + print) {
    fputs("usage: floor_client [-p] ADDRESS\n", stderr);
    return 2;
  }
  struct sockaddr_storage to;
  memset(&to, 0, sizeof to);
  socklen_t to_len;
  struct sockaddr_in* to4 = (struct sockaddr_in*)&to;
  struct sockaddr_in6* to6 = (struct sockaddr_in6*)&to;
  if (inet_pton(AF_INET, argv[1 + print], &to4->sin_addr) == 1) {
    to4->sin_family = AF_INET;
    to4->sin_port = htons(kNtpPort);
    to_len = sizeof *to4;
  } else if (inet_pton(AF_INET6, argv[1 + print], &to6->sin6_addr) == 1) {
    to6->sin6_family = AF_INET6;
    to6->sin6_port = htons(kNtpPort);
    to_len = sizeof *to6;
  } else {
    fputs("floor_client: not an IPv4 or IPv6 literal\n", stderr);
    return 2;
  }
  int fds[2] = {-1, -1}; /* IPv4, IPv6: each opened when first needed */
  for (int hop = 0; hop < kMaxHops; ++hop) {
    int* fd = &fds[to.ss_family == AF_INET6];
    if (*fd < 0 && (*fd = socket(to.ss_family, SOCK_DGRAM, 0)) < 0) return 1;
    unsigned char refid[4];
    int stratum;
    int64_t offset;
    if (!Exchange(*fd, &to, to_len, refid, &stratum, &offset)) return 1;
    if (print) {
      char line[96];
      char text[INET6_ADDRSTRLEN];
      const void* addr = to.ss_family == AF_INET ? (const void*)&to4->sin_addr : &to6->sin6_addr;
      inet_ntop(to.ss_family, addr, text, sizeof text);
      int len = snprintf(line, sizeof line, "%s %lld\n", text, (long long)NtpDiffNanos(offset));
      if (write(1, line, (size_t)len) != len) return 1;
    }
    if (stratum <= 1 || refid[0] == 127) break;
    uint32_t next;
    memcpy(&next, refid, 4);
    if (next == 0) break;
    memset(&to, 0, sizeof to);
    to4->sin_family = AF_INET;
    to4->sin_port = htons(kNtpPort);
    to4->sin_addr.s_addr = next;
    to_len = sizeof *to4;
  }
  return 0;
}
