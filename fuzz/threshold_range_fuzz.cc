// ParseThresholdRange over any text, against the oracle's reading of the
// plugins' range syntax (tests/oracle/threshold_range.h), which finds a
// bound's value by moving the point in its digits: the same verdict on every
// text, the same bounds for every range. A range's canonical text must read
// back as the same range, be its own canonical text, and be a range of the
// performance data's syntax (tests/oracle/performance_data.h), which the
// status line writes it into.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/threshold_range.h"
#include "fuzz_input.h"
#include "oracle/performance_data.h"
#include "oracle/threshold_range.h"
#include "support/text_ring.h"

namespace {

using clockhop::RangeFault;
using clockhop::ThresholdRange;
using clockhop::fuzz::Expect;
using clockhop::oracle::RangeVerdict;

RangeVerdict VerdictOf(RangeFault fault) {
  switch (fault) {
    case RangeFault::kNone:
      return RangeVerdict::kGood;
    case RangeFault::kSyntax:
      return RangeVerdict::kSyntax;
    case RangeFault::kTooLarge:
      return RangeVerdict::kTooLarge;
    case RangeFault::kTooFine:
      return RangeVerdict::kTooFine;
    case RangeFault::kReversed:
      return RangeVerdict::kReversed;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parser sees a C string: it ends at the first zero byte.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = bytes.substr(0, bytes.find('\0'));
  clockhop::ResetTextRing();
  const clockhop::oracle::ExpectedRange want = clockhop::oracle::ReadRange(text);
  ThresholdRange range;
  const RangeFault fault = clockhop::ParseThresholdRange(text.c_str(), range);
  if (VerdictOf(fault) != want.verdict) {
    std::fprintf(stderr, "text \"%s\": parser says %d, oracle %d\n", text.c_str(),
                 static_cast<int>(VerdictOf(fault)), static_cast<int>(want.verdict));
    std::abort();
  }
  if (fault != RangeFault::kNone) {
    Expect(range == ThresholdRange{}, "a refused text leaves the range as it was");
    return 0;
  }
  Expect(range.given, "a range read is given");
  Expect(range.alert_inside == want.inside && range.low_open == want.low_open &&
             range.high_open == want.high_open,
         "the '@', the open start and the open end");
  Expect(range.low_open || range.low_ns == want.low_ns, "the start's nanoseconds");
  Expect(range.high_open || range.high_ns == want.high_ns, "the end's nanoseconds");

  const std::string canonical = clockhop::ThresholdRangeText(range);
  ThresholdRange again;
  Expect(clockhop::ParseThresholdRange(canonical.c_str(), again) == RangeFault::kNone &&
             again == range,
         "the canonical text reads back as the range");
  clockhop::fuzz::ExpectText("the canonical text of the canonical text",
                             clockhop::ThresholdRangeText(again), canonical.c_str());
  Expect(clockhop::oracle::perf_detail::IsRange(canonical),
         "the canonical text is a range of the performance data");
  return 0;
}
