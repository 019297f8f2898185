#include "support/output_check.h"

#include <cerrno>
#include <cstdio>

namespace clockhop {

void NoteOutputError() {
  if (output_error != 0 || std::ferror(stdout) == 0) return;
  // stdio sets the flag only when a write failed, so errno holds its error;
  // EIO stands in should a library leave it unset.
  output_error = errno != 0 ? errno : EIO;
}

int FinishOutput() {
  errno = 0;
  if (std::fflush(stdout) != 0 && output_error == 0) output_error = errno != 0 ? errno : EIO;
  NoteOutputError();
  return output_error;
}

}  // namespace clockhop
