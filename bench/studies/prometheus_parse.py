#!/usr/bin/python3
"""What a Prometheus with native histograms spends on one scrape of a large protobuf body, and
how much of it the classic buckets that every ping series carries account for.

In a network namespace of its own, the daemon (a Release build) pings N loopback hosts with all
six labels for a few seconds; one protobuf scrape of it is kept and the daemon stopped. A
second body is made from it by taking the classic buckets out of every histogram (decoded by
tests/support/protobuf_body_check.py, encoded again by Python's protobuf package): a Prometheus
that takes in native histograms parses them and keeps none. A small HTTP server then answers every scrape with one body, unchanged each time, and for each
case a fresh Debian Prometheus (--enable-feature=native-histograms, no rules) scrapes it every
15 s for --minutes after a first minute:

  full-gzip   the daemon's body, gzip-compressed (as the daemon answers Prometheus)
  full        the same body, not compressed
  native      the body without the classic buckets, not compressed
  split-gzip  the daemon's body with each family cut into messages of at most 512 series,
              gzip-compressed: Prometheus decodes one message at a time

Figures per case: the body's size, scrape_duration_seconds (median and largest), samples per
scrape, and Prometheus's CPU in cores over the window.

Usage (root): bench/studies/prometheus_parse.py [--build DIR] [--hosts 65536] [--minutes 3]
              [--cases full-gzip,full,native,split-gzip]
Sends only to 127.0.0.0/8 inside its own namespace; every process it starts is ended by its PID.
"""

import gzip
import http.server
import os
import statistics
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # bench/, for benchlib
from benchlib import daemon, prologue, prometheus
from benchlib.procfs import cpu_ns

# The tests' decoder of protobuf bodies: the messages compiled from metrics.proto beside it.
sys.path.insert(0, str(prologue.SOURCE_ROOT / "tests" / "support"))
from protobuf_body_check import compiled_messages, decode_delimited  # noqa: E402
PROTOBUF = ("application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited")
SCRAPE_EVERY = 15


def without_classic_buckets(body):
    """The delimited families of `body`, each histogram's classic buckets left out."""
    from google.protobuf.internal.encoder import _VarintBytes
    out = []
    for family in decode_delimited(body, compiled_messages()):
        for metric in family.metric:
            if metric.HasField("histogram"):
                del metric.histogram.bucket[:]
        encoded = family.SerializeToString()
        out += [_VarintBytes(len(encoded)), encoded]
    return b"".join(out)


def split_families(body, per_message):
    """The delimited families of `body`, each family of more than `per_message` series sent as
    several messages of that many, with the same name, help and type."""
    from google.protobuf.internal.encoder import _VarintBytes
    out = []
    for family in decode_delimited(body, compiled_messages()):
        metrics = list(family.metric)
        for start in range(0, len(metrics), per_message):
            part = type(family)()
            part.CopyFrom(family)
            del part.metric[:]
            part.metric.extend(metrics[start:start + per_message])
            encoded = part.SerializeToString()
            out += [_VarintBytes(len(encoded)), encoded]
    return b"".join(out)


def daemon_body(args, directory):
    port = daemon.free_port()
    config = daemon.write_config(directory, args.hosts, port, daemon.host_labels)
    proc = daemon.start(args.build, config)
    try:
        daemon.wait_healthy(port, proc)
        time.sleep(5)
        request = urllib.request.Request(f"http://127.0.0.1:{port}/metrics",
                                         headers={"Accept": PROTOBUF})
        with urllib.request.urlopen(request, timeout=120) as answer:
            assert answer.headers["Content-Type"] == PROTOBUF, answer.headers["Content-Type"]
            return answer.read()
    finally:
        proc.kill()
        proc.wait()


def serve(body, compressed):
    """An HTTP server on 127.0.0.1 that answers every request with `body`; its port."""

    class answer(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", PROTOBUF)
            if compressed:
                self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), answer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_case(args, directory, name, body, compressed):
    server = serve(body, compressed)
    folder = os.path.join(directory, name)
    os.makedirs(folder)
    prometheus.write_config(folder, SCRAPE_EVERY, [f"127.0.0.1:{server.server_address[1]}"],
                            job="body")
    log = open(os.path.join(folder, "prometheus.log"), "w")
    proc, port = prometheus.start(folder, True, log)
    try:
        time.sleep(60)
        t0, cpu0 = time.monotonic(), cpu_ns(proc.pid)
        time.sleep(args.minutes * 60)
        elapsed = time.monotonic() - t0
        cpu = (cpu_ns(proc.pid) - cpu0) / 1e9 / elapsed
        durations = prometheus.range_values(port, f"scrape_duration_seconds[{int(elapsed)}s]")
        samples = prometheus.instant(port, "scrape_samples_scraped")
        return {
            "body MB": len(body) / 1e6,
            "scrape p50": statistics.median(durations) if durations else float("nan"),
            "scrape max": max(durations) if durations else float("nan"),
            "scrapes": len(durations),
            "samples": samples[0] if samples else float("nan"),
            "cpu": cpu,
        }
    finally:
        prometheus.stop(proc)
        log.close()
        server.shutdown()


def main():
    parser = prologue.arguments(__doc__)
    parser.add_argument("--hosts", type=int, default=65536)
    parser.add_argument("--minutes", type=float, default=3)
    parser.add_argument("--cases", default="full-gzip,full,native")
    args = prologue.begin(parser)
    with tempfile.TemporaryDirectory(prefix="telvanor-parse-") as directory:
        full = daemon_body(args, directory)
        bodies = {"full-gzip": (gzip.compress(full, 6), True), "full": (full, False)}
        if "native" in args.cases:
            bodies["native"] = (without_classic_buckets(full), False)
        if "split-gzip" in args.cases:
            bodies["split-gzip"] = (gzip.compress(split_families(full, 512), 6), True)
        for name in args.cases.split(","):
            body, compressed = bodies[name]
            figures = run_case(args, directory, name, body, compressed)
            print(f"{name} N={args.hosts}: " + " ".join(
                f"{k}={v:.4g}" for k, v in figures.items()), flush=True)
    print(f"load average at end: {os.getloadavg()}", flush=True)


if __name__ == "__main__":
    main()
