/* floor_client: the least a trace can do, for the benchmark's floor.
 *
 *   floor_client [-p] ADDRESS
 *
 * Sends one NTP client request to ADDRESS (a dotted quad), waits for the
 * reply that answers it, and, while the reply's stratum is above 1, goes on
 * to the address that its reference id names, at most 16 servers in all:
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

/* Makes one exchange; fills refid[4], *stratum and *offset (32.32 fixed point).
 * Returns 1 when an answer to this request arrived in time. */
static int Exchange(int fd, uint32_t addr, unsigned char* refid, int* stratum, int64_t* offset) {
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(kNtpPort);
  to.sin_addr.s_addr = addr;
  unsigned char pkt[kNtpPacketSize];
  memset(pkt, 0, sizeof pkt);
  pkt[0] = 0xE3; /* leap 3 (unsynchronised), version 4, mode 3 (client) */
  uint64_t t1 = NanosToNtp(RealtimeNanos());
  StoreBe64(pkt + kOffsetXmt, t1);
  if (sendto(fd, pkt, sizeof pkt, 0, (struct sockaddr*)&to, sizeof to) != sizeof pkt) return 0;
  for (;;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, kReplyTimeoutMs) != 1) return 0;
    unsigned char reply[72];
    struct sockaddr_in from;
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, reply, sizeof reply, 0, (struct sockaddr*)&from, &from_len);
    uint64_t t4 = NanosToNtp(RealtimeNanos());
    if (n < kNtpPacketSize || from.sin_addr.s_addr != addr) continue;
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
  struct in_addr first;
  if (inet_pton(AF_INET, argv[1 + print], &first) != 1) {
    fputs("floor_client: not a dotted quad\n", stderr);
    return 2;
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 1;
  uint32_t addr = first.s_addr;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    unsigned char refid[4];
    int stratum;
    int64_t offset;
    if (!Exchange(fd, addr, refid, &stratum, &offset)) return 1;
    if (print) {
      char line[64];
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &addr, text, sizeof text);
      int len = snprintf(line, sizeof line, "%s %lld\n", text, (long long)NtpDiffNanos(offset));
      if (write(1, line, (size_t)len) != len) return 1;
    }
    if (stratum <= 1 || refid[0] == 127) break;
    memcpy(&addr, refid, 4);
    if (addr == 0) break;
  }
  return 0;
}
