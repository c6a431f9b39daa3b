#!/usr/bin/env python3
"""What a Prometheus that scrapes the daemon costs, per histogram layout and rules file.

In a network namespace of its own, the daemon (a Release build) pings N loopback hosts
127.0.x.y, each with all six labels, for the whole run. One after another, each case starts a
fresh Debian Prometheus (/usr/bin/prometheus, a temporary data folder, listening on 127.0.0.1
only) that scrapes the daemon every 15 s and evaluates its rules every 15 s (a group's own
interval, where it has one, wins), and measures it over a window that starts --warmup minutes
after its start and lasts --minutes, by default 5: the longest interval of a rule group, so that
every group's evaluations fall in the window as often as they come. The cases:

  classic-old      classic buckets, packaging/telvanor-rules.yml of commit a584bdd: the
                   costlier rules, the baseline the shipped ones are measured against
  classic-new      classic buckets, packaging/telvanor-rules.yml
  classic-none     classic buckets, no rules
  native           --enable-feature=native-histograms, packaging/telvanor-native-rules.yml
  native-none      --enable-feature=native-histograms, no rules
  native-only      --enable-feature=native-histograms, packaging/telvanor-native-rules.yml,
                   scraped with params histograms=native: the protobuf bodies leave out the
                   classic buckets
  classic-variant  classic buckets, the rules file given with --variant (to compare a draft)
  native-variant   native histograms, the rules file given with --native-variant

Figures per case, over the window:

  cpu        Prometheus's CPU (all threads), in cores
  rss        its RSS at the end of the window (steady), MiB; peak: its VmHWM since start, MiB
  scrape     scrape_duration_seconds of the daemon's target: median and largest over the window,
             and how many of the window's scrapes took 2 s or more
  samples    scrape_samples_scraped of the last scrape
  series     prometheus_tsdb_head_series at the end
  rules      rule evaluation: the sum over groups of prometheus_rule_group_last_duration_seconds
             (median of readings every 15 s), and the seconds spent evaluating per minute (each
             group's last duration times its evaluations per minute)
  daemon     the daemon's CPU in cores over the same window
  built      the daemon's own mean time to build a scrape's body (gather, encode, compress),
             from its http_request_duration_seconds over the window

Usage (root): bench/system/prometheus_ingest.py [--build DIR] [--hosts 10000] [--minutes 5]
              [--warmup 2] [--cases classic-old,classic-new,classic-none,native,native-none,native-only]
              [--variant RULES.yml] [--native-variant RULES.yml] [--daemon-cpus 6-11]
              [--gogc 200] [--profile SECONDS]
With --profile, each case's Prometheus is also asked for a CPU profile of that many seconds at
the start of its window, and for its allocation profile at the end (its own /debug/pprof); both
are saved in the current folder as <case>-cpu.pb.gz and <case>-allocs.pb.gz
(bench/system/pprof_top.py reads them).
Prints one line per case and a table at the end. Sends only to 127.0.0.0/8 inside its own
namespace; every case is bounded in time, and every process it starts is ended by its PID.
"""

import concurrent.futures
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # bench/, for benchlib
from benchlib import daemon, prologue, prometheus
from benchlib.procfs import cpu_ns, status_mib
from benchlib.report import show

SOURCE = str(prologue.SOURCE_ROOT)
SCRAPE_EVERY = 15
OLD_RULES_COMMIT = "a584bdd"

CASES = {
    # name: (where the rules come from, or None; native histograms on)
    "classic-old": ("git", False),
    "classic-new": ("packaging/telvanor-rules.yml", False),
    "classic-none": (None, False),
    "native": ("packaging/telvanor-native-rules.yml", True),
    "native-none": (None, True),
    "native-only": ("packaging/telvanor-native-rules.yml", True),
}
# Cases whose scrapes carry query parameters.
PARAMS = {"native-only": {"histograms": ["native"]}}


def rules_file(directory, source):
    """The path of the case's rules: the file of the tree, or that of OLD_RULES_COMMIT
    written out."""
    if source == "git":
        path = os.path.join(directory, "old-rules.yml")
        text = subprocess.run(
            ["git", "-C", SOURCE, "show", f"{OLD_RULES_COMMIT}:packaging/telvanor-rules.yml"],
            check=True, capture_output=True, text=True).stdout
        with open(path, "w") as f:
            f.write(text)
        return path
    return os.path.abspath(os.path.join(SOURCE, source))


RULE_GROUP_LINE = re.compile(
    r'^prometheus_rule_group_(last_duration_seconds|interval_seconds)\{rule_group="([^"]*)"\} (\S+)$')


def rule_readings(port):
    """From Prometheus's own /metrics: (sum of last durations, evaluating seconds per minute)."""
    last, interval = {}, {}
    for line in prometheus.get(port, "/metrics").splitlines():
        match = RULE_GROUP_LINE.match(line)
        if match:
            (last if match[1] == "last_duration_seconds" else interval)[match[2]] = float(match[3])
    per_minute = {group: seconds * 60 / interval[group] for group, seconds in last.items()
                  if interval.get(group)}
    return sum(last.values()), per_minute


def save_profile(port, kind, name, query=None):
    """Prometheus's profile /debug/pprof/<kind>, written to the file `name`."""
    body = prometheus.fetch(port, f"/debug/pprof/{kind}", query, timeout=600)
    with open(name, "wb") as f:
        f.write(body)


def cpu_list(text):
    """The processors of a list such as 0-5,8."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def run_case(args, directory, name, daemon_port, daemon_pid):
    source, native = CASES[name]
    folder = os.path.join(directory, name)
    os.makedirs(folder)
    prometheus.write_config(folder, SCRAPE_EVERY, [f"127.0.0.1:{daemon_port}"],
                            rules_file(folder, source) if source else None,
                            params=PARAMS.get(name))
    log = open(os.path.join(folder, "prometheus.log"), "w")
    proc, port = prometheus.start(folder, native, log, args.gogc)
    try:
        time.sleep(args.warmup * 60)
        window = args.minutes * 60
        t0, cpu0, daemon0 = time.monotonic(), cpu_ns(proc.pid), cpu_ns(daemon_pid)
        with concurrent.futures.ThreadPoolExecutor(max_workers=1) as profiling:
            profile = profiling.submit(save_profile, port, "profile", f"{name}-cpu.pb.gz",
                                       {"seconds": args.profile}) if args.profile else None
            rule_sums, per_minute, groups_per_minute = [], [], []
            while time.monotonic() - t0 < window:
                time.sleep(min(SCRAPE_EVERY, max(0.0, window - (time.monotonic() - t0))))
                if source:
                    total, minute = rule_readings(port)
                    rule_sums.append(total)
                    per_minute.append(sum(minute.values()))
                    groups_per_minute.append(minute)
            elapsed = time.monotonic() - t0
            if profile:
                profile.result()
                save_profile(port, "allocs", f"{name}-allocs.pb.gz")
        for group in sorted(groups_per_minute[-1] if groups_per_minute else []):
            seconds = statistics.median(m.get(group, 0.0) for m in groups_per_minute)
            print(f"  {name}: group {group} evaluates {seconds:.3f} s per minute", flush=True)
        cpu = (cpu_ns(proc.pid) - cpu0) / 1e9 / elapsed
        daemon_cpu = (cpu_ns(daemon_pid) - daemon0) / 1e9 / elapsed
        rss, peak = status_mib(proc.pid, "VmRSS"), status_mib(proc.pid, "VmHWM")
        durations = prometheus.range_values(
            port, f'scrape_duration_seconds{{job="telvanor"}}[{int(elapsed)}s]')
        samples = prometheus.instant(port, 'scrape_samples_scraped{job="telvanor"}')
        # What the daemon itself spent building each body (gather, encode, gzip), by its own
        # histogram of the scrapes Prometheus made in the window.
        built = prometheus.instant(
            port, f'increase(http_request_duration_seconds_sum{{job="telvanor"}}[{int(elapsed)}s])'
                  f' / increase(http_request_duration_seconds_count{{job="telvanor"}}'
                  f'[{int(elapsed)}s])')
        # This Prometheus does not scrape itself: its head's size is on its own /metrics.
        found = re.search(r"^prometheus_tsdb_head_series (\S+)$",
                          prometheus.get(port, "/metrics"), re.M)
        series = float(found[1]) if found else float("nan")
        return {
            "cpu": cpu,
            "rss": rss,
            "peak": peak,
            "scrape p50": statistics.median(durations) if durations else float("nan"),
            "scrape max": max(durations) if durations else float("nan"),
            "scrapes": len(durations),
            "over 2 s": sum(d >= 2.0 for d in durations),
            "built": built[0] if built else float("nan"),
            "samples": samples[0] if samples else float("nan"),
            "series": series,
            "rules s": statistics.median(rule_sums) if rule_sums else 0.0,
            "rules s/min": statistics.median(per_minute) if per_minute else 0.0,
            "daemon cpu": daemon_cpu,
        }
    finally:
        prometheus.stop(proc)
        log.close()


def main():
    parser = prologue.arguments(__doc__)
    parser.add_argument("--hosts", type=int, default=10000)
    parser.add_argument("--minutes", type=float, default=5, help="measured window per case")
    parser.add_argument("--warmup", type=float, default=2,
                        help="minutes from each Prometheus's start to its window")
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--daemon-cpus", metavar="LIST",
                        help="run the daemon on these processors (e.g. 6-11), Prometheus on "
                             "those this script runs on, as when they run on machines of "
                             "their own; by default both share them")
    parser.add_argument("--gogc", type=int, metavar="PERCENT",
                        help="run Prometheus with GOGC=PERCENT: the heap growth that starts its "
                             "garbage collector (Go's default is 100)")
    parser.add_argument("--profile", type=int, metavar="SECONDS",
                        help="save a CPU profile of SECONDS from the start of each window, and "
                             "the allocation profile at its end, in the current folder")
    parser.add_argument("--variant", metavar="RULES",
                        help="also run the case classic-variant with this classic rules file")
    parser.add_argument("--native-variant", metavar="RULES",
                        help="also run the case native-variant with this native rules file")
    args = prologue.begin(parser)
    if args.variant:
        CASES["classic-variant"] = (os.path.abspath(args.variant), False)
        if "classic-variant" not in args.cases:
            args.cases += ",classic-variant"
    if args.native_variant:
        CASES["native-variant"] = (os.path.abspath(args.native_variant), True)
        if "native-variant" not in args.cases:
            args.cases += ",native-variant"
    cases = args.cases.split(",")
    for name in cases:
        if name not in CASES:
            parser.error(f"unknown case {name}; known: {', '.join(CASES)}")

    with tempfile.TemporaryDirectory(prefix="telvanor-ingest-") as directory:
        daemon_port = daemon.free_port()
        config = daemon.write_config(directory, args.hosts, daemon_port, daemon.host_labels,
                                     name="ingest")
        # The daemon and its threads inherit the processors it is started on.
        inherited = os.sched_getaffinity(0)
        if args.daemon_cpus:
            os.sched_setaffinity(0, cpu_list(args.daemon_cpus))
        try:
            proc = daemon.start(args.build, config)
        finally:
            os.sched_setaffinity(0, inherited)
        results = []
        try:
            daemon.wait_healthy(daemon_port, proc)
            for name in cases:
                figures = run_case(args, directory, name, daemon_port, proc.pid)
                show(f"{name} N={args.hosts}", figures)
                results.append((name, figures))
        finally:
            proc.kill()
            proc.wait()

    print(f"\nN={args.hosts}, scraped every {SCRAPE_EVERY} s, {args.minutes:g} min per case after "
          f"{args.warmup:g} min{f'; Prometheus with GOGC={args.gogc}' if args.gogc else ''}; "
          f"load average at end: {os.getloadavg()}")
    print(f"{'case':15} {'cpu':>6} {'rss MiB':>8} {'peak MiB':>9} {'scrape s':>9} "
          f"{'max s':>6} {'>=2 s':>9} {'samples':>9} {'series':>9} {'rules s':>8} "
          f"{'rules s/min':>11} {'daemon':>7} {'built s':>8}")
    for name, f in results:
        print(f"{name:15} {f['cpu']:>6.2f} {f['rss']:>8.0f} {f['peak']:>9.0f} "
              f"{f['scrape p50']:>9.3f} {f['scrape max']:>6.2f} "
              f"{str(f['over 2 s']) + ' of ' + str(f['scrapes']):>9} {f['samples']:>9.0f} "
              f"{f['series']:>9.0f} {f['rules s']:>8.3f} {f['rules s/min']:>11.2f} "
              f"{f['daemon cpu']:>7.2f} {f['built']:>8.3f}")


if __name__ == "__main__":
    main()
