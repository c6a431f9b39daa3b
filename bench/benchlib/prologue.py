"""What every benchmark script does before it measures: its command line with the options all
of them share, the check that it runs as root, and its network namespace of its own."""

import argparse
import os
import signal
import sys
from pathlib import Path

from benchlib.netns import enter_own_network

SOURCE_ROOT = Path(__file__).resolve().parents[2]
# The build folder the README's commands make, so that a script runs as it is after them.
DEFAULT_BUILD = SOURCE_ROOT / "build"


def arguments(doc):
    """A command line described by the first line of the script's docstring `doc`, with
    --build, the build folder whose daemon and tools the script runs."""
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    parser.add_argument("--build", default=str(DEFAULT_BUILD), metavar="DIR",
                        help="the CMake build folder of the daemon and bench tools "
                             "(default: build/ of the source tree)")
    return parser


def begin(parser, own_network=True):
    """The script's parsed command line, once it runs as root and, if `own_network`, in a
    network namespace of its own with loopback up (the script is run again there: everything
    before this call runs twice).

    A script ended with SIGTERM still ends what it started: the signal raises SystemExit, so
    its `finally` blocks and context managers run. The load average is printed first, since
    every result quotes it."""
    args = parser.parse_args()
    if os.geteuid() != 0:
        parser.exit(2, f"{parser.prog}: needs root (raw sockets, network namespaces)\n")
    if own_network:
        enter_own_network()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    print(f"load average at start: {os.getloadavg()}", flush=True)
    return args
