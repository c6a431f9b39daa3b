#!/usr/bin/env python3
"""Soak of the whole daemon: many hosts pinged for minutes while clients scrape and misbehave.

In a network namespace of its own (as bench/system/scale.py), the daemon (a Release build) pings
--hosts loopback hosts 127.0.x.y at the default 1-second interval, each host with a device
label of one of --series values, for --minutes. Meanwhile:

  bursts     every --burst-period seconds: h2load (HTTP/2) on /health and /metrics, then wrk
             (HTTP/1.1) on /health and /metrics, each bounded by a request count or seconds
  idle       --idle connections opened at the start and left silent to the end
  abusers    one client after another, bounded in rate: HTTP/1 clients that close (or reset)
             the connection in the middle of a /metrics response; HTTP/2 clients that reset
             a /metrics stream and then ask for /health on the same connection; HTTP/2
             clients that close in the middle of a response
  slow       --slow HTTP/1 and --slow HTTP/2 clients that ask for /metrics several times
             and never read a byte, open to the end

Reported:
  client errors caused by the daemon: failed requests of h2load and wrk (errors, time-outs,
             non-2xx answers), abusers whose follow-up request got no answer, idle
             connections the daemon closed; expected 0
  rss        VmRSS of the daemon at minute 2 (or half-time when shorter) and at the end
  fds        open descriptors of the daemon before the clients start and after they are gone
  sent/s     echo requests the kernel counted going out (Icmp OutEchos) in each second:
             median, min, max, and the share of seconds within N +- 2 %
  >0ms       share of outcomes recorded above 0 ms (two scrapes, as bench/system/scale.py)

Usage (root): bench/system/soak.py [--build DIR] [--minutes 10] [--hosts 10000] [--check]
With --check it exits 1 when a client error was caused by the daemon, a descriptor is left
open or the daemon died (what CI runs, with --minutes 1). Sends only to 127.0.0.0/8 inside
its own namespace; every client and the whole run are bounded in time.
"""

import os
import re
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # bench/, for benchlib
from benchlib import daemon, prologue
from benchlib.echo_rate import echo_sampler
from benchlib.ping_metrics import scrape_histogram
from benchlib.procfs import status_kib


PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
END_STREAM, END_HEADERS = 0x1, 0x4


class tally:
    """Counts shared by the client threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.notes = []

    def add(self, key, n=1):
        with self.lock:
            self.counts[key] = self.counts.get(key, 0) + n

    def note(self, text):
        with self.lock:
            if len(self.notes) < 20:
                self.notes.append(text)

    def get(self, key):
        with self.lock:
            return self.counts.get(key, 0)


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


# --- HTTP/2 by hand: just enough frames to ask, reset and read a status --------------------

def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def h2_get(stream, path):
    # :method GET, :scheme http, :path literal, :authority literal (no Huffman, no indexing)
    block = b"\x82\x86\x04" + bytes([len(path)]) + path + b"\x01\x09localhost"
    return frame(1, END_STREAM | END_HEADERS, stream, block)


def h2_rst(stream):
    return frame(3, 0, stream, struct.pack(">I", 8))  # CANCEL


def read_frames_until(sock, wanted_stream, limit_s=30):
    """Reads frames until HEADERS on `wanted_stream`; returns its block, or None at the end."""
    buffer, until = b"", time.monotonic() + limit_s
    sock.settimeout(limit_s)
    while time.monotonic() < until:
        while len(buffer) >= 9:
            length = int.from_bytes(buffer[:3], "big")
            if len(buffer) < 9 + length:
                break
            kind, stream = buffer[3], int.from_bytes(buffer[5:9], "big") & 0x7FFFFFFF
            payload, buffer = buffer[9:9 + length], buffer[9 + length:]
            if kind == 1 and stream == wanted_stream:
                return payload
        chunk = sock.recv(65536)
        if not chunk:
            return None
        buffer += chunk
    return None


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=30)


def close_with_reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


# --- the clients -------------------------------------------------------------------------

def run_tool(command, timeout):
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=timeout).stdout
    except subprocess.TimeoutExpired:
        return None


def h2load_burst(port, path, requests, clients, streams, counts):
    out = run_tool(["h2load", "-n", str(requests), "-c", str(clients), "-m", str(streams),
                    f"http://127.0.0.1:{port}{path}"], timeout=120)
    match = out and re.search(r"requests: (\d+) total, \d+ started, \d+ done, (\d+) succeeded",
                              out)
    if not match:
        counts.add("client errors")
        counts.note(f"h2load {path}: no summary")
        return
    total, succeeded = int(match.group(1)), int(match.group(2))
    counts.add("requests", total)
    if succeeded != total:
        counts.add("client errors", total - succeeded)
        counts.note(f"h2load {path}: {total - succeeded} of {total} failed")


def wrk_burst(port, path, connections, seconds, counts):
    out = run_tool(["wrk", "-t", str(min(2, connections)), "-c", str(connections), "-d", f"{seconds}s",
                    "--timeout", "30s", f"http://127.0.0.1:{port}{path}"], timeout=seconds + 60)
    match = out and re.search(r"(\d+) requests in", out)
    if not match:
        counts.add("client errors")
        counts.note(f"wrk {path}: no summary")
        return
    counts.add("requests", int(match.group(1)))
    failed = 0
    socket_errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), "
                              r"timeout (\d+)", out)
    if socket_errors:
        failed += sum(int(g) for g in socket_errors.groups())
    non_2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if non_2xx:
        failed += int(non_2xx.group(1))
    if failed:
        counts.add("client errors", failed)
        counts.note(f"wrk {path}: {failed} failed: {out.strip().splitlines()[-3:]}")


def bursts(port, stop, period, counts):
    while not stop.wait(0):
        started = time.monotonic()
        # A scrape of every host's series is a large body: few of them, many /health.
        h2load_burst(port, "/health", 4000, 20, 10, counts)
        h2load_burst(port, "/metrics", 4, 2, 1, counts)
        wrk_burst(port, "/health", 20, 3, counts)
        wrk_burst(port, "/metrics", 1, 3, counts)
        counts.add("bursts")
        stop.wait(max(period - (time.monotonic() - started), 1))


def abuse_once(port, kind, counts):
    """One misbehaving client; counts an error when the daemon fails a well-behaved request."""
    if kind == 0:  # HTTP/1: half a /metrics response, then close or reset
        sock = connect(port)
        sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
        if not sock.recv(512):
            counts.add("client errors")
            counts.note("HTTP/1 /metrics got no answer")
        close_with_reset(sock) if counts.get("abusers") % 2 else sock.close()
    elif kind == 1:  # HTTP/2: reset a /metrics stream, then /health on the same connection
        with connect(port) as sock:
            sock.sendall(PREFACE + frame(4, 0, 0) + h2_get(1, b"/metrics") + h2_rst(1) +
                         h2_get(3, b"/health"))
            block = read_frames_until(sock, 3)
            if not block or block[0] != 0x88:  # :status 200, from the static table
                counts.add("client errors")
                counts.note("h2 request after a reset got no 200")
    else:  # HTTP/2: close in the middle of a /metrics response
        sock = connect(port)
        sock.sendall(PREFACE + frame(4, 0, 0) + h2_get(1, b"/metrics"))
        if not sock.recv(1000):
            counts.add("client errors")
            counts.note("HTTP/2 /metrics got no answer")
        close_with_reset(sock)
    counts.add("abusers")


def abusers(port, stop, counts):
    kind = 0
    while not stop.wait(0.05):
        try:
            abuse_once(port, kind, counts)
        except OSError as e:
            counts.add("client errors")
            counts.note(f"abuser {kind}: {e}")
        kind = (kind + 1) % 3


def open_slow_readers(port, count):
    """Clients that ask for /metrics over and over and never read."""
    sockets = []
    for _ in range(count):
        sock = connect(port)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n" * 4)
        sockets.append(sock)
    for _ in range(count):
        sock = connect(port)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.sendall(PREFACE + frame(4, 0, 0) +
                     b"".join(h2_get(2 * i + 1, b"/metrics") for i in range(8)))
        sockets.append(sock)
    return sockets


def still_open(sock):
    """True when the daemon has not closed the connection (nothing to read, no end)."""
    sock.setblocking(False)
    try:
        return sock.recv(1) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


# --- the run -----------------------------------------------------------------------------

def soak(args, directory):
    port = daemon.free_port()
    config = daemon.write_config(directory, args.hosts, port,
                                 lambda i: f'{{ device = "d{i % args.series}" }}', name="soak")
    proc = daemon.start(args.build, config, stderr=subprocess.PIPE)
    counts, stop, figures = tally(), threading.Event(), {}
    try:
        daemon.wait_healthy(port, proc)
        time.sleep(args.warmup)
        figures["fds before"] = open_descriptors(proc.pid)
        before = scrape_histogram(port)

        idle = [connect(port) for _ in range(args.idle)]
        slow = open_slow_readers(port, args.slow)
        threads = [threading.Thread(target=bursts, args=(port, stop, args.burst_period, counts)),
                   threading.Thread(target=abusers, args=(port, stop, counts))]
        for t in threads:
            t.start()

        seconds = args.minutes * 60
        rss_at = min(120, seconds / 2)
        started = time.monotonic()
        sampler = echo_sampler()
        while time.monotonic() - started < seconds:
            time.sleep(1)
            if proc.poll() is not None:
                break
            if "rss early" not in figures and time.monotonic() - started >= rss_at:
                figures["rss early"] = status_kib(proc.pid, "VmRSS")
        figures["sent/s"] = sampler.stop()
        alive = proc.poll() is None
        if alive:
            figures["rss end"] = status_kib(proc.pid, "VmRSS")
        stop.set()
        for t in threads:
            t.join(timeout=600)

        figures["idle closed by daemon"] = sum(not still_open(s) for s in idle)
        counts.add("client errors", figures["idle closed by daemon"])
        for s in idle + slow:
            s.close()

        if alive and proc.poll() is None:
            after = scrape_histogram(port)
            count, zero, timeouts = (b - a for a, b in zip(before, after))
            figures[">0ms"] = 1 - zero / count if count else float("nan")
            figures["timeouts"] = timeouts
            # Connections end on the daemon's side once it sees their close.
            until = time.monotonic() + 30
            while (open_descriptors(proc.pid) > figures["fds before"]
                   and time.monotonic() < until):
                time.sleep(0.5)
            figures["fds after"] = open_descriptors(proc.pid)
        figures["alive"] = proc.poll() is None
        figures["rss at"] = rss_at
        figures["counts"] = counts
        return figures
    finally:
        stop.set()
        if proc.poll() is None:
            proc.kill()
        _, err = proc.communicate(timeout=60)
        if err:
            figures["daemon stderr"] = err.decode(errors="replace")[-2000:]


def report(args, f):
    counts = f["counts"]
    rates = f["sent/s"]
    within = [r for r in rates if abs(r - args.hosts) <= 0.02 * args.hosts]
    print(f"soak: {args.hosts} hosts, {args.series} series, {args.minutes} min, "
          f"{args.idle} idle, {2 * args.slow} slow readers (machine may be shared)")
    print(f"  requests by h2load and wrk       {counts.get('requests')} in "
          f"{counts.get('bursts')} bursts")
    print(f"  abusive clients                  {counts.get('abusers')}")
    print(f"  client errors caused by daemon   {counts.get('client errors')}")
    for n in counts.notes:
        print(f"    {n}")
    print(f"  idle connections closed          {f.get('idle closed by daemon', '-')}")
    print(f"  rss at {f['rss at'] / 60:.1f} min / end (KiB)      "
          f"{f.get('rss early', '-')} / {f.get('rss end', '-')}"
          + (f"  ({(f['rss end'] / f['rss early'] - 1) * 100:+.1f} %)"
             if 'rss early' in f and 'rss end' in f else ""))
    print(f"  descriptors before / after       {f.get('fds before', '-')} / "
          f"{f.get('fds after', '-')}")
    if rates:
        # A thread late at a second's edge moves echoes into the next second; ten-second
        # windows show whether every tick went out.
        tens = [statistics.mean(rates[i:i + 10]) for i in range(0, len(rates) - 9, 10)]
        tens_within = [r for r in tens if abs(r - args.hosts) <= 0.02 * args.hosts]
        print(f"  sent/s median / min / max        {statistics.median(rates):.0f} / "
              f"{min(rates):.0f} / {max(rates):.0f}; within N +- 2 %: "
              f"{len(within)} of {len(rates)} s ({len(within) / len(rates) * 100:.1f} %)")
        if tens:
            print(f"  sent/s over 10 s windows         {min(tens):.0f} .. {max(tens):.0f}; "
                  f"within N +- 2 %: {len(tens_within)} of {len(tens)}; all: "
                  f"{sum(rates) / len(rates):.0f}/s ({sum(rates) / len(rates) / args.hosts:.4f} N)")
    if ">0ms" in f:
        print(f"  share above 0 ms                 {f['>0ms']:.4f} "
              f"(timeouts {f['timeouts']})")
    print(f"  daemon alive at the end          {f['alive']}")
    if "daemon stderr" in f:
        print("  daemon stderr:\n" + f["daemon stderr"])


def failures(f):
    found = []
    if f["counts"].get("client errors"):
        found.append("client errors caused by the daemon")
    if not f["alive"]:
        found.append("the daemon died")
    elif f.get("fds after", 1 << 30) > f["fds before"]:
        found.append("descriptors left open")
    return found


def main():
    parser = prologue.arguments(__doc__)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--hosts", type=int, default=10000)
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--idle", type=int, default=500)
    parser.add_argument("--slow", type=int, default=1)
    parser.add_argument("--burst-period", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--check", action="store_true", help="exit 1 on a daemon-caused fault")
    args = prologue.begin(parser)

    with tempfile.TemporaryDirectory(prefix="telvanor-soak-") as directory:
        figures = soak(args, directory)
    report(args, figures)
    found = failures(figures)
    if found:
        print("soak FAILED: " + ", ".join(found), flush=True)
    return 1 if found and args.check else 0


if __name__ == "__main__":
    sys.exit(main())
