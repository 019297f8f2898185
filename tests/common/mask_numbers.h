// Measured numbers in a run's output (offsets, delays, distances, root
// values) vary from run to run: a golden test replaces each by a mark and
// checks the values themselves apart.
#pragma once

#include <string>
#include <vector>

namespace clockhop::testing {

// Which numbers to mask: each decimal number ("[-]digits.digits") right
// after `label`; with `decimals` (not 0) only one with that many decimals,
// with `after` (not empty) only one followed by that text.
struct NumberMask {
  const char* label;
  const char* mark;
  int decimals = 0;
  const char* after = "";
};

// `text` with every number that `mask` names replaced by its mark; the
// values, in the order found, are appended to `values` when it is given.
std::string MaskNumbers(const std::string& text, const NumberMask& mask,
                        std::vector<double>* values = nullptr);

// The verbose block's line of a hop's error bound, its numbers masked, as
// MaskBoundLine leaves it.
inline constexpr const char* kMaskedBoundLine =
    "error bound <bound> s, root distance <root> s, interval [<low>, <high>]";
// The verbose form's line of our clock's offset from UTC after a chain that
// no primary server anchors, masked the same way, for `hops` hops.
std::string MaskedLocalClockLine(int hops);
// `text` with the numbers of each such line masked.
std::string MaskBoundLine(const std::string& text);

}  // namespace clockhop::testing
