// The debug lines of -d with -s above 1, "sample K of N: offset O, delay
// D", one per exchange that gave a time, read back for the tests that
// check which exchange a hop keeps.
#pragma once

#include <string>
#include <vector>

namespace clockhop::testing {

struct SampleLine {
  int sample = 0;  // K, from 1
  int of = 0;      // N
  std::string offset;
  std::string delay;
};

// Every sample line of `text`, in order; other lines are passed over.
std::vector<SampleLine> SampleLines(const std::string& text);

// The sample line of least delay (the first of equals), or null.
const SampleLine* LeastDelay(const std::vector<SampleLine>& lines);

}  // namespace clockhop::testing
