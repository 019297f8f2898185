#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/process_state.h"
#include "ntp/calendar_text.h"

namespace clockhop {
namespace {

// Runs each test in a chosen time zone and puts the process's zone back
// afterwards.
class CalendarTextTest : public testing::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
  }
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseTimeZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

struct CalendarRow {
  const char* tz;
  std::uint32_t seconds;
  std::uint32_t fraction;
  const char* text;
};

TEST_F(CalendarTextTest, FormatDateTimeShowsRawWordsAndLocalDateWithCutMilliseconds) {
  const CalendarRow rows[] = {
      // a zero timestamp lies in the era after 2036, not in 1900
      {"UTC", 0x00000000u, 0x00000000u, "00000000.00000000  Thu, Feb  7 2036  6:28:16.000"},
      {"UTC", 0x83AA7E80u, 0x00000000u, "83aa7e80.00000000  Thu, Jan  1 1970  0:00:00.000"},
      {"UTC", 0x83AA7E7Fu, 0x00000000u, "83aa7e7f.00000000  Wed, Dec 31 1969 23:59:59.000"},
      // the top bit set is era 0, from 1968-01-20 03:14:08 to 2036-02-07 06:28:15
      {"UTC", 0x80000000u, 0x00000000u, "80000000.00000000  Sat, Jan 20 1968  3:14:08.000"},
      {"UTC", 0xFFFFFFFFu, 0x00000000u, "ffffffff.00000000  Thu, Feb  7 2036  6:28:15.000"},
      // the top bit clear is era 1, on from 2036-02-07 06:28:16 to 2104: the
      // last second of a signed 32-bit Unix time and the seconds after it
      {"UTC", 0x03AA7E7Fu, 0x00000000u, "03aa7e7f.00000000  Tue, Jan 19 2038  3:14:07.000"},
      {"UTC", 0x03AA7E80u, 0x00000000u, "03aa7e80.00000000  Tue, Jan 19 2038  3:14:08.000"},
      {"UTC", 0x1AFF2BF5u, 0x80000000u, "1aff2bf5.80000000  Wed, Jun 15 2050 12:30:45.500"},
      {"UTC", 0x7FFFFFFFu, 0xFFFFFFFFu, "7fffffff.ffffffff  Tue, Feb 26 2104  9:42:23.1000"},
      {"UTC", 0xE0000000u, 0x80000000u, "e0000000.80000000  Sat, Feb  2 2019 11:39:44.500"},
      {"UTC", 0xE00000A0u, 0x00418937u, "e00000a0.00418937  Sat, Feb  2 2019 11:42:24.001"},
      {"UTC", 0xE0000011u, 0xFFFFFED7u, "e0000011.fffffed7  Sat, Feb  2 2019 11:40:01.999"},
      // the milliseconds reach 1000 and are never carried into the seconds
      {"UTC", 0xE0000011u, 0xFFFFFED8u, "e0000011.fffffed8  Sat, Feb  2 2019 11:40:01.1000"},
      {"UTC", 0xE0000011u, 0xFFFFFFFFu, "e0000011.ffffffff  Sat, Feb  2 2019 11:40:01.1000"},
      {"UTC", 0xE0000011u, 0x00418936u, "e0000011.00418936  Sat, Feb  2 2019 11:40:01.000"},
      // another zone moves only the calendar part
      {"EST5", 0x83AA7E80u, 0x00000000u, "83aa7e80.00000000  Wed, Dec 31 1969 19:00:00.000"},
      {"EST5", 0x03AA7E80u, 0x00000000u, "03aa7e80.00000000  Mon, Jan 18 2038 22:14:08.000"},
      {"<+0530>-5:30", 0x83AA7E80u, 0x80000000u,
       "83aa7e80.80000000  Thu, Jan  1 1970  5:30:00.500"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << row.tz << " " << std::hex << row.seconds << "." << row.fraction);
    UseTimeZone(row.tz);
    EXPECT_STREQ(FormatDateTime(NtpTimestamp{row.seconds, row.fraction}), row.text);
  }
}

}  // namespace
}  // namespace clockhop
