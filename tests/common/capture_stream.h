// What a function writes to a stdio stream, caught in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace clockhop::testing {

// Runs `print` on a memory stream and returns what it wrote.
template <typename Print>
std::string CaptureStream(Print print) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  if (stream == nullptr) {
    ADD_FAILURE() << "open_memstream failed";
    return {};
  }
  print(stream);
  std::fclose(stream);
  std::string text(data, size);
  std::free(data);
  return text;
}

}  // namespace clockhop::testing
