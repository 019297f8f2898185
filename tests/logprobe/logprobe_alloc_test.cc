#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/run_program.h"

namespace clockhop {
namespace {

// The sanitizer build would stop at an impossible allocation by itself; let
// malloc report it as null instead, as the C library does.
std::string SanitizerOptions() {
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given != nullptr ? given : "";
  if (!options.empty()) options += ":";
  return "ASAN_OPTIONS=" + options + "allocator_may_return_null=1";
}

// Drops the "==pid==WARNING: ... failed to allocate" lines that the
// sanitizer runtime writes itself before malloc returns null.
std::string WithoutSanitizerNotes(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 2, "==") != 0) kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

TEST(AllocOrExit, LogsAndExitsWithStatusOneWhenMemoryRunsOut) {
  // One byte above PTRDIFF_MAX: no allocator can hand that out.
  const std::string size = std::to_string((SIZE_MAX >> 1) + 1);
  const testing::ProgramResult run =
      testing::RunProgram({"/probes/log_probe", size}, {SanitizerOptions()}, 30, LOG_PROBE);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(testing::MaskLogLines(WithoutSanitizerNotes(run.err)),
            "<stamp> log_probe[<pid>]: Exiting: No more memory!\n");
  EXPECT_EQ(run.out, "");
}

TEST(AllocOrExit, ReturnsTheBlockWhenThereIsMemory) {
  const testing::ProgramResult run =
      testing::RunProgram({"log_probe", "65536"}, {SanitizerOptions()}, 30, LOG_PROBE);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "allocated 65536\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace clockhop
