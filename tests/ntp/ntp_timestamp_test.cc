#include <gtest/gtest.h>

#include "ntp/timestamp.h"

namespace clockhop {
namespace {

TEST(Timestamp, WorkedOffsetExample) {
  const NtpTimestamp t1{100, 0}, t2{100, 0x80000000u}, t3{100, 0xC0000000u}, t4{101, 0};
  const NtpTimestamp a = SubtractTimestamp(t3, t4);
  const NtpTimestamp b = SubtractTimestamp(t2, t1);
  EXPECT_EQ(a, (NtpTimestamp{0xFFFFFFFFu, 0xC0000000u}));
  EXPECT_EQ(HalveTimestamp(AddTimestamp(a, b)), (NtpTimestamp{0, 0x20000000u}));
  EXPECT_EQ(TimestampToShort(SubtractTimestamp(b, a)), 0x0000C000u);
}

}  // namespace
}  // namespace clockhop
