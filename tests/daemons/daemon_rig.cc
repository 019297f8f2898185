#include "daemons/daemon_rig.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/json_lines.h"
#include "common/mask_numbers.h"

namespace clockhop::testing {
namespace {

void Pause(double seconds) {
  const auto whole = static_cast<time_t>(seconds);
  timespec t{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
  nanosleep(&t, nullptr);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LastLines(const std::string& text, int count) {
  if (text.empty()) return text;  // a daemon that wrote nothing
  std::size_t at = text.size();
  for (int i = 0; i <= count && at > 0; ++i) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at + 1);
}

// The process ids whose parent is `parent` (OpenNTPD's privilege-separated
// helpers, for example), read from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat = ReadFile("/proc/" + std::string(entry->d_name) + "/stat");
    // "pid (comm) state ppid ...": comm may hold blanks, so read after its ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      found.push_back(pid);
    }
  }
  closedir(proc);
  return found;
}

// `pid`'s children, their children and so on (OpenNTPD's DNS helper is a
// child of its NTP engine).
std::vector<pid_t> DescendantsOf(pid_t pid) {
  std::vector<pid_t> found = ChildrenOf(pid);
  for (std::size_t i = 0; i < found.size() && i < 64; ++i) {
    for (const pid_t child : ChildrenOf(found[i])) found.push_back(child);
  }
  return found;
}

bool Alive(pid_t pid) {
  return kill(pid, 0) == 0;
}

// Waits for `pid` to end (reaping it when it is ours), at most `seconds`.
bool AwaitEnd(pid_t pid, double seconds, bool ours) {
  const double end = MonotonicSeconds() + seconds;
  while (MonotonicSeconds() < end) {
    if (ours) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    } else if (!Alive(pid)) {
      return true;
    }
    Pause(0.02);
  }
  return false;
}

void BindOver(const std::string& source, const std::string& target) {
  ASSERT_EQ(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0)
      << "cannot mount " << source << " over " << target << ": " << std::strerror(errno);
}

// Whether something is bound to UDP port 123 of `address` (a bind there
// fails): a relay is ready once it is.
bool PortTaken(const std::string& address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(123);
  inet_pton(AF_INET, address.c_str(), &local.sin_addr);
  const bool taken =
      bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 && errno == EADDRINUSE;
  close(fd);
  return taken;
}

}  // namespace

// Runs clockhop with `args` until `done` holds for its result or `seconds`
// pass (a pause of 0.2 s between runs); returns the last result and sets
// `reached`. The runs' own time limits count toward `seconds`.
ProgramResult TraceUntil(const std::vector<std::string>& args,
                         const std::function<bool(const ProgramResult&)>& done, double seconds,
                         bool* reached) {
  const double end = MonotonicSeconds() + seconds;
  ProgramResult result;
  *reached = false;
  for (;;) {
    const double left = end - MonotonicSeconds();
    result = RunClockhop(args, left > 30 ? 30 : (left > 1 ? left : 1));
    if (done(result)) {
      *reached = true;
      return result;
    }
    if (MonotonicSeconds() + 0.2 >= end) return result;
    Pause(0.2);
  }
}

void TraceSteadily(const std::string& address, int runs, std::size_t hops, const std::string& check,
                   const std::string& anchor_hop) {
  struct {
    int runs = 0;
    double largest_bound = 0;          // a hop's measurement bound
    double widest_hop_interval = 0;    // a hop's whole interval
    double widest_local_interval = 0;  // the chain's interval of our clock's offset
  } figures;
  const auto number = [](const JsonObject& object, const char* key) {
    return std::stod(object.Number(key));
  };
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("trace " + std::to_string(run + 1) + " of " + std::to_string(runs));
    const ProgramResult r = RunClockhop({"-j", "-n", address}, 60);
    EXPECT_EQ(r.status, 0);
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(r.out, objects)) << r.out;
    ASSERT_GE(objects.size(), hops + 1) << r.out;
    for (std::size_t i = 0; i < hops; ++i) {
      const std::string state = objects[i].String("state");
      ASSERT_TRUE(state == "ok" || state == "unsynchronised") << r.out;
      figures.largest_bound = std::max(figures.largest_bound, number(objects[i], "bound"));
      figures.widest_hop_interval =
          std::max(figures.widest_hop_interval,
                   number(objects[i], "interval_high") - number(objects[i], "interval_low"));
    }
    const JsonObject& end = objects.back();
    EXPECT_EQ(end.Number("answered"), std::to_string(hops)) << r.out;
    EXPECT_EQ(end.String("chain_check"), check) << r.out;
    if (anchor_hop == "null") {
      EXPECT_NE(end.Find("anchor_hop"), nullptr);
      EXPECT_EQ(end.Value("anchor_hop", "null"), "") << r.out;
    } else {
      EXPECT_EQ(end.Number("anchor_hop"), anchor_hop) << r.out;
    }
    EXPECT_EQ(end.Value("flagged", "array"), "[]") << r.out;
    // A null end, or none, reads "<null>" or "<missing>".
    for (const char* key : {"local_offset_low", "local_offset_high"})
      ASSERT_FALSE(end.Number(key).starts_with("<")) << "no interval of our clock:\n" << r.out;
    const double width = number(end, "local_offset_high") - number(end, "local_offset_low");
    EXPECT_GE(width, 0) << r.out;
    figures.widest_local_interval = std::max(figures.widest_local_interval, width);
    ++figures.runs;
  }
  std::printf(
      "%s traced %d times, %s check, no hop flagged: largest bound %.6f s, widest hop "
      "interval %.6f s, widest interval of our clock %.6f s\n",
      address.c_str(), figures.runs, check.c_str(), figures.largest_bound,
      figures.widest_hop_interval, figures.widest_local_interval);
}

std::string MaskedBlock(const std::string& server, const std::string& stratum_line,
                        const std::string& refid, const std::string& state) {
  std::string head = "server " + server + ", port 123\n" + stratum_line;
  if (!state.empty()) head += "\nstate: " + state;
  return JoinLines({
      head,
      "refid " + refid + " delay <delay>, dispersion 0.00000 offset <offset>",
      "rootdelay <root>, rootdispersion <root>, synch dist <distance>",
      kMaskedBoundLine,
      "reference time:      <time>",
      "originate timestamp: <time>",
      "transmit timestamp:  <time>",
      "",
  });
}

void DaemonRig::AwaitReport(const std::string& address, const std::string& text, int seconds) {
  bool reached = false;
  const ProgramResult last = TraceUntil(
      {"-n", "-m", "1", "-r", "1", "-t", "1", address},
      [&text](const ProgramResult& r) { return r.out.find(text) != std::string::npos; }, seconds,
      &reached);
  ASSERT_TRUE(reached) << address << " did not report \"" << text << "\" within " << seconds
                       << " s; the last trace was:\n"
                       << last.out << last.err << "logs:\n"
                       << Logs();
}

std::vector<std::string> ChainTerseLines(int from, int to, bool numeric,
                                         const std::string& top_refid) {
  std::vector<std::string> lines;
  for (int k = from; k >= to; --k) {
    std::string line = (numeric ? HopAddress(k) : HopName(k)) + ": stratum " + std::to_string(k) +
                       ", offset <offset>, synch distance <distance>";
    if (k == 1) line += ", refid '" + top_refid + "'";
    if (k == kChronyUnsynchronisedHop) line += ", unsynchronised";
    lines.push_back(line);
  }
  return lines;
}

std::string ChainVerboseBlock(int k, bool numeric, const std::string& top_refid) {
  std::string refid;
  if (k == 1) {
    refid = "'" + top_refid + "'";
  } else if (numeric) {
    // Appended in place: "[" + a temporary makes g++ -O2 warn (-Wrestrict)
    // about the insertion at the front of that temporary.
    refid = "[";
    refid += HopAddress(k - 1);
    refid += "]";
  } else {
    refid = HopName(k - 1);
  }
  return MaskedBlock(HopAddress(k),
                     "stratum " + std::to_string(k) + ", precision <measured>, leap 00", refid,
                     k == kChronyUnsynchronisedHop ? "unsynchronised" : "");
}

std::vector<std::string> Numeric(bool numeric, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  if (numeric) all.emplace_back("-n");
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

bool CanRun(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

DaemonRig::DaemonRig() {
  char pattern[] = "/tmp/clockhop-daemons.XXXXXX";
  const char* made = mkdtemp(pattern);
  work_ = made != nullptr ? made : "/tmp";
}

DaemonRig::~DaemonRig() {
  // Stop the lower hops first so that none of them logs its upstream going away.
  while (!children_.empty()) Stop(children_.back().pid);
  if (work_ != "/tmp") {
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
  }
}

std::string DaemonRig::WriteFile(const std::string& name, const std::string& text) const {
  const std::string path = work_ + "/" + name;
  std::ofstream(path) << text;
  return path;
}

pid_t DaemonRig::Spawn(const std::vector<std::string>& argv, const std::string& log_name) {
  const std::string log = work_ + "/" + log_name;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  if (pid > 0) children_.push_back({pid, log});
  return pid;
}

pid_t DaemonRig::StartProgram(const std::vector<std::string>& argv, const std::string& log_name) {
  return Spawn(argv, log_name);
}

pid_t DaemonRig::StartRelay(const std::string& listen, const std::string& target,
                            const std::vector<std::string>& args) {
  std::vector<std::string> argv{CLOCKHOP_RELAY, "-l", listen, "-t", target, "-L", "120"};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t relay = StartProgram(argv, "relay.log");
  if (relay <= 0) return -1;
  for (int i = 0; i < 100 && !PortTaken(listen); ++i) usleep(50000);
  return PortTaken(listen) ? relay : -1;
}

void DaemonRig::Stop(pid_t pid) {
  std::string log;
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->pid == pid) {
      log = it->log;
      children_.erase(it);
      break;
    }
  }
  if (log.empty()) return;  // not one of ours
  const std::vector<pid_t> helpers = DescendantsOf(pid);
  kill(pid, SIGTERM);
  if (!AwaitEnd(pid, 5, true)) {
    kill(pid, SIGKILL);
    (void)AwaitEnd(pid, 5, true);
  }
  // A daemon's own children normally end with it; any left are ended here.
  for (const pid_t helper : helpers) {
    if (AwaitEnd(helper, 2, false)) continue;
    kill(helper, SIGKILL);
    (void)AwaitEnd(helper, 2, false);
  }
}

std::string DaemonRig::Logs() const {
  std::string text;
  for (const auto& child : children_) {
    text += "--- " + child.log + " (pid " + std::to_string(child.pid) + ")\n";
    text += LastLines(ReadFile(child.log), 8);
  }
  return text;
}

pid_t DaemonRig::StartChrony(const std::string& address, const std::string& source,
                             const std::vector<std::string>& lines) {
  std::vector<std::string> argv{CLOCKHOP_CHRONY_CHAIN, "hop", work_, address, source};
  argv.insert(argv.end(), lines.begin(), lines.end());
  return Spawn(argv, "chronyd-" + address + ".log");
}

pid_t DaemonRig::StartChronyWithOwnClock(const std::string& libfaketime,
                                         const std::string& clock_file, const std::string& address,
                                         const std::string& source) {
  // The monotonic clock stays the kernel's: chronyd times its polls by it,
  // and a step of the wall clock leaves it alone.
  return Spawn(
      {"/usr/bin/env", "LD_PRELOAD=" + libfaketime, "FAKETIME_TIMESTAMP_FILE=" + clock_file,
       "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1", CLOCKHOP_CHRONY_CHAIN, "hop", work_,
       address, source},
      "chronyd-" + address + ".log");
}

void DaemonRig::StepClock(const std::string& clock_file, const std::string& offset) const {
  const std::string next = clock_file + ".next";
  std::ofstream(next) << offset << "\n";
  ASSERT_EQ(std::rename(next.c_str(), clock_file.c_str()), 0)
      << "cannot replace " << clock_file << ": " << std::strerror(errno);
}

pid_t DaemonRig::StartChronyTop(const std::string& address, ChronyTop top) {
  if (top == ChronyTop::kLocal) return StartChrony(address, "local:1");
  const std::string socket = work_ + "/gps-" + address + ".sock";
  // The feed stops by itself after 15 minutes should this test die.
  Spawn({CLOCKHOP_GPS_FEED, socket, "900"}, "gps-" + address + ".log");
  return StartChrony(address, "gps:" + socket);
}

pid_t DaemonRig::StartChronyFollower(const std::string& address, const std::string& upstream,
                                     const std::vector<std::string>& allow) {
  std::vector<std::string> lines;
  for (const auto& client : allow) lines.push_back("allow " + client);
  return StartChrony(address, "server:" + upstream, lines);
}

pid_t DaemonRig::StartChronyConfigured(const std::string& name, const std::string& conf) {
  const std::string path = WriteFile("chronyd-" + name + ".conf",
                                     conf + "pidfile " + work_ + "/chronyd-" + name + ".pid\n");
  return Spawn({"/usr/sbin/chronyd", "-x", "-u", "root", "-d", "-f", path},
               "chronyd-" + name + ".log");
}

std::vector<pid_t> DaemonRig::StartChronyChain(int length, ChronyTop top) {
  std::vector<pid_t> pids{StartChronyTop(HopAddress(1), top)};
  for (int k = 2; k <= length; ++k)
    pids.push_back(StartChronyFollower(HopAddress(k), HopAddress(k - 1)));
  return pids;
}

void DaemonRig::AwaitChain(int length, int seconds) {
  // The script's own bound is `seconds`, and its last trace takes at most
  // one second a hop more.
  const ProgramResult r = RunProgram({CLOCKHOP_CHRONY_CHAIN, "await", CLOCKHOP_BINARY,
                                      std::to_string(length), std::to_string(seconds)},
                                     {}, seconds + length + 10);
  ASSERT_EQ(r.status, 0) << "a chain of " << length << " chronyd instances did not converge:\n"
                         << r.out << r.err << "\nlogs:\n"
                         << Logs();
}

pid_t DaemonRig::StartToyboxServer(const std::string& address) {
  return Spawn({"/usr/bin/toybox", "sntp", "-S", address}, "toybox-" + address + ".log");
}

pid_t DaemonRig::StartBusyBoxNtpd(const std::string& busybox, const std::string& upstream) {
  // -w only queries its peers and never sets the clock; without CAP_SYS_TIME
  // it could not anyway.
  return Spawn({"/usr/bin/setpriv", "--bounding-set", "-sys_time", busybox, "ntpd", "-n", "-w",
                "-l", "-d", "-p", upstream},
               "busybox-ntpd.log");
}

void DaemonRig::PrivateOpenNtpdFiles() {
  if (openntpd_files_ready_) return;
  // OpenNTPD drops to the user "ntpd" and chroots to its home; its drift file
  // and control socket live under /var/lib/openntpd. All of it is made here
  // and mounted over the real files in this test's own mount namespace only.
  const std::string empty = work_ + "/openntpd-chroot";
  const std::string varlib = work_ + "/openntpd-varlib";
  mkdir(empty.c_str(), 0755);
  mkdir(varlib.c_str(), 0755);
  mkdir((varlib + "/openntpd").c_str(), 0755);
  mkdir((varlib + "/openntpd/run").c_str(), 0755);
  mkdir((varlib + "/openntpd/db").c_str(), 0755);
  const std::string passwd = WriteFile(
      "passwd", ReadFile("/etc/passwd") + "ntpd:x:65534:65534::" + empty + ":/usr/sbin/nologin\n");
  const std::string group = WriteFile("group", ReadFile("/etc/group") + "ntpd:x:65534:\n");
  BindOver(passwd, "/etc/passwd");
  BindOver(group, "/etc/group");
  BindOver(varlib, "/var/lib");
  openntpd_files_ready_ = true;
}

pid_t DaemonRig::StartOpenNtpd(const std::string& root, const std::string& address,
                               const std::string& upstream) {
  PrivateOpenNtpdFiles();
  const std::string conf =
      "listen on " + address + "\nquery from " + address + "\nserver " + upstream + "\n";
  const std::string path = WriteFile("ntpd-" + address + ".conf", conf);
  // OpenNTPD has no option to leave the clock alone: without CAP_SYS_TIME in
  // its bounding set it cannot set it, and only logs that it failed to.
  return Spawn({"/usr/bin/setpriv", "--bounding-set", "-sys_time", root + "/usr/sbin/ntpd", "-d",
                "-f", path, "-p", work_ + "/ntpd-" + address + ".pid"},
               "ntpd-" + address + ".log");
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f');
}

// Replaces the date text ("eed2e5c0.db9f5a15  Sun, Dec 20 2026 23:39:44.857")
// after `label` at the start of a line by "<time>".
std::string MaskTimes(const std::string& text, const std::string& label) {
  std::string masked;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, label.size(), label) == 0) {
      const std::size_t at = line.find_first_not_of(' ', label.size());
      bool date = at != std::string::npos && line.size() > at + 19 && line[at + 8] == '.' &&
                  line.compare(at + 17, 2, "  ") == 0;
      for (std::size_t i = 0; date && i < 17; ++i) date = i == 8 || IsHex(line[at + i]);
      if (date) line = line.substr(0, at) + "<time>";
    }
    masked += line + "\n";
  }
  if (!text.empty() && text.back() != '\n') masked.pop_back();
  return masked;
}

}  // namespace

Masked MaskValues(const std::string& out) {
  Masked result;
  result.text = MaskNumbers(MaskBoundLine(out), {"offset ", "<offset>"}, &result.offsets);
  result.text = MaskNumbers(result.text, {"synch distance ", "<distance>"}, &result.distances);
  result.text = MaskNumbers(result.text, {"synch dist ", "<distance>"}, &result.distances);
  return result;
}

Masked MaskVerbose(const std::string& out) {
  Masked result = MaskValues(MaskLogLines(out));
  result.text = MaskNumbers(result.text, {" delay ", "<delay>"});
  result.text = MaskNumbers(result.text, {"rootdelay ", "<root>"});
  result.text = MaskNumbers(result.text, {"rootdispersion ", "<root>"});
  for (const char* label : {"reference time:", "originate timestamp:", "transmit timestamp:"}) {
    result.text = MaskTimes(result.text, label);
  }
  return result;
}

Masked MaskMeasuredVerbose(const std::string& out) {
  Masked masked = MaskVerbose(out);
  const std::string key = ", precision ";
  std::string text;
  std::size_t from = 0;
  for (std::size_t at = masked.text.find(key); at != std::string::npos;
       at = masked.text.find(key, from)) {
    const std::size_t digits = at + key.size();
    const std::size_t end = masked.text.find(',', digits);
    if (end == std::string::npos) break;
    const int precision = std::atoi(masked.text.substr(digits, end - digits).c_str());
    EXPECT_GE(precision, -32) << masked.text.substr(digits, end - digits);
    EXPECT_LE(precision, -18) << masked.text.substr(digits, end - digits);
    text.append(masked.text, from, digits - from);
    text += "<measured>";
    from = end;
  }
  text.append(masked.text, from, std::string::npos);
  masked.text = text;
  return masked;
}

}  // namespace clockhop::testing
