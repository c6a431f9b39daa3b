"""A network namespace of the benchmark's own, so that its ICMP counters and raw sockets see no
other traffic."""

import os
import subprocess
import sys


def enter_own_network():
    """Runs the calling script again inside a new network namespace with loopback up.

    The first call re-executes the script under `unshare --net` and does not return; the call
    in the new namespace brings `lo` up and returns."""
    if os.environ.get("TELVANOR_BENCH_NETNS") != "1":
        env = dict(os.environ, TELVANOR_BENCH_NETNS="1")
        os.execvpe("unshare", ["unshare", "--net", sys.executable] + sys.argv, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
