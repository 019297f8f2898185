// The performance data of a monitoring plugin's status line, read by the
// plugins' syntax alone, independently of the program's code: after the
// line's first "|", items of the form
//   'label'=value[UOM];[warn];[crit];[min];[max]
// separated by blanks. Read strictly: the label is quoted where it holds a
// blank, "=" or "'" (a quote inside doubled), the value, min and max are
// decimal numbers of the characters -0-9. only, the unit is one the plugins
// name, warn and crit are empty or ranges "[@]start:end" (start 0 and its
// colon left out, "~" for no lower bound, no end for none, start not above
// end), and trailing empty fields may be left out but no field added. On
// blanks it is stricter than a monitoring system: one blank after the bar,
// one between items, none at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace clockhop::oracle {

struct PerfItem {
  std::string label;                 // unquoted, a doubled quote read as one
  std::string value;                 // as written
  std::string unit;                  // "" where none
  std::string warn, crit, min, max;  // as written; "" where empty or left out
};

namespace perf_detail {

inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the number at the start of `text`: an optional minus,
// digits, and optionally a point with more digits; 0 where none starts.
inline std::size_t NumberLength(std::string_view text) {
  std::size_t at = text.starts_with('-') ? 1 : 0;
  const std::size_t digits_from = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  if (at == digits_from) return 0;
  if (at + 1 < text.size() && text[at] == '.' && IsDigit(text[at + 1])) {
    ++at;
    while (at < text.size() && IsDigit(text[at])) ++at;
  }
  return at;
}

inline bool IsNumber(std::string_view text) {
  return !text.empty() && NumberLength(text) == text.size();
}

// Compares two numbers that IsNumber accepts exactly, by their digits:
// -1, 0 or 1 as `a` is below, equal to or above `b`.
inline int CompareNumbers(std::string_view a, std::string_view b) {
  struct Parts {
    bool negative;
    std::string whole, fraction;
  };
  auto parts = [](std::string_view text) {
    Parts p{text.starts_with('-'), "", ""};
    if (p.negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    p.whole = whole;
    p.fraction = fraction;
    if (p.whole == "0" && p.fraction.empty()) p.negative = false;  // -0 is 0
    return p;
  };
  const Parts x = parts(a);
  const Parts y = parts(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  int magnitude = 0;
  if (x.whole.size() != y.whole.size()) {
    magnitude = x.whole.size() < y.whole.size() ? -1 : 1;
  } else if (x.whole != y.whole) {
    magnitude = x.whole < y.whole ? -1 : 1;
  } else if (x.fraction != y.fraction) {
    // Equal lengths of digits compare as text once padded with zeros.
    const std::size_t length = std::max(x.fraction.size(), y.fraction.size());
    std::string fx = x.fraction, fy = y.fraction;
    fx.resize(length, '0');
    fy.resize(length, '0');
    magnitude = fx < fy ? -1 : (fx > fy ? 1 : 0);
  }
  return x.negative ? -magnitude : magnitude;
}

// A range of warn or crit: "[@]end", "[@]start:", "[@]~:", "[@]start:end"
// or "[@]~:end", with start not above end.
inline bool IsRange(std::string_view text) {
  if (text.starts_with('@')) text.remove_prefix(1);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return IsNumber(text);
  const std::string_view start = text.substr(0, colon);
  const std::string_view end = text.substr(colon + 1);
  if (start != "~" && !IsNumber(start)) return false;
  if (end.empty()) return true;
  if (!IsNumber(end)) return false;
  return start == "~" || CompareNumbers(start, end) <= 0;
}

inline bool IsUnit(std::string_view unit) {
  for (const std::string_view known : {"", "s", "ms", "us", "%", "B", "KB", "MB", "GB", "TB", "c"})
    if (unit == known) return true;
  return false;
}

}  // namespace perf_detail

// Reads `data`, all that follows the status line's first "|": true with
// the items in order, or false with `error` saying what broke and where.
inline bool ParsePerformanceData(std::string_view data, std::vector<PerfItem>& items,
                                 std::string& error) {
  using namespace perf_detail;
  items.clear();
  auto fail = [&](const std::string& what, std::size_t at) {
    error = what + " at byte " + std::to_string(at) + " of '" + std::string(data) + "'";
    return false;
  };
  std::size_t at = 0;
  if (data.empty()) return fail("no item", 0);
  while (at < data.size()) {
    if (data[at] != ' ') return fail("no blank before an item", at);
    ++at;
    PerfItem item;
    // The label: quoted, or up to the "=" with no blank or quote in it.
    if (at < data.size() && data[at] == '\'') {
      ++at;
      for (;;) {
        if (at >= data.size()) return fail("an unended quoted label", at);
        if (data[at] == '\'') {
          if (at + 1 < data.size() && data[at + 1] == '\'') {
            item.label += '\'';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        item.label += data[at++];
      }
      if (item.label.empty()) return fail("an empty label", at);
      if (at >= data.size() || data[at] != '=') return fail("no '=' after the label", at);
    } else {
      while (at < data.size() && data[at] != '=') {
        if (data[at] == ' ' || data[at] == '\'') return fail("an unquoted label with ' ' or '", at);
        item.label += data[at++];
      }
      if (item.label.empty()) return fail("an empty label", at);
      if (at >= data.size()) return fail("no '=' after the label", at);
    }
    ++at;  // the "="
    // The value and its unit.
    const std::size_t number = NumberLength(data.substr(at));
    if (number == 0) return fail("no number as the value", at);
    item.value = data.substr(at, number);
    at += number;
    while (at < data.size() && data[at] != ';' && data[at] != ' ') item.unit += data[at++];
    if (!IsUnit(item.unit)) return fail("an unknown unit '" + item.unit + "'", at);
    // Up to four fields more, each after a ";".
    std::string* fields[] = {&item.warn, &item.crit, &item.min, &item.max};
    for (std::string* field : fields) {
      if (at >= data.size() || data[at] != ';') break;
      ++at;
      while (at < data.size() && data[at] != ';' && data[at] != ' ') *field += data[at++];
      const bool is_range = field == &item.warn || field == &item.crit;
      if (!field->empty() && !(is_range ? IsRange(*field) : IsNumber(*field)))
        return fail(std::string(is_range ? "no range" : "no number") + " '" + *field + "'", at);
    }
    if (at < data.size() && data[at] != ' ') return fail("more than five fields", at);
    if (at + 1 == data.size()) return fail("a blank at the end", at);
    items.push_back(item);
  }
  return true;
}

// Splits a status line at its first "|" and reads the performance data
// after it; a line without a bar has none, and true with no items.
inline bool ParseStatusLine(std::string_view line, std::string& text, std::vector<PerfItem>& items,
                            std::string& error) {
  const std::size_t bar = line.find('|');
  text = line.substr(0, bar);
  items.clear();
  if (bar == std::string_view::npos) return true;
  if (!text.ends_with(' ')) {
    error = "no blank before the bar of '" + std::string(line) + "'";
    return false;
  }
  text.pop_back();
  return ParsePerformanceData(line.substr(bar + 1), items, error);
}

}  // namespace clockhop::oracle
