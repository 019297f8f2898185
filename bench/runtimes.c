/* runtimes: times commands, interleaved, and records their peak memory.
 *
 *   runtimes [-r ROUNDS] [-w WARMUP] [-s SEED] [-t TIMEOUT_MS] SPECFILE OUTFILE
 *
 * SPECFILE has one command per line: a label, a mode and the argument
 * vector, separated by tabs. The mode is "exit" (timed from fork to the
 * child's exit) or "line=TEXT" (timed from fork to the end of the first
 * output line that contains TEXT; the child is then killed). Each round runs
 * every command once, A B A B ... in file order, or in a fresh random order
 * per round with -s, so that drift in the machine's speed falls on all of
 * them alike. WARMUP rounds run first and are not recorded.
 *
 * OUTFILE gets one tab-separated row per recorded run: label, round, the
 * start (CLOCK_REALTIME ns just before the fork, to match the run with what
 * servers logged during it), wall time in ns, peak resident memory in KiB (the kernel's figure for
 * the child, from wait4), status (exit code, 128 + signal, or -1 for a time-out or a missing line),
 * the child's CPU time in ns (user and system together, from wait4: their sum is the
 * scheduler's exact run time, where the split between them is sampled at the tick)
 * and the child's standard output and error (the first 4 KiB, with backslash, tab and newline
 * escaped).
 *
 * It is linked statically and kept small: the kernel counts the forked
 * child's pages before the exec into its peak, so a big harness would
 * inflate every figure. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ntp_wire.h"

enum { kMaxCommands = 64, kMaxArgs = 32, kOutputLimit = 4096 };

struct Command {
  char* label;
  char* line_text; /* NULL: timed to exit */
  char* argv[kMaxArgs + 1];
};

struct Run {
  int64_t start_realtime_ns;
  int64_t wall_ns;
  long maxrss_kb;
  int64_t cpu_ns;
  int status;
  char output[kOutputLimit + 1];
  size_t output_len;
};

static struct Command commands[kMaxCommands];
static volatile pid_t child_pid;
static volatile sig_atomic_t child_timed_out;

static void OnTimeLimit(int sig) {
  (void)sig;
  if (child_pid > 0) {
    child_timed_out = 1;
    kill(child_pid, SIGKILL);
  }
}
static int command_count;

static int ReadSpecs(const char* path) {
  FILE* f = fopen(path, "r");
  if (f == NULL) return 0;
  char line[4096];
  while (fgets(line, sizeof line, f) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    if (line[0] == '\0' || line[0] == '#') continue;
    if (command_count == kMaxCommands) break;
    struct Command* c = &commands[command_count];
    char* save = NULL;
    char* field = strtok_r(line, "\t", &save);
    int n = 0;
    int argc = 0;
    for (; field != NULL; field = strtok_r(NULL, "\t", &save), ++n) {
      char* copy = strdup(field);
      if (n == 0) {
        c->label = copy;
      } else if (n == 1) {
        c->line_text = strncmp(copy, "line=", 5) == 0 ? copy + 5 : NULL;
      } else if (argc < kMaxArgs) {
        c->argv[argc++] = copy;
      }
    }
    if (argc == 0) {
      fprintf(stderr, "runtimes: no command in line for %s\n", c->label ? c->label : "?");
      fclose(f);
      return 0;
    }
    c->argv[argc] = NULL;
    ++command_count;
  }
  fclose(f);
  return command_count > 0;
}

static void Drain(int fd, struct Run* run) {
  char scratch[4096];
  for (;;) {
    size_t room = kOutputLimit - run->output_len;
    char* to = room > 0 ? run->output + run->output_len : scratch;
    size_t want = room > 0 ? room : sizeof scratch;
    ssize_t n = read(fd, to, want);
    if (n <= 0) break;
    if (room > 0) run->output_len += (size_t)n;
  }
  run->output[run->output_len] = '\0';
}

static int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

static int64_t CpuNanos(const struct rusage* usage) {
  return ((int64_t)usage->ru_utime.tv_sec + usage->ru_stime.tv_sec) * 1000000000 +
         ((int64_t)usage->ru_utime.tv_usec + usage->ru_stime.tv_usec) * 1000;
}

static void RunOnce(const struct Command* c, int timeout_ms, struct Run* run) {
  memset(run, 0, sizeof *run);
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    run->status = -1;
    return;
  }
  /* Reads never block: a daemon's descendant may keep the pipe open. */
  fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
  run->start_realtime_ns = RealtimeNanos();
  int64_t start = MonotonicNanos();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    execvp(c->argv[0], c->argv);
    _exit(127);
  }
  close(pipefd[1]);
  if (pid < 0) {
    close(pipefd[0]);
    run->status = -1;
    return;
  }
  int64_t deadline = start + (int64_t)timeout_ms * 1000000;
  int timed_out = 0;
  int64_t end = 0;
  if (c->line_text != NULL) {
    /* Read until a complete line holding the text has arrived. */
    int found = 0;
    size_t scanned = 0;
    while (!found) {
      int64_t left_ms = (deadline - MonotonicNanos()) / 1000000;
      struct pollfd pfd = {pipefd[0], POLLIN, 0};
      if (left_ms <= 0 || poll(&pfd, 1, (int)left_ms) <= 0) break;
      size_t room = kOutputLimit - run->output_len;
      if (room == 0) break;
      ssize_t n = read(pipefd[0], run->output + run->output_len, room);
      if (n <= 0) break;
      run->output_len += (size_t)n;
      run->output[run->output_len] = '\0';
      char* nl;
      while (!found &&
             (nl = memchr(run->output + scanned, '\n', run->output_len - scanned)) != NULL) {
        *nl = '\0';
        found = strstr(run->output + scanned, c->line_text) != NULL;
        *nl = '\n';
        scanned = (size_t)(nl - run->output) + 1;
      }
    }
    end = MonotonicNanos();
    timed_out = !found;
    kill(pid, SIGKILL);
  }
  int wstatus = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  if (c->line_text == NULL) {
    /* Block in wait4 until the exit: the pipe holds the few lines that these
       programs print, and the timer below ends a child that hangs. */
    child_pid = pid;
    struct itimerval limit = {{0, 0}, {timeout_ms / 1000, (timeout_ms % 1000) * 1000}};
    setitimer(ITIMER_REAL, &limit, NULL);
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    end = MonotonicNanos();
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
    child_pid = 0;
    timed_out = child_timed_out;
    child_timed_out = 0;
  } else {
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  Drain(pipefd[0], run);
  close(pipefd[0]);
  run->wall_ns = end - start;
  run->maxrss_kb = usage.ru_maxrss;
  run->cpu_ns = CpuNanos(&usage);
  run->status = timed_out ? -1 : c->line_text != NULL ? 0 : StatusOf(wstatus);
}

static void WriteEscaped(FILE* out, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    switch (s[i]) {
      case '\\':
        fputs("\\\\", out);
        break;
      case '\t':
        fputs("\\t", out);
        break;
      case '\n':
        fputs("\\n", out);
        break;
      case '\r':
        fputs("\\r", out);
        break;
      default:
        fputc(s[i], out);
    }
  }
}

int main(int argc, char** argv) {
  int rounds = 30;
  int warmup = 3;
  int timeout_ms = 15000;
  unsigned seed = 0;
  int shuffle = 0;
  int opt;
  while ((opt = getopt(argc, argv, "r:w:s:t:")) != -1) {
    switch (opt) {
      case 'r':
        rounds = atoi(optarg);
        break;
      case 'w':
        warmup = atoi(optarg);
        break;
      case 's':
        seed = (unsigned)strtoul(optarg, NULL, 10);
        shuffle = 1;
        break;
      case 't':
        timeout_ms = atoi(optarg);
        break;
      default:
        return 2;
    }
  }
  if (argc - optind != 2 || rounds < 1 || rounds > 100000 || timeout_ms < 1) {
    fputs("usage: runtimes [-r rounds] [-w warmup] [-s seed] [-t timeout_ms] SPECS OUT\n", stderr);
    return 2;
  }
  if (!ReadSpecs(argv[optind])) {
    fprintf(stderr, "runtimes: cannot read commands from %s\n", argv[optind]);
    return 2;
  }
  FILE* out = fopen(argv[optind + 1], "w");
  if (out == NULL) {
    perror("runtimes: output");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  struct sigaction on_limit;
  memset(&on_limit, 0, sizeof on_limit);
  on_limit.sa_handler = OnTimeLimit;
  sigaction(SIGALRM, &on_limit, NULL);
  srandom(seed);
  int order[kMaxCommands];
  static struct Run run;
  for (int round = -warmup; round < rounds; ++round) {
    for (int i = 0; i < command_count; ++i) order[i] = i;
    if (shuffle) {
      for (int i = command_count - 1; i > 0; --i) {
        int j = (int)(random() % (i + 1));
        int t = order[i];
        order[i] = order[j];
        order[j] = t;
      }
    }
    for (int k = 0; k < command_count; ++k) {
      const struct Command* c = &commands[order[k]];
      RunOnce(c, timeout_ms, &run);
      if (round < 0) continue;
      fprintf(out, "%s\t%d\t%lld\t%lld\t%ld\t%d\t%lld\t", c->label, round,
              (long long)run.start_realtime_ns, (long long)run.wall_ns, run.maxrss_kb, run.status,
              (long long)run.cpu_ns);
      WriteEscaped(out, run.output, run.output_len);
      fputc('\n', out);
    }
  }
  fclose(out);
  return 0;
}
