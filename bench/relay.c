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
 * For the tests of NTS (RFC 8915) against a real server, the relay can also
 * be the attacker on the path; each datagram it changes or drops gets a line:
 *   -x request-cookie  flips a byte inside each request's NTS Cookie field
 *                      (0x0204), so the server cannot open the cookie
 *   -x reply-auth      flips one bit of each reply's NTS Authenticator field
 *                      (0x0404), within its nonce or ciphertext, a different
 *                      bit for each reply; the line says which part
 *   -x reply-uid-drop  removes the reply's Unique Identifier field (0x0104)
 *   -x reply-uid-flip  changes a byte of it
 *   -d K               drops K of every K + 1 replies (the first K, then K
 *                      more after each one it passes on)
 * The extension fields are read within the datagram's length alone; a
 * datagram without the field, or with a malformed one, passes unchanged.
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

enum { kMaxPaths = 20, kMaxPending = 256, kMaxDatagram = 2048 };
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

/* What -x and -d do to the datagrams on the path. */
enum Tamper {
  kTamperNone,
  kTamperRequestCookie,
  kTamperReplyAuth,
  kTamperReplyUidDrop,
  kTamperReplyUidFlip,
};
enum {
  kFieldUniqueIdentifier = 0x0104,
  kFieldNtsCookie = 0x0204,
  kFieldNtsAuthenticator = 0x0404,
};
static enum Tamper tamper = kTamperNone;
static long drop_of_every; /* -d K: K of every K + 1 replies */
static long requests_seen;
static long replies_seen;

static int ParseTamper(const char* text) {
  static const struct {
    const char* name;
    enum Tamper mode;
  } modes[] = {{"request-cookie", kTamperRequestCookie},
               {"reply-auth", kTamperReplyAuth},
               {"reply-uid-drop", kTamperReplyUidDrop},
               {"reply-uid-flip", kTamperReplyUidFlip}};
  for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i) {
    if (strcmp(text, modes[i].name) == 0) {
      tamper = modes[i].mode;
      return 1;
    }
  }
  return 0;
}

static unsigned LoadBe16(const unsigned char* p) {
  return (unsigned)p[0] << 8 | p[1];
}

/* The first extension field of `type` after the header: where it starts
 * and its whole length. 0 when there is none or a field before it is
 * malformed. Each step passes at least 4 bytes, so the walk ends within
 * len / 4 steps. */
static int FindField(const unsigned char* data, size_t len, unsigned type, size_t* at,
                     size_t* field_len) {
  size_t pos = kNtpPacketSize;
  while (pos + 4 <= len) {
    size_t length = LoadBe16(data + pos + 2);
    if (length < 4 || length % 4 != 0 || length > len - pos) return 0;
    if (LoadBe16(data + pos) == type) {
      *at = pos;
      *field_len = length;
      return 1;
    }
    pos += length;
  }
  return 0;
}

static void Say(const char* what, long number, const char* how) {
  printf("%s %ld: %s\n", what, number, how);
  fflush(stdout);
}

static void TamperRequest(unsigned char* data, size_t len) {
  long number = ++requests_seen;
  size_t at, length;
  if (tamper != kTamperRequestCookie) return;
  if (!FindField(data, len, kFieldNtsCookie, &at, &length) || length == 4) return;
  /* The middle of the value: inside the keys the server sealed. */
  data[at + 4 + (length - 4) / 2] ^= 0xFF;
  Say("request", number, "cookie byte flipped");
}

/* A different bit of the authenticator's nonce or ciphertext for each
 * reply: a step of 29 bytes through them, the bit one on each time. */
static void FlipAuthenticatorBit(unsigned char* data, size_t len, long number) {
  size_t at, length;
  if (!FindField(data, len, kFieldNtsAuthenticator, &at, &length) || length < 8) return;
  const unsigned char* value = data + at + 4;
  size_t nonce = LoadBe16(value);
  size_t sealed = LoadBe16(value + 2);
  size_t nonce_room = (nonce + 3) & ~(size_t)3;
  /* A server may pad the field past its ciphertext: padding is no part of
   * what the tag covers, so only nonce and ciphertext bits are flipped. */
  if (nonce + sealed == 0 || 4 + nonce_room + sealed > length - 4) return;
  size_t k = (size_t)(number - 1) * 29 % (nonce + sealed);
  size_t offset = k < nonce ? 4 + k : 4 + nonce_room + (k - nonce);
  unsigned bit = (unsigned)((number - 1) % 8);
  data[at + 4 + offset] ^= (unsigned char)(1u << bit);
  char how[96];
  snprintf(how, sizeof how, "authenticator %s byte %zu bit %u flipped",
           k < nonce ? "nonce" : "ciphertext", k < nonce ? k : k - nonce, bit);
  Say("reply", number, how);
}

/* 0 when the reply is to be dropped; `*len` may shrink. */
static int TamperReply(unsigned char* data, size_t* len) {
  long number = ++replies_seen;
  size_t at, length;
  if (drop_of_every > 0 && (number - 1) % (drop_of_every + 1) < drop_of_every) {
    Say("reply", number, "dropped");
    return 0;
  }
  switch (tamper) {
    case kTamperReplyAuth:
      FlipAuthenticatorBit(data, *len, number);
      break;
    case kTamperReplyUidDrop:
      if (!FindField(data, *len, kFieldUniqueIdentifier, &at, &length)) break;
      memmove(data + at, data + at + length, *len - at - length);
      *len -= length;
      Say("reply", number, "unique identifier removed");
      break;
    case kTamperReplyUidFlip:
      if (!FindField(data, *len, kFieldUniqueIdentifier, &at, &length) || length == 4) break;
      data[at + 4] ^= 0xFF;
      Say("reply", number, "unique identifier byte flipped");
      break;
    default:
      break;
  }
  return 1;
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
  while ((opt = getopt(argc, argv, "c:l:t:o:i:L:x:d:j:S:")) != -1) {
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
      case 'x':
        if (!ParseTamper(optarg)) {
          fprintf(stderr, "relay: unknown tampering %s\n", optarg);
          return 2;
        }
        break;
      case 'd':
        drop_of_every = atol(optarg);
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
      back_ns < 0 || drop_of_every < 0 || jitter_us < 0 || jitter_us > 60000000) {
    fputs(
        "usage: relay [-c count] -l listen_first -t target_first -o out_us -i back_us"
        " [-L seconds] [-j jitter_us [-S seed]] [-x tampering] [-d drops]\n",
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
          TamperRequest(buf, (size_t)len);
          Schedule(now + out_ns + DrawJitter(k, 0), fds[2 * k + 1].fd, &targets[k], buf,
                   (size_t)len);
        } else if (clients[k].sin_family == AF_INET) {
          size_t length = (size_t)len;
          if (!TamperReply(buf, &length)) continue;
          Schedule(now + back_ns + DrawJitter(k, 1), fds[2 * k].fd, &clients[k], buf, length);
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
