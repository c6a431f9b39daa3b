"""The daemon as its service unit runs it, for the tests that start it so: an unprivileged
user (nobody), CAP_NET_RAW as its only inherited, ambient and bounding capability, no new
privileges, at the unit's Nice=."""

import os
import shutil


def as_unit_user(command):
    """`command` behind setpriv with the unit's user and capabilities."""
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
            "--inh-caps=-all,+net_raw", "--ambient-caps=-all,+net_raw",
            "--bounding-set=-all,+net_raw", "--no-new-privs", "--", *command]


def unit_nice(unit_path):
    with open(unit_path) as unit:
        for line in unit:
            if line.startswith("Nice="):
                return int(line.split("=", 1)[1])
    return 0


def reachable_copy(daemon, folder):
    """A copy of the daemon in `folder` that the unprivileged user can surely reach and run,
    whatever the build folder's modes."""
    copy = os.path.join(folder, "telvanor")
    shutil.copy(daemon, copy)
    os.chmod(folder, 0o755)
    os.chmod(copy, 0o755)
    return copy
