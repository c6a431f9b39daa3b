#!/usr/bin/env python3
"""Memory of the daemon around a burst of concurrent HTTP/2 scrapes.

For each run it starts the daemon (a Release build) in a network namespace of its own with N
loopback hosts, all six labels set, waits for its first answer and --warmup seconds, scrapes it
once (so that the body buffer it keeps for the next scrape is part of its steady size) and
then, after a pause, reads:

  steady     RSS (VmRSS) before the burst, MiB
  peak       peak RSS (VmHWM) over the burst, MiB, and the bound that a scrape's memory must
             stay under: steady + streams x 1.2 x body
  burst s    seconds the burst took
  after      RSS 1, 2, 5 and 10 s after the burst, MiB, and at 5 s the change from steady

The burst is h2load with --clients connections of --streams concurrent streams each, --requests
scrapes of /metrics in all.

With --sequential K the burst is instead K scrapes one after another (curl over HTTP/1.1, a
second apart) from a daemon not scraped before, all plain, then from a second daemon all gzip
(Accept-Encoding: gzip). Steady is the RSS before the first scrape, and the figure is the peak
above it as a multiple of the plain body: the buffer kept for the next scrape (one body) plus
what a scrape takes beside it. Add --protobuf to ask for the
protobuf exposition (with --query, e.g. "?histograms=native").

Usage (root): bench/system/scrape_burst.py [--build DIR] [--hosts 1000] [--repeats 3]
[--clients 8] [--streams 4] [--requests 256] [--sequential K [--protobuf] [--query Q]].
Sends only to 127.0.0.0/8 inside its own namespace; every run is bounded in time.
"""

import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # bench/, for benchlib
from benchlib import daemon, prologue
from benchlib.procfs import clear_peak_rss, peak_rss_kib, reset_peak_rss, status_kib
from benchlib.report import median_of


AFTER = (1, 2, 5, 10)


def mib(kib):
    return kib / 1024


def run(args, directory):
    port = daemon.free_port()
    config = daemon.write_config(directory, args.hosts, port, daemon.host_labels, name="burst")
    proc = daemon.start(args.build, config)
    try:
        daemon.wait_healthy(port, proc)
        time.sleep(args.warmup)
        url = f"http://127.0.0.1:{port}/metrics"
        body = len(urllib.request.urlopen(url, timeout=60).read())
        time.sleep(2)
        steady = status_kib(proc.pid, "VmRSS")
        reset_peak_rss(proc.pid)
        started = time.monotonic()
        subprocess.run(["h2load", "-c", str(args.clients), "-m", str(args.streams),
                        "-n", str(args.requests), url],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300,
                       check=True)
        ended = time.monotonic()
        peak = peak_rss_kib(proc.pid)
        after = []
        for seconds in AFTER:
            time.sleep(max(0.0, ended + seconds - time.monotonic()))
            after.append(status_kib(proc.pid, "VmRSS"))
        return {"steady": steady, "peak": peak, "body": body, "burst s": ended - started,
                "after": after}
    finally:
        proc.kill()
        proc.wait()


PROTOBUF_ACCEPT = ("application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                   "encoding=delimited,text/plain;version=0.0.4;q=0.5")


def curl_scrape(url, gzip, accept):
    """One scrape over HTTP/1.1: the body bytes as sent."""
    command = ["curl", "-s", "-S", "--http1.1", "-o", "/dev/null", "-w", "%{size_download}",
               "--max-time", "120", url]
    if gzip:
        command[1:1] = ["-H", "Accept-Encoding: gzip"]
    if accept:
        command[1:1] = ["-H", f"Accept: {accept}"]
    return int(subprocess.run(command, check=True, capture_output=True, text=True,
                              timeout=180).stdout)


def run_sequential(args, directory, mode):
    """K scrapes in `mode` (plain or gzip) from a daemon that has not been scraped yet."""
    port = daemon.free_port()
    config = daemon.write_config(directory, args.hosts, port, daemon.host_labels, name="burst")
    proc = daemon.start(args.build, config)
    accept = PROTOBUF_ACCEPT if args.protobuf else None
    try:
        daemon.wait_healthy(port, proc)
        time.sleep(args.warmup)
        url = f"http://127.0.0.1:{port}/metrics{args.query}"
        steady = status_kib(proc.pid, "VmRSS")
        clear_peak_rss(proc.pid)
        for _ in range(args.sequential):
            size = curl_scrape(url, mode == "gzip", accept)
            time.sleep(1)
        peak = peak_rss_kib(proc.pid)
        body = curl_scrape(url, False, accept)
        return {"steady": steady, "peak": peak, "size": size, "body": body,
                "ratio": (peak - steady) * 1024 / body}
    finally:
        proc.kill()
        proc.wait()


def show_sequential(label, r):
    parts = [f"{label}: body {r['plain']['body'] / 1e6:.2f} MB"]
    for mode in ("plain", "gzip"):
        m = r[mode]
        parts.append(f"{mode}: steady {mib(m['steady']):.1f} MiB, peak {mib(m['peak']):.1f} MiB, "
                     f"peak above steady {m['ratio']:.3f} x body (sent {m['size'] / 1e6:.2f} MB)")
    print("; ".join(parts), flush=True)


def show(label, r, streams):
    bound = mib(r["steady"]) + streams * 1.2 * r["body"] / 2**20
    after = "/".join(f"{mib(k):.1f}" for k in r["after"])
    change = (r["after"][AFTER.index(5)] / r["steady"] - 1) * 100
    print(f"{label}: steady {mib(r['steady']):.1f} MiB, peak {mib(r['peak']):.1f} MiB "
          f"(bound {bound:.0f}), body {r['body'] / 1e6:.2f} MB, burst {r['burst s']:.1f} s, "
          f"after 1/2/5/10 s {after} MiB ({change:+.1f} % at 5 s)", flush=True)


def main():
    parser = prologue.arguments(__doc__)
    parser.add_argument("--hosts", type=int, default=1000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--streams", type=int, default=4)
    parser.add_argument("--requests", type=int, default=256)
    parser.add_argument("--sequential", type=int, default=0, metavar="K")
    parser.add_argument("--protobuf", action="store_true")
    parser.add_argument("--query", default="")
    args = prologue.begin(parser)
    if args.sequential:
        with tempfile.TemporaryDirectory() as directory:
            runs = []
            for i in range(args.repeats):
                runs.append({mode: run_sequential(args, directory, mode)
                             for mode in ("plain", "gzip")})
                show_sequential(f"run {i + 1}", runs[-1])
        median = {}
        for mode in ("plain", "gzip"):
            median[mode] = {key: statistics.median(r[mode][key] for r in runs)
                            for key in ("steady", "peak", "size", "body", "ratio")}
        show_sequential(f"N={args.hosts} median of {len(runs)}", median)
        return
    runs = []
    with tempfile.TemporaryDirectory() as directory:
        for i in range(args.repeats):
            runs.append(run(args, directory))
            show(f"run {i + 1}", runs[-1], args.clients * args.streams)
    median = {key: median_of(runs, key) for key in ("steady", "peak", "body", "burst s")}
    median["after"] = [statistics.median(r["after"][i] for r in runs) for i in range(len(AFTER))]
    show(f"N={args.hosts} median of {len(runs)}", median, args.clients * args.streams)


if __name__ == "__main__":
    main()
