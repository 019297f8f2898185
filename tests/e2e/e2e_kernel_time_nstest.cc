// The exchange's times are the kernel's, over IPv4 and IPv6: the program is
// held still for 300 ms while its reply arrives, or while its request is on
// its way out, and still reports the server's offset to within a
// millisecond, where a clock reading taken by the program itself would be
// 150 ms off. The reply still answers the clock reading that the request
// carried. A program held still until after its time-out, its reply queued
// in time behind a datagram it refuses, still takes that reply.
#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using KernelTimeTest = E2eTest;
using Clock = std::chrono::steady_clock;

// The server's clock runs this far ahead of the real one.
constexpr std::int64_t kTrueOffset = 3 * kNtpSecond;
constexpr double kTrueOffsetSeconds = 3.0;
// How long the program is held still: a clock reading after it would put
// half of it into the offset.
constexpr auto kHold = std::chrono::milliseconds(300);
// Loopback, kernel times on both ends: what is left is microseconds; the
// margin is for a server thread that loses its CPU between reading its
// clock and sending, on a loaded machine.
constexpr double kTolerance = 0.001;

// The server stamps arrivals in the kernel, so that its own wake-up on a
// loaded machine adds nothing; rec and xmt carry its offset.
ReplyScript OffsetServer() {
  ReplyScript script = ReplyScript::Primary();
  script.kernel_arrival_time = true;
  script.reftime = TimeSource::Clock(kTrueOffset - 64 * kNtpSecond);
  script.rec = TimeSource::Arrival(kTrueOffset);
  script.xmt = TimeSource::Clock(kTrueOffset);
  return script;
}

// The program run as a child of the test, so the test can stop it or trace
// it; it waits for `Go` before its exec.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int go = -1;
};

Child Spawn(const std::vector<std::string>& args, bool traced) {
  int out[2], go[2];
  Child child;
  if (pipe2(out, O_CLOEXEC) != 0) return child;
  if (pipe2(go, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return child;
  }
  std::vector<std::string> strings = {"clockhop"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string tz = "TZ=UTC";
  char* envp[] = {tz.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(126);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    execve(CLOCKHOP_BINARY, argv.data(), envp);
    _exit(127);
  }
  close(out[1]);
  close(go[0]);
  child.pid = pid;
  child.out = out[0];
  child.go = go[1];
  return child;
}

// Ends and reaps a child that a failed test left behind.
struct Reaper {
  pid_t pid = -1;
  ~Reaper() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

void Go(Child& child) {
  ASSERT_EQ(write(child.go, "g", 1), 1);
  close(child.go);
  child.go = -1;
}

// Waits at most `seconds` for the child to end; its exit status (128 +
// signal), or -1 when it is still running (it is then killed).
int WaitForExit(pid_t pid, double seconds) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    const int ready = poll(&ended, 1, static_cast<int>(seconds * 1000));
    close(pidfd);
    if (ready != 1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// What a run printed, and the checks every test makes of it: one report,
// its offset that of the server, its delay that of loopback, and the
// transmit timestamp the clock reading that the request carried.
void ExpectTrueOffset(const std::string& out, const Datagram& request) {
  const Measured measured = MaskMeasured(out);
  ASSERT_EQ(measured.offsets.size(), 1u) << out;
  ASSERT_EQ(measured.delays.size(), 1u) << out;
  EXPECT_NEAR(measured.offsets[0], kTrueOffsetSeconds, kTolerance) << out;
  EXPECT_LT(std::fabs(measured.delays[0]), kTolerance) << out;
  EXPECT_NE(out.find("transmit timestamp:  " + DateText(TimeAt(request.bytes, kXmtAt)) + "\n"),
            std::string::npos)
      << out;
}

std::vector<std::string> Args(const std::string& address, const std::string& timeout) {
  return {"-v", "-n", "-t", timeout, "-r", "1", address};
}

// One run in which the program is stopped once its request has arrived and
// continued `hold` after the reply went out; `stray` sends a datagram that
// the program refuses just ahead of the reply.
struct StoppedRun {
  std::string address;
  std::string timeout;
  std::chrono::milliseconds hold;
  bool stray;
};

TEST_F(KernelTimeTest, ArrivalIsTimedByTheKernelWhileTheProgramIsStopped) {
  const StoppedRun runs[] = {
      {"192.0.2.1", "5", kHold, false},
      {"2001:db8::1", "5", kHold, false},
      // Continued only after its time-out of 1 s has run out: the reply came
      // in time, queued behind a refused datagram, and is still taken.
      {"192.0.2.1", "1", std::chrono::milliseconds(1500), true},
      {"2001:db8::1", "1", std::chrono::milliseconds(1500), true},
  };
  for (const StoppedRun& run : runs) {
    SCOPED_TRACE(run.address + (run.stray ? " with a stray ahead of the reply" : ""));
    FakeNtpServer fresh;
    std::atomic<pid_t> client{-1};
    std::mutex mutex;
    std::condition_variable replied;
    bool stopped = false;
    bool sent = false;
    Clock::time_point sent_at;
    ReplyScript script = OffsetServer();
    // The request has arrived: stop the program, and reply once it is stopped.
    script.before_reply = [&](int) {
      int status = 0;
      const bool ok = kill(client, SIGSTOP) == 0 && waitpid(client, &status, WUNTRACED) == client &&
                      WIFSTOPPED(status);
      std::lock_guard lock(mutex);
      stopped = ok;
    };
    if (run.stray) {
      // Too short to be a reply: refused, and the time is up by then.
      script.precede = [](const std::vector<std::uint8_t>& reply, int) {
        Unsolicited stray;
        stray.bytes.assign(reply.begin(), reply.begin() + 20);
        return std::vector<Unsolicited>{stray};
      };
    }
    script.after_reply = [&](int) {
      std::lock_guard lock(mutex);
      sent = true;
      sent_at = Clock::now();
      replied.notify_all();
    };
    ASSERT_TRUE(fresh.Serve(run.address, script)) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    Child child = Spawn(Args(run.address, run.timeout), false);
    ASSERT_GT(child.pid, 0);
    Reaper reaper{child.pid};
    client = child.pid;
    Go(child);
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(replied.wait_for(lock, std::chrono::seconds(30), [&] { return sent; }))
          << "no request came";
    }
    std::this_thread::sleep_until(sent_at + run.hold);
    kill(child.pid, SIGCONT);
    const int status = WaitForExit(child.pid, 30);
    const std::string out = ReadAll(child.out);
    fresh.Stop();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(status, 0) << out;
    ASSERT_EQ(fresh.Requests().size(), 1u);
    EXPECT_EQ(fresh.Sent().size(), run.stray ? 2u : 1u);
    ExpectTrueOffset(out, fresh.Requests()[0]);
  }
}

// Traces `address` stopped in its send for kHold after the clock reading
// that the request carries.
void SendTimedLate(FakeNtpServer& server, const std::string& address) {
  Child child = Spawn(Args(address, "5"), true);
  ASSERT_GT(child.pid, 0);
  Reaper reaper{child.pid};
  Go(child);
  // The program stops at its exec; then it runs from system call to system
  // call until it enters its send, with the request's clock reading taken.
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "tracing the program failed: status " << status;
  ASSERT_EQ(
      ptrace(PTRACE_SETOPTIONS, child.pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0)
      << std::strerror(errno);
  bool in_send = false;
  int signal = 0;
  for (int stops = 0; stops < 1000000 && !in_send; ++stops) {
    ASSERT_EQ(ptrace(PTRACE_SYSCALL, child.pid, nullptr, signal), 0) << std::strerror(errno);
    signal = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the program ended before it sent: status " << status;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // the program's own signal, passed on
      continue;
    }
    __ptrace_syscall_info info{};
    ASSERT_GT(ptrace(PTRACE_GET_SYSCALL_INFO, child.pid, sizeof info, &info), 0);
    in_send = info.op == PTRACE_SYSCALL_INFO_ENTRY &&
              (info.entry.nr == SYS_sendto || info.entry.nr == SYS_sendmsg);
  }
  ASSERT_TRUE(in_send);
  std::this_thread::sleep_for(kHold);
  ASSERT_EQ(ptrace(PTRACE_DETACH, child.pid, nullptr, 0), 0) << std::strerror(errno);
  status = WaitForExit(child.pid, 30);
  const std::string out = ReadAll(child.out);
  server.Stop();
  EXPECT_EQ(status, 0) << out;
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request carries the clock reading from before the hold.
  const auto late = static_cast<std::int64_t>(requests[0].time - TimeAt(requests[0].bytes, kXmtAt));
  EXPECT_GE(late, kNtpSecond * 29 / 100) << "the request did not leave late";
  ExpectTrueOffset(out, requests[0]);
}

TEST_F(KernelTimeTest, SendIsTimedByTheKernelWhenTheRequestLeavesLate) {
  for (const std::string address : {"192.0.2.1", "2001:db8::1"}) {
    SCOPED_TRACE(address);
    FakeNtpServer fresh;
    ASSERT_TRUE(fresh.Serve(address, OffsetServer())) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    SendTimedLate(fresh, address);
  }
}

}  // namespace
}  // namespace clockhop::testing
