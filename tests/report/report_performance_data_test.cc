// The reader of the plugins' performance-data syntax that the monitoring
// tests read every status line with (tests/oracle/performance_data.h): what
// it accepts, item by item, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oracle/performance_data.h"

namespace clockhop {
namespace {

using oracle::ParsePerformanceData;
using oracle::ParseStatusLine;
using oracle::PerfItem;

// An item as "label|value|unit|warn|crit|min|max", for short rows.
std::string Fields(const PerfItem& item) {
  return item.label + "|" + item.value + "|" + item.unit + "|" + item.warn + "|" + item.crit + "|" +
         item.min + "|" + item.max;
}

TEST(PerformanceData, ReadsEveryFormOfTheSyntax) {
  const struct {
    const char* data;
    std::vector<std::string> items;
  } rows[] = {
      {" hops=4", {"hops|4|||||"}},
      {" offset=-0.000019s;0.1;0.5 hops=4", {"offset|-0.000019|s|0.1|0.5||", "hops|4|||||"}},
      {" offset=0.5s;;2", {"offset|0.5|s||2||"}},
      {" offset=0.5s;1;", {"offset|0.5|s|1|||"}},
      {" a=1;10:;~:10;0;100", {"a|1||10:|~:10|0|100"}},
      {" a=1;10:20;@10:20;-5;5", {"a|1||10:20|@10:20|-5|5"}},
      {" a=1;@~:;-1:-0.5", {"a|1||@~:|-1:-0.5||"}},
      {" a=1;10:10.0", {"a|1||10:10.0|||"}},
      {" 'my label'=3ms", {"my label|3|ms||||"}},
      {" 'a=b'=1 'it''s'=2%", {"a=b|1|||||", "it's|2|%||||"}},
      {" 'plain'=1", {"plain|1|||||"}},
      {" x=1us y=2B z=3KB w=4MB v=5GB u=6TB t=7c",
       {"x|1|us||||", "y|2|B||||", "z|3|KB||||", "w|4|MB||||", "v|5|GB||||", "u|6|TB||||",
        "t|7|c||||"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.data);
    std::vector<PerfItem> items;
    std::string error;
    ASSERT_TRUE(ParsePerformanceData(row.data, items, error)) << error;
    std::vector<std::string> read;
    for (const PerfItem& item : items) read.push_back(Fields(item));
    EXPECT_EQ(read, row.items);
  }
}

TEST(PerformanceData, RefusesWhatTheSyntaxDoesNot) {
  const char* const rows[] = {
      "",                          // nothing after the bar
      "hops=4",                    // no blank after the bar
      "  hops=4",                  // two
      " hops=4 ",                  // one at the end
      " hops=4  stratum=1",        // two between items
      " my label=1",               // a blank needs quotes
      " it's=1",                   // so does a quote
      " ''=1",                     // an empty label
      " =1",                       //
      " 'open=1",                  // an unended quote
      " 'a'b=1",                   // text after the closing quote
      " hops",                     // no value
      " hops=",                    //
      " hops=four",                //
      " offset=.5s",               // digits on both sides of a point
      " offset=5.s",               //
      " offset=1e-3s",             // no exponent
      " offset=+1s",               // no plus
      " offset=1.2.3s",            //
      " offset=1sec",              // no such unit
      " offset=1S",                //
      " offset=1s;abc",            // warn is a range
      " offset=1s;1;20:10",        // whose start is not above its end
      " offset=1s;1;~",            // "~" needs its colon
      " offset=1s;1;:5",           // and a start before one
      " offset=1s;1;@@5",          //
      " offset=1s;1;1e3",          //
      " offset=1s;1;2;x",          // min is a number
      " offset=1s;1;2;0;1:2",      // and max
      " offset=1s;1;2;0;1;extra",  // five fields at most
  };
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    std::vector<PerfItem> items;
    std::string error;
    EXPECT_FALSE(ParsePerformanceData(row, items, error));
    EXPECT_NE(error, "");
  }
}

TEST(PerformanceData, StatusLinesSplitAtTheirFirstBar) {
  std::string text;
  std::vector<PerfItem> items;
  std::string error;
  ASSERT_TRUE(ParseStatusLine("CLOCKHOP OK - 1 hop | hops=1 'a|b'=2", text, items, error)) << error;
  EXPECT_EQ(text, "CLOCKHOP OK - 1 hop");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].label, "a|b");
  ASSERT_TRUE(ParseStatusLine("CLOCKHOP UNKNOWN - bad command line", text, items, error));
  EXPECT_EQ(text, "CLOCKHOP UNKNOWN - bad command line");
  EXPECT_TRUE(items.empty());
  EXPECT_FALSE(ParseStatusLine("CLOCKHOP OK - 1 hop| hops=1", text, items, error));
  EXPECT_FALSE(ParseStatusLine("CLOCKHOP OK - 1 hop |hops=1", text, items, error));
}

}  // namespace
}  // namespace clockhop
