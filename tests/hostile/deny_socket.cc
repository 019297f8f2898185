// deny_socket inet|inet6 program [argument...]: runs the program with the
// kernel refusing it every socket of that address family (EACCES, as a
// security policy refuses one), so that a test can see what a program does
// when it gets none. The refusal is a seccomp filter, which the program and
// its children keep.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  if (argc < 3 || (std::strcmp(argv[1], "inet") != 0 && std::strcmp(argv[1], "inet6") != 0)) {
    std::fputs("usage: deny_socket inet|inet6 program [argument...]\n", stderr);
    return 2;
  }
  const auto family =
      static_cast<unsigned>(std::strcmp(argv[1], "inet6") == 0 ? AF_INET6 : AF_INET);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, family, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("deny_socket: seccomp");
    return 126;
  }
  execv(argv[2], argv + 2);
  std::perror("deny_socket: exec");
  return 127;
}
