#include "common/json_lines.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/run_program.h"

namespace clockhop::testing {
namespace {

// Debian's python3, which the setup installs.
constexpr const char* kPython = "/usr/bin/python3";

std::string FromHex(const std::string& hex) {
  if (hex == "-") return "";
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

const JsonMember* JsonObject::Find(const std::string& key) const {
  for (const JsonMember& member : members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

std::vector<std::string> JsonObject::KeysAndTypes() const {
  std::vector<std::string> keys;
  for (const JsonMember& member : members) keys.push_back(member.key + ":" + member.type);
  return keys;
}

std::string JsonObject::Value(const std::string& key, const std::string& type) const {
  const JsonMember* member = Find(key);
  if (member == nullptr) return "<missing>";
  if (member->type != type) return "<" + member->type + ">";
  return member->value;
}

::testing::AssertionResult ParseJsonLines(const std::string& text,
                                          std::vector<JsonObject>& objects) {
  objects.clear();
  char path[] = "/tmp/clockhop-json.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return ::testing::AssertionFailure() << "no temporary file";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  const ProgramResult parsed =
      written
          ? RunProgram({kPython, CLOCKHOP_SOURCE_DIR "/tests/common/json_lines.py", path}, {}, 60)
          : ProgramResult{};
  unlink(path);
  if (!written) return ::testing::AssertionFailure() << "cannot write " << path;
  if (parsed.status != 0) {
    return ::testing::AssertionFailure() << "not JSON lines (" << kPython << " status "
                                         << parsed.status << "): " << parsed.err << "in:\n"
                                         << text;
  }
  std::size_t at = 0;
  while (at < parsed.out.size()) {
    std::size_t end = parsed.out.find('\n', at);
    if (end == std::string::npos) end = parsed.out.size();
    const std::string line = parsed.out.substr(at, end - at);
    at = end + 1;
    if (line == "object") {
      objects.emplace_back();
      continue;
    }
    char key[4096];
    char type[16];
    char value[65536];
    if (objects.empty() ||
        std::sscanf(line.c_str(), "member %4095s %15s %65535s", key, type, value) != 3) {
      return ::testing::AssertionFailure() << "unreadable parser output: " << line;
    }
    objects.back().members.push_back({FromHex(key), type, FromHex(value)});
  }
  return ::testing::AssertionSuccess();
}

}  // namespace clockhop::testing
