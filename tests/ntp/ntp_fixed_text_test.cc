/*
 * Checks the text conversions of fixed-point numbers and the ring of buffers their results live
 * in. The first four tests are tables: each row gives raw bits, a decimals count and the exact
 * text expected, and the loop compares the two at once. The last two tests look at where the text
 * is stored, by comparing returned pointers with the slots of text_ring. They count takes from
 * slot 0, so they hold only if nothing has taken a slot before the test body starts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/process_state.h"
#include "ntp/calendar_text.h"
#include "ntp/fixed_text.h"
#include "support/log.h"

namespace clockhop {
namespace {

using FixedTextTest = testing::ProcessStateTest;

// The magnitude has 16 integer bits and 16 fraction bits, so 0x00018000 is 1.5. It carries no sign
// of its own, which is why the flag is separate and can put a minus before zero.
struct ShortRow {
  NtpShort magnitude;
  bool negative;
  std::int16_t decimals;
  const char* text;
};

// Rounding looks at the first digit dropped. 0x0001999A is 1.6000061...: five decimals drop a 6
// and give 1.60001, six drop a 1 and give 1.600006.
TEST_F(FixedTextTest, FormatShortTruncatesThenRoundsHalfUpAndClampsDecimals) {
  const ShortRow rows[] = {
      {0x00000000u, false, 5, "0.00000"},
      {0x00000001u, false, 5, "0.00002"},
      {0x00008000u, false, 5, "0.50000"},
      {0x0000FFFFu, false, 5, "0.99998"},
      {0x0000FFFFu, false, 4, "1.0000"},  // the carry runs through the point
      {0x0001999Au, false, 5, "1.60001"},
      {0x0009FFFFu, false, 4, "10.0000"},  // and adds an integer digit
      {0x00123456u, false, 5, "18.20444"},
      {0xFFFFFFFFu, false, 5, "65535.99998"},
      {0xFFFFFFFFu, false, 4, "65536.0000"},
      {0x00018000u, false, 0, "2"},  // no point; the units digit rounds
      {0x00007FFFu, false, 0, "0"},
      {0x00000000u, false, 0, "0"},
      {0x00010000u, false, 1, "1.0"},
      // decimals above 6 give 6 digits, below 0 give none
      {0x0001999Au, false, 9, "1.600006"},
      {0x0001999Au, false, 7, "1.600006"},
      {0x0001999Au, false, 6, "1.600006"},
      {0x0001999Au, false, 32767, "1.600006"},
      {0x0001999Au, false, -1, "2"},
      {0x0001999Au, false, -32768, "2"},
      // the flag puts "-" in front whatever the digits are
      {0x00018000u, true, 5, "-1.50000"},
      {0x00000000u, true, 5, "-0.00000"},
      {0x00000001u, true, 3, "-0.000"},
  };
  for (const auto& row : rows) {
    // std::hex stays in force on the stream, so std::dec has to come before the decimals;
    // otherwise -1 would be printed as ffff.
    SCOPED_TRACE(::testing::Message() << std::hex << row.magnitude << " negative " << row.negative
                                      << std::dec << " decimals " << row.decimals);
    // The text is compared before the next conversion. The table has more rows than the ring has
    // slots, so pointers collected for a later check would find early texts overwritten.
    EXPECT_STREQ(FormatShort(row.magnitude, row.negative, row.decimals), row.text);
  }
}

struct SignedShortRow {
  // Kept unsigned so that patterns such as 0xFFFE8000 can stand in the braces without a narrowing
  // error; the call casts them to signed.
  std::uint32_t bits;
  std::int16_t decimals;
  const char* text;
};

// A set top bit means the value is negated and printed after a minus: 0xFFFE8000 becomes
// 0x00018000, hence -1.50000. Rounding works on the magnitude, so halves move away from zero.
TEST_F(FixedTextTest, FormatSignedShortNegatesInTwosComplement) {
  const SignedShortRow rows[] = {
      {0xFFFE8000u, 5, "-1.50000"},
      {0xFFFFFFFFu, 5, "-0.00002"},
      {0x7FFFFFFFu, 5, "32767.99998"},
      {0x80000000u, 5, "-32768.00000"},  // negates to itself, read as unsigned
      {0x00000000u, 5, "0.00000"},
      {0x0000C000u, 5, "0.75000"},
      {0xFFFF0000u, 0, "-1"},
      {0xFFFF8000u, 0, "-1"},  // -0.5: the magnitude 0.5 rounds up
      {0xFFFFFFFFu, 9, "-0.000015"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << row.bits << std::dec << " decimals " << row.decimals);
    EXPECT_STREQ(FormatSignedShort(static_cast<std::int32_t>(row.bits), row.decimals), row.text);
  }
}

struct TimestampRow {
  std::uint32_t seconds;
  std::uint32_t fraction;
  std::int16_t decimals;
  const char* text;
};

// The two words form one signed 64-bit number with 32 fraction bits. 0xFFFFFFFE.40000000 is -2 +
// 0.25, so its text is -1.750000 and not -2.250000. Fractions 0x863 and 0x864 lie on either side
// of half a millionth, 2147.48 units of 2^-32, and so round to different sixth digits.
TEST_F(FixedTextTest, FormatSignedTimestampShowsTheSignedValue) {
  const TimestampRow rows[] = {
      {0x00000000u, 0x00000000u, 6, "0.000000"},
      {0x00000000u, 0x80000000u, 6, "0.500000"},
      {0x00000005u, 0x1999999Au, 6, "5.100000"},
      {0xFFFFFFFFu, 0x80000000u, 6, "-0.500000"},
      {0xFFFFFFFEu, 0x40000000u, 6, "-1.750000"},
      {0xFFFFFFF4u, 0x00000000u, 6, "-12.000000"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 6, "-0.000000"},  // keeps its sign
      {0x00000000u, 0x00000863u, 6, "0.000000"},
      {0x00000000u, 0x00000864u, 6, "0.000001"},
      {0x7FFFFFFFu, 0xFFFFFFFFu, 6, "2147483648.000000"},
      {0x80000000u, 0x00000000u, 6, "-2147483648.000000"},
      {0x00000001u, 0x1999999Au, 13, "1.100000000093"},
      {0x00000001u, 0x80000000u, 0, "2"},
      // decimals clamp to 0..12
      {0x00000001u, 0x1999999Au, 12, "1.100000000093"},
      {0x00000001u, 0x1999999Au, 32767, "1.100000000093"},
      {0x00000001u, 0x1999999Au, -1, "1"},
      {0x00000001u, 0x1999999Au, -32768, "1"},
      // an exact fraction stops early: the remaining places are zeros
      {0x00000000u, 0x80000000u, 12, "0.500000000000"},
      {0x00000000u, 0x00000001u, 12, "0.000000000233"},
      // the longest text: sign, 10 digits, point, 12 digits
      {0x80000000u, 0x00000000u, 12, "-2147483648.000000000000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.seconds << "." << row.fraction << std::dec
                                      << " decimals " << row.decimals);
    EXPECT_STREQ(FormatSignedTimestamp(row.seconds, row.fraction, row.decimals), row.text);
  }
}

struct UnsignedTimestampRow {
  std::uint32_t seconds;
  std::uint32_t fraction;
  bool negative;
  std::int16_t decimals;
  const char* text;
};

// The same words read differently here: 0xFFFFFFFF.FFFFFFFF is just under 2^32, whereas the signed
// conversion takes it as just under zero. A minus comes only from the flag.
TEST_F(FixedTextTest, FormatTimestampReadsBothWordsAsUnsigned) {
  const UnsignedTimestampRow rows[] = {
      {0xFFFFFFFFu, 0x00000000u, false, 6, "4294967295.000000"},
      // a carry out of ten integer digits makes an eleventh
      {0xFFFFFFFFu, 0xFFFFFFFFu, false, 6, "4294967296.000000"},
      {0xFFFFFFFFu, 0x7FFFFFFFu, false, 0, "4294967295"},
      {0xFFFFFFFFu, 0x80000000u, false, 0, "4294967296"},
      {0x00000000u, 0x00000000u, true, 3, "-0.000"},
      {0x0000000Cu, 0x40000000u, true, 2, "-12.25"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << row.seconds << "." << row.fraction << std::dec << " negative "
                 << row.negative << " decimals " << row.decimals);
    EXPECT_STREQ(FormatTimestamp(row.seconds, row.fraction, row.negative, row.decimals), row.text);
  }
}

TEST_F(FixedTextTest, TwentyTextsInARowStayIntactAndTheTwentyFirstReusesTheFirstSlot) {
  std::vector<const char*> texts;
  // These are copies outside the ring, so reusing a slot cannot change what is expected.
  std::vector<std::string> expected;
  for (int i = 0; i < kTextSlots; ++i) {
    // Shifting by 16 puts i in the integer half, so the text is simply i in decimal.
    texts.push_back(FormatShort(static_cast<NtpShort>(i) << 16, false, 0));
    expected.push_back(std::to_string(i));
  }
  // Checked only after all slots are taken, so that a conversion spoiling an earlier text would
  // show.
  for (int i = 0; i < kTextSlots; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(texts[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)]);
    // Slots go out in order 0, 1, ..., 19 from a fresh ring.
    EXPECT_EQ(texts[static_cast<std::size_t>(i)],
              text_ring.slots[static_cast<std::size_t>(i)].data());
  }
  const char* twenty_first = FormatShort(0x00630000u, false, 0);
  // This compares addresses, not characters; the next line then reads the new text, 99 (0x63),
  // through the old pointer.
  EXPECT_EQ(twenty_first, texts[0]);
  EXPECT_STREQ(texts[0], "99");
  EXPECT_STREQ(texts[1], "1");  // the second is kept until the 22nd take
}

TEST_F(FixedTextTest, EveryTextConversionTakesItsSlotFromTheSameRing) {
  char* first = TakeTextBuffer();
  // Together with the take above, this uses slots 0 to 17 and leaves two before the wrap, one for
  // the date and one for the log stamp. A conversion that took two slots, or none, would shift the
  // pointers compared below.
  for (int i = 1; i < kTextSlots - 2; ++i) (void)TakeTextBuffer();
  const char* date = FormatDateTime(NtpTimestamp{0x83AA7E80u, 0});
  const char* stamp = LogTimeStamp();
  EXPECT_EQ(date, text_ring.slots[kTextSlots - 2].data());
  EXPECT_EQ(stamp, text_ring.slots[kTextSlots - 1].data());
  EXPECT_EQ(FormatSignedTimestamp(0, 0, 6), first);  // the index wrapped to 0
}

}  // namespace
}  // namespace clockhop
