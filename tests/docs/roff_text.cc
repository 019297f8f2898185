#include "docs/roff_text.h"

#include <cstddef>
#include <map>
#include <sstream>
#include <string_view>

namespace clockhop::testing {
namespace {

enum class Font { kRoman, kBold, kItalic };

// One input line as it reads: its text and its bold runs.
struct Rendered {
  std::string text;
  std::vector<std::string> bold;
};

// The special characters the page writes as \(xx.
const std::map<std::string, std::string, std::less<>> kSpecial = {
    {"aq", "'"},      {"lq", "\""},     {"rq", "\""},     {"dq", "\""},
    {"mu", "\u00d7"}, {"bu", "\u2022"}, {"ha", "^"},      {"em", "\u2014"},
    {"en", "\u2013"}, {"`A", "\u00c0"}, {"'e", "\u00e9"},
};

class Renderer {
 public:
  // Adds `run`, set in `font` until a \f escape in it changes the font.
  void Add(std::string_view run, Font font) {
    font_ = font;
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (run[i] != '\\' || i + 1 == run.size()) {
        Put(std::string(1, run[i]));
        continue;
      }
      const char kind = run[++i];
      if (kind == '"') break;  // a comment to the line's end
      switch (kind) {
        case 'f':
          if (i + 1 < run.size()) SetFont(run[++i]);
          break;
        case '(': {
          const std::string name(run.substr(i + 1, 2));
          i += 2;
          const auto special = kSpecial.find(name);
          Put(special != kSpecial.end() ? special->second : "?");
          break;
        }
        case 'e':
          Put("\\");
          break;
        case '&':
        case '%':
          break;
        default:  // "\-", "\ ", "\." and their kind: the character itself
          Put(std::string(1, kind));
          break;
      }
    }
    EndBold();
  }

  Rendered Take() {
    EndBold();
    Rendered line{std::move(text_), std::move(bold_)};
    text_.clear();
    bold_.clear();
    return line;
  }

 private:
  void SetFont(char name) {
    EndBold();
    font_ = name == 'B' ? Font::kBold : name == 'I' ? Font::kItalic : Font::kRoman;
  }
  void Put(const std::string& characters) {
    text_ += characters;
    if (font_ == Font::kBold) bold_run_ += characters;
  }
  void EndBold() {
    if (!bold_run_.empty()) bold_.push_back(bold_run_);
    bold_run_.clear();
  }

  Font font_ = Font::kRoman;
  std::string text_;
  std::string bold_run_;
  std::vector<std::string> bold_;
};

// A request's arguments: blanks part them, double quotes hold blanks in
// one, "" inside quotes is a quote, and an escape is kept whole.
std::vector<std::string> Arguments(std::string_view rest) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i == rest.size()) break;
    std::string argument;
    const bool quoted = rest[i] == '"';
    if (quoted) ++i;
    for (; i < rest.size(); ++i) {
      const char c = rest[i];
      if (c == '\\' && i + 1 < rest.size()) {
        if (rest[i + 1] == '"') break;  // a comment
        argument += rest.substr(i, 2);
        ++i;
      } else if (quoted && c == '"') {
        if (i + 1 < rest.size() && rest[i + 1] == '"') {
          argument += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      } else if (!quoted && c == ' ') {
        break;
      } else {
        argument += c;
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

Font FontOf(char letter) {
  return letter == 'B' ? Font::kBold : letter == 'I' ? Font::kItalic : Font::kRoman;
}

// A font request: .B and .I set their words, blank-separated, in one font;
// .BR, .IR, .RB and the others alternate two fonts with no blank between.
bool RenderFontRequest(std::string_view name, std::string_view rest, Renderer& renderer) {
  const std::vector<std::string> arguments = Arguments(rest);
  if (name == "B" || name == "I") {
    std::string joined;
    for (const std::string& argument : arguments) joined += (joined.empty() ? "" : " ") + argument;
    renderer.Add(joined, FontOf(name[0]));
    return true;
  }
  if (name.size() != 2 || name.find_first_not_of("BIR") != std::string_view::npos) return false;
  for (std::size_t k = 0; k < arguments.size(); ++k)
    renderer.Add(arguments[k], FontOf(name[k % 2]));
  return true;
}

class PageReader {
 public:
  void Line(const std::string& line) {
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) {
      Renderer renderer;
      renderer.Add(line, Font::kRoman);
      Append(renderer.Take());
      return;
    }
    if (line.starts_with(".\\\"")) return;
    const std::size_t end = line.find(' ');
    const std::string name = line.substr(1, end == std::string::npos ? end : end - 1);
    const std::string rest = end == std::string::npos ? "" : line.substr(end + 1);
    Renderer renderer;
    if (RenderFontRequest(name, rest, renderer)) {
      Append(renderer.Take());
    } else if (name == "SH" || name == "SS") {
      renderer.Add(rest.starts_with('"') ? rest.substr(1, rest.size() - 2) : rest, Font::kRoman);
      const std::string title = renderer.Take().text;
      Begin();
      if (name == "SH") {
        section_ = title;
        subsection_.clear();
      } else {
        subsection_ = title;
      }
      paragraphs_.back().section = section_;
      paragraphs_.back().subsection = subsection_;
    } else if (name == "TP") {
      Begin();
      tag_pending_ = true;
    } else if (name == "PP" || name == "P" || name == "LP" || name == "IP") {
      Begin();
    } else if (name == "br") {
      if (!paragraphs_.empty()) paragraphs_.back().text += '\n';
    }
    // The others (.TH, .RS, .RE, .EX, .EE, .nf, .fi) change only the layout.
  }

  std::vector<RoffParagraph> Take() { return std::move(paragraphs_); }

 private:
  void Begin() {
    paragraphs_.push_back({section_, subsection_, "", {}, "", {}});
    tag_pending_ = false;
  }
  void Append(Rendered line) {
    if (paragraphs_.empty()) Begin();
    RoffParagraph& paragraph = paragraphs_.back();
    if (tag_pending_) {
      paragraph.tag = line.text;
      paragraph.tag_bold = line.bold;
      tag_pending_ = false;
      return;
    }
    if (!paragraph.text.empty() && !paragraph.text.ends_with('\n')) paragraph.text += ' ';
    paragraph.text += line.text;
    paragraph.text_bold.insert(paragraph.text_bold.end(), line.bold.begin(), line.bold.end());
  }

  std::string section_;
  std::string subsection_;
  bool tag_pending_ = false;
  std::vector<RoffParagraph> paragraphs_;
};

}  // namespace

std::vector<RoffParagraph> ReadManPage(const std::string& source) {
  PageReader reader;
  std::istringstream lines(source);
  std::string line;
  while (std::getline(lines, line)) reader.Line(line);
  return reader.Take();
}

}  // namespace clockhop::testing
