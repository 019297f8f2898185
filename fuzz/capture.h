// Collects what the program writes to one standard stream during a fuzz run.
// The stream's FILE pointer is swapped for a memory stream and put back
// afterwards; sanitizer and libFuzzer reports go to the file descriptors or
// to FILE pointers taken at start-up, so they still reach the terminal.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace clockhop::fuzz {

class StreamCapture {
 public:
  explicit StreamCapture(std::FILE*& stream) : stream_(stream), saved_(stream) {
    stream_ = open_memstream(&text_, &length_);
    if (stream_ == nullptr) std::abort();
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  ~StreamCapture() {
    Finish();
    std::free(text_);
  }

  // Ends the capture and returns everything written.
  const std::string& Finish() {
    if (stream_ != saved_) {
      std::fclose(stream_);
      stream_ = saved_;
      captured_.assign(text_, length_);
    }
    return captured_;
  }

 private:
  std::FILE*& stream_;
  std::FILE* saved_;
  char* text_ = nullptr;
  std::size_t length_ = 0;
  std::string captured_;
};

}  // namespace clockhop::fuzz
