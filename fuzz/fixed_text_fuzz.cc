// The decimal texts of the 16.16 and 32.32 fixed-point values, for any value
// and any number of decimals, against exact wide-integer arithmetic: a wrong
// digit, a lost carry or a text outside its ring slot aborts.
#include <cstring>

#include "fuzz_input.h"
#include "ntp/fixed_text.h"
#include "oracle/exact_text.h"

namespace {

using namespace clockhop;
using namespace clockhop::fuzz;
using namespace clockhop::oracle;

// Every text must lie in the ring slot after the previous one, terminated
// inside it.
void ExpectInNextSlot(const char* text, const char*& previous) {
  const char* first = text_ring.slots[0].data();
  const auto offset = text - first;
  Expect(offset >= 0 && offset < kTextSlots * kTextSlotSize && offset % kTextSlotSize == 0,
         "text lies at the start of a ring slot");
  Expect(std::memchr(text, '\0', kTextSlotSize) != nullptr, "text ends inside its slot");
  if (previous != nullptr) {
    const auto expected = (previous - first + kTextSlotSize) % (kTextSlots * kTextSlotSize);
    Expect(offset == expected, "slots are handed out in rotation");
  }
  previous = text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint32_t seconds = input.Word32();
  const std::uint32_t fraction = input.Word32();
  const auto decimals = static_cast<std::int16_t>(input.Word16());
  const bool negative = (input.Byte() & 1) != 0;
  const std::uint32_t short_value = seconds << 16 | fraction >> 16;
  const char* previous = nullptr;

  const char* text = FormatShort(short_value, negative, decimals);
  ExpectInNextSlot(text, previous);
  ExpectText("FormatShort", text, ExactShort(short_value, negative, decimals).c_str());

  text = FormatSignedShort(static_cast<std::int32_t>(short_value), decimals);
  ExpectInNextSlot(text, previous);
  ExpectText("FormatSignedShort", text, ExactSignedShort(short_value, decimals).c_str());

  text = FormatTimestamp(seconds, fraction, negative, decimals);
  ExpectInNextSlot(text, previous);
  ExpectText("FormatTimestamp", text,
             ExactTimestamp(seconds, fraction, negative, decimals).c_str());

  text = FormatSignedTimestamp(seconds, fraction, decimals);
  ExpectInNextSlot(text, previous);
  ExpectText("FormatSignedTimestamp", text,
             ExactSignedTimestamp(seconds, fraction, decimals).c_str());
  return 0;
}
