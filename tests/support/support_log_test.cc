// Log lines are written by a forked child into files of its own, so the
// stream a line went to, its exact bytes and the child's process id can all
// be checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/process_state.h"
#include "support/log.h"

namespace clockhop {
namespace {

struct ChildRun {
  pid_t pid = -1;
  int status = -1;
  std::string out;
  std::string err;
  std::set<std::string> stamps;  // every stamp the child could have written
};

std::string ReadAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  return text;
}

std::string UtcStamp(std::time_t when) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm fields{};
  gmtime_r(&when, &fields);
  char text[32];
  std::snprintf(text, sizeof text, "%2d %s %02d:%02d:%02d", fields.tm_mday, kMonths[fields.tm_mon],
                fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

// Runs `body` in a child whose standard output and error go to files, in the
// time zone UTC; the child is killed if it takes more than ten seconds.
ChildRun RunInChild(const std::function<void()>& body) {
  ChildRun run;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (out == nullptr || err == nullptr) {
    ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
    return run;
  }
  std::fflush(stdout);  // nothing of the parent's may reach the child's files
  std::fflush(stderr);
  const std::time_t before = std::time(nullptr);
  run.pid = fork();
  if (run.pid == 0) {
    alarm(10);
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    setenv("TZ", "UTC", 1);
    tzset();
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  }
  if (run.pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return run;
  }
  waitpid(run.pid, &run.status, 0);
  const std::time_t after = std::time(nullptr);
  for (std::time_t t = before; t <= after && t < before + 20; ++t) run.stamps.insert(UtcStamp(t));
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

// Whether `stream` is exactly one log line: stamp, space, name[pid]: message.
::testing::AssertionResult IsLogLine(const ChildRun& run, const std::string& stream,
                                     const std::string& name, const std::string& message) {
  const std::string tail = " " + name + "[" + std::to_string(run.pid) + "]: " + message;
  for (const auto& stamp : run.stamps) {
    if (stream == stamp + tail) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got \"" << stream << "\"\nwant a stamp of " << *run.stamps.begin() << ".."
         << *run.stamps.rbegin() << " and \"" << tail << "\"";
}

enum class Stream { kOut, kErr };

struct LogRow {
  const char* name;
  std::function<void()> call;
  Stream stream;
  std::string message;
  const char* program = "prog";
  std::string shown_name = "prog";
};

const std::string kNoEntry = std::strerror(ENOENT);
const std::string kAccess = std::strerror(EACCES);

TEST(LogMessage, WritesOneStampedLineToTheStreamOfItsLevel) {
  const std::string long_host(1100, 'h');
  const std::string host_1006(1006, 'h');  // fills the 1024 characters exactly
  const std::string host_1007(1007, 'h');
  // "%s" and the filler take 2 + n of the 254 places before "%m".
  const std::string fits = "%s" + std::string(253 - 2 - kAccess.size(), 'a') + "%m";
  const std::string crosses = "%s" + std::string(254 - 2 - kAccess.size(), 'a') + "%m";
  const LogRow rows[] = {
      {"error level to stderr", [] { LogMessage(kLogError, "no buffers"); }, Stream::kErr,
       "no buffers\n"},
      {"notice level to stdout", [] { LogMessage(kLogNotice, "%s", "zorad 1.0"); }, Stream::kOut,
       "zorad 1.0\n"},
      {"level 0 to stderr", [] { LogMessage(0, "zero"); }, Stream::kErr, "zero\n"},
      {"level 4 to stdout", [] { LogMessage(4, "four"); }, Stream::kOut, "four\n"},
      {"level 7 to stdout", [] { LogMessage(7, "seven"); }, Stream::kOut, "seven\n"},
      {"%m is the error text",
       [] {
         errno = EACCES;
         LogMessage(kLogError, "socket() failed: %m");
       },
       Stream::kErr, "socket() failed: " + kAccess + "\n"},
      {"%m with error number 0",
       [] {
         errno = 0;
         LogMessage(kLogError, "socket() failed: %m");
       },
       Stream::kErr, std::string("socket() failed: ") + std::strerror(0) + "\n"},
      {"%m with an unknown error number",
       [] {
         errno = 4321;
         LogMessage(kLogError, "x %m");
       },
       Stream::kErr, std::string("x ") + std::strerror(4321) + "\n"},
      {"two %m",
       [] {
         errno = ENOENT;
         LogMessage(kLogError, "%m and %m");
       },
       Stream::kErr, kNoEntry + " and " + kNoEntry + "\n"},
      {"%m among printf conversions",
       [] {
         errno = ENOENT;
         LogMessage(kLogError, "sendto(%s): %m (%d)", "192.0.2.1", 7);
       },
       Stream::kErr, "sendto(192.0.2.1): " + kNoEntry + " (7)\n"},
      {"doubled % before m",
       [] {
         errno = ENOENT;
         LogMessage(kLogError, "100%%m done");
       },
       Stream::kErr, "100%m done\n"},
      {"error text that fits below the bound",
       [fits] {
         errno = EACCES;
         LogMessage(kLogError, fits.c_str(), "");
       },
       Stream::kErr, std::string(253 - 2 - kAccess.size(), 'a') + kAccess + "\n"},
      {"error text that would reach the bound is left out whole",
       [crosses] {
         errno = EACCES;
         LogMessage(kLogError, crosses.c_str(), "");
       },
       Stream::kErr, std::string(254 - 2 - kAccess.size(), 'a') + "\n"},
      {"host format gives an empty line after it",
       [] { LogMessage(kLogError, "can't find host %s\n", "nowhere.clockhop.test"); }, Stream::kErr,
       "can't find host nowhere.clockhop.test\n\n"},
      {"message of exactly 1024 characters is whole",
       [host_1006] { LogMessage(kLogError, "can't find host %s\n", host_1006.c_str()); },
       Stream::kErr, "can't find host " + host_1006 + "\n\n"},
      {"message of 1025 characters loses its last newline",
       [host_1007] { LogMessage(kLogError, "can't find host %s\n", host_1007.c_str()); },
       Stream::kErr, "can't find host " + host_1007 + "\n"},
      {"message over 1024 characters is cut without its newline",
       [long_host] { LogMessage(kLogError, "can't find host %s\n", long_host.c_str()); },
       Stream::kErr, ("can't find host " + long_host).substr(0, 1024)},
      {"name after the last slash", [] { LogMessage(kLogError, "x"); }, Stream::kErr, "x\n",
       "/usr/local/bin/prog", "prog"},
      {"name without a slash", [] { LogMessage(kLogError, "x"); }, Stream::kErr, "x\n", "clockhop",
       "clockhop"},
      {"name ending in a slash is empty", [] { LogMessage(kLogError, "x"); }, Stream::kErr, "x\n",
       "tools/", ""},
      {"backslash is no separator", [] { LogMessage(kLogError, "x"); }, Stream::kErr, "x\n",
       "c:\\bin\\prog", "c:\\bin\\prog"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ChildRun run = RunInChild([&row] {
      testing::ResetProcessState();
      program_name = row.program;
      row.call();
    });
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    const std::string& used = row.stream == Stream::kErr ? run.err : run.out;
    const std::string& other = row.stream == Stream::kErr ? run.out : run.err;
    EXPECT_TRUE(IsLogLine(run, used, row.shown_name, row.message));
    EXPECT_EQ(other, "");
  }
}

TEST(LogMessage, EachLineIsFlushedBeforeTheNext) {
  // Written while both streams share one file, the lines keep their order
  // only if each is flushed at once.
  const ChildRun run = RunInChild([] {
    testing::ResetProcessState();
    program_name = "prog";
    dup2(STDERR_FILENO, STDOUT_FILENO);
    LogMessage(kLogNotice, "first");
    LogMessage(kLogError, "second");
    LogMessage(kLogNotice, "third");
    std::_Exit(0);  // no flush at exit: whatever is still buffered is lost
  });
  const std::string tail = " prog[" + std::to_string(run.pid) + "]: ";
  std::set<std::string> candidates;
  for (const auto& a : run.stamps) {
    for (const auto& b : run.stamps) {
      for (const auto& c : run.stamps) {
        candidates.insert(a + tail + "first\n" + b + tail + "second\n" + c + tail + "third\n");
      }
    }
  }
  EXPECT_EQ(candidates.count(run.err), 1u) << run.err;
}

// A monitoring check's messages are held, not written: without their line
// ends, a complaint escaped (its words are the caller's) and cut at 1024
// characters before a character that would not fit whole, the first 32
// kept and the rest counted. The first pass over the command line holds
// nothing.
TEST(HeldMessages, KeepTheFirstMessagesAndCountTheRest) {
  testing::ResetProcessState();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  log_route = LogRoute::kSilent;
  LogMessage(kLogError, "never held");
  LogComplaint("never held\n");
  log_route = LogRoute::kHeld;
  LogMessage(kLogError, "can't find host %s\n", "x");
  LogComplaint("%s: warning (%s) is no number of seconds\n", "prog", "\x1b|\\");
  LogMessage(kLogNotice, "notice");
  const std::string a1023(1023, 'a');
  LogComplaint("%s\xc3\xa9zz\n", a1023.c_str());
  for (int i = 0; i < 40; ++i) {
    errno = EACCES;
    LogMessage(kLogError, "sendto(%d): %m", i);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const std::span<const char* const> held = HeldMessages();
  ASSERT_EQ(held.size(), 32u);
  const std::vector<std::string> first = {held.begin(), held.begin() + 4};
  EXPECT_EQ(first, (std::vector<std::string>{"can't find host x",
                                             "prog: warning (\\x1b|\\\\) is no number of seconds",
                                             "notice", a1023}));
  EXPECT_EQ(std::string(held.back()), "sendto(27): " + kAccess);
  EXPECT_EQ(HeldMessagesLeftOut(), 4 + 40 - 32);
  testing::ResetProcessState();
  EXPECT_TRUE(HeldMessages().empty());
  EXPECT_EQ(HeldMessagesLeftOut(), 0);
}

TEST(StandardStreamsShareFile, TellsOneFileFromTwo) {
  struct Row {
    const char* name;
    std::function<void()> redirect;  // in the child, whose streams are two files
    bool shared;
  } rows[] = {
      {"two files", [] {}, false},
      {"one descriptor duplicated", [] { dup2(STDERR_FILENO, STDOUT_FILENO); }, true},
      {"one file opened twice",
       [] {
         dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
         dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
       },
       true},
      {"one pipe",
       [] {
         int ends[2];
         if (pipe(ends) != 0) std::_Exit(9);
         dup2(ends[1], STDOUT_FILENO);
         dup2(ends[1], STDERR_FILENO);
       },
       true},
      {"two pipes",
       [] {
         int out[2];
         int err[2];
         if (pipe(out) != 0 || pipe(err) != 0) std::_Exit(9);
         dup2(out[1], STDOUT_FILENO);
         dup2(err[1], STDERR_FILENO);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ChildRun run = RunInChild([&row] {
      row.redirect();
      std::_Exit(StandardStreamsShareFile() ? 1 : 0);
    });
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), row.shared ? 1 : 0);
  }
}

TEST(LogTimeStamp, IsFifteenCharactersOfLocalTime) {
  const ChildRun run = RunInChild([] { std::fputs(LogTimeStamp(), stdout); });
  EXPECT_EQ(run.out.size(), 15u);
  EXPECT_EQ(run.stamps.count(run.out), 1u) << run.out;
}

struct ExpandRow {
  int capacity;
  std::string format;
  int error_number;
  std::optional<std::string> text;  // none: nothing may be written at all
};

TEST(ExpandErrorFormat, NeverWritesPastItsCapacity) {
  const std::string cut_format(300, 'a');
  const auto fit = static_cast<int>(kAccess.size()) + 3;  // text, newline, NUL: bound is size+1
  const ExpandRow rows[] = {
      {-1, "abc", 0, std::nullopt},
      {0, "abc", 0, std::nullopt},
      {1, "abc", 0, ""},
      {2, "abc", 0, "\n"},
      {3, "abc", 0, "a\n"},
      {4, "abc", 0, "ab\n"},
      {5, "abc", 0, "abc\n"},
      {2, "", 0, "\n"},
      {256, "", 0, "\n"},
      {3, "%m", EACCES, "\n"},
      {3, "%d", 0, "\n"},  // a pair that would cross the bound is not split
      {4, "%d", 0, "%d\n"},
      {4, "x%d", 0, "x\n"},
      {256, "x%", 0, "x\n"},
      {256, "%%m", EACCES, "%%m\n"},
      {256, "%m%m", ENOENT, kNoEntry + kNoEntry + "\n"},
      {fit, "%m", EACCES, kAccess + "\n"},
      {fit - 1, "%m", EACCES, "\n"},
      {fit, "%mzz", EACCES, kAccess + "z\n"},
      {256, cut_format, 0, std::string(254, 'a') + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "capacity " << row.capacity << " format \""
                                      << row.format.substr(0, 20) << "\"");
    char area[320];
    std::memset(area, '#', sizeof area);
    ExpandErrorFormat(area, row.capacity, row.format.c_str(), row.error_number);
    for (std::size_t i = static_cast<std::size_t>(std::max(row.capacity, 0)); i < sizeof area;
         ++i) {
      if (area[i] != '#') {
        ADD_FAILURE() << "byte " << i << " written";
        break;
      }
    }
    if (row.text) {
      EXPECT_EQ(std::string(area, strnlen(area, static_cast<std::size_t>(row.capacity))),
                *row.text);
      EXPECT_LT(row.text->size(), static_cast<std::size_t>(row.capacity));  // NUL inside
    } else {
      EXPECT_EQ(area[0], '#');
    }
  }
}

TEST(AllocOrExit, ReturnsUsableDistinctBlocks) {
  const std::size_t sizes[] = {0, 1, 48, 4096, std::size_t{1} << 20};
  std::vector<void*> blocks;
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    void* block = AllocOrExit(size);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, size);  // the sanitizer build sees any short block
    for (void* other : blocks) EXPECT_NE(block, other);
    blocks.push_back(block);
  }
}

}  // namespace
}  // namespace clockhop
