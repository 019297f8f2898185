#!/usr/bin/python3
"""Runs clockhop's benchmarks inside a private network namespace.

bench/run starts this under tests/rig/netns-run; it refuses to run anywhere
else, since it sends NTP packets to the test addresses. It starts the fast
fake servers (and the delaying relay), times every command with the
`runtimes` harness, interleaved, and writes results.json, results.md and,
when matplotlib is there, bench.png into the output directory.
"""

import argparse
import bisect
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TRUE_OFFSET = 0.25  # seconds; the fake servers' clocks run this far ahead
CHAIN = "192.0.2"  # fast servers 192.0.2.1-16, a chain down to 192.0.2.1
ACCURACY_SERVER = "203.0.113.1"  # stamps arrivals in the kernel
WAN_FRONT = "198.51.100"  # the relay's addresses 198.51.100.1-4
WAN_BACK = "203.0.113.11"  # the servers behind the relay, 203.0.113.11-14
HOPS = [1, 2, 4, 8, 16]
WAN_HOPS = [1, 2, 4]
WAN_PATHS = [(20000, 20000), (30000, 10000)]  # microseconds out, back
# The jittery path: 10 ms out and 40 ms back, and each way up to 20 ms more,
# drawn by the relay from a fixed seed (bench/relay.c -j, -S), one hop.
JITTER_PATH = (10000, 40000, 20000)
JITTER_SEED = 7
# A hop's exchanges with -s start this far apart (src/exchange/ntp_exchange.cc).
SAMPLE_SPACING_MS = 2000
# IPv6 servers on the namespace's loopback: 2001:db8::1-10 (hex, 16 servers)
# like the IPv4 chain, server 1 a primary and server h > 1 naming 192.0.2.(h-1),
# so a trace from 2001:db8::h makes h hops of which the first is over IPv6;
# and a kernel-stamping server for the offset error. Their IPv4 twins,
# 192.0.2.21-36, have the same shape and are visited as often: the trace
# that an IPv6 one is compared with differs from it only in the family of
# its first hop, and the twin against the chain itself shows how far two
# identical traces' figures lie apart in the same run.
IPV6_CHAIN = "2001:db8::"
TWIN_FIRST = 21
IPV6_ACCURACY_SERVER = "2001:db8::100"
# How much more a first hop over IPv6 may cost clockhop than it costs the
# floor (beyond the kernel's own difference between the families), as a share
# of the trace, and still count as costing what a hop over IPv4 costs: the
# spread of identical traces' same-round medians (BENCHMARKS.md, "IPv6").
IPV6_TOLERANCE = 0.05
TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ipv6_chain_server(h):
    return "%s%x" % (IPV6_CHAIN, h)


def log(text):
    print("bench: " + text, file=sys.stderr, flush=True)


class Servers:
    """Processes started here, each ended by its own PID."""

    def __init__(self):
        self.procs = []

    def start(self, argv):
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.procs.append(proc)
        line = proc.stdout.readline()
        if line.strip() != "ready":
            self.stop(proc)
            raise SystemExit("bench: %s did not start: %s" % (argv[0], line.strip()))
        return proc

    def stop(self, proc):
        """Ends the process; returns what it printed after "ready"."""
        if proc.poll() is None:
            proc.terminate()
        try:
            rest, _ = proc.communicate(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            rest, _ = proc.communicate()
        self.procs.remove(proc)
        return rest or ""

    def stop_all(self):
        for proc in list(self.procs):
            self.stop(proc)


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append({"n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def run_timed(args, specs, rounds, name, shuffle_seed=None, warmup=3):
    """Runs the specs (label, mode, argv) through the harness; returns runs by label."""
    spec_path = os.path.join(args.out, name + ".plan")
    out_path = os.path.join(args.out, name + ".tsv")
    with open(spec_path, "w") as f:
        for label, mode, argv in specs:
            f.write("\t".join([label, mode] + argv) + "\n")
    cmd = [os.path.join(args.tools, "runtimes"), "-r", str(rounds), "-w", str(warmup)]
    if shuffle_seed is not None:
        cmd += ["-s", str(shuffle_seed)]
    cmd += [spec_path, out_path]
    log("%s: %d commands x %d rounds" % (name, len(specs), rounds))
    subprocess.run(cmd, check=True)
    runs = {label: [] for label, _, _ in specs}
    with open(out_path) as f:
        for line in f:
            label, rnd, start, wall, rss, status, cpu, output = line.rstrip("\n").split("\t", 7)
            runs[label].append(
                {"round": int(rnd), "start_ns": int(start), "wall_ns": int(wall),
                 "wall_ms": int(wall) / 1e6, "cpu_ms": int(cpu) / 1e6,
                 "rss_kib": int(rss), "status": int(status), "output": unescape(output)})
    return runs


def median(values):
    return statistics.median(values) if values else float("nan")


def percentile(values, p):
    """Nearest-rank percentile."""
    if not values:
        return float("nan")
    ordered = sorted(values)
    rank = max(1, min(len(ordered), int(-(-p * len(ordered) // 100))))
    return ordered[rank - 1]


def summarise(runs, good=lambda r: r["status"] == 0):
    ok = [r for r in runs if good(r)]
    return {"runs": len(runs), "failed": len(runs) - len(ok),
            "wall_ms": median([r["wall_ms"] for r in ok]),
            "rss_kib": median([r["rss_kib"] for r in ok]),
            "rss_max_kib": max([r["rss_kib"] for r in ok], default=0)}


def linear_fit(xs, ys):
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx
    intercept = my - slope * mx
    ss_res = sum((y - (intercept + slope * x)) ** 2 for x, y in zip(xs, ys))
    ss_tot = sum((y - my) ** 2 for y in ys)
    return {"per_hop_ms": slope, "start_ms": intercept,
            "r2": 1 - ss_res / ss_tot if ss_tot > 0 else 1.0}


HOP_LINE = re.compile(r"^(\S+): stratum (\d+), offset (-?\d+\.\d+),", re.M)


def clockhop_offsets(output):
    return [float(m.group(3)) for m in HOP_LINE.finditer(output)]


# How each client prints its offset, in seconds.
OFFSET_PARSERS = {
    "clockhop": lambda s: clockhop_offsets(s)[0] if clockhop_offsets(s) else None,
    "floor": lambda s: int(s.split()[1]) / 1e9 if len(s.split()) >= 2 else None,
    "floor dynamic": lambda s: int(s.split()[1]) / 1e9 if len(s.split()) >= 2 else None,
    "chronyd -Q": lambda s: _search(r"System clock wrong by (-?\d+\.\d+) seconds", s),
    "busybox ntpd": lambda s: _search(r"reply from [^:]*: offset:([-+]\d+\.\d+)", s),
    "toybox sntp": lambda s: _search(r"offset ([-+]?\d+\.\d+) secs", s),
}


def _search(pattern, text):
    m = re.search(pattern, text, re.M)
    return float(m.group(1)) if m else None


def check_namespace():
    if os.environ.get("CLOCKHOP_NETNS") != "1":
        raise SystemExit("bench: run me through bench/run (inside a private network namespace)")


def add_ipv6_addresses():
    """Puts the IPv6 test addresses on this namespace's loopback (the caller
    has checked that it is the benchmark's own namespace). Returns None, or
    why IPv6 cannot be used."""
    if not os.path.exists("/proc/sys/net/ipv6"):
        return "the kernel has no IPv6"
    addresses = [ipv6_chain_server(h) for h in range(1, max(HOPS) + 1)] + [IPV6_ACCURACY_SERVER]
    # On loopback an address is usable at once; nodad says so for any kernel.
    # "replace" keeps an address that the namespace's rig put there already
    # (tests/rig/netns-run gives loopback 2001:db8::1-20 too).
    batch = "".join("address replace %s/128 dev lo nodad\n" % a for a in addresses)
    proc = subprocess.run(["ip", "-6", "-batch", "-"], input=batch, capture_output=True, text=True)
    if proc.returncode != 0:
        return "the IPv6 test addresses could not be put on loopback: " + proc.stderr.strip()
    return None


def probe_ipv6(args):
    """None when clockhop traces from an IPv6 server (the IPv6 chain running),
    else why its IPv6 rows are skipped."""
    server = ipv6_chain_server(2)
    proc = subprocess.run([args.clockhop, "-n", server], capture_output=True, text=True,
                          timeout=60)
    if proc.returncode == 2 and "can't find host" in proc.stderr:
        return ("this clockhop refuses an IPv6 operand (clockhop -n %s: \"can't find host\","
                " status 2)" % server)
    if proc.returncode != 0 or len(clockhop_offsets(proc.stdout)) != 2:
        return ("a 2-hop trace from %s did not come out whole (status %d): %s"
                % (server, proc.returncode, (proc.stdout + proc.stderr).strip()[:300]))
    return None


def allowed_cpus():
    """The CPUs that this process may run on: its affinity mask, which a
    container or `taskset` may make smaller than the machine."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def source_state():
    """The commit that this run measures and whether the tree differed from
    it, from git; "unknown" outside a git checkout."""
    def git(*argv):
        try:
            proc = subprocess.run(["git", "-C", TOP] + list(argv), capture_output=True,
                                  text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            return None
        return proc.stdout if proc.returncode == 0 else None
    commit = (git("rev-parse", "HEAD") or "").strip()
    if not commit:
        return {"commit": "unknown", "changes": []}
    # Porcelain lines: two status letters, a space, the path. The record's own
    # files (bench/run --record writes them) are not what is measured.
    changed = git("status", "--porcelain", "--untracked-files=no", "--", ".",
                  ":!BENCHMARKS.md", ":!bench/bench.png") or ""
    return {"commit": commit, "subject": (git("log", "-1", "--format=%s") or "").strip(),
            "changes": [line[3:] for line in changed.splitlines() if line.strip()]}


def same_round(runs_a, runs_b, good_a, good_b, combine):
    """combine(a, b) of the wall times of two commands in each round where
    both came out well: free of the machine's drift from round to round."""
    b_by_round = {r["round"]: r["wall_ms"] for r in runs_b if good_b(r)}
    return [combine(r["wall_ms"], b_by_round[r["round"]]) for r in runs_a
            if good_a(r) and r["round"] in b_by_round]


def bench_chain(args, res):
    """Cost per hop against the floor; peak memory of the longest trace; a
    first hop over IPv6 against the same trace over IPv4."""
    specs = []
    for h in HOPS:
        specs.append(("clockhop %d" % h, "exit", [args.clockhop, "-n", "%s.%d" % (CHAIN, h)]))
        specs.append(("floor %d" % h, "exit", [args.floor, "%s.%d" % (CHAIN, h)]))
    for variant, path in args.variants:
        for h in HOPS:
            specs.append(("%s %d" % (variant, h), "exit", [path, "-n", "%s.%d" % (CHAIN, h)]))
    for h in HOPS:
        specs.append(("floor dynamic %d" % h, "exit", [args.floor_dynamic, "%s.%d" % (CHAIN, h)]))
    specs.append(("clockhop names 16", "exit", [args.clockhop, "%s.16" % CHAIN]))
    for h in HOPS if args.ipv6_floor else []:
        twin = "%s.%d" % (CHAIN, TWIN_FIRST + h - 1)
        if args.ipv6:
            specs.append(("clockhop IPv6 %d" % h, "exit",
                          [args.clockhop, "-n", ipv6_chain_server(h)]))
            specs.append(("clockhop twin %d" % h, "exit", [args.clockhop, "-n", twin]))
        specs.append(("floor IPv6 %d" % h, "exit", [args.floor, ipv6_chain_server(h)]))
        specs.append(("floor twin %d" % h, "exit", [args.floor, twin]))
    # A fresh random order every round: a command started right after a long
    # one starts slower (BENCHMARKS.md, "Order within a round"), and in a
    # fixed order the same command would always pay it.
    runs = run_timed(args, specs, args.rounds, "chain", shuffle_seed=args.seed + 3)

    def complete(h):
        return lambda r: r["status"] == 0 and len(clockhop_offsets(r["output"])) == h

    def good_for(label):
        if label.startswith("floor"):
            return lambda r: r["status"] == 0
        return complete(int(label.rsplit(" ", 1)[1]))

    table = {label: summarise(label_runs, good_for(label)) for label, label_runs in runs.items()}
    rows = []
    for h in HOPS:
        c, f = table["clockhop %d" % h], table["floor %d" % h]
        paired = same_round(runs["clockhop %d" % h], runs["floor %d" % h], complete(h),
                            good_for("floor"), lambda a, b: a / b)
        rows.append({"hops": h, "clockhop_ms": c["wall_ms"], "floor_ms": f["wall_ms"],
                     "ratio": c["wall_ms"] / f["wall_ms"], "paired_ratio": median(paired),
                     "clockhop_rss_kib": c["rss_kib"],
                     "floor_rss_kib": f["rss_kib"], "failed": c["failed"] + f["failed"]})
    ipv6_rows = []
    for h in HOPS if args.ipv6_floor else []:
        row = {"hops": h}
        for client in ("clockhop", "floor"):
            v4, v6 = "%s twin %d" % (client, h), "%s IPv6 %d" % (client, h)
            chain = "%s %d" % (client, h)
            if v6 not in runs:
                continue

            def diff_us(a, b):
                return median(same_round(runs[a], runs[b], good_for(a), good_for(b),
                                         lambda x, y: (x - y) * 1e3))
            diff, control = diff_us(v6, v4), diff_us(v4, chain)
            row[client] = {"ipv4_ms": table[v4]["wall_ms"], "ipv6_ms": table[v6]["wall_ms"],
                           "diff_us": diff, "diff_pct": 100.0 * diff / 1e3 / table[v4]["wall_ms"],
                           "control_us": control,
                           "control_pct": 100.0 * control / 1e3 / table[chain]["wall_ms"]}
        ipv6_rows.append(row)
    res["chain"] = {
        "rounds": args.rounds, "rows": rows, "all": table, "ipv6_rows": ipv6_rows,
        "fit_clockhop": linear_fit(HOPS, [r["clockhop_ms"] for r in rows]),
        "fit_floor": linear_fit(HOPS, [r["floor_ms"] for r in rows]),
    }


def peer_specs(args, server, builds=True):
    """The one-server commands: clockhop, the floor, the peers; with
    `builds`, also clockhop's other builds and the dynamically linked floor."""
    specs = [("clockhop", "exit", [args.clockhop, "-n", server])]
    if builds:
        specs += [("clockhop " + name, "exit", [path, "-n", server])
                  for name, path in args.variants]
    specs += [("floor", "exit", [args.floor, "-p", server])]
    if builds:
        specs += [("floor dynamic", "exit", [args.floor_dynamic, "-p", server])]
    skipped = {}
    chronyd = shutil.which("chronyd")
    if chronyd:
        # One-shot mode in its fastest form: a burst from the start, done at the
        # first sample, no privilege drop; no file of the machine's is touched.
        specs.append(("chronyd -Q", "exit",
                      [chronyd, "-Q", "-u", "root", "-f", "/dev/null",
                       "server %s iburst maxsamples 1" % server,
                       "pidfile %s/chronyd.pid" % args.scratch]))
    else:
        skipped["chronyd -Q"] = "chronyd is not installed (apt-get install chrony)"
    if args.busybox:
        specs.append(("busybox ntpd", "line=reply from",
                      [args.busybox, "ntpd", "-n", "-w", "-p", server]))
    else:
        skipped["busybox ntpd"] = args.busybox_missing or "not built"
    toybox = shutil.which("toybox")
    if toybox:
        specs.append(("toybox sntp", "exit", [toybox, "sntp", server]))
    else:
        skipped["toybox sntp"] = "toybox is not installed (apt-get install toybox)"
    return specs, skipped


def parse_offsets(label_runs, label):
    """Each run's reported offset (seconds), None where it gave none."""
    parse = OFFSET_PARSERS.get(label) or OFFSET_PARSERS[
        "floor" if label.startswith("floor") else "clockhop"]
    for r in label_runs:
        r["offset"] = parse(r["output"]) if r["status"] == 0 else None
    return [r["offset"] - TRUE_OFFSET for r in label_runs if r["offset"] is not None]


def bench_peers(args, res):
    """One-server query against the peers: wall time and peak memory."""
    server = "%s.1" % CHAIN
    specs, skipped = peer_specs(args, server)
    for name, why in skipped.items():
        log("skipping %s: %s" % (name, why))
    runs = run_timed(args, specs, args.query_rounds, "query", shuffle_seed=args.seed)
    table = {}
    for label, label_runs in runs.items():
        answered = len(parse_offsets(label_runs, label))
        s = summarise(label_runs, lambda r: r["offset"] is not None)
        s["answered"] = answered
        table[label] = s
    base = table["clockhop"]
    for s in table.values():
        s["wall_ratio"] = s["wall_ms"] / base["wall_ms"]
        s["rss_ratio"] = s["rss_kib"] / base["rss_kib"]
    res["query"] = {"rounds": args.query_rounds, "server": server, "clients": table,
                    "skipped": skipped}


# One NTS hop: a real chronyd as the NTS server, its key and certificate
# made by certtool at bench time from a CA of the run's own, against the
# NTS floor (bench/nts_floor.c), which makes the same key exchange and the
# same authenticated exchange with the same GnuTLS, linked normally.
NTS_SERVER = "198.51.100.10"
NTS_NAME = "nts.bench.clockhop.test"  # tests/rig/hosts.d/80-bench.hosts
NTS_RATIO_TARGET = 1.25
NTS_START_SECONDS = 30  # chronyd opens its ports well within this


def nts_skip_reason(args):
    """None when the NTS table can be measured, else why it is skipped."""
    if args.nts_missing:
        return args.nts_missing
    for program, package in (("chronyd", "chrony"), ("certtool", "gnutls-bin")):
        if not shutil.which(program):
            return "%s is not installed (apt-get install %s)" % (program, package)
    return None


def make_nts_certificates(work):
    """A CA of this run's own and a server certificate from it for NTS_NAME;
    returns the paths of the CA, the server's key and its certificate."""
    certtool = shutil.which("certtool")
    files = {name: os.path.join(work, name) for name in
             ("ca.tmpl", "ca.key", "ca.pem", "server.tmpl", "server.key", "server.pem")}
    with open(files["ca.tmpl"], "w") as f:
        f.write('cn = "clockhop bench CA"\nca\ncert_signing_key\nexpiration_days = 2\n')
    with open(files["server.tmpl"], "w") as f:
        f.write('cn = "%s"\ndns_name = "%s"\ntls_www_server\nsigning_key\nexpiration_days = 2\n'
                % (NTS_NAME, NTS_NAME))
    steps = [
        ["--generate-privkey", "--key-type=ecdsa", "--outfile", files["ca.key"]],
        ["--generate-self-signed", "--load-privkey", files["ca.key"], "--template",
         files["ca.tmpl"], "--outfile", files["ca.pem"]],
        ["--generate-privkey", "--key-type=ecdsa", "--outfile", files["server.key"]],
        ["--generate-certificate", "--load-privkey", files["server.key"],
         "--load-ca-certificate", files["ca.pem"], "--load-ca-privkey", files["ca.key"],
         "--template", files["server.tmpl"], "--outfile", files["server.pem"]],
    ]
    for step in steps:
        proc = subprocess.run([certtool] + step, capture_output=True, text=True, timeout=60)
        if proc.returncode != 0:
            raise SystemExit("bench: certtool %s failed: %s" % (step[0], proc.stderr.strip()))
    return files["ca.pem"], files["server.key"], files["server.pem"]


class ChronydNts:
    """chronyd as an NTS server on NTS_SERVER, this run's only one, ended by
    its PID; ready once a whole NTS query of the floor goes through."""

    def __init__(self, args, work):
        self.args, self.work = args, work
        self.proc = None
        self.log_path = os.path.join(work, "chronyd.log")

    def __enter__(self):
        ca, key, cert = make_nts_certificates(self.work)
        self.ca = ca
        conf = os.path.join(self.work, "chronyd.conf")
        with open(conf, "w") as f:
            # No rate limit of NTP or NTS-KE is on unless asked for; the
            # server's own clock, stratum 1, is what it serves.
            f.write("bindaddress %s\nbindcmdaddress /\ncmdport 0\nallow\nlocal stratum 1\n"
                    "ntsserverkey %s\nntsservercert %s\nntsdumpdir %s\npidfile %s\n"
                    % (NTS_SERVER, key, cert, self.work,
                       os.path.join(self.work, "chronyd.pid")))
        with open(self.log_path, "w") as log_file:
            self.proc = subprocess.Popen([shutil.which("chronyd"), "-x", "-u", "root", "-d",
                                          "-f", conf], stdout=log_file, stderr=subprocess.STDOUT)
        end = time.monotonic() + NTS_START_SECONDS
        while True:
            probe = subprocess.run(self.floor_argv(), capture_output=True, text=True, timeout=10)
            if probe.returncode == 0:
                return self
            if self.proc.poll() is not None or time.monotonic() > end:
                self.__exit__()
                raise SystemExit("bench: chronyd's NTS server did not answer within %d s: %s\n%s"
                                 % (NTS_START_SECONDS, probe.stderr.strip(), self.log()))
            time.sleep(0.05)

    def floor_argv(self):
        return [self.args.nts_floor, "-C", self.ca, NTS_NAME]

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def __exit__(self, *exc):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return False


def nts_verified(r):
    return r["status"] == 0 and ("NTS verified as %s" % NTS_NAME) in r["output"]


def nts_floor_answered(r):
    return r["status"] == 0 and r["output"].startswith(NTS_NAME + " ")


def bench_nts(args, res):
    """One NTS hop, the key exchange and one authenticated exchange, of
    clockhop and of the NTS floor against chronyd: wall time, its 90th
    percentile, the ratio, peak memory."""
    why = nts_skip_reason(args)
    if why:
        log("skipping the NTS hop: " + why)
        res["nts"] = {"skipped": why}
        return
    work = tempfile.mkdtemp(prefix="nts.", dir=args.scratch)
    with ChronydNts(args, work) as server:
        # -m 1: this one server only; -n: no reverse look-up of its address,
        # which the floor does not make either (the command line's name is
        # still what the certificate is checked against).
        clockhop = [args.clockhop, "-n", "-N", "-C", server.ca, "-m", "1", NTS_NAME]
        probe = subprocess.run(clockhop, capture_output=True, text=True, timeout=60)
        if not nts_verified({"status": probe.returncode, "output": probe.stdout}):
            why = ("this clockhop does not verify the hop (status %d): %s"
                   % (probe.returncode, (probe.stdout + probe.stderr).strip()[:300]))
            log("skipping the NTS hop: " + why)
            res["nts"] = {"skipped": why}
            return
        commands = [("clockhop", "exit", clockhop), ("floor", "exit", server.floor_argv())]
        runs = run_timed(args, commands, args.nts_rounds, "nts", shuffle_seed=args.seed + 5)
        still_up = server.alive()
    good = {"clockhop": nts_verified, "floor": nts_floor_answered}
    table = {}
    for label, label_runs in runs.items():
        s = summarise(label_runs, good[label])
        s["p90_ms"] = percentile([r["wall_ms"] for r in label_runs if good[label](r)], 90)
        s["failures"] = sorted({r["output"].strip()[:200] for r in label_runs
                                if not good[label](r)})[:3]
        table[label] = s
    paired = same_round(runs["clockhop"], runs["floor"], nts_verified, nts_floor_answered,
                        lambda a, b: a / b)
    res["nts"] = {"rounds": args.nts_rounds, "server": NTS_SERVER, "name": NTS_NAME,
                  "clients": table, "ratio": table["clockhop"]["wall_ms"] / table["floor"]["wall_ms"],
                  "paired_ratio": median(paired), "server_survived": still_up}


def nts_targets(res):
    """The NTS hop's target against this run."""
    n = res.get("nts")
    if not n:
        return []
    target = "one NTS hop (key exchange and one authenticated exchange) at most %.2f x the NTS floor" \
        % NTS_RATIO_TARGET
    if "skipped" in n:
        return [(target, "not measured", n["skipped"])]
    c, f = n["clients"]["clockhop"], n["clients"]["floor"]
    ok = n["ratio"] <= NTS_RATIO_TARGET and not c["failed"]
    return [(target, "**met**" if ok else "**missed**",
             "%s ms against %s ms, %s x (same-round %s x); p90 %s against %s ms"
             % (fmt(c["wall_ms"]), fmt(f["wall_ms"]), fmt(n["ratio"], 2),
                fmt(n["paired_ratio"], 2), fmt(c["p90_ms"]), fmt(f["p90_ms"])))]


def nts_report(res, smoke):
    """The NTS hop's section of the results."""
    n = res.get("nts")
    if not n:
        return []
    lines = []
    title = "### 2b. One NTS hop against chronyd"
    if "skipped" in n:
        return [title, "", "Skipped: %s." % n["skipped"], ""]
    table_head(lines, "%s (%s as %s, median of %d shuffled rounds)"
               % (title, n["server"], n["name"], n["rounds"]),
               ["client", "median ms:", "p90 ms:", "/ floor:", "peak RSS KiB:",
                "max RSS KiB:", "answered:"], smoke)
    floor_ms = n["clients"]["floor"]["wall_ms"]
    for name, s in n["clients"].items():
        lines.append("| %s | %s | %s | %s | %s | %s | %d/%d |" % (
            name, fmt(s["wall_ms"]), fmt(s["p90_ms"]), fmt(s["wall_ms"] / floor_ms, 2),
            fmt(s["rss_kib"], 0), fmt(s["rss_max_kib"], 0), s["runs"] - s["failed"], s["runs"]))
    lines.append("")
    lines.append("Same-round ratio clockhop / floor, median: %s. clockhop ran `clockhop -n -N -C"
                 " ca.pem -m 1 %s`; the floor (`bench/nts_floor.c`) makes the same TCP"
                 " connection, TLS 1.3 handshake with the certificate's check, key exchange,"
                 " exporter keys and one authenticated NTPv4 exchange." % (
                     fmt(n["paired_ratio"], 2), n["name"]))
    for name, s in n["clients"].items():
        for failure in s["failures"]:
            lines.append("")
            lines.append("%s failed: %s" % (name, failure))
    if not n["server_survived"]:
        lines.append("")
        lines.append("chronyd had exited by the end of the runs.")
    lines.append("")
    return lines


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class CpuLoad:
    """One busy process per CPU, each ending itself after `limit` seconds at
    the latest, and ended by its PID when the measurement is done."""

    def __init__(self, limit):
        self.limit = limit
        self.procs = []

    def __enter__(self):
        spin = ("import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end:\n"
                "    pass\n" % self.limit)
        for _ in range(allowed_cpus()):
            self.procs.append(subprocess.Popen([sys.executable, "-c", spin]))
        time.sleep(1)  # every spinner running before the first query
        return self

    def __exit__(self, *exc):
        for proc in self.procs:
            if proc.poll() is None:
                proc.terminate()
        for proc in self.procs:
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        return False


def read_reply_log(path):
    """The fake server's log (fake_server -T): one (arrival, transmit, sent)
    per reply, in nanoseconds, sorted by arrival."""
    replies = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 4:
                    replies.append((int(fields[1]), int(fields[2]), int(fields[3])))
    replies.sort()
    return replies


def attach_replies(label_runs, replies):
    """Gives each run the replies whose requests arrived while it ran (the
    harness runs one command at a time) and, where that is one reply with
    its send time, the server's lateness: the kernel's send time of the
    reply minus the transmit time written into it."""
    arrivals = [r[0] for r in replies]
    for r in label_runs:
        first = bisect.bisect_left(arrivals, r["start_ns"])
        last = bisect.bisect_right(arrivals, r["start_ns"] + r["wall_ns"])
        r["replies"] = replies[first:last]
        one = r["replies"][0] if len(r["replies"]) == 1 else None
        r["server_late_ns"] = one[2] - one[1] if one and one[2] else None


def error_stats(errors_us):
    abs_us = [abs(e) for e in errors_us]
    return {"answered": len(errors_us), "median_us": median(abs_us),
            "p99_us": percentile(abs_us, 99), "max_us": max(abs_us, default=float("nan")),
            "signed_median_us": median(errors_us)}


def bench_accuracy(args, res, servers):
    """|offset error| of one-shot queries against a server that stamps its
    arrivals in the kernel, idle and with every CPU busy: as reported (raw),
    and each client's own, the server's lateness taken out."""
    logs = [os.path.join(args.scratch, "accuracy-ipv4.log")]
    server_procs = [servers.start([os.path.join(args.tools, "fake_server"), "-k", "-c", "1",
                                   "-b", ACCURACY_SERVER, "-f", ACCURACY_SERVER, "-l", "1800",
                                   "-T", logs[0]])]
    specs, skipped = peer_specs(args, ACCURACY_SERVER, builds=False)
    if not args.ipv6:
        skipped["clockhop IPv6"] = args.ipv6_why
    if args.ipv6_floor:
        logs.append(os.path.join(args.scratch, "accuracy-ipv6.log"))
        server_procs.append(servers.start([os.path.join(args.tools, "fake_server"), "-k", "-c", "1",
                                           "-b", IPV6_ACCURACY_SERVER, "-f", ACCURACY_SERVER,
                                           "-l", "1800", "-T", logs[1]]))
        if args.ipv6:
            specs.append(("clockhop IPv6", "exit", [args.clockhop, "-n", IPV6_ACCURACY_SERVER]))
        specs.append(("floor IPv6", "exit", [args.floor, "-p", IPV6_ACCURACY_SERVER]))
    phases = {}
    for phase in ("idle", "loaded"):
        load_start = loadavg()
        if phase == "idle":
            runs = run_timed(args, specs, args.accuracy_rounds, "accuracy-idle",
                             shuffle_seed=args.seed + 1)
        else:
            # Bounded: the spinners end themselves if this process is killed.
            with CpuLoad(limit=900):
                runs = run_timed(args, specs, args.accuracy_rounds, "accuracy-loaded",
                                 shuffle_seed=args.seed + 2)
        # Read now: the log keeps growing, and the runs say which lines are theirs.
        replies = sorted(r for path in logs for r in read_reply_log(path))
        table = {}
        late_ns = []
        for label, label_runs in runs.items():
            errors_us = [e * 1e6 for e in parse_offsets(label_runs, label)]
            attach_replies(label_runs, replies)
            late_ns += [rep[2] - rep[1] for r in label_runs for rep in r["replies"] if rep[2]]
            own_us = [(r["offset"] - TRUE_OFFSET) * 1e6 + r["server_late_ns"] / 2e3
                      for r in label_runs
                      if r["offset"] is not None and r["server_late_ns"] is not None]
            exchanges = sorted({len(r["replies"]) for r in label_runs if r["offset"] is not None})
            entry = error_stats(errors_us)
            entry["runs"] = len(label_runs)
            entry["exchanges_per_run"] = exchanges
            entry["own"] = error_stats(own_us)
            table[label] = entry
        late_us = [n / 1e3 for n in late_ns]
        phases[phase] = {"clients": table, "load_start": load_start, "load_end": loadavg(),
                         "server_late": {
                             "replies": len(late_us), "median_us": median(late_us),
                             "p90_us": percentile(late_us, 90), "p99_us": percentile(late_us, 99),
                             "max_us": max(late_us, default=float("nan")),
                             "over_20_us": sum(1 for v in late_us if v > 20)}}
    for proc in server_procs:
        servers.stop(proc)
    res["accuracy"] = {"rounds": args.accuracy_rounds, "server": ACCURACY_SERVER,
                       "server_ipv6": IPV6_ACCURACY_SERVER if args.ipv6_floor else None,
                       "phases": phases, "skipped": skipped, "cpus": allowed_cpus()}


def bench_wan(args, res, servers):
    """A delaying relay: wall time against the sum of round trips; offset error."""
    # Kernel arrival stamps behind the relay: a late wake-up of the server on
    # a loaded machine must not count as delay on the way out.
    back = servers.start([os.path.join(args.tools, "fake_server"), "-k", "-c", str(max(WAN_HOPS)),
                          "-b", WAN_BACK, "-f", "%s.1" % WAN_FRONT, "-l", "900"])
    out = []
    for out_us, back_us in WAN_PATHS:
        relay = servers.start([os.path.join(args.tools, "relay"), "-c", str(max(WAN_HOPS)),
                               "-l", "%s.1" % WAN_FRONT, "-t", WAN_BACK, "-o", str(out_us),
                               "-i", str(back_us), "-L", "600"])
        specs = []
        for h in WAN_HOPS:
            specs.append(("clockhop %d" % h, "exit",
                          [args.clockhop, "-n", "%s.%d" % (WAN_FRONT, h)]))
            specs.append(("floor %d" % h, "exit", [args.floor, "%s.%d" % (WAN_FRONT, h)]))
        runs = run_timed(args, specs, args.wan_rounds, "wan-%d-%d" % (out_us, back_us), warmup=1,
                         shuffle_seed=args.seed + 4)
        relay_stats = re.search(r"sent (\d+) late (\d+) latest_us (\d+)(?: realtime (\d))?",
                                servers.stop(relay))
        half_asym_ms = (out_us - back_us) / 2000.0
        rtt_ms = (out_us + back_us) / 1000.0
        for h in WAN_HOPS:
            c_runs = [r for r in runs["clockhop %d" % h]
                      if r["status"] == 0 and len(clockhop_offsets(r["output"])) == h]
            errors_ms = [(o - TRUE_OFFSET) * 1e3 for r in c_runs
                         for o in clockhop_offsets(r["output"])]
            c_wall = median([r["wall_ms"] for r in c_runs])
            f_wall = median([r["wall_ms"] for r in runs["floor %d" % h] if r["status"] == 0])
            out.append({"out_ms": out_us / 1000.0, "back_ms": back_us / 1000.0, "hops": h,
                        "rtt_sum_ms": h * rtt_ms, "clockhop_ms": c_wall, "floor_ms": f_wall,
                        "over_rtt_ms": c_wall - h * rtt_ms,
                        "half_asymmetry_ms": half_asym_ms,
                        "error_median_ms": median(errors_ms),
                        "error_max_abs_ms": max((abs(e) for e in errors_ms), default=float("nan")),
                        "beyond_half_asym_p99_us": (percentile(
                            [abs(e) for e in errors_ms], 99) - abs(half_asym_ms)) * 1e3,
                        "beyond_half_asym_max_us": max(
                            (abs(e) - abs(half_asym_ms) for e in errors_ms),
                            default=float("nan")) * 1e3,
                        "failed": args.wan_rounds - len(c_runs),
                        "relay_sent": int(relay_stats.group(1)) if relay_stats else None,
                        "relay_late": int(relay_stats.group(2)) if relay_stats else None,
                        "relay_latest_us": int(relay_stats.group(3)) if relay_stats else None,
                        "relay_realtime": relay_stats.group(4) == "1" if relay_stats else None})
    servers.stop(back)
    res["wan"] = {"rounds": args.wan_rounds, "rows": out}


def hop_json(output):
    """The first JSON object of a trace's output (its first hop), or None."""
    for line in output.splitlines():
        try:
            obj = json.loads(line)
        except ValueError:
            continue
        return obj if "hop" in obj else None
    return None


def bench_wan_jitter(args, res, servers):
    """One hop behind a jittery asymmetric path: -s 1 against -s 4, the bound
    each shows and its offset error, from clockhop's JSON lines."""
    out_us, back_us, jitter_us = JITTER_PATH
    back = servers.start([os.path.join(args.tools, "fake_server"), "-k", "-c", "1",
                          "-b", WAN_BACK, "-f", "%s.1" % WAN_FRONT, "-l", "900"])
    relay = servers.start([os.path.join(args.tools, "relay"), "-c", "1", "-l", "%s.1" % WAN_FRONT,
                           "-t", WAN_BACK, "-o", str(out_us), "-i", str(back_us),
                           "-j", str(jitter_us), "-S", str(JITTER_SEED), "-L", "900"])
    server = "%s.1" % WAN_FRONT
    specs = [("-s %d" % n, "exit", [args.clockhop, "-n", "-j", "-s", str(n), server])
             for n in (1, 4)]
    runs = run_timed(args, specs, args.jitter_rounds, "wan-jitter", warmup=0,
                     shuffle_seed=args.seed + 5)
    relay_line = servers.stop(relay).strip()
    servers.stop(back)
    rows = []
    for label, label_runs in runs.items():
        hops = [h for h in (hop_json(r["output"]) for r in label_runs if r["status"] == 0)
                if h and h.get("state") == "ok"]
        bounds_ms = [h["bound"] * 1e3 for h in hops]
        errors_ms = [(h["offset"] - TRUE_OFFSET) * 1e3 for h in hops]
        inside = sum(1 for h in hops if h["interval_low"] <= TRUE_OFFSET <= h["interval_high"])
        rows.append({"samples": int(label.split()[1]), "runs": len(label_runs),
                     "answered": len(hops),
                     "bound_median_ms": median(bounds_ms),
                     "bound_max_ms": max(bounds_ms, default=float("nan")),
                     "delay_median_ms": median([h["delay"] * 1e3 for h in hops]),
                     "error_median_abs_ms": median([abs(e) for e in errors_ms]),
                     "error_max_abs_ms": max((abs(e) for e in errors_ms), default=float("nan")),
                     "jitter_median_ms": median([h["jitter"] * 1e3 for h in hops]),
                     "inside": inside,
                     "wall_ms": median([r["wall_ms"] for r in label_runs if r["status"] == 0])})
    res["wan_jitter"] = {"rounds": args.jitter_rounds, "out_ms": out_us / 1e3,
                         "back_ms": back_us / 1e3, "jitter_ms": jitter_us / 1e3,
                         "seed": JITTER_SEED, "relay": relay_line, "rows": rows}


def bench_samples_cost(args, res):
    """What -s 4 costs one hop on a fast path beyond its spacing: CPU time
    (user and system, from wait4) and wall time less the three waits,
    against four runs of the floor, one exchange each."""
    server = "%s.1" % CHAIN  # a primary of the fast chain: one hop
    specs = [("clockhop -s 4", "exit", [args.clockhop, "-n", "-s", "4", server]),
             ("clockhop -s 1", "exit", [args.clockhop, "-n", server]),
             ("floor", "exit", [args.floor, server])]
    runs = run_timed(args, specs, args.cost_rounds, "samples-cost", warmup=0 if args.smoke else 1,
                     shuffle_seed=args.seed + 6)
    spacing_ms = 3 * SAMPLE_SPACING_MS
    table = {}
    for label, label_runs in runs.items():
        ok = [r for r in label_runs if r["status"] == 0]
        table[label] = {"runs": len(label_runs), "ok": len(ok),
                        "cpu_ms": median([r["cpu_ms"] for r in ok]),
                        "wall_ms": median([r["wall_ms"] for r in ok])}
    four = table["clockhop -s 4"]
    four["wall_past_spacing_ms"] = median([r["wall_ms"] - spacing_ms
                                           for r in runs["clockhop -s 4"] if r["status"] == 0])
    floor = table["floor"]
    res["samples_cost"] = {
        "rounds": args.cost_rounds, "server": server, "commands": table,
        "spacing_ms": spacing_ms,
        "cpu_ratio": four["cpu_ms"] / (4 * floor["cpu_ms"]) if floor["cpu_ms"] else float("nan"),
        "wall_ratio": four["wall_past_spacing_ms"] / (4 * floor["wall_ms"]),
        "cpu_over_one": four["cpu_ms"] / table["clockhop -s 1"]["cpu_ms"]
        if table["clockhop -s 1"]["cpu_ms"] else float("nan")}


def report_wan_jitter(j, smoke):
    lines = []
    table_head(lines, "### 4b. A jittery wide-area path: -s 1 against -s 4 (%d shuffled rounds)"
               % j["rounds"], ["samples:", "answered:", "median bound ms:", "max bound ms:",
                               "median delay ms:", "median abs offset error ms:",
                               "max abs offset error ms:", "median jitter ms:",
                               "true offset inside the interval:", "median wall ms:"], smoke)
    for r in j["rows"]:
        lines.append("| %d | %d/%d | %s | %s | %s | %s | %s | %s | %d/%d | %s |" % (
            r["samples"], r["answered"], r["runs"], fmt(r["bound_median_ms"]),
            fmt(r["bound_max_ms"]), fmt(r["delay_median_ms"]), fmt(r["error_median_abs_ms"]),
            fmt(r["error_max_abs_ms"]), fmt(r["jitter_median_ms"]), r["inside"], r["answered"],
            fmt(r["wall_ms"], 1)))
    lines.append("")
    lines.append("One hop through the relay: %g ms out and %g ms back, each way up to %g ms more,"
                 " drawn from seed %d (half the asymmetry, the error a symmetric guess makes"
                 " without jitter: %g ms). The relay: %s."
                 % (j["out_ms"], j["back_ms"], j["jitter_ms"], j["seed"],
                    abs(j["out_ms"] - j["back_ms"]) / 2, j["relay"] or "-"))
    lines.append("")
    return lines


def report_samples_cost(c, smoke):
    lines = []
    table_head(lines, "### 4c. What -s 4 costs one hop past its spacing (server %s, %d shuffled"
               " rounds)" % (c["server"], c["rounds"]),
               ["command", "runs ok:", "median CPU ms (user + system):", "median wall ms:",
                "wall less the %d s of spacing ms:" % (c["spacing_ms"] // 1000)], smoke)
    for name, t in c["commands"].items():
        lines.append("| %s | %d/%d | %s | %s | %s |" % (
            name, t["ok"], t["runs"], fmt(t["cpu_ms"]), fmt(t["wall_ms"]),
            fmt(t.get("wall_past_spacing_ms"))))
    lines.append("")
    lines.append("clockhop -s 4 against four runs of the floor (one exchange each): CPU %s x,"
                 " wall past the spacing %s x; its CPU is %s x that of clockhop -s 1."
                 % (fmt(c["cpu_ratio"], 2), fmt(c["wall_ratio"], 2), fmt(c["cpu_over_one"], 2)))
    lines.append("")
    return lines


def callgrind_count(args, argv):
    with tempfile.TemporaryDirectory(dir=args.scratch) as tmp:
        out_file = os.path.join(tmp, "callgrind.out")
        proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file]
                              + argv, capture_output=True, text=True, timeout=120)
        with open(out_file) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1]), proc.stdout
    return None, proc.stdout


def bench_instructions(args, res):
    """Instructions counted by callgrind: exact, so one run each is enough."""
    if not shutil.which("valgrind"):
        res["instructions"] = {"skipped": "valgrind is not installed (apt-get install valgrind)"}
        log("skipping instruction counts: valgrind is not installed")
        return
    log("instruction counts (callgrind)")
    counts = {}
    programs = [("clockhop", [args.clockhop, "-n"]), ("floor", [args.floor]),
                ("floor dynamic", [args.floor_dynamic])]
    programs += [(v, [p, "-n"]) for v, p in args.variants]
    for name, argv in programs:
        for h in (1, 16):
            n, output = callgrind_count(args, argv + ["%s.%d" % (CHAIN, h)])
            if not name.startswith("floor") and len(clockhop_offsets(output)) != h:
                n = None
            counts["%s %d" % (name, h)] = n
    n, output = callgrind_count(args, [args.clockhop, "%s.16" % CHAIN])
    counts["clockhop names 16"] = n if output.count("\n") == 16 else None
    per_hop = {}
    for name, _ in programs:
        one, sixteen = counts.get(name + " 1"), counts.get(name + " 16")
        if one and sixteen:
            per_hop[name] = {"per_hop": (sixteen - one) / 15.0, "start": one - (sixteen - one) / 15.0,
                             "total_16": sixteen}
    res["instructions"] = {"counts": counts, "per_hop": per_hop}


def fmt(value, digits=3):
    if value is None or value != value:
        return "-"
    return "%.*f" % (digits, value)


SMOKE_MARK = "SMOKE RUN, not a measurement"


def table_head(lines, title, columns, smoke=False):
    """A section title and a Markdown table head; columns ending in ':' are numbers."""
    if smoke:
        title += " [%s]" % SMOKE_MARK
    lines += [title, "", "| " + " | ".join(c.rstrip(":") for c in columns) + " |",
              "|" + "|".join("---:" if c.endswith(":") else "---" for c in columns) + "|"]


def is_peer(name):
    return not name.startswith(("clockhop", "floor"))


def targets(res):
    """BENCHMARKS.md's targets against this run: (target, result, figures)."""
    rows = []

    def verdict(ok):
        return "**met**" if ok else "**missed**"

    a, c, q, w = res.get("accuracy"), res.get("chain"), res.get("query"), res.get("wan")
    if a:
        # Judged on each client's own error: the server's lateness is the
        # rig's, and it is measured. A client with no own error (several
        # exchanges per run) is judged on its raw error.
        def own(entry):
            return entry["own"] if entry["own"]["answered"] else entry

        ok, figures = True, []
        for phase, p in a["phases"].items():
            s = p["clients"].get("clockhop")
            if not s:
                ok = False
                continue
            mine = own(s)
            ok = ok and mine["median_us"] <= 5 and mine["p99_us"] <= 25
            figures.append("%s %s / %s us (raw %s / %s)" % (
                phase, fmt(mine["median_us"], 1), fmt(mine["p99_us"], 1),
                fmt(s["median_us"], 1), fmt(s["p99_us"], 1)))
        rows.append(("one-shot \\|offset error\\| of clockhop's own median at most 5 us and 99th"
                     " percentile at most 25 us, idle and loaded", verdict(ok), "; ".join(figures)))
        ok, figures = True, []
        for phase, p in a["phases"].items():
            s = p["clients"].get("clockhop")
            peers = {n: own(v) for n, v in p["clients"].items() if is_peer(n) and v["answered"]}
            if not s or not peers:
                ok = False
                continue
            mine = own(s)
            best99 = min(peers, key=lambda n: peers[n]["p99_us"])
            best50 = min(peers, key=lambda n: peers[n]["median_us"])
            ok = (ok and mine["p99_us"] < peers[best99]["p99_us"]
                  and mine["median_us"] <= peers[best50]["median_us"] + 2)
            figures.append("%s: p99 %s us against %s's %s; median %s against %s's %s" % (
                phase, fmt(mine["p99_us"], 1), best99, fmt(peers[best99]["p99_us"], 1),
                fmt(mine["median_us"], 1), best50, fmt(peers[best50]["median_us"], 1)))
        rows.append(("own error better than every peer's on the 99th percentile; median within"
                     " 2 us of the best peer's", verdict(ok) if figures else "not measured",
                     "; ".join(figures) or "no peer answered"))
    if w:
        ok, figures = True, []
        for path in sorted({(r["out_ms"], r["back_ms"]) for r in w["rows"]}, reverse=True):
            beyond = [r["beyond_half_asym_p99_us"] for r in w["rows"]
                      if (r["out_ms"], r["back_ms"]) == path]
            ok = ok and max(beyond) <= 25
            figures.append("%g/%g ms: %s to %s us beyond it (p99, 1-%d hops)" % (
                path[0], path[1], fmt(min(beyond), 0), fmt(max(beyond), 0), max(WAN_HOPS)))
        rows.append(("on the delaying relay, the error within half the asymmetry plus 25 us",
                     verdict(ok), "; ".join(figures)))
    if c and q:
        for name in res.get("baselines", []):
            one = q["clients"].get("clockhop " + name)
            other16 = c["all"].get("%s 16" % name)
            if not one or not other16:
                continue
            ratio16 = c["all"]["clockhop 16"]["wall_ms"] / c["all"]["floor 16"]["wall_ms"]
            base16 = other16["wall_ms"] / c["all"]["floor 16"]["wall_ms"]
            mine = q["clients"]["clockhop"]["wall_ms"]
            ok = mine <= one["wall_ms"] and ratio16 <= base16
            rows.append(("the one-server wall time and the 16-hop ratio to the floor no worse"
                         " than those of build %s" % name, verdict(ok),
                         "one server %s against %s ms (%+.1f %%); 16 hops %s x against %s x the"
                         " floor" % (fmt(mine), fmt(one["wall_ms"]),
                                     100.0 * (mine / one["wall_ms"] - 1), fmt(ratio16, 2),
                                     fmt(base16, 2))))
        if not res.get("baselines"):
            rows.append(("the one-server wall time and the 16-hop ratio to the floor no worse than"
                         " an earlier build's", "not measured",
                         "no earlier build in this run (bench/run --compare NAME=BINARY)"))
        r16 = [r for r in c["rows"] if r["hops"] == 16][0]
        fit = c["fit_clockhop"]
        ok = r16["ratio"] <= 1.2 and fit["r2"] >= 0.98
        static = c["all"].get("static 16")
        rows.append(("16-hop trace at most 1.2 x the floor, linear per hop (R² at least 0.98)",
                     verdict(ok), "%s x (same-round %s x), R² %s, %s ms per hop against the"
                     " floor's %s%s" % (
                         fmt(r16["ratio"], 2), fmt(r16["paired_ratio"], 2), fmt(fit["r2"], 3),
                         fmt(fit["per_hop_ms"]), fmt(c["fit_floor"]["per_hop_ms"]),
                         "; linked statically %s x" % fmt(static["wall_ms"] / r16["floor_ms"], 2)
                         if static else "")))
        mine = q["clients"]["clockhop"]["wall_ms"]
        floor = q["clients"]["floor"]["wall_ms"]
        peers = {n: v["wall_ms"] for n, v in q["clients"].items() if is_peer(n) and v["answered"]}
        first = min(peers, key=peers.get) if peers else None
        ok = mine <= 1.1 * floor and (not peers or mine < peers[first])
        static = q["clients"].get("clockhop static")
        rows.append(("one-server query within 1.1 x a minimal C query, ahead of every peer",
                     verdict(ok), "%s ms, %s x the floor (%s ms)%s%s" % (
                         fmt(mine), fmt(mine / floor, 2), fmt(floor),
                         "; fastest peer %s %s ms" % (first, fmt(peers[first])) if first else "",
                         "; linked statically %s ms, %s x" % (
                             fmt(static["wall_ms"]), fmt(static["wall_ms"] / floor, 2))
                         if static else "")))
        rss = c["all"]["clockhop 16"]
        rows.append(("peak resident memory of a 16-hop trace at most 1.8 MiB",
                     verdict(rss["rss_kib"] <= 1.8 * 1024),
                     "%s MiB median, %s MiB at most" % (fmt(rss["rss_kib"] / 1024.0, 2),
                                                       fmt(rss["rss_max_kib"] / 1024.0, 2))))
        v6 = [r for r in c.get("ipv6_rows", []) if "clockhop" in r]
        if v6:
            ok = all(r["clockhop"]["diff_us"] - r["floor"]["diff_us"]
                     <= IPV6_TOLERANCE * r["clockhop"]["ipv4_ms"] * 1e3 for r in v6)
            rows.append(("a first hop over IPv6 costs clockhop what one over IPv4 costs, beyond"
                         " the kernel's own difference: IPv6 - IPv4 at most the floor's plus %d %%"
                         " of the trace" % round(100 * IPV6_TOLERANCE), verdict(ok), "; ".join(
                             "%d hop%s %+.0f us against the floor's %+.0f (twin - chain %+.0f)"
                             % (r["hops"], "s" if r["hops"] > 1 else "",
                                r["clockhop"]["diff_us"], r["floor"]["diff_us"],
                                r["clockhop"]["control_us"])
                             for r in v6)))
        elif c.get("ipv6_rows") is not None:
            rows.append(("a first hop over IPv6 costs what one over IPv4 costs", "not measured",
                         res.get("ipv6_skipped") or "no IPv6 rows"))
    return rows


def report(res):
    lines = []
    m = res["machine"]
    smoke = res.get("smoke", False)
    if smoke:
        lines.append("**%s**: a few rounds of each part, to check that the benchmark works."
                     " Every figure below is noise." % SMOKE_MARK)
        lines.append("")
    changes = m.get("changes", [])
    source = "%s at commit %s" % (m.get("clockhop_version", "clockhop"),
                                  m.get("commit", "unknown")[:12])
    if m.get("commit", "unknown") == "unknown":
        source = "%s at an unknown commit (not a git checkout)" % m.get("clockhop_version", "")
    elif changes:
        source += " with uncommitted changes to %s" % ", ".join(changes)
    cpus = "%s cores" % m["cores"]
    if m.get("cpus_allowed", m["cores"]) != m["cores"]:
        cpus += ", %s of them allowed to the benchmark" % m["cpus_allowed"]
    lines.append("Run of %s, measuring %s; on %s (%s, %s, kernel %s); load average %s at"
                 " the start, %s at the end. The machine is shared: other people's builds and"
                 " tests ran at the same time."
                 % (m["date"], source, m["host"], m["cpu"], cpus, m["kernel"], m["load"],
                    m.get("load_end", "-")))
    lines.append("")
    target_rows = targets(res) + nts_targets(res)
    if target_rows:
        table_head(lines, "### Targets in this run", ["target", "result", "figures"], smoke)
        lines += ["| %s | %s | %s |" % row for row in target_rows]
        lines.append("")
    c = res.get("chain")
    if c:
        table_head(lines, "### 1. Cost per hop (traces with -n, median of %d rounds in a fresh"
                   " random order each)"
                   % c["rounds"], ["hops:", "clockhop ms:", "floor ms:", "clockhop / floor:",
                                   "same-round ratio, median:", "clockhop peak RSS KiB:",
                                   "floor peak RSS KiB:"], smoke)
        for r in c["rows"]:
            lines.append("| %d | %s | %s | %s | %s | %s | %s |" % (
                r["hops"], fmt(r["clockhop_ms"]), fmt(r["floor_ms"]), fmt(r["ratio"], 2),
                fmt(r["paired_ratio"], 2),
                fmt(r["clockhop_rss_kib"], 0), fmt(r["floor_rss_kib"], 0)))
        fc, ff = c["fit_clockhop"], c["fit_floor"]
        lines.append("")
        lines.append("Linear fit: clockhop %s ms + %s ms/hop (R² %s); floor %s ms + %s ms/hop (R² %s)."
                     % (fmt(fc["start_ms"]), fmt(fc["per_hop_ms"]), fmt(fc["r2"], 4),
                        fmt(ff["start_ms"]), fmt(ff["per_hop_ms"]), fmt(ff["r2"], 4)))
        extra = [k for k in c["all"] if not re.match(r"^(clockhop|floor) (IPv6 |twin )?\d+$", k)]
        if extra:
            lines.append("")
            table_head(lines, "Other builds and modes:",
                       ["command", "median ms:", "/ floor:", "peak RSS KiB:"], smoke)
            for k in extra:
                h = int(k.rsplit(" ", 1)[1])
                s = c["all"][k]
                lines.append("| %s hops | %s | %s | %s |" % (
                    k, fmt(s["wall_ms"]), fmt(s["wall_ms"] / c["all"]["floor %d" % h]["wall_ms"], 2),
                    fmt(s["rss_kib"], 0)))
        v6 = c.get("ipv6_rows")
        if v6:
            lines.append("")
            table_head(lines, "The first hop over IPv6 (a trace from %sh makes h hops, the later"
                       " ones to the IPv4 chain), against its IPv4 twin from %s.%d+h-1; the"
                       " twin against the chain, two identical traces, shows the run's spread:"
                       % (IPV6_CHAIN, CHAIN, TWIN_FIRST),
                       ["hops:", "clockhop IPv4 twin ms:", "clockhop IPv6 ms:",
                        "IPv6 - IPv4 us:", "twin - chain us:", "floor IPv4 twin ms:",
                        "floor IPv6 ms:", "IPv6 - IPv4 us:", "twin - chain us:"], smoke)
            for r in v6:
                cells = []
                for client in ("clockhop", "floor"):
                    d = r.get(client)
                    cells += ([fmt(d["ipv4_ms"]), fmt(d["ipv6_ms"]), fmt(d["diff_us"], 1),
                               fmt(d["control_us"], 1)] if d else ["-"] * 4)
                lines.append("| %d | %s |" % (r["hops"], " | ".join(cells)))
            lines.append("")
            lines.append("The differences are medians of the same-round differences.")
        if res.get("ipv6_skipped"):
            lines.append("")
            lines.append("Skipped clockhop over IPv6: %s." % res["ipv6_skipped"])
        failed = sum(r["failed"] for r in c["rows"])
        if failed:
            lines.append("")
            lines.append("%d runs failed or were incomplete and are left out of the medians." % failed)
        lines.append("")
    q = res.get("query")
    if q:
        table_head(lines, "### 2. One-server query (median of %d shuffled rounds, server %s)"
                   % (q["rounds"], q["server"]),
                   ["client", "median ms:", "/ clockhop:", "peak RSS KiB:", "/ clockhop:",
                    "answered:"], smoke)
        for name, s in q["clients"].items():
            lines.append("| %s | %s | %s | %s | %s | %d/%d |" % (
                name, fmt(s["wall_ms"]), fmt(s["wall_ratio"], 2), fmt(s["rss_kib"], 0),
                fmt(s["rss_ratio"], 2), s["answered"], s["runs"]))
        for name, why in q["skipped"].items():
            lines.append("")
            lines.append("Skipped %s: %s." % (name, why))
        lines.append("")
    lines += nts_report(res, smoke)
    a = res.get("accuracy")
    if a:
        servers = a["server"] + (" and " + a["server_ipv6"] if a.get("server_ipv6") else "")
        table_head(lines, "### 3. Offset error (%d shuffled rounds per client and phase, server %s"
                   " +%.2f s ahead, its arrivals stamped by the kernel)"
                   % (a["rounds"], servers, TRUE_OFFSET),
                   ["client", "phase", "answered:", "median abs error us:", "p99 abs error us:",
                    "max abs error us:", "signed median us:", "own median abs us:",
                    "own p99 abs us:", "own max abs us:", "own signed median us:"], smoke)
        for phase, p in a["phases"].items():
            for name, s in p["clients"].items():
                o = s["own"]
                lines.append("| %s | %s | %d/%d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    name, phase, s["answered"], s["runs"], fmt(s["median_us"], 1),
                    fmt(s["p99_us"], 1), fmt(s["max_us"], 1), fmt(s["signed_median_us"], 1),
                    fmt(o["median_us"], 1), fmt(o["p99_us"], 1), fmt(o["max_us"], 1),
                    fmt(o["signed_median_us"], 1)))
        lines.append("")
        lines.append("\"Own\": each client's error with the server's lateness taken out (half"
                     " of it: the kernel's send time of the reply minus the transmit time written"
                     " into it), for the runs that made one exchange.")
        several = {}
        for p in a["phases"].values():
            for name, s in p["clients"].items():
                if any(n != 1 for n in s.get("exchanges_per_run", [1])):
                    several[name] = s["exchanges_per_run"]
        for name, counts in several.items():
            lines.append("%s made %s exchanges per run: which one its offset comes from is not"
                         " known, so it has no own error." % (name, " or ".join(map(str, counts))))
        lines.append("")
        table_head(lines, "The server's lateness (its reply's kernel send time minus the transmit"
                   " time written into it):", ["phase", "load average", "replies:", "median us:",
                                               "p90 us:", "p99 us:", "max us:", "over 20 us:"],
                   smoke)
        for phase, p in a["phases"].items():
            late = p["server_late"]
            lines.append("| %s | %s | %d | %s | %s | %s | %s | %d |" % (
                phase, p["load_start"] + " .. " + p["load_end"], late["replies"],
                fmt(late["median_us"], 1), fmt(late["p90_us"], 1), fmt(late["p99_us"], 1),
                fmt(late["max_us"], 1), late["over_20_us"]))
        lines.append("")
        lines.append("Loaded: one busy process per CPU that the benchmark may use (%d) for the"
                     " whole phase, ended after it." % a["cpus"])
        for name, why in a["skipped"].items():
            lines.append("")
            lines.append("Skipped %s: %s." % (name, why))
        lines.append("")
    w = res.get("wan")
    if w:
        table_head(lines, "### 4. Wide-area path through the delaying relay (median of %d runs)"
                   % w["rounds"], ["out ms:", "back ms:", "hops:", "sum of round trips ms:",
                                   "clockhop ms:", "above the sum ms:", "floor ms:",
                                   "offset error median ms:", "half the asymmetry ms:",
                                   "p99 abs error beyond it us:", "max beyond it us:",
                                   "relay late > 100 us:"], smoke)
        for r in w["rows"]:
            late = ("%d/%d" % (r["relay_late"], r["relay_sent"])
                    if r.get("relay_sent") is not None else "-")
            lines.append("| %g | %g | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                r["out_ms"], r["back_ms"], r["hops"], fmt(r["rtt_sum_ms"], 1), fmt(r["clockhop_ms"]),
                fmt(r["over_rtt_ms"]), fmt(r["floor_ms"]), fmt(r["error_median_ms"], 3),
                fmt(r["half_asymmetry_ms"], 1), fmt(r["beyond_half_asym_p99_us"], 0),
                fmt(r["beyond_half_asym_max_us"], 0), late))
        lines.append("")
        realtime = {r.get("relay_realtime") for r in w["rows"]}
        lines.append("The relay counts each delay from the kernel's arrival stamp and %s."
                     % ("ran at a real-time priority (SCHED_FIFO)" if realtime == {True}
                        else "could not get a real-time priority: a loaded machine delays its sends"))
        lines.append("")
    for key, section in (("wan_jitter", report_wan_jitter), ("samples_cost", report_samples_cost)):
        if res.get(key):
            lines += section(res[key], smoke)
    i = res.get("instructions")
    if i:
        if "skipped" in i:
            lines += ["### 5. Instructions (callgrind)", "", "Skipped: %s." % i["skipped"]]
        else:
            table_head(lines, "### 5. Instructions (callgrind)",
                       ["program", "1 hop:", "16 hops:", "per hop:", "start-up and exit:"], smoke)
            for name, p in i["per_hop"].items():
                lines.append("| %s | %d | %d | %d | %d |" % (
                    name, i["counts"][name + " 1"], p["total_16"], p["per_hop"], p["start"]))
            names16 = i["counts"].get("clockhop names 16")
            if names16:
                lines.append("")
                lines.append("clockhop without -n (reverse look-ups in the hosts file), 16 hops: %d instructions." % names16)
        if c:
            lines.append("")
            lines.append("Peak resident memory of the 16-hop trace: %s KiB median, %s KiB at most (%s MiB)."
                         % (fmt(c["all"]["clockhop 16"]["rss_kib"], 0),
                            fmt(c["all"]["clockhop 16"]["rss_max_kib"], 0),
                            fmt(c["all"]["clockhop 16"]["rss_kib"] / 1024.0, 2)))
        lines.append("")
    return "\n".join(lines)


def plot(res, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("no plot: matplotlib is missing (apt-get install python3-matplotlib)")
        return False
    smoke = res.get("smoke", False)
    mark = ("[%s]\n" % SMOKE_MARK) if smoke else ""
    fig, axes = plt.subplots(2, 2, figsize=(14, 10.5))
    m = res["machine"]
    fig.suptitle("%sclockhop benchmarks, %s, commit %s%s, %s, load average %s .. %s"
                 % (mark.replace("\n", " "), m["date"], m.get("commit", "unknown")[:12],
                    " with uncommitted changes" if m.get("changes") else "", m["cpu"], m["load"],
                    m.get("load_end", "-")),
                 color="red" if smoke else "black")
    ax = axes[0][0]
    c = res.get("chain")
    if c:
        # Every build as its own series over every chain length, each nudged
        # sideways a little so that no series hides another.
        # (The IPv4 twins would lie on top of the chain's own series.)
        names = ["clockhop"] + sorted({k.rsplit(" ", 1)[0] for k in c["all"]
                                       if k.rsplit(" ", 1)[0] not in (
                                           "clockhop", "floor", "clockhop names",
                                           "clockhop twin", "floor twin")})
        names.append("floor")
        markers = "os^vD<>ph*"
        width = 0.5 / max(1, len(names) - 1)
        for n, name in enumerate(names):
            hops = [h for h in HOPS if "%s %d" % (name, h) in c["all"]]
            shift = (n - (len(names) - 1) / 2.0) * width
            label = {"clockhop": "clockhop -n (default build)",
                     "floor": "floor (static C client)",
                     "floor dynamic": "floor, linked dynamically",
                     "clockhop IPv6": "clockhop -n, the first hop over IPv6",
                     "floor IPv6": "floor, the first hop over IPv6"}.get(name, "clockhop " + name)
            ax.plot([h + shift for h in hops], [c["all"]["%s %d" % (name, h)]["wall_ms"]
                                                for h in hops],
                    markers[n % len(markers)] + ("--" if name.startswith("floor") else "-"),
                    label=label, markersize=5)
        for r in c["rows"]:
            ax.annotate("%.2fx" % r["ratio"], (r["hops"], r["clockhop_ms"]),
                        textcoords="offset points", xytext=(0, 9), ha="center", fontsize=7)
        ax.set_xlabel("hops in the chain")
        ax.set_ylabel("median wall time of a whole trace, ms")
        ax.set_title("%s1. trace of 1-16 fast servers: median wall time, ms\n"
                     "(label: clockhop / floor)" % mark, fontsize=10)
        ax.set_xticks(HOPS)
        ax.legend(fontsize=7)
        ax.grid(alpha=0.3)
    q = res.get("query")
    if q:
        names = list(q["clients"])
        ax = axes[0][1]
        walls = [q["clients"][n]["wall_ms"] for n in names]
        bars = ax.barh(names, walls, color="tab:blue")
        ax.set_xscale("log")
        ax.invert_yaxis()
        for b, n in zip(bars, names):
            s = q["clients"][n]
            ax.text(b.get_width() * 1.08, b.get_y() + b.get_height() / 2,
                    "%.2f ms, %.1f MiB" % (s["wall_ms"], s["rss_kib"] / 1024.0), va="center",
                    fontsize=8)
        ax.set_xlim(min(walls) / 2, max(walls) * 12)
        ax.set_xlabel("median wall time to the answer, ms (log scale)")
        ax.set_title("%s2. one-server query: median wall time, ms\n(label: time, peak RSS MiB)"
                     % mark, fontsize=10)
    a = res.get("accuracy")
    if a:
        ax = axes[1][0]
        phases = list(a["phases"])
        names = list(a["phases"][phases[0]]["clients"])
        stats = [("median_us", "median"), ("p99_us", "99th percentile"), ("max_us", "maximum")]
        height = 0.8 / (len(phases) * len(stats))
        colours = {"idle": ["#9ecae1", "#4292c6", "#08519c"],
                   "loaded": ["#fdae6b", "#f16913", "#a63603"]}
        for pi, phase in enumerate(phases):
            for si, (key, text) in enumerate(stats):
                k = pi * len(stats) + si
                ys = [y - 0.4 + (k + 0.5) * height for y in range(len(names))]
                values = [max(a["phases"][phase]["clients"][n][key], 0.1) for n in names]
                ax.barh(ys, values, height=height, color=colours.get(phase, ["grey"] * 3)[si],
                        label="%s, %s" % (phase, text))
                own = [(y, a["phases"][phase]["clients"][n]["own"][key])
                       for y, n in zip(ys, names)]
                own = [(y, v) for y, v in own if v == v]
                if own:
                    ax.plot([max(v, 0.1) for _, v in own], [y for y, _ in own], "k|",
                            markersize=7, label="own error (the server's lateness out)"
                            if pi == 0 and si == 0 else None)
        ax.set_yticks(list(range(len(names))))
        ax.set_yticklabels(names)
        ax.invert_yaxis()
        ax.set_xscale("log")
        ax.set_xlabel("|reported - true offset|, microseconds (log scale)")
        ax.set_title("%s3. offset error against a kernel-stamping server, us\n"
                     "%d one-shot queries per client, idle and with all %d CPUs it may use busy"
                     % (mark, a["rounds"], a["cpus"]), fontsize=10)
        ax.legend(fontsize=7, loc="lower right")
        ax.grid(alpha=0.3, axis="x")
    w = res.get("wan")
    if w:
        ax = axes[1][1]
        paths = sorted({(r["out_ms"], r["back_ms"]) for r in w["rows"]})
        for n, (out_ms, back_ms) in enumerate(paths):
            rows = [r for r in w["rows"] if (r["out_ms"], r["back_ms"]) == (out_ms, back_ms)]
            # Both paths have the same round trips: side by side, not on top.
            shift = (n - (len(paths) - 1) / 2.0) * 4
            ax.plot([r["rtt_sum_ms"] + shift for r in rows], [r["clockhop_ms"] for r in rows],
                    "os^v"[n % 4],
                    label="clockhop, %g ms out / %g ms back (offset error %+.3f ms)"
                    % (out_ms, back_ms, median([r["error_median_ms"] for r in rows])))
        top = max(r["rtt_sum_ms"] for r in w["rows"]) * 1.1
        ax.plot([0, top], [0, top], "k:", label="wall time = sum of round trips")
        ax.set_xlabel("sum of the round trips, ms")
        ax.set_ylabel("median wall time of the trace, ms")
        ax.set_title("%s4. traces of 1, 2, 4 hops through the delaying relay:\n"
                     "median wall time, ms" % mark, fontsize=10)
        ax.legend(fontsize=7)
        ax.grid(alpha=0.3)
    notes = []
    i = res.get("instructions", {})
    for name, p in i.get("per_hop", {}).items():
        notes.append("%s %.0f per hop + %.0f" % (name, p["per_hop"], p["start"]))
    if c:
        notes.append("peak RSS of the 16-hop trace: %.2f MiB"
                     % (c["all"]["clockhop 16"]["rss_kib"] / 1024.0))
    if notes:
        rows = ["; ".join(notes[k:k + 3]) for k in range(0, len(notes), 3)]
        fig.text(0.01, 0.005, mark.replace("\n", " ") + "5. instructions (callgrind), per hop"
                 " + start-up and exit:\n" + "\n".join(rows), fontsize=8, va="bottom")
    if smoke:
        for row in axes:
            for ax in row:
                ax.text(0.5, 0.5, "SMOKE RUN", transform=ax.transAxes, fontsize=40,
                        color="red", alpha=0.25, ha="center", va="center", rotation=20)
    fig.tight_layout(rect=(0, 0.06, 1, 0.97))
    fig.savefig(path, dpi=90)
    return True


def machine(args):
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    version = subprocess.run([args.clockhop, "--version"], capture_output=True, text=True,
                             timeout=10).stdout.strip().splitlines()
    m = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
         "host": platform.node(), "cpu": cpu, "cores": os.cpu_count(),
         "cpus_allowed": allowed_cpus(), "kernel": platform.release(),
         "load": "%.2f %.2f %.2f" % os.getloadavg(),
         "clockhop_version": version[0] if version else "-"}
    m.update(source_state())
    return m


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--clockhop", required=True)
    p.add_argument("--tools", required=True, help="directory with fake_server, relay, runtimes, floor_client")
    p.add_argument("--out", required=True)
    p.add_argument("--busybox", default="")
    p.add_argument("--busybox-missing", default="")
    p.add_argument("--variant", action="append", default=[], help="NAME=PATH of another clockhop build")
    p.add_argument("--baseline", action="append", default=[],
                   help="NAME of a --variant that is an earlier build, to compare against")
    p.add_argument("--rounds", type=int, default=300)
    p.add_argument("--query-rounds", type=int, default=200)
    p.add_argument("--accuracy-rounds", type=int, default=300)
    p.add_argument("--smoke", action="store_true", help="mark every table and the plot")
    p.add_argument("--wan-rounds", type=int, default=30)
    p.add_argument("--jitter-rounds", type=int, default=15)
    p.add_argument("--cost-rounds", type=int, default=10)
    p.add_argument("--seed", type=int, default=8)
    p.add_argument("--no-callgrind", action="store_true")
    p.add_argument("--nts-floor", default="", help="the NTS floor (nts_floor)")
    p.add_argument("--nts-missing", default="", help="why there is no NTS floor")
    p.add_argument("--nts-rounds", type=int, default=100)
    args = p.parse_args()
    check_namespace()
    args.floor = os.path.join(args.tools, "floor_client")
    args.floor_dynamic = os.path.join(args.tools, "floor_client_dynamic")
    args.variants = [tuple(v.split("=", 1)) for v in args.variant]
    os.makedirs(args.out, exist_ok=True)
    args.scratch = tempfile.mkdtemp(prefix="clockhop-bench.")
    res = {"machine": machine(args), "smoke": args.smoke, "baselines": args.baseline}
    servers = Servers()
    try:
        servers.start([os.path.join(args.tools, "fake_server"), "-c", "16", "-b", "%s.1" % CHAIN,
                       "-f", "%s.1" % CHAIN, "-l", "1800"])
        probe = subprocess.run([args.clockhop, "-n", "%s.16" % CHAIN], capture_output=True,
                               text=True, timeout=60)
        if len(clockhop_offsets(probe.stdout)) != 16:
            raise SystemExit("bench: a 16-hop trace did not come out whole:\n" + probe.stdout)
        # IPv6: the floor's rows whenever the namespace has it, clockhop's
        # once clockhop traces from an IPv6 server.
        why = add_ipv6_addresses()
        args.ipv6_floor = why is None
        if args.ipv6_floor:
            for first in (ipv6_chain_server(1), "%s.%d" % (CHAIN, TWIN_FIRST)):
                servers.start([os.path.join(args.tools, "fake_server"), "-c", str(max(HOPS)),
                               "-b", first, "-f", "%s.1" % CHAIN, "-l", "1800"])
            why = probe_ipv6(args)
        args.ipv6 = why is None
        args.ipv6_why = why
        res["ipv6_skipped"] = why
        if why:
            log("skipping clockhop's IPv6 rows: " + why)
        bench_chain(args, res)
        bench_peers(args, res)
        bench_nts(args, res)
        bench_accuracy(args, res, servers)
        if not args.no_callgrind:
            bench_instructions(args, res)
        bench_wan(args, res, servers)
        bench_wan_jitter(args, res, servers)
        bench_samples_cost(args, res)
    finally:
        servers.stop_all()
        shutil.rmtree(args.scratch, ignore_errors=True)
    res["machine"]["load_end"] = "%.2f %.2f %.2f" % os.getloadavg()
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(res, f, indent=1, default=str)
    text = report(res)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text + "\n")
    print(text)
    if plot(res, os.path.join(args.out, "bench.png")):
        log("plot: %s" % os.path.join(args.out, "bench.png"))


if __name__ == "__main__":
    main()
