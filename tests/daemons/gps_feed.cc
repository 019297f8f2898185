// gps_feed SOCKET [SECONDS]
//
// Plays a GPS receiver for a chronyd reference clock of the SOCK kind
// ("refclock SOCK SOCKET refid GPS"): every 100 ms it sends chronyd one
// sample saying that the system clock is exact. chronyd makes the socket;
// until it exists the samples are dropped. The feed ends by itself after
// SECONDS (default 3600) so that nothing is left running if its starter dies.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The sample layout that chronyd's SOCK driver reads.
struct SockSample {
  timeval tv;     // system time of the measurement
  double offset;  // true time minus system time, in seconds
  int pulse;      // 0: the sample carries the seconds too
  int leap;       // 0: no leap second pending
  int pad;
  int magic;  // 'SOCK'
};
constexpr int kSockMagic = 0x534f434b;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s SOCKET [SECONDS]\n", argv[0]);
    return 2;
  }
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof target.sun_path) {
    std::fprintf(stderr, "%s: socket path too long: %s\n", argv[0], argv[1]);
    return 2;
  }
  std::strcpy(target.sun_path, argv[1]);
  const long seconds = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 3600;
  if (seconds <= 0) {
    std::fprintf(stderr, "%s: SECONDS must be positive\n", argv[0]);
    return 2;
  }

  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::perror("socket");
    return 1;
  }
  const long rounds = seconds * 10;
  for (long i = 0; i < rounds; ++i) {
    SockSample sample{};
    gettimeofday(&sample.tv, nullptr);
    sample.magic = kSockMagic;
    // Refused or missing socket (chronyd not up yet, or gone): try again next round.
    (void)sendto(fd, &sample, sizeof sample, 0, reinterpret_cast<const sockaddr*>(&target),
                 sizeof target);
    const timespec pause{0, 100'000'000};
    nanosleep(&pause, nullptr);
  }
  close(fd);
  return 0;
}
