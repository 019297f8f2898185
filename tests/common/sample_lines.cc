#include "common/sample_lines.h"

#include <cstdio>
#include <sstream>
#include <string>

namespace clockhop::testing {

std::vector<SampleLine> SampleLines(const std::string& text) {
  std::vector<SampleLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    SampleLine sample;
    char offset[64];
    char delay[64];
    if (std::sscanf(line.c_str(), "sample %d of %d: offset %63[^,], delay %63s", &sample.sample,
                    &sample.of, offset, delay) != 4)
      continue;
    sample.offset = offset;
    sample.delay = delay;
    lines.push_back(sample);
  }
  return lines;
}

const SampleLine* LeastDelay(const std::vector<SampleLine>& lines) {
  const SampleLine* least = nullptr;
  for (const SampleLine& line : lines) {
    if (least == nullptr || std::stod(line.delay) < std::stod(least->delay)) least = &line;
  }
  return least;
}

}  // namespace clockhop::testing
