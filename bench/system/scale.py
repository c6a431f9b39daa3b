#!/usr/bin/env python3
"""Scale benchmark of the whole daemon against many loopback hosts, next to its floor.

For each host count N it runs, in a network namespace of its own (so that its ICMP counters
and raw sockets see no other traffic), the daemon (a Release build, no -v unless --verbose)
with N hosts 127.0.x.y at the default 1-second interval, and then bench/tools/ping_floor (one
raw socket, N echoes per tick, a poll loop) over the same hosts, each for a bounded time.
Figures, taken over the window from --warmup seconds after start to the end of the run:

  cpu/1k     CPU-seconds (utime + stime of the process) per 1,000 echo requests sent
  sent/s     echo requests the kernel counted going out (Icmp OutEchos), per second; expected N
  rss/host   peak RSS (VmHWM) above a 1-host daemon's, per host (daemon only); the peak of the
             start-up and that of the window, leaving out the scrape between them and the
             body buffer the daemon keeps from it for the next scrape
  >0ms       fraction of outcomes recorded above 0 ms in the window (daemon: 1 - le="0.125"/count
             from two scrapes of /metrics; floor: replies not under 1 ms, timeouts included)
  timeouts   outcomes recorded as no reply in the window
  drops      datagrams the raw sockets dropped (receive buffer full), from /proc/net/raw
  late p50/p99  tick lateness in ms (floor only: the daemon does not expose its ticks)
  health s   seconds from the daemon's start to its first answer on /health (per run only)

With --scrape-every S the daemon is also scraped every S seconds during the window, plain
and gzip (Accept-Encoding: gzip) in turn, in text or (--protobuf) asking first for the
protobuf exposition, and each daemon run adds (the floor runs are left out):

  steady     RSS (VmRSS) just before the first scrape, MiB
  peak       peak RSS (VmHWM) over the scrapes, MiB
  body/gz    body size plain / gzip, MB
  lat/gz     end-to-end scrape latency plain / gzip, median, ms (request sent to last byte read)
  cpu/gz     daemon CPU per scrape plain / gzip, median, ms: its CPU over the scrape less what
             pinging took in the same time (the rate of the second before the scrape)
  s/s min/max  fewest and most echoes the kernel sent in any one-second window of the scrapes

With --resolution ms,us each repeat runs the daemon once per resolution, in that order, with
`rtt_resolution` set in its configuration (left out without the option), and the medians get a
row per resolution, each with its CPU per echo as a ratio to the first resolution's. At "us" the
>0ms column is the fraction above the lowest bucket, 0.125 ms.

Usage (root): bench/system/scale.py [--build DIR] [--hosts 1000,10000,65536] [--seconds 30]
              [--repeats 3] [--warmup 5] [--verbose] [--scrape-every 15] [--skip-floor] [--labels]
              [--batched-floor [--stamped-floor]] [--resolution ms,us]
Prints one line per run and, at the end, the medians per host count with the ratio to the
floor. Sends only to 127.0.0.0/8 inside its own namespace; every run is bounded in time.
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # bench/, for benchlib
from benchlib import daemon, prologue
from benchlib.echo_rate import echo_sampler
from benchlib.ping_metrics import scrape_histogram
from benchlib.procfs import (clear_peak_rss, cpu_ns, cpu_seconds, out_echos, peak_rss_kib,
                             raw_drops, reset_peak_rss, status_kib, status_mib)
from benchlib.report import median_of, show


# What a Prometheus with native histograms on asks for: the protobuf exposition first.
PROTOBUF_ACCEPT = ("application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                   "encoding=delimited;q=0.8,text/plain;version=0.0.4;q=0.2,*/*;q=0.1")


def timed_scrape(port, pid, gzip, accept=None):
    """One curl scrape: its end-to-end seconds, the body bytes as sent, daemon CPU-seconds."""
    command = ["curl", "-s", "-S", "-o", "/dev/null", "-w", "%{time_total} %{size_download}",
               "--max-time", "600", f"http://127.0.0.1:{port}/metrics"]
    if gzip:
        command[1:1] = ["-H", "Accept-Encoding: gzip"]
    if accept:
        command[1:1] = ["-H", f"Accept: {accept}"]
    cpu0 = cpu_ns(pid)
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
    cpu1 = cpu_ns(pid)
    return float(out[0]), int(out[1]), (cpu1 - cpu0) / 1e9


def scrape_window(port, pid, seconds, every, accept=None):
    """Scrapes plain and gzip in turn every `every` seconds for `seconds`; their figures."""
    sampler = echo_sampler()
    steady = status_mib(pid, "VmRSS")
    clear_peak_rss(pid)
    plain, packed = [], []
    started = time.monotonic()
    scrape = 0
    while time.monotonic() - started + every <= seconds or scrape < 2:
        next_at = started + scrape * every + 1
        time.sleep(max(0.0, next_at - time.monotonic()))
        cpu0, t0 = cpu_ns(pid), time.monotonic()
        time.sleep(1)
        ping_rate = (cpu_ns(pid) - cpu0) / 1e9 / (time.monotonic() - t0)
        latency, size, cpu = timed_scrape(port, pid, gzip=scrape % 2 == 1, accept=accept)
        (packed if scrape % 2 else plain).append(
            {"latency": latency, "size": size, "cpu": max(cpu - ping_rate * latency, 0)})
        scrape += 1
    time.sleep(max(0.0, started + seconds - time.monotonic()))
    rates = sampler.stop()

    return {
        "steady": steady,
        "peak": status_mib(pid, "VmHWM"),
        "body": median_of(plain, "size") / 1e6,
        "gz": median_of(packed, "size") / 1e6,
        "lat": median_of(plain, "latency") * 1000,
        "lat_gz": median_of(packed, "latency") * 1000,
        "cpu": median_of(plain, "cpu") * 1000,
        "cpu_gz": median_of(packed, "cpu") * 1000,
        "scrapes": len(plain) + len(packed),
        "s/s min": min(rates) if rates else float("nan"),
        "s/s max": max(rates) if rates else float("nan"),
    }


class window:
    """CPU of `pid` and echoes sent by the namespace between two instants."""

    def __init__(self, pid):
        self.pid = pid
        self.start = (time.monotonic(), cpu_seconds(pid), out_echos(), raw_drops())

    def close(self):
        t0, cpu0, echos0, drops0 = self.start
        t1, cpu1, echos1, drops1 = time.monotonic(), cpu_seconds(self.pid), out_echos(), raw_drops()
        echoes = max(echos1 - echos0, 1)
        return {
            "cpu/1k": (cpu1 - cpu0) / echoes * 1000,
            "sent/s": (echos1 - echos0) / (t1 - t0),
            "drops": drops1 - drops0,
        }


def run_daemon(args, directory, hosts, seconds, scrape_every=None, resolution=None):
    port = daemon.free_port()
    config = daemon.write_config(directory, hosts, port,
                                 daemon.host_labels if args.labels else daemon.no_labels,
                                 resolution=resolution)
    launched = time.monotonic()
    proc = daemon.start(args.build, config, ["-vvvv"] if args.verbose else [])
    try:
        healthy = daemon.wait_healthy(port, proc) - launched
        time.sleep(args.warmup)
        # A scrape of N series is a large body: neither its CPU nor its memory may count.
        startup_peak = peak_rss_kib(proc.pid)
        resident = status_kib(proc.pid, "VmRSS")
        # A scrape's counts are those of its request, and reading a large body takes a while, so
        # the outcomes recorded are expected for the time between the two requests.
        asked_before = time.monotonic()
        before = scrape_histogram(port)
        reset_peak_rss(proc.pid)
        # The daemon keeps the body's buffer for the next scrape: a cost of scrapes, not hosts.
        kept_kib = max(status_kib(proc.pid, "VmRSS") - resident, 0)
        w = window(proc.pid)
        if scrape_every:
            scrapes = scrape_window(port, proc.pid, max(seconds - args.warmup, 1), scrape_every,
                                    PROTOBUF_ACCEPT if args.protobuf else None)
        else:
            time.sleep(max(seconds - args.warmup, 1))
        figures = w.close()
        figures["rss_kib"] = max(startup_peak, peak_rss_kib(proc.pid) - kept_kib)
        asked_after = time.monotonic()
        after = scrape_histogram(port)
        count, zero, timeouts = (b - a for a, b in zip(before, after))
        figures.update({
            ">0ms": 1 - zero / count if count else float("nan"),
            "timeouts": timeouts,
            "recorded": count,
            "recorded/expected": count / (hosts * (asked_after - asked_before)),
            "health s": healthy,
        })
        if scrape_every:
            figures.update(scrapes)
        return figures
    finally:
        proc.kill()
        proc.wait()


def run_floor(args, hosts, seconds):
    command = [os.path.join(args.build, "bench", "ping_floor"), daemon.host_address(0), str(hosts),
               str(seconds + 1), str(args.warmup)] + (["batched"] if args.batched_floor else []) + (
                   ["tx-stamps"] if args.stamped_floor else [])
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    time.sleep(args.warmup)
    w = window(proc.pid)
    time.sleep(max(seconds - args.warmup, 1))
    figures = w.close()
    figures["rss_kib"] = peak_rss_kib(proc.pid)
    out, _ = proc.communicate(timeout=seconds + 60)
    own = dict(item.split("=") for item in out.split())
    replies, zero, timeouts = int(own["replies"]), int(own["zero_ms"]), int(own["timeouts"])
    figures.update({
        ">0ms": 1 - zero / (replies + timeouts) if replies + timeouts else float("nan"),
        "timeouts": timeouts,
        "late p50": float(own["late_p50_ms"]),
        "late p99": float(own["late_p99_ms"]),
    })
    return figures


def main():
    parser = prologue.arguments(__doc__)
    parser.add_argument("--hosts", default="1000,10000,65536")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--verbose", action="store_true", help="run the daemon with -vvvv")
    parser.add_argument("--scrape-every", type=int, default=0, metavar="S",
                        help="scrape every S seconds during the window, plain and gzip in turn")
    parser.add_argument("--skip-floor", action="store_true", help="run the daemon only")
    parser.add_argument("--batched-floor", action="store_true",
                        help="the floor writes and reads 64 echoes per system call")
    parser.add_argument("--stamped-floor", action="store_true",
                        help="the floor also asks for each echo's transmit stamp, as the daemon "
                             "does, and reads them from the error queue")
    parser.add_argument("--protobuf", action="store_true",
                        help="scrape as a Prometheus with native histograms on: protobuf first")
    parser.add_argument("--labels", action="store_true",
                        help="give every host all six labels (the body of a real inventory)")
    parser.add_argument("--resolution", default=None, metavar="ms,us",
                        help="run the daemon at each of these rtt_resolution values in turn")
    args = prologue.begin(parser)
    resolutions = args.resolution.split(",") if args.resolution else [None]

    with tempfile.TemporaryDirectory(prefix="telvanor-scale-") as directory:
        baseline = run_daemon(args, directory, 1, args.warmup + 2)["rss_kib"]
        print(f"baseline: 1-host daemon peak RSS {baseline} KiB", flush=True)
        summary = []
        for hosts in (int(h) for h in args.hosts.split(",")):
            daemon_runs, floor_runs = {r: [] for r in resolutions}, []
            for repeat in range(args.repeats):
                for resolution in resolutions:
                    d = run_daemon(args, directory, hosts, args.seconds, args.scrape_every,
                                   resolution)
                    d["rss/host"] = (d["rss_kib"] - baseline) * 1024 / hosts
                    show(f"daemon{' ' + resolution if resolution else ''} N={hosts} #{repeat}", d)
                    daemon_runs[resolution].append(d)
                if args.skip_floor:
                    continue
                f = run_floor(args, hosts, args.seconds)
                show(f"floor  N={hosts} #{repeat}", f)
                floor_runs.append(f)
            summary.append((hosts, daemon_runs, floor_runs))

    print("\nmedians" + (" (daemon at -vvvv, output discarded)" if args.verbose else ""))
    print(f"{'N':>6} {'who':6} {'cpu/1k':>8} {'x floor':>7} {'sent/s':>9} {'rss/host B':>10} "
          f"{'>0ms':>8} {'timeouts':>9} {'drops':>8} {'late p50/p99 ms':>16}")
    for hosts, daemon_runs, floor_runs in summary:
        floor_cpu = median_of(floor_runs, "cpu/1k")
        named = [(f"daemon{' ' + r if r else ''}", runs) for r, runs in daemon_runs.items()]
        for who, runs in named + [("floor", floor_runs)]:
            cpu = median_of(runs, "cpu/1k")
            late = (f"{median_of(runs, 'late p50'):.2f}/{median_of(runs, 'late p99'):.2f}"
                    if who == "floor" else "-")
            rss = f"{median_of(runs, 'rss/host'):.0f}" if who != "floor" else "-"
            print(f"{hosts:>6} {who:6} {cpu:>8.4f} {cpu / floor_cpu:>7.2f} "
                  f"{median_of(runs, 'sent/s'):>9.0f} {rss:>10} {median_of(runs, '>0ms'):>8.4f} "
                  f"{median_of(runs, 'timeouts'):>9.0f} {median_of(runs, 'drops'):>8.0f} "
                  f"{late:>16}")
    if len(resolutions) > 1:
        first = resolutions[0]
        print(f"\nCPU per echo against {first}, the medians of the same run")
        for hosts, daemon_runs, _ in summary:
            base = median_of(daemon_runs[first], "cpu/1k")
            ratios = " ".join(f"{r}={median_of(daemon_runs[r], 'cpu/1k') / base:.4f}"
                              for r in resolutions[1:])
            print(f"{hosts:>6} {ratios}")
    if args.scrape_every:
        print(f"\nscrapes every {args.scrape_every} s, plain and gzip in turn (medians over runs)")
        print(f"{'N':>6} {'steady MiB':>10} {'peak MiB':>9} {'body MB':>8} {'gz MB':>7} "
              f"{'lat ms':>8} {'lat gz':>8} {'cpu ms':>8} {'cpu gz':>8} {'s/s min':>8} "
              f"{'s/s max':>8} {'>0ms':>8}")
        for hosts, daemon_runs, _ in summary:
            m = {k: median_of(daemon_runs[resolutions[0]], k) for k in (
                "steady", "peak", "body", "gz", "lat", "lat_gz", "cpu", "cpu_gz", "s/s min",
                "s/s max", ">0ms")}
            print(f"{hosts:>6} {m['steady']:>10.0f} {m['peak']:>9.0f} {m['body']:>8.1f} "
                  f"{m['gz']:>7.2f} {m['lat']:>8.0f} {m['lat_gz']:>8.0f} {m['cpu']:>8.0f} "
                  f"{m['cpu_gz']:>8.0f} {m['s/s min']:>8.0f} {m['s/s max']:>8.0f} "
                  f"{m['>0ms']:>8.4f}")


if __name__ == "__main__":
    main()
