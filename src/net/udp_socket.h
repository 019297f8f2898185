// A UDP socket of one address family, unbound, with the kernel's stamps of
// its sends.
#pragma once

#include "net/send_stamps.h"

namespace clockhop {

struct UdpSocket {
  int fd = -1;
  SendStamps stamps;
};

// Opens the socket (close-on-exec) and asks the kernel for its send and
// arrival times. 1 when it is open; 0 with errno set when the system
// refuses it.
[[nodiscard]] int OpenUdpSocket(UdpSocket& socket_state, int family);
// Closes it if open; it is then as a fresh one.
void CloseUdpSocket(UdpSocket& socket_state);

}  // namespace clockhop
