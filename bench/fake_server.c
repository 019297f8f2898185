/* fake_server: a chain of fast NTP servers for the benchmark.
 *
 *   fake_server [-k] [-c COUNT] [-b FIRST] [-f REFFIRST] [-o OFFSET_NS] [-l SECONDS]
 *
 * Server i (1..COUNT) listens on FIRST + i - 1, port 123, in a process of
 * its own, so that every hop of a trace wakes a different idle process, as
 * real servers would. Server 1 is a primary (stratum 1, refid 'GPS'); server
 * i > 1 answers with stratum i (at most 15) and names REFFIRST + i - 2 as its
 * reference, so a trace from server H walks down to server 1 in H hops. Every
 * clock reading is shifted by OFFSET_NS, the offset that a client should
 * report. The receive time is read as soon as the request has been received,
 * as a user-space client reads its arrival time, so that one wake-up counts
 * on each leg of the round trip; with -k it is the kernel's arrival stamp
 * instead. The transmit time is read just before the send.
 *
 * Prints "ready" once every server is bound, serves for at most SECONDS
 * (default 1800) and ends its servers on SIGTERM, SIGINT or its own end. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ntp_wire.h"

enum { kMaxServers = 64 };

static volatile sig_atomic_t stop_requested;

static void OnStop(int sig) {
  (void)sig;
  stop_requested = 1;
}

static int OpenServerSocket(uint32_t host_order_addr, int kernel_stamps) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int on = 1;
  if (kernel_stamps) setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_port = htons(kNtpPort);
  sin.sin_addr.s_addr = htonl(host_order_addr);
  if (bind(fd, (struct sockaddr*)&sin, sizeof sin) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* Answers requests on fd until the parent goes away. */
static void Serve(int fd, int stratum, uint32_t refid_host_order, int64_t offset_ns) {
  unsigned char req[512];
  unsigned char reply[kNtpPacketSize];
  for (;;) {
    struct sockaddr_in from;
    int64_t arrival;
    ssize_t n = ReceiveStamped(fd, req, sizeof req, &from, &arrival);
    if (n < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    /* Without kernel stamps the socket asked for none, and none came. */
    if (arrival == 0) arrival = RealtimeNanos();
    if (n < kNtpPacketSize || (req[0] & 7) != 3) continue;
    int version = (req[0] >> 3) & 7;
    if (version < 1 || version > 4) version = 4;

    memset(reply, 0, sizeof reply);
    reply[0] = (unsigned char)(version << 3 | 4); /* leap 0, mode 4 (server) */
    reply[1] = (unsigned char)stratum;
    reply[2] = req[2];
    reply[3] = (unsigned char)-20;    /* about a microsecond */
    StoreBe32(reply + 4, 0x00000010); /* root delay: 244 us */
    StoreBe32(reply + 8, 0x00000020); /* root dispersion: 488 us */
    StoreBe32(reply + kOffsetRefid, refid_host_order);
    StoreBe64(reply + kOffsetReftime, NanosToNtp(arrival + offset_ns - 8000000000LL));
    memcpy(reply + kOffsetOrg, req + kOffsetXmt, 8);
    StoreBe64(reply + kOffsetRec, NanosToNtp(arrival + offset_ns));
    StoreBe64(reply + kOffsetXmt, NanosToNtp(RealtimeNanos() + offset_ns));
    sendto(fd, reply, sizeof reply, 0, (struct sockaddr*)&from, sizeof from);
  }
}

int main(int argc, char** argv) {
  int count = 16;
  uint32_t first = 0xC0000201;     /* 192.0.2.1 */
  uint32_t ref_first = 0xC0000201; /* 192.0.2.1 */
  int64_t offset_ns = 250000000;   /* +0.25 s */
  unsigned lifetime = 1800;
  int kernel_stamps = 0;
  int opt;
  while ((opt = getopt(argc, argv, "c:b:f:o:l:k")) != -1) {
    struct in_addr a;
    switch (opt) {
      case 'c':
        count = atoi(optarg);
        break;
      case 'b':
      case 'f':
        if (inet_pton(AF_INET, optarg, &a) != 1) {
          fprintf(stderr, "fake_server: bad address %s\n", optarg);
          return 2;
        }
        *(opt == 'b' ? &first : &ref_first) = ntohl(a.s_addr);
        break;
      case 'o':
        offset_ns = strtoll(optarg, NULL, 10);
        break;
      case 'l':
        lifetime = (unsigned)atoi(optarg);
        break;
      case 'k':
        kernel_stamps = 1;
        break;
      default:
        fprintf(stderr,
                "usage: fake_server [-k] [-c count] [-b first] [-f reffirst] [-o ns] [-l s]\n");
        return 2;
    }
  }
  if (count < 1 || count > kMaxServers) {
    fprintf(stderr, "fake_server: count must be 1..%d\n", kMaxServers);
    return 2;
  }

  signal(SIGTERM, OnStop);
  signal(SIGINT, OnStop);
  signal(SIGALRM, OnStop);
  pid_t parent = getpid();
  pid_t children[kMaxServers];
  int started = 0;
  for (int i = 1; i <= count; ++i) {
    int fd = OpenServerSocket(first + (uint32_t)(i - 1), kernel_stamps);
    if (fd < 0) {
      fprintf(stderr, "fake_server: cannot bind server %d: %s\n", i, strerror(errno));
      break;
    }
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      signal(SIGTERM, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      uint32_t refid = i == 1 ? 0x47505300 /* "GPS" */ : ref_first + (uint32_t)(i - 2);
      /* Stratum 16 would mean unsynchronised: the deepest hops share 15. */
      Serve(fd, i < 15 ? i : 15, refid, offset_ns);
    }
    close(fd);
    if (pid < 0) break;
    children[started++] = pid;
  }
  int status = 1;
  if (started == count) {
    printf("ready\n");
    fflush(stdout);
    alarm(lifetime);
    while (!stop_requested) pause();
    status = 0;
  }
  for (int i = 0; i < started; ++i) kill(children[i], SIGTERM);
  for (int i = 0; i < started; ++i) waitpid(children[i], NULL, 0);
  return status;
}
