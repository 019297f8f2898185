// log_probe SIZE: takes SIZE bytes through AllocOrExit and says so on
// standard output; AllocOrExit itself ends the process when it cannot.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/log.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: log_probe SIZE\n", stderr);
    return 2;
  }
  clockhop::program_name = argv[0];
  const auto size = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 0));
  void* block = clockhop::AllocOrExit(size);
  std::memset(block, 0, size);
  std::printf("allocated %zu\n", size);
  return 0;
}
