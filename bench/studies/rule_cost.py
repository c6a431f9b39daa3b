#!/usr/bin/env python3
"""What each rule expression costs a Prometheus that holds the daemon's series.

In a network namespace of its own, the daemon (a Release build) pings N loopback hosts with all
six labels, and one Debian Prometheus without rules scrapes it every 15 s (classic buckets, or
native histograms with --native). After --warmup minutes, so that a 5-minute rate has a full
window, every expression of the chosen set is evaluated --repeat times in turn through the
query API, wrapped in count() so that no large answer is encoded, and Prometheus's own
evaluation time and queried samples (the API's statistics) are reported as medians. An expression that should record the same values as the first of its kind is checked
against it: the number of series and the largest difference of their values.

Usage (root): bench/studies/rule_cost.py [--build DIR] [--hosts 10000] [--warmup 6] [--repeat 5]
              [--native]
Sends only to 127.0.0.0/8 inside its own namespace; bounded in time; every process it starts is
ended by its PID.
"""

import json
import math
import os
import statistics
import sys
import tempfile
import time
import urllib.parse
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # bench/, for benchlib
from benchlib import daemon, prologue, prometheus

SCRAPE_EVERY = 15
BUCKET = "ping_rtt_milliseconds_bucket"
REPLIES_ONLY = (f'rate({BUCKET}{{le!="+Inf"}}[5m]) or '
                f'label_replace(rate({BUCKET}{{le="4000"}}[5m]), "le", "+Inf", "", "")')

# name: (expression, name of the expression whose values it must equal, or None)
CLASSIC = {
    "loss": (f'1 - (rate({BUCKET}{{le="4000"}}[5m]) / ignoring(le) '
             f'rate(ping_rtt_milliseconds_count[5m]))', None),
    "bucket rates": (f"rate({BUCKET}[5m])", None),
    "finite bucket rates": (f'rate({BUCKET}{{le!="+Inf"}}[5m])', None),
    "replies-only rates": (REPLIES_ONLY, None),
    "p90 over all": (f"histogram_quantile(0.9, rate({BUCKET}[5m]))", None),
    "p90 replies": (f"histogram_quantile(0.9, {REPLIES_ONLY})", None),
    "p90 replies, 4000 renamed": (
        f'histogram_quantile(0.9, label_replace(rate({BUCKET}{{le!="+Inf"}}[5m]), '
        f'"le", "+Inf", "le", "4000"))', "p90 replies"),
    "p90 of the latest buckets": (f"histogram_quantile(0.9, {BUCKET})", None),
    "latest buckets": (BUCKET, None),
}

NATIVE = {
    "loss": ("1 - histogram_fraction(-Inf, 4000, rate(ping_rtt_milliseconds[5m]))", None),
    "rate": ("rate(ping_rtt_milliseconds[5m])", None),
    "p90": ("histogram_quantile(0.9, rate(ping_rtt_milliseconds[5m])) <= 4000", None),
    "count rate": ("histogram_count(rate(ping_rtt_milliseconds[5m]))", None),
    "latest": ("ping_rtt_milliseconds", None),
    "p90 of the latest": ("histogram_quantile(0.9, ping_rtt_milliseconds)", None),
}


def query(port, promql, at):
    """(result, statistics) of one instant query at the instant `at`."""
    body = urllib.parse.urlencode({"query": promql, "time": f"{at:.3f}", "stats": "all"})
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v1/query", body.encode(),
                                timeout=300) as answer:
        data = json.loads(answer.read())["data"]
    return data["result"], data.get("stats", {})


def values_of(result):
    out = {}
    for sample in result:
        labels = tuple(sorted((k, v) for k, v in sample["metric"].items() if k != "__name__"))
        if "value" in sample:
            out[labels] = float(sample["value"][1])
        else:  # a native histogram: its count stands for it
            out[labels] = float(sample["histogram"][1]["count"])
    return out


def largest_difference(a, b):
    if a.keys() != b.keys():
        return math.inf
    worst = 0.0
    for key, x in a.items():
        y = b[key]
        if math.isnan(x) and math.isnan(y):
            continue
        worst = max(worst, abs(x - y) if not (math.isnan(x) or math.isnan(y)) else math.inf)
    return worst


def measure(port, expressions, repeat):
    """Each expression's median evaluation seconds and samples, all at one instant, so that
    expressions meant to be equal read the same samples."""
    at, reference = time.time(), {}
    for name, (promql, same_as) in expressions.items():
        seconds, samples = [], []
        for _ in range(repeat):
            result, stats = query(port, f"count({promql})", at)
            seconds.append(stats["timings"]["evalTotalTime"])
            samples.append(stats.get("samples", {}).get("totalQueryableSamples", 0))
        series = int(float(result[0]["value"][1])) if result else 0
        check = ""
        if same_as:
            if same_as not in reference:
                reference[same_as] = values_of(query(port, expressions[same_as][0], at)[0])
            values = values_of(query(port, promql, at)[0])
            check = f"largest difference from {same_as}: " \
                    f"{largest_difference(values, reference[same_as]):g}"
        print(f"{name:28} {statistics.median(seconds):8.3f} s "
              f"{statistics.median(samples):>12,.0f} samples {series:>8} series {check}",
              flush=True)


def main():
    parser = prologue.arguments(__doc__)
    parser.add_argument("--hosts", type=int, default=10000)
    parser.add_argument("--warmup", type=float, default=6)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--native", action="store_true")
    args = prologue.begin(parser)
    with tempfile.TemporaryDirectory(prefix="telvanor-rule-cost-") as directory:
        daemon_port = daemon.free_port()
        config = daemon.write_config(directory, args.hosts, daemon_port, daemon.host_labels,
                                     name="rule-cost")
        pinger = daemon.start(args.build, config)
        server = None
        try:
            daemon.wait_healthy(daemon_port, pinger)
            prometheus.write_config(directory, SCRAPE_EVERY, [f"127.0.0.1:{daemon_port}"])
            server, port = prometheus.start(directory, args.native)
            time.sleep(args.warmup * 60)
            measure(port, NATIVE if args.native else CLASSIC, args.repeat)
        finally:
            if server:
                prometheus.stop(server)
            pinger.terminate()
            pinger.wait(timeout=60)
    print(f"load average at end: {os.getloadavg()}")


if __name__ == "__main__":
    main()
