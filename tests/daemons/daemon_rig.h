// Real NTP daemons inside the test's private network namespace: chronyd
// instances (fed by a simulated GPS receiver, or `local stratum 1`, or
// following another daemon), toybox's `sntp -S`, BusyBox's ntpd and
// OpenNTPD, each started
// here, watched by its process id and stopped by it again.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "common/private_network.h"
#include "common/run_program.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {

// What a chronyd instance synchronises to.
enum class ChronyTop {
  kGps,    // a SOCK reference clock with the refid GPS, fed by gps_feed
  kLocal,  // `local stratum 1`: its own clock, refid bytes 7f 7f 01 01
};

class DaemonRig {
 public:
  DaemonRig();
  ~DaemonRig();  // stops every process still running, then removes the work directory
  DaemonRig(const DaemonRig&) = delete;
  DaemonRig& operator=(const DaemonRig&) = delete;

  // A chronyd on `address` as tests/daemons/chrony-chain runs one, the same
  // as scripts/lab's: `source` is "local:STRATUM" or "server:ADDRESS" (see
  // StartChronyTop for the GPS), and each of `lines` is one more line of its
  // configuration.
  pid_t StartChrony(const std::string& address, const std::string& source,
                    const std::vector<std::string>& lines = {});
  // StartChrony's chronyd with a clock of its own: libfaketime (the
  // library at `libfaketime`, preloaded) adds to every reading of the
  // system clock the offset last written by StepClock to `clock_file`,
  // read again at each reading. The system clock itself is every
  // process's, and cannot be stepped inside a namespace; this one
  // chronyd sees its clock jump as if it had been.
  pid_t StartChronyWithOwnClock(const std::string& libfaketime, const std::string& clock_file,
                                const std::string& address, const std::string& source);
  // Sets the offset of such a clock, in libfaketime's form ("+0", "+1.5").
  // The file is replaced whole, so a reading never sees half of it.
  void StepClock(const std::string& clock_file, const std::string& offset) const;
  // A stratum-1 chronyd on `address`.
  pid_t StartChronyTop(const std::string& address, ChronyTop top);
  // A chronyd on `address` polling `upstream` every 1/16 s. `allow` lists who
  // it answers (empty: everyone).
  pid_t StartChronyFollower(const std::string& address, const std::string& upstream,
                            const std::vector<std::string>& allow = {});
  // A chronyd with the configuration `conf` as given (plus its pid file in
  // the rig's directory), for a test that needs other addresses or ports
  // than the instances above; `name` names its files.
  pid_t StartChronyConfigured(const std::string& name, const std::string& conf);
  // Hop 1 is a stratum-1 top; hop k follows hop k-1. Returns the process
  // ids, hop 1's first.
  std::vector<pid_t> StartChronyChain(int length, ChronyTop top);
  // Waits at most `seconds` until the chain from hop `length` down to hop 1
  // has converged, by the rule that scripts/lab waits for too
  // (tests/daemons/chrony-chain await). Fails the test, with the last trace
  // and the daemons' logs, when it has not.
  void AwaitChain(int length, int seconds);
  // toybox `sntp -S` on `address`.
  pid_t StartToyboxServer(const std::string& address);
  // BusyBox's ntpd at `busybox` serving on every address (it has no option
  // to choose one), following `upstream`, unable to set the clock.
  pid_t StartBusyBoxNtpd(const std::string& busybox, const std::string& upstream);
  // OpenNTPD from the unpacked package under `root` on `address`, following
  // `upstream`, unable to set the clock. Needs the private mount namespace.
  pid_t StartOpenNtpd(const std::string& root, const std::string& address,
                      const std::string& upstream);

  // Any other program, watched and stopped as the daemons are; its output
  // goes to the log `log_name`.
  pid_t StartProgram(const std::vector<std::string>& argv, const std::string& log_name);

  // The benchmark's relay (bench/relay.c) from `listen` to `target`, UDP
  // port 123 both, with `args` (its delays, its tampering) and a life of
  // 120 s. Its pid once it has bound its port (5 s at most), -1 where it
  // did not; its lines go to relay.log.
  pid_t StartRelay(const std::string& listen, const std::string& target,
                   const std::vector<std::string>& args);

  // Traces `address` alone (-n -m 1 -r 1 -t 1) until its report holds
  // `text` ("stratum": it answers at all), at most `seconds`. Fails the
  // test, with the last trace and the daemons' logs, when it does not.
  void AwaitReport(const std::string& address, const std::string& text, int seconds);

  // Ends the process with SIGTERM (SIGKILL after 5 s) and reaps it.
  void Stop(pid_t pid);
  // The last lines of every log, to explain a failure.
  std::string Logs() const;
  const std::string& work() const { return work_; }

 private:
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& log_name);
  std::string WriteFile(const std::string& name, const std::string& text) const;
  void PrivateOpenNtpdFiles();

  std::string work_;
  struct Child {
    pid_t pid;
    std::string log;
  };
  std::vector<Child> children_;
  bool openntpd_files_ready_ = false;
};

// chronyd serves strata up to 15. Hop 16 of a chain still follows hop 15 but
// answers stratum 0 with hop 15's address as its reference id (bytes
// C0 00 02 0F): no kiss code, as those are text, but an unsynchronised
// server, shown as stratum 16 and followed to hop 15.
inline constexpr int kChronyUnsynchronisedHop = 16;

// The terse lines of hops `from` down to `to` of a converged chain with the
// offset and distance masked, hop 1 naming `top_refid`.
std::vector<std::string> ChainTerseLines(int from, int to, bool numeric,
                                         const std::string& top_refid);
// The verbose block of hop k of a converged chain, values masked.
std::string ChainVerboseBlock(int k, bool numeric, const std::string& top_refid);

// A trace's standard output with every offset, synchronisation distance,
// delay and root value replaced by a <name> mark, and the values in seconds.
struct Masked {
  std::string text;
  std::vector<double> offsets;
  std::vector<double> distances;
};
Masked MaskValues(const std::string& out);
// The same for verbose output: time stamps and dates are masked too.
Masked MaskVerbose(const std::string& out);
// MaskVerbose, and each server's precision too: daemons measure it when they
// start (chronyd gives -25 or -26 on this kind of machine, by how long a clock
// reading takes), so each one is checked for a plausible range (-32 to -18)
// and replaced by "<measured>".
Masked MaskMeasuredVerbose(const std::string& out);

// `args` with -n in front when `numeric` is set.
std::vector<std::string> Numeric(bool numeric, const std::vector<std::string>& args);

// The verbose block of one server as MaskVerbose leaves it: `stratum_line`
// is the second line ("stratum 2, precision -25, leap 00"), `refid` the
// reference id text after "refid ", `state` the state line's word where it
// has one ("unsynchronised").
std::string MaskedBlock(const std::string& server, const std::string& stratum_line,
                        const std::string& refid, const std::string& state = "");
// The version notice that every verbose run begins with, masked.
inline const std::string kMaskedNotice = kVersionNotice;

// Traces `address` with -j -n `runs` times. Each trace must have `hops`
// hops that all answered with a time, its chain check `check` ("anchor",
// "hop_against_hop", "none") with `anchor_hop` ("3", or "null"), no hop
// flagged and an interval of our clock's offset that is not empty. Prints
// how many traces ran and the largest bound and interval widths they saw.
void TraceSteadily(const std::string& address, int runs, std::size_t hops, const std::string& check,
                   const std::string& anchor_hop);

// Skips the test (fails under CI=true) when `program` cannot be run.
#define CLOCKHOP_REQUIRE_PROGRAM(path, package)       \
  CLOCKHOP_REQUIRE(::clockhop::testing::CanRun(path), \
                   std::string(path) + " missing: apt-get install " + package)
bool CanRun(const std::string& path);

// Runs clockhop with `args` until `done` holds for its result or `seconds`
// pass (a pause of 0.2 s between runs); returns the last result and sets
// `reached`. The runs' own time limits count toward `seconds`.
ProgramResult TraceUntil(const std::vector<std::string>& args,
                         const std::function<bool(const ProgramResult&)>& done, double seconds,
                         bool* reached);

}  // namespace clockhop::testing
