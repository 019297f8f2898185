#include "net/udp_socket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace clockhop {

int OpenUdpSocket(UdpSocket& socket_state, int family) {
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  socket_state.fd = fd;
  // The kernel's own times of each send and arrival, where it gives them,
  // take the place of the clock readings in the offset and the delay: they
  // leave out what the program waits for its CPU around each packet.
  socket_state.stamps = StartSendStamps(fd);
  return 1;
}

void CloseUdpSocket(UdpSocket& socket_state) {
  if (socket_state.fd >= 0) close(socket_state.fd);
  socket_state = {};
}

}  // namespace clockhop
