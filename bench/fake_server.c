/* fake_server: a chain of fast NTP servers for the benchmark.
 *
 *   fake_server [-k] [-c COUNT] [-b FIRST] [-f REFFIRST] [-o OFFSET_NS] [-l SECONDS]
 *               [-T LOGFILE]
 *
 * Server i (1..COUNT) listens on FIRST + i - 1, port 123, in a process of
 * its own, so that every hop of a trace wakes a different idle process, as
 * real servers would. FIRST is an IPv4 or an IPv6 address (then i - 1 is
 * added to its last 32 bits). Server 1 is a primary (stratum 1, refid 'GPS');
 * server i > 1 answers with stratum i (at most 15) and names the IPv4 address
 * REFFIRST + i - 2 as its reference, so a trace from server H walks down to
 * server 1 of the REFFIRST chain in H hops. Every clock reading is shifted by
 * OFFSET_NS, the offset that a client should report. The receive time is read
 * as soon as the request has been received, as a user-space client reads its
 * arrival time, so that one wake-up counts on each leg of the round trip;
 * with -k it is the kernel's arrival stamp instead. The transmit time is read
 * just before the send.
 *
 * With -T every server also asks the kernel for the send time of its replies
 * and, after each send, appends one line to LOGFILE:
 *   SERVER ARRIVAL_NS TRANSMIT_NS SENT_NS ORIGIN
 * the request's arrival time (as above), the transmit time written into the
 * reply and the kernel's software stamp of the reply's send (0 when none
 * came), all CLOCK_REALTIME nanoseconds without the offset, and the client's
 * transmit timestamp that the reply returns as its origin (16 hex digits). SENT_NS -
 * TRANSMIT_NS is how late the reply left after the time that it carries: the
 * part of a client's offset error that is the server's.
 *
 * Prints "ready" once every server is bound, serves for at most SECONDS
 * (default 1800) and ends its servers on SIGTERM, SIGINT or its own end. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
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

/* The address of server i: FIRST with i - 1 added to its last 32 bits. */
struct ServerAddress {
  int family;
  unsigned char bytes[16]; /* network order: 4 for IPv4, 16 for IPv6 */
};

static struct ServerAddress NthAddress(const struct ServerAddress* first, uint32_t n) {
  struct ServerAddress a = *first;
  unsigned char* low = a.family == AF_INET ? a.bytes : a.bytes + 12;
  StoreBe32(low, LoadBe32(low) + n);
  return a;
}

/* The send stamps: the software stamp of each send, on the error queue,
 * without the payload, numbered from 0 in the order of the sends. */
static int EnableSendStamps(int fd) {
  int flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID |
              SOF_TIMESTAMPING_OPT_TSONLY;
  return setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

static int OpenServerSocket(const struct ServerAddress* addr, int kernel_stamps, int send_stamps) {
  int fd = socket(addr->family, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int on = 1;
  if (kernel_stamps) setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  if (send_stamps && !EnableSendStamps(fd)) {
    close(fd);
    return -1;
  }
  struct sockaddr_storage ss;
  socklen_t len;
  memset(&ss, 0, sizeof ss);
  if (addr->family == AF_INET) {
    struct sockaddr_in* sin = (struct sockaddr_in*)&ss;
    sin->sin_family = AF_INET;
    sin->sin_port = htons(kNtpPort);
    memcpy(&sin->sin_addr, addr->bytes, 4);
    len = sizeof *sin;
  } else {
    struct sockaddr_in6* sin6 = (struct sockaddr_in6*)&ss;
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(kNtpPort);
    memcpy(&sin6->sin6_addr, addr->bytes, 16);
    len = sizeof *sin6;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (bind(fd, (struct sockaddr*)&ss, len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* The kernel's stamp of send number `number`, read from the error queue
 * without waiting (loopback stamps a send before sendto returns); 0 when it
 * is not there. Entries of earlier sends that were not read are skipped. */
static int64_t ReadSendStamp(int fd, uint32_t number) {
  for (int entries = 0; entries < 8; ++entries) {
    char control[256] __attribute__((aligned(sizeof(size_t))));
    unsigned char data[1];
    struct iovec iov = {data, sizeof data};
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return 0;
    int64_t stamp = 0;
    int numbered = 0;
    uint32_t id = 0;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != NULL; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING) {
        struct scm_timestamping ts;
        memcpy(&ts, CMSG_DATA(c), sizeof ts);
        stamp = TimespecNanos(&ts.ts[0]);
      } else if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                 (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
        struct sock_extended_err err;
        memcpy(&err, CMSG_DATA(c), sizeof err);
        if (err.ee_errno == ENOMSG && err.ee_origin == SO_EE_ORIGIN_TIMESTAMPING) {
          numbered = 1;
          id = err.ee_data;
        }
      }
    }
    if (numbered && id == number) return stamp;
  }
  return 0;
}

/* Answers requests on fd until the parent goes away; with log_fd >= 0 logs
 * each reply's times (see the head of the file). */
static void Serve(int index, int fd, int stratum, uint32_t refid_host_order, int64_t offset_ns,
                  int log_fd) {
  unsigned char req[512];
  unsigned char reply[kNtpPacketSize];
  uint32_t sends = 0;
  for (;;) {
    struct sockaddr_storage from;
    socklen_t from_len = sizeof from;
    int64_t arrival;
    ssize_t n = ReceiveStamped(fd, req, sizeof req, (struct sockaddr*)&from, &from_len, &arrival);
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
    int64_t transmit = RealtimeNanos();
    StoreBe64(reply + kOffsetXmt, NanosToNtp(transmit + offset_ns));
    if (sendto(fd, reply, sizeof reply, 0, (struct sockaddr*)&from, from_len) < 0) continue;
    if (log_fd < 0) continue;
    int64_t sent = ReadSendStamp(fd, sends++);
    char line[128];
    int len = snprintf(line, sizeof line, "%d %lld %lld %lld %016llx\n", index, (long long)arrival,
                       (long long)transmit, (long long)sent,
                       (unsigned long long)LoadBe64(req + kOffsetXmt));
    /* One write per line on an O_APPEND file: the servers' lines never mix. */
    if (write(log_fd, line, (size_t)len) != len) _exit(1);
  }
}

int main(int argc, char** argv) {
  int count = 16;
  struct ServerAddress first = {AF_INET, {192, 0, 2, 1}};
  uint32_t ref_first = 0xC0000201; /* 192.0.2.1 */
  const char* log_path = NULL;
  int64_t offset_ns = 250000000; /* +0.25 s */
  unsigned lifetime = 1800;
  int kernel_stamps = 0;
  int opt;
  while ((opt = getopt(argc, argv, "c:b:f:o:l:kT:")) != -1) {
    struct in_addr a;
    switch (opt) {
      case 'c':
        count = atoi(optarg);
        break;
      case 'b':
        first.family = strchr(optarg, ':') != NULL ? AF_INET6 : AF_INET;
        if (inet_pton(first.family, optarg, first.bytes) != 1) {
          fprintf(stderr, "fake_server: bad address %s\n", optarg);
          return 2;
        }
        break;
      case 'f':
        if (inet_pton(AF_INET, optarg, &a) != 1) {
          fprintf(stderr, "fake_server: bad IPv4 address %s\n", optarg);
          return 2;
        }
        ref_first = ntohl(a.s_addr);
        break;
      case 'T':
        log_path = optarg;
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
                "usage: fake_server [-k] [-c count] [-b first] [-f reffirst] [-o ns] [-l s] "
                "[-T logfile]\n");
        return 2;
    }
  }
  if (count < 1 || count > kMaxServers) {
    fprintf(stderr, "fake_server: count must be 1..%d\n", kMaxServers);
    return 2;
  }
  int log_fd = -1;
  if (log_path != NULL) {
    log_fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0) {
      fprintf(stderr, "fake_server: cannot open %s: %s\n", log_path, strerror(errno));
      return 2;
    }
  }

  signal(SIGTERM, OnStop);
  signal(SIGINT, OnStop);
  signal(SIGALRM, OnStop);
  pid_t parent = getpid();
  pid_t children[kMaxServers];
  int started = 0;
  for (int i = 1; i <= count; ++i) {
    struct ServerAddress addr = NthAddress(&first, (uint32_t)(i - 1));
    int fd = OpenServerSocket(&addr, kernel_stamps, log_fd >= 0);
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
      Serve(i, fd, i < 15 ? i : 15, refid, offset_ns, log_fd);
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
