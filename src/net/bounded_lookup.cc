#include "net/bounded_lookup.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/deadline.h"

namespace clockhop {
namespace {

// The one look-up under way. An abandoned one keeps it for good: no other
// starts after it.
struct LookupJob {
  void (*work)(void*) = nullptr;
  int done_fd = -1;  // written once the work is done
  alignas(std::max_align_t) unsigned char context[kLookupContextSize];
};
LookupJob job;
std::int64_t lookup_deadline = 0;
bool cut_short = false;

void* RunJob(void* argument) {
  auto* running = static_cast<LookupJob*>(argument);
  // Taken now: once the write below wakes the waiter, the next look-up may
  // set the job's descriptor before this thread closes its own.
  const int done_fd = running->done_fd;
  running->work(running->context);
  const char done = 1;
  // The reading end stays open for good, so the write cannot raise SIGPIPE.
  const ssize_t written = write(done_fd, &done, 1);
  static_cast<void>(written);  // the waiter's time-out covers a write that failed
  close(done_fd);
  return nullptr;
}

// Waits for the job's end until the deadline; true when it ended.
bool AwaitJob(int ready_fd) {
  for (;;) {
    pollfd ready{ready_fd, POLLIN, 0};
    const int result = poll(&ready, 1, MillisecondsUntil(lookup_deadline));
    if (result > 0) return true;
    if (result == 0 || errno != EINTR) return false;
    if (MillisecondsUntil(lookup_deadline) == 0) return false;
  }
}

}  // namespace

void SetLookupDeadline(std::int64_t deadline_ns) {
  lookup_deadline = deadline_ns;
}

bool LookupsCutShort() {
  return cut_short;
}

void ResetLookups() {
  lookup_deadline = 0;
  cut_short = false;
}

int RunLookup(void (*work)(void*), void* context, std::size_t size) {
  if (lookup_deadline == 0 || size > sizeof job.context) {
    work(context);
    return 1;
  }
  if (cut_short || MillisecondsUntil(lookup_deadline) == 0) {
    cut_short = true;
    return 0;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    work(context);  // no thread to bound it: the look-up runs as it would without a limit
    return 1;
  }
  job.work = work;
  job.done_fd = fds[1];
  std::memcpy(job.context, context, size);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, RunJob, &job) != 0) {
    close(fds[0]);
    close(fds[1]);
    work(context);
    return 1;
  }
  pthread_detach(thread);
  if (!AwaitJob(fds[0])) {
    cut_short = true;  // the thread finishes alone, into the job's storage
    return 0;
  }
  close(fds[0]);
  std::memcpy(context, job.context, size);
  return 1;
}

}  // namespace clockhop
