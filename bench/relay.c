/* relay: a wide-area path inside the private network, for the benchmark.
 *
 *   relay [-c COUNT] -l LISTEN_FIRST -t TARGET_FIRST -o OUT_US -i BACK_US [-L SECONDS]
 *         [-j JITTER_US [-S SEED]]
 *
 * Listens on LISTEN_FIRST + k, port 123, for k = 0..COUNT-1, and passes every
 * datagram on to TARGET_FIRST + k, port 123, OUT_US microseconds after it
 * arrived; the answer goes back to the last sender on that address, from
 * that address, BACK_US microseconds after it arrived. A client thus sees a
 * server whose round trip is OUT_US + BACK_US longer, split as chosen.
 * Prints "ready" once bound; runs for at most SECONDS (default 600) and ends
 * on SIGTERM or SIGINT, printing how many datagrams it passed on and how many
 * of them left more than 100 us after their due time. A datagram's delay
 * counts from its arrival as the kernel stamped it, so a late wake-up of the
 * relay on a loaded machine does not lengthen the path; only a late send
 * does, and against that the relay runs at a real-time priority where it
 * may (SCHED_FIFO, so no busy process of the machine delays its sends; it
 * only ever spins the last 2 ms before a due time). The final line says
 * whether it got that priority.
 *
 * With -j, every datagram's delay grows by a pseudo-random extra of 0 to
 * JITTER_US microseconds, drawn uniformly, each way: a jittery path. Each
 * path and direction has its own generator (xorshift64*, from SEED, default
 * 1, and the path's number and direction), so the k-th request on a path
 * gets the same extra in every run with the same seed, whatever the other
 * paths carry. Datagrams keep no order: one with a small extra overtakes
 * one sent before it with a larger, as on a real path of several routes.
 * The final line adds the least and the most extra drawn. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ntp_wire.h"

enum { kMaxPaths = 20, kMaxPending = 256, kMaxDatagram = 512 };
static const int64_t kSpinNs = 2000000;

struct Pending {
  int in_use;
  int64_t due_ns;
  int fd;
  struct sockaddr_in to;
  size_t len;
  unsigned char data[kMaxDatagram];
};

static struct Pending pending[kMaxPending];
/* How well the path kept its delays: datagrams sent, and how late. */
static long sent_count;
static long late_count; /* more than 100 us late */
static int64_t latest_ns;
static volatile sig_atomic_t stop_requested;

/* The jitter of -j: one generator per path and direction. */
struct Jitter {
  int64_t most_ns; /* 0: no jitter */
  uint64_t state[kMaxPaths][2];
  int64_t least_drawn_ns;
  int64_t most_drawn_ns;
  long drawn;
};
static struct Jitter jitter;

/* splitmix64: spreads a seed over the 64 bits, never to the zero state that
 * xorshift cannot leave. */
static uint64_t SpreadSeed(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x != 0 ? x : 1;
}

static void SeedJitter(int64_t most_us, uint64_t seed) {
  jitter.most_ns = most_us * 1000;
  for (int k = 0; k < kMaxPaths; ++k)
    for (int side = 0; side < 2; ++side)
      jitter.state[k][side] = SpreadSeed(seed * 2 * kMaxPaths + (uint64_t)(2 * k + side));
}

/* The extra delay of the next datagram on path k, direction side (0 out,
 * 1 back), in whole microseconds 0..most. The modulo over 53 bits
 * biases it by less than 2^-27 for a jitter of up to a minute. */
static int64_t DrawJitter(int k, int side) {
  if (jitter.most_ns == 0) return 0;
  uint64_t x = jitter.state[k][side];
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  jitter.state[k][side] = x;
  uint64_t most_us = (uint64_t)(jitter.most_ns / 1000);
  int64_t extra = (int64_t)(((x * 0x2545f4914f6cdd1dULL) >> 11) % (most_us + 1)) * 1000;
  if (jitter.drawn == 0 || extra < jitter.least_drawn_ns) jitter.least_drawn_ns = extra;
  if (extra > jitter.most_drawn_ns) jitter.most_drawn_ns = extra;
  ++jitter.drawn;
  return extra;
}

static void OnStop(int sig) {
  (void)sig;
  stop_requested = 1;
}

static struct sockaddr_in NtpAddress(uint32_t host_order_addr) {
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_port = htons(kNtpPort);
  sin.sin_addr.s_addr = htonl(host_order_addr);
  return sin;
}

static void Schedule(int64_t due_ns, int fd, const struct sockaddr_in* to, const void* data,
                     size_t len) {
  for (int i = 0; i < kMaxPending; ++i) {
    if (pending[i].in_use) continue;
    pending[i].in_use = 1;
    pending[i].due_ns = due_ns;
    pending[i].fd = fd;
    pending[i].to = *to;
    pending[i].len = len;
    memcpy(pending[i].data, data, len);
    return;
  }
  /* A full queue drops the datagram, as a congested path would. */
}

/* Sends what is due; returns the time until the next datagram is due, or -1.
 * A wake-up from sleep can come a millisecond or more late on a loaded virtual
 * machine, so the last 2 ms before a due time are spent spinning. */
static int64_t SendDue(void) {
  int64_t now = RealtimeNanos();
  int64_t next = -1;
  for (int i = 0; i < kMaxPending; ++i) {
    struct Pending* p = &pending[i];
    if (!p->in_use) continue;
    if (p->due_ns > now && p->due_ns - now <= kSpinNs) {
      while ((now = RealtimeNanos()) < p->due_ns) {
      }
    }
    if (p->due_ns <= now) {
      sendto(p->fd, p->data, p->len, 0, (struct sockaddr*)&p->to, sizeof p->to);
      int64_t late = RealtimeNanos() - p->due_ns;
      ++sent_count;
      if (late > 100000) ++late_count;
      if (late > latest_ns) latest_ns = late;
      p->in_use = 0;
    } else if (next < 0 || p->due_ns - now - kSpinNs < next) {
      next = p->due_ns - now - kSpinNs;
    }
  }
  return next;
}

int main(int argc, char** argv) {
  int count = 4;
  uint32_t listen_first = 0;
  uint32_t target_first = 0;
  int64_t out_ns = -1;
  int64_t back_ns = -1;
  unsigned lifetime = 600;
  int64_t jitter_us = 0;
  uint64_t seed = 1;
  int opt;
  while ((opt = getopt(argc, argv, "c:l:t:o:i:L:j:S:")) != -1) {
    struct in_addr a;
    switch (opt) {
      case 'c':
        count = atoi(optarg);
        break;
      case 'l':
      case 't':
        if (inet_pton(AF_INET, optarg, &a) != 1) {
          fprintf(stderr, "relay: bad address %s\n", optarg);
          return 2;
        }
        *(opt == 'l' ? &listen_first : &target_first) = ntohl(a.s_addr);
        break;
      case 'o':
        out_ns = strtoll(optarg, NULL, 10) * 1000;
        break;
      case 'i':
        back_ns = strtoll(optarg, NULL, 10) * 1000;
        break;
      case 'L':
        lifetime = (unsigned)atoi(optarg);
        break;
      case 'j':
        jitter_us = strtoll(optarg, NULL, 10);
        break;
      case 'S':
        seed = strtoull(optarg, NULL, 10);
        break;
      default:
        return 2;
    }
  }
  if (count < 1 || count > kMaxPaths || listen_first == 0 || target_first == 0 || out_ns < 0 ||
      back_ns < 0 || jitter_us < 0 || jitter_us > 60000000) {
    fputs(
        "usage: relay [-c count] -l listen_first -t target_first -o out_us -i back_us"
        " [-L seconds] [-j jitter_us [-S seed]]\n",
        stderr);
    return 2;
  }
  SeedJitter(jitter_us, seed);
  /* Wake at the due time, not up to 50 us after it. */
  prctl(PR_SET_TIMERSLACK, 1UL);
  struct sched_param priority = {.sched_priority = 1};
  int realtime = sched_setscheduler(0, SCHED_FIFO, &priority) == 0;

  struct pollfd fds[2 * kMaxPaths];
  struct sockaddr_in targets[kMaxPaths];
  struct sockaddr_in clients[kMaxPaths];
  memset(clients, 0, sizeof clients);
  for (int k = 0; k < count; ++k) {
    struct sockaddr_in front = NtpAddress(listen_first + (uint32_t)k);
    targets[k] = NtpAddress(target_first + (uint32_t)k);
    int front_fd = socket(AF_INET, SOCK_DGRAM, 0);
    int back_fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    if (front_fd < 0 || back_fd < 0 ||
        setsockopt(front_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
        setsockopt(back_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
        bind(front_fd, (struct sockaddr*)&front, sizeof front) != 0) {
      fprintf(stderr, "relay: cannot bind path %d: %s\n", k + 1, strerror(errno));
      return 1;
    }
    fds[2 * k] = (struct pollfd){front_fd, POLLIN, 0};
    fds[2 * k + 1] = (struct pollfd){back_fd, POLLIN, 0};
  }
  signal(SIGTERM, OnStop);
  signal(SIGINT, OnStop);
  signal(SIGALRM, OnStop);
  alarm(lifetime);
  printf("ready\n");
  fflush(stdout);

  unsigned char buf[kMaxDatagram];
  while (!stop_requested) {
    int64_t wait_ns = SendDue();
    struct timespec limit = {wait_ns / 1000000000, wait_ns % 1000000000};
    int n = ppoll(fds, (nfds_t)(2 * count), wait_ns < 0 ? NULL : &limit, NULL);
    if (n <= 0) continue;
    for (int k = 0; k < count; ++k) {
      for (int side = 0; side < 2; ++side) {
        struct pollfd* p = &fds[2 * k + side];
        if (!(p->revents & POLLIN)) continue;
        struct sockaddr_in from;
        socklen_t from_len = sizeof from;
        int64_t stamp_ns;
        ssize_t len =
            ReceiveStamped(p->fd, buf, sizeof buf, (struct sockaddr*)&from, &from_len, &stamp_ns);
        int64_t now = stamp_ns != 0 ? stamp_ns : RealtimeNanos();
        if (len < 0) continue;
        if (side == 0) {
          clients[k] = from;
          Schedule(now + out_ns + DrawJitter(k, 0), fds[2 * k + 1].fd, &targets[k], buf,
                   (size_t)len);
        } else if (clients[k].sin_family == AF_INET) {
          Schedule(now + back_ns + DrawJitter(k, 1), fds[2 * k].fd, &clients[k], buf, (size_t)len);
        }
      }
    }
  }
  printf("sent %ld late %ld latest_us %lld realtime %d", sent_count, late_count,
         (long long)(latest_ns / 1000), realtime);
  if (jitter.most_ns != 0)
    printf(" jitter_us %lld..%lld", (long long)(jitter.least_drawn_ns / 1000),
           (long long)(jitter.most_drawn_ns / 1000));
  printf("\n");
  return 0;
}
