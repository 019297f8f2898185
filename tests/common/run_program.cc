#include "common/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace clockhop::testing {
double MonotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

namespace {

// A new pseudo-terminal in raw mode: its master end is the result, and
// `slave` (closed first) becomes its other end, closed on exec. -1 when
// there is none.
int OpenTerminal(int& slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  const int opened = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios mode{};
  bool raw = opened >= 0 && tcgetattr(opened, &mode) == 0;
  if (raw) {
    cfmakeraw(&mode);
    raw = tcsetattr(opened, TCSANOW, &mode) == 0;
  }
  if (!raw) {
    if (opened >= 0) close(opened);
    close(master);
    return -1;
  }
  close(slave);
  slave = opened;
  return master;
}

bool IsSanitizerOption(const std::string& entry) {
  for (const char* name : {"ASAN_OPTIONS=", "LSAN_OPTIONS=", "UBSAN_OPTIONS="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env_overrides, double timeout_seconds,
                         const std::string& path, const RunOptions& options) {
  ProgramResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  if (options.terminal) {
    // The terminal's master end is read as the output pipe's would be.
    const int master = OpenTerminal(out_pipe[1]);
    if (master < 0) return result;
    close(out_pipe[0]);
    out_pipe[0] = master;
  }

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (options.empty_environment && !IsSanitizerOption(entry)) continue;
    bool replaced = false;
    for (const auto& o : env_overrides) {
      if (entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1)) replaced = true;
    }
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& o : env_overrides) env_strings.push_back(o);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const double start = MonotonicSeconds();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(options.join_streams || options.terminal ? out_pipe[1] : err_pipe[1], 2);
    execve(path.empty() ? args[0] : path.c_str(), args.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {  // never started: keep status -1 rather than report a clean exit
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    const double left = start + timeout_seconds - MonotonicSeconds();
    if (left <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left * 1000) + 1) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      // A terminal's master end reads EIO once no one has the other end.
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? result.out : result.err).append(chunk, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.seconds = MonotonicSeconds() - start;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProgramResult RunClockhop(const std::vector<std::string>& args, double timeout_seconds,
                          const std::string& argv0) {
  std::vector<std::string> argv{argv0.empty() ? std::string("clockhop") : argv0};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {"TZ=UTC"}, timeout_seconds, CLOCKHOP_BINARY);
}

ProgramResult RunClockhopJoinedBare(const std::vector<std::string>& args, double timeout_seconds) {
  std::vector<std::string> argv{"clockhop"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {}, timeout_seconds, CLOCKHOP_BINARY,
                    {.join_streams = true, .empty_environment = true});
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of a log prefix's time stamp at `at` (" 5 Jan 13:04:05" or the
// "-- --- --:--:--" stand-in), or 0.
std::size_t StampLength(const std::string& text, std::size_t at) {
  if (text.compare(at, 15, "-- --- --:--:--") == 0) return 15;
  if (at + 15 > text.size()) return 0;
  const char* p = text.data() + at;
  const bool ok = (p[0] == ' ' || IsDigit(p[0])) && IsDigit(p[1]) && p[2] == ' ' && p[3] >= 'A' &&
                  p[3] <= 'Z' && p[4] >= 'a' && p[4] <= 'z' && p[5] >= 'a' && p[5] <= 'z' &&
                  p[6] == ' ' && IsDigit(p[7]) && IsDigit(p[8]) && p[9] == ':' && IsDigit(p[10]) &&
                  IsDigit(p[11]) && p[12] == ':' && IsDigit(p[13]) && IsDigit(p[14]);
  return ok ? 15 : 0;
}

}  // namespace

// A plain scan rather than a regular expression: lines may be 100 KB long.
std::string MaskLogLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    std::size_t copy_from = line;
    if (StampLength(text, line) == 15 && line + 15 < end && text[line + 15] == ' ') {
      const std::size_t name = line + 16;
      const std::size_t open = text.find('[', name);
      if (open != std::string::npos && open < end) {
        std::size_t digit = open + 1;
        while (digit < end && IsDigit(text[digit])) ++digit;
        if (digit > open + 1 && text.compare(digit, 3, "]: ") == 0) {
          out += "<stamp> ";
          out.append(text, name, open - name);
          out += "[<pid>]: ";
          copy_from = digit + 3;
        }
      }
    }
    out.append(text, copy_from, end - copy_from);
    if (end < text.size()) out += '\n';
    line = end + 1;
  }
  return out;
}

}  // namespace clockhop::testing
