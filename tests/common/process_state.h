// Puts every process-wide value of the program back to its state at process
// start, so tests in one program do not depend on their order.
#pragma once

#include <gtest/gtest.h>

namespace clockhop::testing {

void ResetProcessState();

class ProcessStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProcessState(); }
};

}  // namespace clockhop::testing
