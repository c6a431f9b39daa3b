#!/usr/bin/env python3
"""Accuracy benchmark: the daemon's recorded round trips against the wire's.

For each host count N, the daemon (a Release build, default 1-second interval) runs in a network
namespace of its own and pings N addresses 198.18.0.0 onwards. They are all local addresses of a
second namespace behind a veth pair, whose kernel does not answer echo requests; there
bench/tools/delay_responder answers each request a fixed delay after the kernel stamped its
arrival. The truth is taken independently of the daemon: a capture (dumpcap) on the daemon's end
of the veth gives every echo's request and reply on the wire. Only the hosts of about sixteen
/24s (up to 4,096), spread evenly over the range, are captured, so the capture costs the same at
every N and samples every part of each second's burst; the recorded figures are summed over
the same hosts' series.

Both sides count the same echoes because the histogram is gathered only while no reply is on
its way: the responder is muted (it answers nothing) for SILENCE seconds before each of the two
gathers, longer than the daemon's deadline, so every reply of the window is read and recorded
before the closing gather, and none of the opening one's. The window's replies are then those
on the wire between the opening gather and the closing one, on both sides, for every host; its
echoes that went unanswered are timeouts, which the shares below leave out.

The histogram has only its bucket counts, so the delay (1.5 ms by default) is chosen to make
the truth's whole millisecond 1, which is a bucket by itself (0.5, 1]; then (1, 5] holds exactly
the values 1 to 4 ms high, above 5 those 5 ms high or more, and le="0.5" those below the truth.

Conditions: quiet, or loaded (a second process keeping one core busy for the whole run); each
with or without a gzip scrape of /metrics every 5 s. Figures over the window from --warmup
seconds after the daemon answers /health to the end of the run (two scrapes bracket it):

  wire 1ms   share of captured echoes whose wire round trip is in [1, 2) ms
  exact      share of recorded replies in the truth's whole millisecond (1)
  +1-4       share 1 to 4 ms high;  +5..  share 5 ms high or more (timeouts not included)
  below      share below the truth
  err ms     recorded mean (whole ms) less the wire's mean (whole ms)
  agree      how far the recorded whole milliseconds agree with the wire's: 1 less half the
             sum of the differences between their shares below, exact, 1-4 high and 5 high
             or more. The responder is sometimes late, so the wire itself is not always in
             the delay's millisecond; this is the share the wire accounts for
  timeouts   outcomes recorded as no reply
  cpu        the daemon's CPU in cores over the window
  late p99   the responder's own lateness, 99th percentile, microseconds
  missed     replies on the wire that were not recorded as replies in the window (read after
             their deadline, or after the closing gather), less those recorded but not seen
  agree +3us, +10us  the agreement were every wire round trip 3 or 10 µs longer: the daemon's
             start is read before the request's write, a few µs before the capture sees it
  wire near  share of wire round trips within 10 µs under a whole millisecond
  hosts high/low  hosts whose recorded sum is above / below their wire echoes'

With --resolution us the daemon records microseconds (`rtt_resolution = "us"`), and --delay-us
takes several delays (for example 100,300,500,700,900): host i is answered after the (i mod k)-th
of the k delays, so one run measures them all under the same conditions. Each run then prints,
per delay, over the captured hosts of that delay:

  wire us / rec us   the wire's mean round trip and the recorded mean (timeouts left out), µs
  err us             recorded mean less the wire's, µs (the daemon truncates to whole µs)
  own bucket         the share of echoes recorded in the wire's own classic bucket, as 1 less
                     half the summed differences between the recorded and the wire's shares
                     of each bucket up to 5 ms (and above it): the histogram has only its
                     bucket counts, so the two distributions are compared, not echo by echo
  wire modal         the wire's share in its most frequent bucket, and that bucket

Usage (root): bench/system/accuracy.py [--build DIR] [--daemon BINARY] [--hosts 1000,10000,65536]
              [--seconds 25] [--warmup 8] [--delay-us 1500] [--conditions quiet,loaded]
              [--scrapes none,gzip] [--resolution ms|us]
Traffic goes only to the namespaces it creates and removes; every run is bounded in time.
"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # bench/, for benchlib
from benchlib import prologue
from benchlib.report import show

CLK_TCK = os.sysconf("SC_CLK_TCK")
FIRST_HOST = "198.18.0.0"
NEAR, FAR = "198.19.0.1", "198.19.0.2"
# The truth's whole millisecond and the cumulative buckets that bracket it.
BELOW_LE, EXACT_LE, HIGH_LE = "0.5", "1", "5"
def capture_stride(hosts):
    """Every how many /24s one is captured: about sixteen, spread evenly over the hosts'
    range, since each second's burst sends to the range in order, and the first /24s alone
    would sample only its beginning."""
    return max(1, -(-((hosts + 255) // 256) // 16))


def capture_filter(hosts):
    """Requests to, and replies from, the captured /24s."""
    stride = capture_stride(hosts)
    return (f"icmp and ((icmp[0] = 8 and ip[18] % {stride} = 0) or "
            f"(icmp[0] = 0 and ip[14] % {stride} = 0))")


def captured(target, stride):
    """Whether a series' target (198.18.X.Y) lies in a captured /24."""
    return int(target.split(b".")[2]) % stride == 0


def host_address(i):
    return f"198.18.{i >> 8}.{i & 255}"


def run(*command, check=True):
    return subprocess.run(list(command), check=check, capture_output=True, text=True)


class namespaces:
    """The daemon's namespace and the responder's, joined by a veth pair; removed on exit."""

    def __init__(self):
        tag = f"{os.getpid() % 100000}"
        self.daemon, self.responder = f"tlv-acc-d-{tag}", f"tlv-acc-r-{tag}"
        self.near, self.far = f"tlvacd{tag}", f"tlvacr{tag}"

    def __enter__(self):
        try:
            run("ip", "netns", "add", self.daemon)
            run("ip", "netns", "add", self.responder)
            run("ip", "link", "add", "name", self.near, "type", "veth", "peer", "name", self.far)
            run("ip", "link", "set", self.near, "netns", self.daemon)
            run("ip", "link", "set", self.far, "netns", self.responder)
            d, r = ["ip", "-n", self.daemon], ["ip", "-n", self.responder]
            run(*d, "link", "set", "lo", "up")
            run(*d, "addr", "add", f"{NEAR}/30", "dev", self.near)
            run(*d, "link", "set", self.near, "up")
            run(*d, "route", "add", "198.18.0.0/16", "via", FAR)
            run(*r, "link", "set", "lo", "up")
            run(*r, "addr", "add", f"{FAR}/30", "dev", self.far)
            run(*r, "link", "set", self.far, "up")
            # AnyIP: the whole range is local to the responder's namespace.
            run(*r, "route", "add", "local", "198.18.0.0/16", "dev", "lo")
            self.inside(self.responder, "sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1")
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_):
        for name in (self.daemon, self.responder):
            run("ip", "netns", "del", name, check=False)

    def inside(self, name, *command):
        return run("ip", "netns", "exec", name, *command)

    def command(self, name, *command):
        return ["ip", "netns", "exec", name] + list(command)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


# The classic bounds up to 5 ms, which split round trips below a millisecond at "us".
FINE_LES = ("0.125", "0.25", "0.5", "1", "1.5", "2", "2.5", "5")
FIELDS = tuple(dict.fromkeys((BELOW_LE, EXACT_LE, HIGH_LE) + FINE_LES + ("4000", "count", "sum")))
BUCKET_LES = tuple(le for le in FIELDS if le not in ("count", "sum"))


def scrape(ns, port, stride):
    """Each captured host's series, as the cumulative buckets that matter, count and sum; and
    when the body's first line came, before which the histogram was gathered."""
    series, first_line = {}, None
    proc = subprocess.Popen(ns.command(ns.daemon, "curl", "-s", "-S", "--max-time", "300",
                                       f"http://127.0.0.1:{port}/metrics"),
                            stdout=subprocess.PIPE)
    for raw in proc.stdout:
        if first_line is None:
            first_line = time.time()
        if not raw.startswith(b"ping_rtt_milliseconds_"):
            continue
        target = raw.split(b'target="', 1)[1].split(b'"', 1)[0]
        if not captured(target, stride):
            continue
        host = series.setdefault(socket.inet_aton(target.decode()), dict.fromkeys(FIELDS, 0))
        value = float(raw.rsplit(b" ", 1)[1])
        if raw.startswith(b"ping_rtt_milliseconds_count"):
            host["count"] = int(value)
        elif raw.startswith(b"ping_rtt_milliseconds_sum"):
            host["sum"] = value
        else:
            for le in BUCKET_LES:
                if f'le="{le}"'.encode() in raw:
                    host[le] = int(value)
    if proc.wait() != 0:
        raise RuntimeError("the scrape failed")
    return series, first_line


def wait_healthy(ns, port, proc, limit=300):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        if proc.poll() is not None:
            raise RuntimeError(f"daemon ended with status {proc.returncode}")
        done = subprocess.run(ns.command(ns.daemon, "curl", "-s", "-f", "--max-time", "5",
                                         f"http://127.0.0.1:{port}/health"),
                              capture_output=True)
        if done.returncode == 0:
            return
        time.sleep(0.2)
    raise RuntimeError("daemon never answered /health")


def wire_echoes(path):
    """Each captured host's echoes on the wire, as (request, reply) instants in send order."""
    requests, echoes = {}, {}
    with open(path, "rb") as f:
        header = f.read(24)
        if len(header) < 24:
            return echoes
        magic = struct.unpack("<I", header[:4])[0]
        scale = 1e-9 if magic == 0xA1B23C4D else 1e-6
        while True:
            record = f.read(16)
            if len(record) < 16:
                break
            seconds, fraction, length, _ = struct.unpack("<IIII", record)
            data = f.read(length)
            at = seconds + fraction * scale
            ip = data[14:]
            if len(ip) < 28 or ip[9] != 1:
                continue
            icmp = ip[(ip[0] & 15) * 4:]
            kind, ident = icmp[0], icmp[4:8]
            if kind == 8:
                requests[(ip[16:20], ident)] = at
            elif kind == 0:
                sent = requests.pop((ip[12:16], ident), None)
                if sent is not None:
                    echoes.setdefault(ip[12:16], []).append((sent, at))
    for pairs in echoes.values():
        pairs.sort()
    return echoes


def near_boundary(pairs, within=10e-6):
    """The share of wire round trips within `within` seconds under a whole millisecond: those
    that a start read that long before the wire's would carry into the next one."""
    near = sum(1 for sent, reply in pairs if (reply - sent) * 1000 % 1 >= 1 - within * 1000)
    return near / len(pairs) if pairs else float("nan")


def sum_differences(recorded, chosen, hosts):
    """How many of `hosts` have a recorded sum of replies above, and below, their wire echoes'
    whole milliseconds: a daemon that adds to round trips makes the first."""
    high = low = 0
    for h in hosts:
        timeouts = recorded[h]["count"] - recorded[h]["4000"]
        mine = recorded[h]["sum"] - 5000 * timeouts
        wire = sum(int((reply - sent) * 1000) for sent, reply in chosen[h])
        high += mine > wire + 0.5
        low += mine < wire - 0.5
    return f"{high}/{low}"


def compare(recorded, chosen, hosts, shift=0.0):
    """The figures of the two sides over `hosts`: the recorded shares from their series'
    increase over the window, the wire's from their chosen echoes, each `shift` seconds
    longer."""
    d = {k: sum(recorded[h][k] for h in hosts) for k in FIELDS}
    truths = [int((reply - sent + shift) * 1000) for h in hosts for sent, reply in chosen[h]]
    timeouts = d["count"] - d["4000"]
    replies = d["4000"]
    share = (lambda n: n / replies) if replies else (lambda n: float("nan"))
    truth_mean = sum(truths) / len(truths) if truths else float("nan")
    recorded_mean = (d["sum"] - 5000 * timeouts) / replies if replies else float("nan")
    wire = (lambda test: sum(1 for t in truths if test(t)) / len(truths)) if truths else (
        lambda test: float("nan"))
    recorded_shares = (share(d[BELOW_LE]), share(d[EXACT_LE] - d[BELOW_LE]),
                       share(d[HIGH_LE] - d[EXACT_LE]), share(replies - d[HIGH_LE]))
    wire_shares = (wire(lambda t: t < 1), wire(lambda t: t == 1), wire(lambda t: 2 <= t <= 5),
                   wire(lambda t: t >= 6))
    return {
        "agree": 1 - sum(abs(r - w) for r, w in zip(recorded_shares, wire_shares)) / 2,
        "wire 1ms": wire_shares[1],
        "wire +1-4": wire_shares[2],
        "wire +5..": wire_shares[3],
        "wire below": wire_shares[0],
        "wire n": len(truths),
        "exact": recorded_shares[1],
        "+1-4": recorded_shares[2],
        "+5..": recorded_shares[3],
        "below": recorded_shares[0],
        "err ms": recorded_mean - truth_mean,
        "recorded": replies,
        "timeouts": timeouts,
    }


def bucket_of(milliseconds):
    """The index of the classic bucket up to 5 ms that holds a round trip, len(FINE_LES) above."""
    for i, le in enumerate(FINE_LES):
        if milliseconds <= float(le):
            return i
    return len(FINE_LES)


def compare_fine(recorded, chosen, hosts):
    """The figures of a run at microsecond resolution over `hosts`: the means of the two sides
    and how far their shares of the buckets up to 5 ms agree."""
    d = {k: sum(recorded[h][k] for h in hosts) for k in FIELDS}
    # The capture's stamps are whole microseconds, but as seconds since 1970 in a double each
    # carries up to a quarter of a microsecond of rounding: back to whole microseconds, so that
    # a round trip of exactly 125 µs stays in the bucket of 0.125.
    truths = [round((reply - sent) * 1e6) / 1000 for h in hosts for sent, reply in chosen[h]]
    timeouts = d["count"] - d["4000"]
    replies = d["4000"]
    if not replies or not truths:
        return {"wire n": len(truths), "recorded": replies, "timeouts": timeouts}
    cumulative = [d[le] for le in FINE_LES] + [replies]
    recorded_shares = [(c - (cumulative[i - 1] if i else 0)) / replies
                       for i, c in enumerate(cumulative)]
    wire_counts = [0] * len(cumulative)
    for t in truths:
        wire_counts[bucket_of(t)] += 1
    wire_shares = [c / len(truths) for c in wire_counts]
    modal = max(range(len(wire_shares)), key=wire_shares.__getitem__)
    wire_mean = sum(truths) / len(truths) * 1000
    recorded_mean = (d["sum"] - 5000 * timeouts) / replies * 1000
    return {
        "wire us": wire_mean,
        "rec us": recorded_mean,
        "err us": recorded_mean - wire_mean,
        "own bucket": 1 - sum(abs(r - w) for r, w in zip(recorded_shares, wire_shares)) / 2,
        "wire modal": wire_shares[modal],
        "modal le": FINE_LES[modal] if modal < len(FINE_LES) else ">5",
        "rec modal": recorded_shares[modal],
        "wire n": len(truths),
        "recorded": replies,
        "timeouts": timeouts,
    }


def host_index(address):
    """The index i of host 198.18.X.Y (four bytes) in the configured range."""
    return address[2] << 8 | address[3]


# Longer than the daemon's 3-second deadline, with room for a reply that waits to be read.
SILENCE = 4.0


def quiet_gather(ns, port, stride, responder):
    """Mutes the responder, waits until no reply of the daemon's can still be on its way or
    unread, and gathers the captured hosts' series; the responder stays muted. Gives the series
    and the moment the scrape began, before which no reply since the mute was on the wire."""
    responder.send_signal(signal.SIGUSR1)
    time.sleep(SILENCE)
    began = time.time()
    series, _ = scrape(ns, port, stride)
    return series, began


def spin(seconds):
    """Keeps one core busy for `seconds` (the loaded condition)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pass


def one_run(args, ns, directory, hosts, loaded, gzip):
    port = 9100
    config = os.path.join(directory, f"accuracy-{hosts}.toml")
    with open(config, "w") as f:
        f.write(f'listener = "127.0.0.1:{port}"\n')
        if args.resolution == "us":
            f.write('rtt_resolution = "us"\n')
        f.write("[hosts]\n")
        for i in range(hosts):
            f.write(f'"{host_address(i)}" = {{}}\n')
    capture = os.path.join(directory, "wire.pcap")
    budget = args.seconds + args.warmup + 120  # start-up of 65,536 hosts included
    procs = []
    try:
        dumpcap = subprocess.Popen(ns.command(ns.daemon, "dumpcap", "-q", "-i", ns.near, "-P",
                                              "-s", "96", "-B", "64", "-f", capture_filter(hosts),
                                              "-a", f"duration:{budget}", "-w", capture),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        procs.append(dumpcap)
        responder = subprocess.Popen(ns.command(ns.responder, "chrt", "-f", "10",
                                                os.path.join(args.build, "bench", "delay_responder"),
                                                FIRST_HOST, str(hosts), args.delay_us,
                                                str(budget)),
                                     stdout=subprocess.PIPE, text=True)
        procs.append(responder)
        time.sleep(1)  # dumpcap and the responder are listening
        daemon = subprocess.Popen(ns.command(ns.daemon, args.daemon, config),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(daemon)
        wait_healthy(ns, port, daemon)
        time.sleep(args.warmup)
        if loaded:
            loader = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--spin",
                                       str(args.seconds + 30)])
            procs.append(loader)
            time.sleep(1)
        stride = capture_stride(hosts)
        before, _ = quiet_gather(ns, port, stride, responder)
        opened = time.time()
        responder.send_signal(signal.SIGUSR1)  # answering again
        cpu0, t0 = cpu_seconds(daemon.pid), time.monotonic()
        next_scrape = t0 + 5
        while time.monotonic() - t0 < args.seconds:
            if gzip and time.monotonic() >= next_scrape:
                subprocess.run(ns.command(ns.daemon, "curl", "-s", "-o", "/dev/null",
                                          "--max-time", "60", "-H", "Accept-Encoding: gzip",
                                          f"http://127.0.0.1:{port}/metrics"), check=False)
                next_scrape += 5
            time.sleep(0.05)
        cpu = (cpu_seconds(daemon.pid) - cpu0) / (time.monotonic() - t0)
        after, closed = quiet_gather(ns, port, stride, responder)
        time.sleep(1)  # the capture takes in its last packets
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                # dumpcap and the responder finish their output; the rest just stop.
                p.send_signal(signal.SIGTERM if p in procs[:2] else signal.SIGKILL)
        for p in procs:
            try:
                p.wait(timeout=60)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    captured = dumpcap.stderr.read() if dumpcap.stderr else ""
    responder_figures = dict(item.split("=") for item in responder.stdout.read().split()
                             if "=" in item)
    zero = dict.fromkeys(FIELDS, 0)
    recorded = {h: {k: v[k] - before.get(h, zero)[k] for k in FIELDS} for h, v in after.items()}
    echoes = wire_echoes(capture)
    os.remove(capture)
    chosen = {h: [(sent, reply) for sent, reply in echoes.get(h, []) if opened <= reply < closed]
              for h in recorded}
    hosts_seen = list(chosen)
    if args.resolution == "us":
        delays = args.delay_us.split(",")
        figures = {}
        for j, delay in enumerate(delays):
            of_delay = [h for h in hosts_seen if host_index(h) % len(delays) == j]
            figures[delay] = compare_fine(recorded, chosen, of_delay)
        figures["all"] = compare_fine(recorded, chosen, hosts_seen)
        figures["all"].update({
            "cpu": cpu,
            "late p99": float(responder_figures.get("late_p99_us", "nan")),
            "dumpcap": " ".join(line.strip() for line in captured.splitlines()
                                if "ropped" in line),
        })
        return figures
    figures = compare(recorded, chosen, hosts_seen)
    figures.update({
        "missed": figures["wire n"] - figures["recorded"],
        "agree +3us": compare(recorded, chosen, hosts_seen, 3e-6)["agree"],
        "agree +10us": compare(recorded, chosen, hosts_seen, 10e-6)["agree"],
        "wire near": near_boundary([p for h in hosts_seen for p in chosen[h]]),
        "hosts high/low": sum_differences(recorded, chosen, hosts_seen),
        "cpu": cpu,
        "late p99": float(responder_figures.get("late_p99_us", "nan")),
        "dumpcap": " ".join(line.strip() for line in captured.splitlines() if "ropped" in line),
    })
    return figures


def main():
    parser = prologue.arguments(__doc__)
    parser.add_argument("--hosts", default="1000,10000,65536")
    parser.add_argument("--seconds", type=int, default=25)
    parser.add_argument("--warmup", type=int, default=8)
    parser.add_argument("--delay-us", default="1500",
                        help="the responder's delay; with --resolution us, several separated "
                             "by commas")
    parser.add_argument("--resolution", choices=("ms", "us"), default="ms",
                        help="the daemon's rtt_resolution (ms: the key left out)")
    parser.add_argument("--conditions", default="quiet,loaded")
    parser.add_argument("--scrapes", default="none,gzip")
    parser.add_argument("--daemon", help="the daemon's binary (default: the build's)")
    args = prologue.begin(parser, own_network=False)
    args.daemon = args.daemon or os.path.join(args.build, "telvanor")
    for tool in ("dumpcap", "curl", "chrt", "ip"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed (scripts/install-deps.sh)")
    rows = []
    with tempfile.TemporaryDirectory(prefix="telvanor-accuracy-") as directory:
        with namespaces() as ns:
            for hosts in (int(h) for h in args.hosts.split(",")):
                for condition in args.conditions.split(","):
                    for scrapes in args.scrapes.split(","):
                        figures = one_run(args, ns, directory, hosts, condition == "loaded",
                                          scrapes == "gzip")
                        label = f"N={hosts} {condition} scrapes={scrapes}"
                        if args.resolution == "us":
                            for delay, of_delay in figures.items():
                                show(f"{label} delay={delay}", of_delay)
                        else:
                            show(label, figures)
                        rows.append((hosts, condition, scrapes, figures))
    print(f"uptime: {run('uptime').stdout.strip()}", flush=True)
    if args.resolution == "us":
        print_fine(rows)
        return
    print("\nEach share as recorded / as on the wire.")
    print("\n| hosts | condition | gzip scrapes | exact (1 ms) | 1–4 ms high | ≥5 ms high "
          "| below | agrees with the wire | mean error ms | timeouts | daemon CPU (cores) "
          "| responder late p99 µs | replies missed | agrees, wire +3 µs "
          "| wire within 10 µs under a ms |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for hosts, condition, scrapes, f in rows:
        print(f"| {hosts:,} | {condition} | {'every 5 s' if scrapes == 'gzip' else '—'} "
              f"| {f['exact']:.2%} / {f['wire 1ms']:.2%} | {f['+1-4']:.2%} / {f['wire +1-4']:.2%} "
              f"| {f['+5..']:.2%} / {f['wire +5..']:.2%} | {f['below']:.2%} / "
              f"{f['wire below']:.2%} | {f['agree']:.2%} | {f['err ms']:+.3f} | {f['timeouts']} | {f['cpu']:.2f} "
              f"| {f['late p99']:.0f} | {f['missed']} "
              f"| {f['agree +3us']:.2%} | {f['wire near']:.2%} |")


def print_fine(rows):
    print("\n| hosts | condition | gzip scrapes | delay µs | wire mean µs | recorded mean µs "
          "| mean error µs | in the wire's own bucket | wire in its modal bucket (le) "
          "| recorded there | echoes (wire) | timeouts |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for hosts, condition, scrapes, by_delay in rows:
        for delay, f in by_delay.items():
            if "err us" not in f:
                continue
            print(f"| {hosts:,} | {condition} | {'every 5 s' if scrapes == 'gzip' else '—'} "
                  f"| {delay} | {f['wire us']:.1f} | {f['rec us']:.1f} | {f['err us']:+.1f} "
                  f"| {f['own bucket']:.2%} | {f['wire modal']:.2%} ({f['modal le']}) "
                  f"| {f['rec modal']:.2%} | {f['wire n']} | {f['timeouts']} |")
    for hosts, condition, scrapes, by_delay in rows:
        f = by_delay["all"]
        print(f"N={hosts:,} {condition} scrapes={scrapes}: daemon CPU {f.get('cpu', 0):.2f} "
              f"cores, responder late p99 {f.get('late p99', 0):.0f} µs {f.get('dumpcap', '')}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--spin"]:
        spin(float(sys.argv[2]))
    else:
        main()
