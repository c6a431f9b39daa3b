#!/usr/bin/env python3
"""What the kernel's software transmit stamp would tell the daemon, and what it costs.

bench/tools/ping_floor pings N loopback hosts 127.0.x.y once a second in a network namespace of
the benchmark's own, once as it is and once with "tx-stamps": it then also reads each echo's
transmit stamp from the error queue and compares it with the monotonic reading taken right
before the echo's write (in batched mode, the one reading before the sendmmsg of 64). Runs
alternate without and with the stamps, --repeats times, per host count, condition and mode:

  quiet     nothing of the benchmark's but the floor
  loaded    a second process keeping one core busy for the whole run (a bounded busy loop)
  per-echo  one sendto per echo;  batched  64 echoes per sendmmsg and recvmmsg

Figures over the window from --warmup seconds after start to the end of the run:

  cpu/1k    CPU-seconds of the floor per 1,000 echo requests the kernel counted going out
  sent/s    those echo requests per second; expected N
  drops     datagrams the namespace's raw sockets dropped
  stamped   share of the echoes written after the warm-up whose transmit stamp was read
  gap       stamp - reading before the write, microseconds: p50, p99, p99.9, max, and the
            shares above 0.1, 0.5 and 1 ms; batched also for the first and the last of a batch

Usage (root): bench/studies/tx_stamps.py [--build DIR] [--hosts 10000,65536] [--seconds 24]
              [--warmup 4] [--repeats 2] [--conditions quiet,loaded] [--modes per-echo,batched]
Sends only to 127.0.0.0/8 inside its own namespace; every run and every load is bounded in time.
"""

import functools
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # bench/, for benchlib
from benchlib import daemon, prologue
from benchlib.procfs import cpu_ns, out_echos, raw_drops
from benchlib.report import median_of


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def start_load(seconds):
    """A second process keeping one core busy, ended by its PID or by its own time limit."""
    return subprocess.Popen(["timeout", str(seconds), "sh", "-c", "while :; do :; done"])


def run_floor(args, hosts, mode, stamps):
    command = [os.path.join(args.build, "bench", "ping_floor"), daemon.host_address(0), str(hosts),
               str(args.seconds + 1), str(args.warmup)]
    command += (["batched"] if mode == "batched" else []) + (["tx-stamps"] if stamps else [])
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    try:
        time.sleep(args.warmup)
        t0, cpu0, echos0, drops0 = time.monotonic(), cpu_ns(proc.pid), out_echos(), raw_drops()
        time.sleep(args.seconds - args.warmup)
        t1, cpu1, echos1, drops1 = time.monotonic(), cpu_ns(proc.pid), out_echos(), raw_drops()
        out, _ = proc.communicate(timeout=args.seconds + 60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    figures = dict(item.split("=") for item in out.split())
    figures = {k: float(v) for k, v in figures.items()}
    echoes = max(echos1 - echos0, 1)
    figures.update({"cpu/1k": (cpu1 - cpu0) / 1e9 / echoes * 1000, "sent/s": echoes / (t1 - t0),
                    "drops": drops1 - drops0})
    return figures


def show(label, figures):
    keys = ["load", "cpu/1k", "sent/s", "drops", "late_p50_ms", "tx_share", "tx_unmatched",
            "tx_key_doubt", "gap_mean_us", "gap_min_us", "gap_p50_us", "gap_p99_us",
            "gap_p999_us", "gap_max_us", "gap_over_100us", "gap_over_500us", "gap_over_1ms",
            "first_gap_p50_us", "first_gap_p99_us", "last_gap_p50_us", "last_gap_p99_us",
            "last_gap_p999_us", "last_gap_mean_us"]
    parts = [f"{k}={figures[k]:.4g}" for k in keys if k in figures]
    print(f"{label}: " + " ".join(parts), flush=True)


def main():
    parser = prologue.arguments(__doc__)
    parser.add_argument("--hosts", default="10000,65536")
    parser.add_argument("--seconds", type=int, default=24)
    parser.add_argument("--warmup", type=int, default=4)
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--conditions", default="quiet,loaded")
    parser.add_argument("--modes", default="per-echo,batched")
    args = prologue.begin(parser)

    summary = []
    for hosts in (int(h) for h in args.hosts.split(",")):
        for condition in args.conditions.split(","):
            for mode in args.modes.split(","):
                runs = {False: [], True: []}
                for repeat in range(args.repeats):
                    for stamps in (False, True):
                        load = load_average()
                        busy = start_load(args.seconds + 10) if condition == "loaded" else None
                        try:
                            f = run_floor(args, hosts, mode, stamps)
                        finally:
                            if busy:
                                busy.terminate()
                                busy.wait()
                        f["load"] = load
                        show(f"N={hosts} {condition} {mode} {'tx' if stamps else 'no-tx'} "
                             f"#{repeat}", f)
                        runs[stamps].append(f)
                summary.append((hosts, condition, mode, runs))

    print("\nmedians (cpu/1k: CPU-seconds per 1,000 echoes; gaps in microseconds)")
    print("| hosts | condition | mode | load | cpu/1k without | cpu/1k with | with/without | "
          "sent/s with | stamped | gap p50 | p99 | p99.9 | max | >0.1 ms | >0.5 ms | >1 ms | "
          "first of 64 p50/p99 | last of 64 p50/p99 |")
    print("|" + "---|" * 18)
    for hosts, condition, mode, runs in summary:
        without, with_ = runs[False], runs[True]
        loads = [r["load"] for r in without + with_]
        w = functools.partial(median_of, with_)
        batch = (f"{w('first_gap_p50_us'):.0f} / {w('first_gap_p99_us'):.0f} | "
                 f"{w('last_gap_p50_us'):.0f} / {w('last_gap_p99_us'):.0f}"
                 if "first_gap_p50_us" in with_[0] else "– | –")
        print(f"| {hosts:,} | {condition} | {mode} | {min(loads):.1f}–{max(loads):.1f} | "
              f"{median_of(without, 'cpu/1k'):.4f} | {w('cpu/1k'):.4f} | "
              f"{w('cpu/1k') / median_of(without, 'cpu/1k'):.2f} | {w('sent/s'):,.0f} | "
              f"{min(r['tx_share'] for r in with_) * 100:.3f} % | "
              f"{w('gap_p50_us'):.1f} | {w('gap_p99_us'):.0f} | {w('gap_p999_us'):.0f} | "
              f"{max(r['gap_max_us'] for r in with_):.0f} | "
              f"{w('gap_over_100us') * 100:.3f} % | {w('gap_over_500us') * 100:.3f} % | "
              f"{w('gap_over_1ms') * 100:.4f} % | {batch} |")

if __name__ == "__main__":
    main()
