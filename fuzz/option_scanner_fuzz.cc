// ScanOption over any argument vector and option string, call by call
// against a model of the scanner's rules kept as word and letter positions:
// the letters, the arguments (as positions in the vector), the index of the
// next word and the messages on standard error must agree, and the scan must
// end within one call per letter.
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "fuzz_input.h"
#include "support/option_scanner.h"

namespace {

using clockhop::fuzz::Expect;

struct Model {
  Model(const std::vector<std::string>& all_words, const std::string& letters)
      : words(all_words), option_string(letters) {}

  const std::vector<std::string>& words;
  const std::string& option_string;
  int next_word = 1;
  int bundle_word = -1;  // word whose letters are pending, or -1
  std::size_t bundle_at = 0;
  int argument_word = -1;  // where option_argument points after the call
  std::size_t argument_at = 0;
  std::string messages;

  int Complain(const char* text, char letter) {
    messages += words[0] + text + letter + '\n';
    return '?';
  }

  int Next() {
    argument_word = -1;
    const int count = static_cast<int>(words.size());
    if (bundle_word < 0 || bundle_at >= words[static_cast<std::size_t>(bundle_word)].size()) {
      if (next_word >= count) return -1;
      const std::string& w = words[static_cast<std::size_t>(next_word)];
      if (w.size() < 2 || w[0] != '-') return -1;
      ++next_word;
      if (w == "--") return -1;
      bundle_word = next_word - 1;
      bundle_at = 1;
    }
    const std::string& w = words[static_cast<std::size_t>(bundle_word)];
    const char letter = w[bundle_at++];
    const std::size_t entry =
        letter == ':' || letter == '?' ? std::string::npos : option_string.find(letter);
    if (entry == std::string::npos) return Complain(": unknown option -", letter);
    const int result = static_cast<unsigned char>(letter);
    if (entry + 1 >= option_string.size() || option_string[entry + 1] != ':') return result;
    if (bundle_at < w.size()) {
      argument_word = bundle_word;
      argument_at = bundle_at;
      bundle_word = -1;
      return result;
    }
    if (next_word < count) {
      argument_word = next_word++;
      argument_at = 0;
      return result;
    }
    return Complain(": option requires argument -", letter);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  clockhop::fuzz::FuzzInput input(data, size);
  const bool own_string = (input.Byte() & 1) != 0;
  // Words are separated by zero bytes; with its own option string the first
  // word is that string and the next one the invocation name.
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < input.RestSize(); ++i) {
    const char c = static_cast<char>(input.Rest()[i]);
    if (c == '\0') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  std::string option_string = "dm:no:r:t:v";
  if (own_string && words.size() > 1) {
    option_string = words.front();
    words.erase(words.begin());
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  clockhop::option_index = 0;
  clockhop::option_argument = nullptr;
  clockhop::bundle_cursor = nullptr;
  Model model(words, option_string);
  std::size_t letters = 0;
  for (const auto& w : words) letters += w.size();

  clockhop::fuzz::StreamCapture errors(stderr);
  for (std::size_t call = 0;; ++call) {
    Expect(call <= letters + 1, "the scan ends within one call per letter");
    const int got = clockhop::ScanOption(argc, argv.data(), option_string.c_str());
    const int want = model.Next();
    Expect(got == want, "the same result as the model");
    Expect(clockhop::option_index == model.next_word, "the same next word as the model");
    if (model.argument_word < 0) {
      Expect(clockhop::option_argument == nullptr, "no argument after this result");
    } else {
      Expect(clockhop::option_argument ==
                 argv[static_cast<std::size_t>(model.argument_word)] + model.argument_at,
             "the argument points into the vector where the model says");
    }
    if (got == -1) break;
    Expect(got == '?' || (got >= 0 && got <= 255), "a letter is a byte value");
  }
  const std::string& written = errors.Finish();
  if (written != model.messages) {
    std::fprintf(stderr, "messages differ:\n--- got\n%s--- want\n%s", written.c_str(),
                 model.messages.c_str());
    std::abort();
  }
  return 0;
}
