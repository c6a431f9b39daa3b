"""Echoes the kernel sent in each one-second window, counted by a process of its own.

Run as `python3 -m benchlib.echo_rate` (by `echo_sampler`), it prints one count per line
until it is sent SIGTERM."""

import itertools
import os
import signal
import subprocess
import sys
import time

from benchlib.procfs import out_echos

BENCH_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sample_echoes():
    """Prints the echoes the kernel sent in each one-second window until stopped (SIGTERM).

    A process of its own, above the daemon: a thread of the benchmark would share the
    interpreter's lock with the thread that starts the scrapes. The echoes of hosts started
    together go out in a stretch of each second at tens of echoes per millisecond, so a window
    a few milliseconds too long or too short would count a few hundred too many or too few.
    The count at each window's edge is therefore read from both sides of the instant, a fraction
    of a millisecond apart, and interpolated to it."""
    # Ends between two lines, never in the middle of one.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -20)
    except OSError:
        pass  # not root: the edges are read a little less often on time

    def reading():
        before = time.monotonic()
        n = out_echos()
        return (before + time.monotonic()) / 2, n

    def count_at(instant):
        time.sleep(max(0.0, instant - 0.001 - time.monotonic()))
        before = reading()
        after = before
        while after[0] < instant:
            before = after
            time.sleep(0.0002)
            after = reading()
        if before[0] >= instant:  # woken too late to read before the edge
            return after[1]
        return before[1] + (after[1] - before[1]) * (instant - before[0]) / (after[0] - before[0])

    start = time.monotonic() + 0.01
    last = count_at(start)
    for k in itertools.count(1):
        n = count_at(start + k)
        print(n - last, flush=True)
        last = n


class echo_sampler:
    """Echoes the kernel sent per one-second window, for as long as it runs."""

    def __init__(self):
        path = os.pathsep.join(filter(None, [BENCH_DIR, os.environ.get("PYTHONPATH")]))
        self.proc = subprocess.Popen([sys.executable, "-m", "benchlib.echo_rate"],
                                     env=dict(os.environ, PYTHONPATH=path),
                                     stdout=subprocess.PIPE, text=True)

    def stop(self):
        self.proc.terminate()
        out, _ = self.proc.communicate()
        return [float(line) for line in out.split()]


if __name__ == "__main__":
    sample_echoes()
