// The manual page's source read back as text: its sections, subsections and
// paragraphs, the tag of each .TP entry, and the words set in bold, which
// is how the page sets every name it lists (options, keys, states). Knows
// the man(7) requests and the escapes that doc/clockhop.1 uses, not roff at
// large.
#pragma once

#include <string>
#include <vector>

namespace clockhop::testing {

struct RoffParagraph {
  std::string section;     // the .SH title
  std::string subsection;  // the .SS title; empty before the first of its section
  std::string tag;         // a .TP entry's tag line; empty for other paragraphs
  std::vector<std::string> tag_bold;
  std::string text;  // its lines joined with blanks, a line end for each .br
  std::vector<std::string> text_bold;
};

// Every paragraph in page order: each .SH, .SS, .TP, .PP and .IP begins one.
[[nodiscard]] std::vector<RoffParagraph> ReadManPage(const std::string& source);

}  // namespace clockhop::testing
