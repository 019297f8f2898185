// The date text of any NTP timestamp, in UTC, against a calendar computed
// from the day count: a wrong weekday, date, hour or millisecond aborts.
#include <cstdlib>
#include <ctime>

#include "fuzz_input.h"
#include "ntp/calendar_text.h"
#include "oracle/exact_text.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  clockhop::fuzz::FuzzInput input(data, size);
  const clockhop::NtpTimestamp time{input.Word32(), input.Word32()};
  clockhop::fuzz::ExpectText("FormatDateTime", clockhop::FormatDateTime(time),
                             clockhop::oracle::ExactDateText(time.seconds, time.fraction).c_str());
  return 0;
}
