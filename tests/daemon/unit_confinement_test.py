#!/usr/bin/env python3
"""The daemon works inside the service unit's confinement.

Runs the daemon as the unit would (its Nice=, an unprivileged user, CAP_NET_RAW as its only
ambient and bounding capability, no new privileges), pings 127.0.0.1 and scrapes it over
HTTP/1.1 and HTTP/2, all under strace, and checks that it served ping series, made no system
call outside the unit's SystemCallFilter=, and ran its HTTP and scrape threads below the
unit's priority. Needs root (to set the user up); exits 77 (skipped) otherwise.

Usage: unit_confinement_test.py <daemon> <unit file>
"""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from unit_user import as_unit_user, reachable_copy, unit_nice  # noqa: E402

SKIPPED = 77


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def filter_lines(unit_path):
    """The unit's SystemCallFilter= lines in order: (denies?, entries)."""
    lines = []
    with open(unit_path) as unit:
        for line in unit:
            if line.startswith("SystemCallFilter="):
                value = line.split("=", 1)[1].split()
                if value and value[0].startswith("~"):
                    lines.append((True, [value[0][1:]] + value[1:]))
                elif value:
                    lines.append((False, value))
    return lines


def thread_nices(pid):
    """The nice value of each of the process's threads."""
    nices = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                nices.append(int(f.read().rsplit(")", 1)[1].split()[16]))
        except OSError:
            pass  # a thread that has just ended
    return nices


def expand(entries, seen=None):
    """System call names of filter entries, groups (@name) expanded as systemd does."""
    seen = set() if seen is None else seen
    names = set()
    for entry in entries:
        if not entry.startswith("@"):
            names.add(entry)
            continue
        if entry in seen:
            continue
        seen.add(entry)
        listing = subprocess.run(["systemd-analyze", "syscall-filter", entry],
                                 capture_output=True, text=True, check=True).stdout
        members = [l.strip() for l in listing.splitlines()[1:]
                   if l.strip() and not l.strip().startswith("#")]
        names |= expand(members, seen)
    return names


def daemon_pid(trace, daemon, limit):
    """The daemon's PID, from the trace line of its start (setpriv executing it)."""
    deadline = time.monotonic() + limit
    started = re.compile(r'(\d+)\s+execve\("' + re.escape(daemon) + r'".*= 0$')
    while time.monotonic() < deadline:
        if os.path.exists(trace):
            with open(trace) as f:
                for line in f:
                    match = started.match(line)
                    if match:
                        return int(match.group(1))
        time.sleep(0.05)
    return None


def scrape(port, http2):
    args = ["curl", "-sS", "--max-time", "5", f"http://127.0.0.1:{port}/metrics"]
    if http2:
        args.insert(1, "--http2-prior-knowledge")
    return subprocess.run(args, capture_output=True, text=True).stdout


def main():
    if os.geteuid() != 0:
        print("needs root: skipped")
        return SKIPPED
    daemon, unit = sys.argv[1], sys.argv[2]
    lines = filter_lines(unit)
    if not lines or lines[0][0]:
        print(f"{unit} has no SystemCallFilter= allow list")
        return 1
    # As systemd reads them: the first line is the allow list, and each later line adds its
    # calls to it or, with ~, takes them out.
    allowed = set()
    for denies, entries in lines:
        allowed = allowed - expand(entries) if denies else allowed | expand(entries)

    port = free_port()
    with tempfile.TemporaryDirectory() as work:
        config = os.path.join(work, "telvanor.toml")
        with open(config, "w") as f:
            f.write(f'listener = "127.0.0.1:{port}"\n[hosts."127.0.0.1"]\ninterval = "100"\n')
        trace = os.path.join(work, "trace")
        daemon = reachable_copy(daemon, work)
        os.chmod(config, 0o644)
        log = open(os.path.join(work, "log"), "w+")
        nice = unit_nice(unit)
        tracer = subprocess.Popen(
            ["nice", "-n", str(nice), "strace", "-f", "-qq", "-o", trace,
             *as_unit_user([daemon, config])],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        served = served_h2 = ""
        pid = None
        nices = []
        try:
            pid = daemon_pid(trace, daemon, 10)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and "ping_rtt_milliseconds_count{" not in served:
                time.sleep(0.5)
                served = scrape(port, http2=False)
            served_h2 = scrape(port, http2=True)
            nices = sorted(set(thread_nices(pid))) if pid is not None else []
        finally:
            # The daemon first, by the PID the trace gave; strace ends with its last tracee.
            if pid is not None:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass  # it ended by itself: the checks below say why
            try:
                tracer.wait(timeout=30)
            except subprocess.TimeoutExpired:
                tracer.kill()
                tracer.wait()
        log.seek(0)
        output = log.read()
        log.close()
        with open(trace) as f:
            lines = f.read().splitlines()

    failures = []
    if "ping_rtt_milliseconds_count{" not in served:
        failures.append("\n".join(lines[-15:]))
        failures.append("no ping series over HTTP/1.1 as an unprivileged user with CAP_NET_RAW:\n"
                        + served + output)
    if "ping_rtt_milliseconds_count{" not in served_h2:
        failures.append("no ping series over HTTP/2")
    # The main thread and the pinging worker at the unit's priority, the serving worker 5 and
    # the scrape threads 10 below it.
    expected = sorted({min(nice + lower, 19) for lower in (0, 5, 10)})
    if nices != expected:
        failures.append(f"thread nice values {nices}, expected {expected}")
    # Only what the daemon did: the trace after setpriv has executed it.
    start = next((i for i, l in enumerate(lines)
                  if re.search(r'execve\("' + re.escape(daemon) + r'".*= 0$', l)), None)
    if start is None:
        failures.append("the trace shows no start of the daemon")
    else:
        used = set()
        for line in lines[start + 1:]:
            match = re.match(r"\d+\s+(?:<\.\.\. )?([a-z0-9_]+)[( ]", line)
            if match:
                used.add(match.group(1))
        outside = sorted(used - allowed)
        if outside:
            failures.append("system calls outside the unit's filter: " + ", ".join(outside))
        print(f"{len(used)} distinct system calls, all inside the filter" if not outside else "")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
