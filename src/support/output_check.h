// Standard output's first failed write. The report is written through stdio,
// which only keeps a sticky error flag; the run notes the error number at
// the points where output reaches the descriptor, so that it can end with
// "write error: ..." and status 1 instead of passing a partial trace off as
// a complete one.
#pragma once

namespace clockhop {

// The error number of the first failure noted, 0 while there was none.
inline int output_error = 0;

inline void ResetOutputCheck() {
  output_error = 0;
}

// Notes the current error number if standard output's error flag is set and
// nothing was noted before. Call it right after writes or flushes, before
// another call can change the error number.
void NoteOutputError();

// Flushes standard output and notes a failure; the error of the first
// failure noted so far is the result (0: everything was written).
[[nodiscard]] int FinishOutput();

}  // namespace clockhop
