"""Readings of /proc: a process's CPU time and memory, the namespace's ICMP counters."""

import os
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime


def cpu_ns(pid):
    """CPU time of every thread of `pid` in nanoseconds (schedstat: finer than stat's ticks)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that has just ended
    return total


def status_kib(pid, field):
    """A size from /proc/PID/status, in KiB: VmHWM (peak RSS) or VmRSS."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def status_mib(pid, field):
    return status_kib(pid, field) / 1024


def peak_rss_kib(pid):
    return status_kib(pid, "VmHWM")


def clear_peak_rss(pid):
    """Sets VmHWM back to the present RSS."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def reset_peak_rss(pid, settle=30):
    """Resets VmHWM once the RSS has stopped falling (the scrape's buffers are let go lazily)."""
    until, last = time.monotonic() + settle, status_kib(pid, "VmRSS")
    while time.monotonic() < until:
        time.sleep(0.5)
        now = status_kib(pid, "VmRSS")
        if now >= last:
            break
        last = now
    clear_peak_rss(pid)


def out_echos():
    """Echo requests the namespace has sent (Icmp OutEchos; IPv4 only)."""
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Icmp:")]
    return int(rows[1][rows[0].index("OutEchos")])


def raw_drops():
    """Datagrams the namespace's raw sockets dropped (receive buffer full)."""
    total = 0
    for path in ("/proc/net/raw", "/proc/net/raw6"):
        with open(path) as f:
            for line in list(f)[1:]:
                total += int(line.split()[-1])
    return total
