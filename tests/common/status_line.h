// A monitoring status line read as a monitoring system reads it: the text
// before its first bar, and the performance data after it by the plugins'
// syntax (tests/oracle/performance_data.h). Every test of a status line
// reads it so.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oracle/performance_data.h"

namespace clockhop::testing {

struct StatusLine {
  std::string text;
  std::vector<oracle::PerfItem> items;

  // The item labelled `label`, or null.
  [[nodiscard]] const oracle::PerfItem* Find(const std::string& label) const {
    for (const oracle::PerfItem& item : items)
      if (item.label == label) return &item;
    return nullptr;
  }
  // The labels in order, for key-set tests.
  [[nodiscard]] std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    for (const oracle::PerfItem& item : items) labels.push_back(item.label);
    return labels;
  }
};

// `line` (without its line end) read into `read`; a failure with the
// reason where its performance data break the syntax.
inline ::testing::AssertionResult ReadStatusLine(const std::string& line, StatusLine& read) {
  std::string error;
  if (!oracle::ParseStatusLine(line, read.text, read.items, error))
    return ::testing::AssertionFailure() << error;
  return ::testing::AssertionSuccess();
}

}  // namespace clockhop::testing
