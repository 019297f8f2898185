#include "support/text_ring.h"

#include <cstddef>

namespace clockhop {

char* TakeTextBuffer() {
  char* slot = text_ring.slots[static_cast<std::size_t>(text_ring.next)].data();
  if (++text_ring.next == kTextSlots) text_ring.next = 0;
  return slot;
}

}  // namespace clockhop
