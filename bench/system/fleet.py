#!/usr/bin/env python3
"""What the fleet's engines cost, side by side on the same vantages: the rules against the
taking in of the series they read.

Four daemons (a Release build), each in a network namespace of its own, ping the same
--targets loopback hosts 127.0.x.y there every second (so one daemon's replies never reach
another's raw sockets), every host with all six labels and the daemon's own vantage; each
daemon is reached over a link (veth) of its own from the benchmark's namespace, where every
engine runs, started from the shipped configurations (bench/benchlib/fleet.py) and scraping
every 15 s. The cases, all at once unless --cases names fewer:

  prometheus-classic          classic buckets, packaging/telvanor-rules.yml, one Alertmanager
  prometheus-classic-bare     classic buckets, no rules
  prometheus-native           --enable-feature=native-histograms (the daemons answer in
                              protobuf), packaging/telvanor-native-rules.yml, the same
                              Alertmanager
  prometheus-native-bare      native histograms, no rules
  victoriametrics             two vmagents sharing the daemons, writing to two stores:
                              victoria-metrics, which vmalert evaluates the classic rules
                              against (sending to an HA pair of Alertmanagers), and
                              victoria-metrics-bare, which nothing queries

The classic pair scrapes the first --classic-vantages daemons only: a classic Prometheus holds
41 series per target, and two of them over every vantage outgrow the memory of most machines
(the script checks the memory it estimates against what is available before it starts).
After --warmup minutes (the rules' 5-minute windows full), every figure is taken over a window
of --minutes:

  cpu        each process's CPU (every thread, /proc schedstat), in cores
  rss        its RSS at the end of the window, and its peak (VmHWM) since its start, MiB
  scrape     scrape_duration_seconds of the daemons over the window, median and largest:
             each Prometheus's own series; the vmagents' as they wrote them to the store
  rules      Prometheus: prometheus_rule_group_last_duration_seconds summed over the groups
             (the median of readings every 15 s) and the seconds of evaluation per minute;
             vmalert: the mean of vmalert_iteration_duration_seconds per group, summed, and
             the seconds of its iterations per minute, from its own /metrics
  samples/s  samples taken in per second (prometheus_tsdb_head_samples_appended_total,
             vm_rows_inserted_total), in all and per 10,000 targets scraped
  up         the daemons whose last scrape the engine (or, for the stores, the vmagents)
             took in whole, of those it scrapes
  healthy    every rule of every group evaluated without error (Prometheus: /api/v1/rules;
             vmalert: /api/v1/groups), and evaluations that failed in the window
  verdict    per engine, the rules' CPU (the engine with rules less the same engine without,
             plus vmalert's own for VictoriaMetrics) against the ingestion's (the engine
             without rules), and their ratio

Usage (root, on an otherwise quiet machine, under its benchmark lock if it has one):
  bench/system/fleet.py [--build build] [--targets 10000] [--classic-vantages 1] [--cases ...]
                        [--warmup 6] [--minutes 10] [--daemon-cpus 10-11]
                        [--engine-cpus 12-14] [--vmagent-flag NAME=VALUE]...
                        [--store-flag NAME=VALUE]...
The flags measure a VictoriaMetrics setting before it ships: the run says which it used.
Prints each case's figures as they are taken, and markdown tables at the end. Sends only to
loopback and to the daemons in the namespaces it makes (198.19.1.0/24) and removes; bounded in
time; every process it starts is ended by its PID.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import argparse  # noqa: E402
import http.server  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
import signal  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
from dataclasses import dataclass, field  # noqa: E402

from benchlib import fleet  # noqa: E402
from benchlib.netns import enter_own_network  # noqa: E402
from benchlib.procfs import cpu_ns, status_mib  # noqa: E402

SCRAPE_EVERY = 15
CASES = ("prometheus-classic", "prometheus-classic-bare", "prometheus-native",
         "prometheus-native-bare", "victoriametrics")
VANTAGES = ("fra1", "ams2", "iad1", "sin1")
LINK_PREFIX = "198.19.1."
DAEMON_PORT = 9898
NATIVE_FLAG = "--enable-feature=native-histograms"

# Each engine's address in the benchmark's namespace.
PROMETHEUS_AM = "127.0.0.1:9093"
PAIR_AM = ["127.0.0.1:9193", "127.0.0.1:9194"]
PAIR_CLUSTER = ["127.0.0.1:9293", "127.0.0.1:9294"]
STORE = "127.0.0.1:8428"
BARE_STORE = "127.0.0.1:8528"
VMAGENTS = ["127.0.0.1:8429", "127.0.0.1:8430"]
VMALERT = "127.0.0.1:8880"
RECEIVER = "127.0.0.1:9099"

# MiB a process holds per target it takes in, with a margin over what 10,000 hosts showed
# (bench/RESULTS.md), and per process: to refuse a run that would not fit.
MIB_PER_TARGET = {"classic rules": 0.40, "classic": 0.25, "native rules": 0.06, "native": 0.03,
                  "store": 0.05, "vmagent": 0.03}
MIB_PER_PROCESS = 150


@dataclass
class component:
    """A process measured: what it is, its PID, its HTTP address, the targets it takes in."""
    name: str
    kind: str  # daemon, prometheus, vmagent, store, vmalert, alertmanager
    pid: int
    address: str = ""
    targets: int = 0
    rules: bool = False
    figures: dict = field(default_factory=dict)


# --- the vantages ----------------------------------------------------------------------------

def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {done.stderr.strip()}")
    return done.stdout


def namespace(prefix, k):
    return f"{prefix}{VANTAGES[k]}"


def daemon_address(k):
    return f"{LINK_PREFIX}{4 * k + 2}:{DAEMON_PORT}"


def make_vantage(prefix, k):
    """Vantage k's namespace, loopback up, and its link from the benchmark's namespace."""
    name = namespace(prefix, k)
    run("ip", "netns", "add", name)
    run("ip", "-n", name, "link", "set", "lo", "up")
    near = f"fleet{k}"
    run("ip", "link", "add", near, "type", "veth", "peer", "name", "uplink", "netns", name)
    run("ip", "addr", "add", f"{LINK_PREFIX}{4 * k + 1}/30", "dev", near)
    run("ip", "link", "set", near, "up")
    run("ip", "-n", name, "addr", "add", f"{LINK_PREFIX}{4 * k + 2}/30", "dev", "uplink")
    run("ip", "-n", name, "link", "set", "uplink", "up")


def remove_vantages(prefix):
    """Every namespace of this run, found by its prefix, so that a failed start leaves none."""
    for line in run("ip", "netns", "list").splitlines():
        words = line.split()
        if words and words[0].startswith(prefix):
            subprocess.run(["ip", "netns", "del", words[0]], capture_output=True)


def host_labels(i, vantage):
    """The six labels, shaped like a real inventory's, with the daemon's own vantage."""
    return (f'{{ device = "rack{i // 40 % 100:02}-sw{i % 40}", interface = "xe-0/0/{i % 48}", '
            f'expected = "{"down" if i % 17 == 0 else "up"}", '
            f'team = "{("netops", "platform", "storage", "edge")[i % 4]}", '
            f'severity = "{("notice", "critical", "warning")[i % 3]}", '
            f'vantage = "{vantage}" }}')


def write_daemon_config(folder, k, targets):
    path = Path(folder) / f"{VANTAGES[k]}.toml"
    with open(path, "w") as f:
        f.write(f'listener = "{daemon_address(k)}"\n[hosts]\n')
        for i in range(targets):
            f.write(f'"127.0.{i >> 8}.{i & 255}" = {host_labels(i, VANTAGES[k])}\n')
    return path


def start_daemon(build, prefix, k, config, cpus, folder):
    """The daemon of vantage k in its namespace; `ip netns exec` and taskset exec it in
    place, so the PID is the daemon's."""
    with open(Path(folder) / f"{VANTAGES[k]}.log", "ab") as log:
        proc = subprocess.Popen(["ip", "netns", "exec", namespace(prefix, k), "taskset", "-c",
                                 cpus, str(Path(build) / "telvanor"), str(config)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    return proc


def wait_healthy(address, proc, limit=300):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        if proc.poll() is not None:
            raise RuntimeError(f"the daemon on {address} ended with status {proc.returncode}")
        try:
            fleet.get(address, "/health", timeout=5)
            return
        except OSError:
            time.sleep(0.25)
    raise RuntimeError(f"the daemon on {address} never answered /health")


# --- the receivers' webhook --------------------------------------------------------------------

class receiver:
    """Takes the Alertmanagers' notifications on loopback and counts their alerts per
    (path, alert name, status): a fleet without faults should have none."""

    def __init__(self, address):
        counts = self.counts = {}

        class handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
                for alert in body.get("alerts", []):
                    key = (self.path, alert["labels"].get("alertname"), alert.get("status"))
                    counts[key] = counts.get(key, 0) + 1
                self.send_response(200)
                self.end_headers()

            def log_message(self, *_):
                pass

        host, port = address.split(":")
        self.server = http.server.ThreadingHTTPServer((host, int(port)), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, topology, name):
        host, port = self.server.server_address
        return f"http://{host}:{port}/{topology}/{name}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# --- readings --------------------------------------------------------------------------------

SAMPLE_LINE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[^}]*\})? (\S+)")


def metric_lines(address, name):
    """[(labels text, value)] of every sample of `name` on the engine's own /metrics."""
    result = []
    for line in fleet.get(address, "/metrics").splitlines():
        match = SAMPLE_LINE.match(line)
        if match and match[1] == name:
            result.append((match[2] or "", float(match[3])))
    return result


def metric_sum(address, name):
    return sum(value for _, value in metric_lines(address, name))


def label_of(labels, name):
    match = re.search(rf'[{{,]{name}="([^"]*)"', labels)
    return match[1] if match else ""


def metric_by(address, name, label):
    """{value of `label`: sum of `name`'s samples with it}."""
    result = {}
    for labels, value in metric_lines(address, name):
        key = label_of(labels, label)
        result[key] = result.get(key, 0.0) + value
    return result


def prometheus_rule_reading(address):
    """{group: (last duration s, evaluating s per minute)} from Prometheus's own /metrics."""
    last = metric_by(address, "prometheus_rule_group_last_duration_seconds", "rule_group")
    interval = metric_by(address, "prometheus_rule_group_interval_seconds", "rule_group")
    return {group: (seconds, seconds * 60 / interval[group]) for group, seconds in last.items()
            if interval.get(group)}


def rule_reading(address):
    """{(group, rule): last evaluation s} from the ruler's /api/v1/rules: Prometheus's
    evaluationTime per rule. vmalert 1.79 gives no time per rule: {} there."""
    times = {}
    for group in fleet.api(address, "/api/v1/rules")["groups"]:
        for k, rule in enumerate(group.get("rules") or []):
            if "evaluationTime" in rule:
                times[(short_group(group["name"]), f"{k + 1}. {rule.get('name')}")] = \
                    float(rule["evaluationTime"])
    return times


def short_group(name):
    """A rule group's name without its file (vmalert's and Prometheus's differ there)."""
    return name.rsplit(";", 1)[-1]


def vmalert_iterations(address):
    """{group: (seconds, iterations)} so far, from vmalert's own /metrics."""
    sums = metric_by(address, "vmalert_iteration_duration_seconds_sum", "group")
    counts = metric_by(address, "vmalert_iteration_duration_seconds_count", "group")
    return {group: (sums[group], counts.get(group, 0.0)) for group in sums}


def failure_counters(piece):
    """(rule evaluations that failed, group iterations missed for running over their
    interval) so far, from the ruler's own /metrics."""
    if piece.kind == "prometheus":
        return (metric_sum(piece.address, "prometheus_rule_evaluation_failures_total"),
                metric_sum(piece.address, "prometheus_rule_group_iterations_missed_total"))
    return (metric_sum(piece.address, "vmalert_execution_errors_total"),
            metric_sum(piece.address, "vmalert_iteration_missed_total"))


def rules_health(piece):
    """From the ruler's /api/v1/rules (both answer it alike): (rules, [the failing ones with
    their error], [those not evaluated yet]). A group of a long interval may not have run by
    the end of a short warm-up and window."""
    rules, failing, waiting = 0, [], []
    for group in fleet.api(piece.address, "/api/v1/rules")["groups"]:
        for rule in group.get("rules") or []:
            rules += 1
            name, error = f"{group['name']}/{rule.get('name')}", rule.get("lastError", "")
            if error or rule.get("health") == "err":
                failing.append(f"{name}: {error}")
            elif rule.get("health") != "ok" or str(rule.get("lastEvaluation")).startswith("0001-"):
                waiting.append(name)
    return rules, failing, waiting


def prometheus_scrapes(address, seconds):
    """Every scrape_duration_seconds of the daemons in the last `seconds`, a list."""
    data = fleet.api(address, "/api/v1/query",
                     {"query": f'scrape_duration_seconds{{job="telvanor"}}[{int(seconds)}s]'})
    return [float(v) for series in data["result"] for _, v in series.get("values", [])]


def store_scrapes(address, start, end):
    """Every scrape_duration_seconds the vmagents wrote to the store between `start` and
    `end` (Unix seconds), as the store exports them."""
    body = fleet.get(address, "/api/v1/export",
                     {"match[]": 'scrape_duration_seconds{job="telvanor"}',
                      "start": f"{start:.0f}", "end": f"{end:.0f}"})
    return [float(v) for line in body.splitlines() if line.strip()
            for v in json.loads(line)["values"]]


def daemons_up(address):
    """(daemons whose last scrape succeeded, daemons scraped) by the engine's `up`."""
    values = [value for _, value in fleet.instant(address, 'up{job="telvanor"}')]
    return sum(1 for v in values if v == 1), len(values)


def median_or_nan(values):
    return statistics.median(values) if values else float("nan")


# --- the run ---------------------------------------------------------------------------------

def memory_estimate(targets, vantages, classic_vantages, cases):
    classic, every = targets * classic_vantages, targets * vantages
    per_case = {"prometheus-classic": classic * MIB_PER_TARGET["classic rules"],
                "prometheus-classic-bare": classic * MIB_PER_TARGET["classic"],
                "prometheus-native": every * MIB_PER_TARGET["native rules"],
                "prometheus-native-bare": every * MIB_PER_TARGET["native"],
                "victoriametrics": every * (2 * MIB_PER_TARGET["store"]
                                            + MIB_PER_TARGET["vmagent"])}
    return sum(per_case[c] for c in cases) + MIB_PER_PROCESS * (vantages + 11)


def available_mib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) / 1024
    return 0.0


def start_engines(folder, daemons, classic_daemons, sink, args):
    """Every engine of every case; the started pieces (for stopping) and the components
    measured. A failed start ends what it had started."""
    pieces, measured = [], []
    try:
        start_each_engine(folder, daemons, classic_daemons, sink, args, pieces, measured)
    except BaseException:
        fleet.stop_all(pieces)
        raise
    return pieces, measured


def start_each_engine(folder, daemons, classic_daemons, sink, args, pieces, measured):
    cpus, targets = args.engine_cpus, args.targets
    vmagent_flags, store_flags = flag_table(args.vmagent_flag), flag_table(args.store_flag)
    for scrape_list in ("every", "classic"):
        (folder / scrape_list).mkdir()
    every = fleet.write_vantages(folder / "every", daemons)
    classic = fleet.write_vantages(folder / "classic", classic_daemons)

    def add(started, kind, scraped=0, rules=False, label=None):
        pieces.append(started)
        measured.append(component(label or started.name, kind, started.proc.pid,
                                  started.address, scraped, rules))
        return started

    prometheus_config = fleet.alertmanager_config(lambda name: sink.url("prometheus", name))
    pair_config = fleet.alertmanager_config(lambda name: sink.url("victoriametrics", name))
    for started in fleet.alertmanagers(folder / "am-prometheus", prometheus_config,
                                       [PROMETHEUS_AM], cpus=cpus):
        add(started, "alertmanager")
    for started in fleet.alertmanagers(folder / "am-pair", pair_config, PAIR_AM, PAIR_CLUSTER,
                                       cpus=cpus):
        add(started, "alertmanager", label=f"{started.name} (pair)")

    cases = [("prometheus-classic", classic, fleet.CLASSIC_RULES, (), len(classic_daemons)),
             ("prometheus-classic-bare", classic, None, (), len(classic_daemons)),
             ("prometheus-native", every, fleet.NATIVE_RULES, (NATIVE_FLAG,), len(daemons)),
             ("prometheus-native-bare", every, None, (NATIVE_FLAG,), len(daemons))]
    # Each case keeps its port whichever cases run.
    for port, (name, vantages, rules, flags, scraped) in enumerate(cases, start=9080):
        if name not in args.cases:
            continue
        add(fleet.prometheus(folder / name, vantages, f"127.0.0.1:{port}",
                             alertmanagers=[PROMETHEUS_AM] if rules else [], rules=rules,
                             flags=list(flags), cpus=cpus, name=name),
            "prometheus", scraped * targets, bool(rules))

    if "victoriametrics" not in args.cases:
        return
    add(fleet.victoria_metrics(folder / "victoria-metrics", STORE, cpus, flags=store_flags),
        "store", len(daemons) * targets, True)
    add(fleet.victoria_metrics(folder / "victoria-metrics-bare", BARE_STORE, cpus,
                               name="victoria-metrics-bare", flags=store_flags),
        "store", len(daemons) * targets)
    for started in fleet.vmagents(folder, every, [f"http://{STORE}", f"http://{BARE_STORE}"],
                                  VMAGENTS, cpus, vmagent_flags):
        add(started, "vmagent")
    add(fleet.vmalert(folder / "vmalert", f"http://{STORE}", PAIR_AM, VMALERT, cpus=cpus),
        "vmalert", rules=True)


def flag_table(words):
    """{name: value} of NAME=VALUE words."""
    table = {}
    for word in words:
        name, _, value = word.partition("=")
        table[name] = value
    return table


def vmagent_shares(vmagent_pieces):
    """How many daemons each vmagent scrapes (its /api/v1/targets), so each one's share of
    the targets is known: the cluster splits the daemons by a hash of their labels."""
    for piece in vmagent_pieces:
        try:
            data = fleet.api(piece.address, "/api/v1/targets")
            piece.figures["daemons"] = sum(1 for t in data["activeTargets"]
                                           if t.get("labels", {}).get("job") == "telvanor")
        except (OSError, RuntimeError, KeyError, ValueError) as e:
            piece.figures["daemons"] = f"unknown ({e})"


def measure(measured, args):
    """Every figure over the window, which begins now."""
    rulers = [c for c in measured if c.rules and c.kind in ("prometheus", "vmalert")]
    stores = [c for c in measured if c.kind == "store"]
    prometheuses = [c for c in measured if c.kind == "prometheus"]
    window = args.minutes * 60
    wall0, t0 = time.time(), time.monotonic()
    cpu0 = {c.pid: cpu_ns(c.pid) for c in measured}
    appended0 = {c.pid: metric_sum(c.address, "prometheus_tsdb_head_samples_appended_total")
                 for c in prometheuses}
    rows0 = {c.pid: metric_sum(c.address, "vm_rows_inserted_total") for c in stores}
    failures0 = {c.pid: failure_counters(c) for c in rulers}
    iterations0 = {c.pid: vmalert_iterations(c.address) for c in rulers if c.kind == "vmalert"}
    readings = {c.pid: [] for c in rulers if c.kind == "prometheus"}
    per_rule = {c.pid: [] for c in rulers if c.kind == "prometheus"}
    while time.monotonic() - t0 < window:
        time.sleep(min(SCRAPE_EVERY, max(0.0, window - (time.monotonic() - t0))))
        for c in rulers:
            if c.kind == "prometheus":
                readings[c.pid].append(prometheus_rule_reading(c.address))
                per_rule[c.pid].append(rule_reading(c.address))
    elapsed, wall1 = time.monotonic() - t0, time.time()
    for c in measured:
        c.figures["cpu"] = (cpu_ns(c.pid) - cpu0[c.pid]) / 1e9 / elapsed
        c.figures["rss"] = status_mib(c.pid, "VmRSS")
        c.figures["peak"] = status_mib(c.pid, "VmHWM")
    for c in prometheuses:
        appended = metric_sum(c.address, "prometheus_tsdb_head_samples_appended_total")
        c.figures["samples/s"] = (appended - appended0[c.pid]) / elapsed
        c.figures["series"] = metric_sum(c.address, "prometheus_tsdb_head_series")
        durations = prometheus_scrapes(c.address, elapsed)
        c.figures["scrapes"] = durations
    for c in stores:
        c.figures["samples/s"] = (metric_sum(c.address, "vm_rows_inserted_total")
                                  - rows0[c.pid]) / elapsed
    for c in prometheuses + stores:
        c.figures["up"] = daemons_up(c.address)
    # The vmagents' scrapes, as both wrote them to the store nothing else writes to.
    if any(c.kind == "vmagent" for c in measured):
        scrapes = store_scrapes(BARE_STORE, wall0, wall1)
        for c in measured:
            if c.kind == "vmagent":
                c.figures["scrapes"] = scrapes
    for c in rulers:
        failed, missed = failure_counters(c)
        c.figures["failed"] = failed - failures0[c.pid][0]
        c.figures["missed"] = missed - failures0[c.pid][1]
        c.figures["rules"], c.figures["failing"], c.figures["waiting"] = rules_health(c)
        if c.kind == "prometheus":
            groups = sorted({g for r in readings[c.pid] for g in r})
            # A group's last duration is 0 until its first evaluation.
            ran = {g: [r[g] for r in readings[c.pid] if g in r and r[g][0] > 0] for g in groups}
            c.figures["groups"] = {
                short_group(g): (median_or_nan([last for last, _ in ran[g]]),
                                 median_or_nan([per_minute for _, per_minute in ran[g]]))
                for g in groups}
            rules = sorted({r for reading in per_rule[c.pid] for r in reading})
            c.figures["per rule"] = {
                r: median_or_nan([reading[r] for reading in per_rule[c.pid]
                                  if reading.get(r, 0) > 0]) for r in rules}
        else:
            now, before = vmalert_iterations(c.address), iterations0[c.pid]
            c.figures["groups"] = {}
            for g, (seconds, count) in now.items():
                s0, n0 = before.get(g, (0.0, 0.0))
                runs = count - n0
                c.figures["groups"][short_group(g)] = (
                    (seconds - s0) / runs if runs else float("nan"),
                    (seconds - s0) * 60 / elapsed)
        # A group that has not run yet adds nothing.
        c.figures["rules s"] = sum(v[0] for v in c.figures["groups"].values() if v[0] == v[0])
        c.figures["rules s/min"] = sum(v[1] for v in c.figures["groups"].values() if v[1] == v[1])
    return elapsed


def cpu_of(measured, name):
    return next(c.figures["cpu"] for c in measured if c.name == name)


def verdicts(measured):
    """Per engine run with and without rules: (name, ingestion cores, rules cores, ratio)."""
    rows, names = [], {c.name for c in measured}
    for engine, with_rules, bare in (("Prometheus, classic", "prometheus-classic",
                                      "prometheus-classic-bare"),
                                     ("Prometheus, native", "prometheus-native",
                                      "prometheus-native-bare")):
        if not {with_rules, bare} <= names:
            continue
        ingestion = cpu_of(measured, bare)
        rules = cpu_of(measured, with_rules) - ingestion
        rows.append((engine, ingestion, rules, rules / ingestion))
    if "vmalert" not in names:
        return rows
    ingestion = cpu_of(measured, "victoria-metrics-bare")
    rules = cpu_of(measured, "victoria-metrics") - ingestion + cpu_of(measured, "vmalert")
    rows.append(("VictoriaMetrics (store + vmalert), against the store", ingestion, rules,
                 rules / ingestion))
    # Prometheus's own figure covers scraping and parsing the bodies too, which vmagent does
    # here: the vmagents write every scrape to both stores, so half of their CPU is less than
    # what one store's intake costs them, and the ratio against it an upper bound.
    vmagents = sum(c.figures["cpu"] for c in measured if c.kind == "vmagent")
    intake = ingestion + vmagents / 2
    rows.append(("VictoriaMetrics (store + vmalert), against the store and half the vmagents",
                 intake, rules, rules / intake))
    return rows


def figure(value, digits=2):
    if isinstance(value, str):
        return value
    return "–" if value != value else f"{value:,.{digits}f}"


def markdown(measured, verdict_rows):
    """The tables of bench/RESULTS.md: components, verdicts, rule groups."""
    lines = ["| Component | Targets | CPU cores | RSS MiB (peak) | Scrape p50 / max s | "
             "Rules s per round | Rules s per min | Samples/s | per 10,000 targets | "
             "Daemons up | Rules |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for c in measured:
        f = c.figures
        scrapes = f.get("scrapes")
        scrape = (f"{figure(median_or_nan(scrapes), 3)} / {figure(max(scrapes), 3)}"
                  if scrapes else "–")
        targets = c.targets
        if c.kind == "vmagent":
            targets = f.get("daemons", "?")
            targets = f"{targets} daemons" if isinstance(targets, int) else targets
        per = (figure(f["samples/s"] / (c.targets / 10000), 0)
               if "samples/s" in f and c.targets else "–")
        health = "–"
        if "rules" in f:
            ok = f["rules"] - len(f["waiting"])
            health = (f"{ok} of {f['rules']} healthy" if not f["failing"]
                      else f"**{len(f['failing'])} of {f['rules']} failing**")
            if f["waiting"]:
                health += f", {len(f['waiting'])} not evaluated yet"
            health += f"; {f['failed']:.0f} failed, {f['missed']:.0f} missed in the window"
        up = "–"
        if "up" in f:
            up = f"{f['up'][0]} of {f['up'][1]}"
            up = up if f["up"][0] == f["up"][1] else f"**{up}**"
        lines.append(
            f"| {c.name} | {targets if targets else '–'} | {figure(f['cpu'], 3)} | "
            f"{figure(f['rss'], 0)} ({figure(f['peak'], 0)}) | {scrape} | "
            f"{figure(f.get('rules s', float('nan')), 3)} | "
            f"{figure(f.get('rules s/min', float('nan')), 2)} | "
            f"{figure(f.get('samples/s', float('nan')), 0)} | {per} | {up} | {health} |")
    lines += ["", "| Engine | Ingestion CPU (no rules) | Rules CPU | Rules / ingestion |",
              "|---|---|---|---|"]
    for engine, ingestion, rules, ratio in verdict_rows:
        lines.append(f"| {engine} | {ingestion:.3f} | {rules:.3f} | {ratio:.2f} |")
    lines += ["", "| Ruler | Group | s per round | s per min |", "|---|---|---|---|"]
    for c in measured:
        for group, (per_round, per_minute) in sorted(c.figures.get("groups", {}).items()):
            lines.append(f"| {c.name} | {group} | {figure(per_round, 3)} | "
                         f"{figure(per_minute, 3)} |")
    lines += ["", "| Ruler | Group | Rule | s per evaluation |", "|---|---|---|---|"]
    for c in measured:
        for (group, rule), seconds in sorted(c.figures.get("per rule", {}).items(),
                                             key=lambda item: (item[0][0],
                                                               int(item[0][1].split(".")[0]))):
            lines.append(f"| {c.name} | {group} | {rule} | {figure(seconds, 3)} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--targets", type=int, default=10000, help="hosts each daemon pings")
    parser.add_argument("--classic-vantages", type=int, default=1,
                        help="daemons the classic Prometheus pair scrapes (of four)")
    parser.add_argument("--warmup", type=float, default=6, help="minutes before the window")
    parser.add_argument("--minutes", type=float, default=10, help="the measured window")
    parser.add_argument("--vmagent-flag", action="append", default=[], metavar="NAME=VALUE",
                        help="a flag of both vmagents over the shipped unit's, e.g. "
                             "-promscrape.maxScrapeSize=256MiB (repeatable)")
    parser.add_argument("--store-flag", action="append", default=[], metavar="NAME=VALUE",
                        help="a flag of both victoria-metrics over the shipped arguments, e.g. "
                             "-search.maxUniqueTimeseries=2000000 (repeatable)")
    parser.add_argument("--cases", type=lambda text: text.split(","), default=CASES,
                        help=f"the cases to run, of {','.join(CASES)} (all by default): "
                             "fewer leave memory for more --classic-vantages")
    parser.add_argument("--daemon-cpus", default="10-11")
    parser.add_argument("--engine-cpus", default="12-14")
    args = parser.parse_args()
    if set(args.cases) - set(CASES):
        parser.error(f"--cases are of {','.join(CASES)}")
    if not 1 <= args.classic_vantages <= len(VANTAGES):
        parser.error(f"--classic-vantages is 1 to {len(VANTAGES)}")
    build = Path(args.build).resolve()
    if not (build / "telvanor").exists():
        parser.error(f"{build} holds no telvanor")
    # Ended with SIGTERM, it still ends what it started and removes its namespaces.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    enter_own_network()
    needed, available = memory_estimate(args.targets, len(VANTAGES), args.classic_vantages,
                                        args.cases), available_mib()
    print(f"memory: {needed:,.0f} MiB estimated, {available:,.0f} MiB available", flush=True)
    if needed > 0.85 * available:
        sys.exit("not enough memory for this run: fewer --classic-vantages or --targets")
    load_before = open("/proc/loadavg").read().strip()
    print(f"load average at start: {load_before}", flush=True)
    prefix = f"fleetbench{os.getpid()}-"
    daemons, pieces, sink = [], [], None
    with tempfile.TemporaryDirectory(prefix="telvanor-fleet-") as directory:
        folder = Path(directory)
        try:
            for k in range(len(VANTAGES)):
                make_vantage(prefix, k)
            for k in range(len(VANTAGES)):
                config = write_daemon_config(folder, k, args.targets)
                daemons.append(start_daemon(build, prefix, k, config, args.daemon_cpus, folder))
            for k, proc in enumerate(daemons):
                wait_healthy(daemon_address(k), proc)
            sink = receiver(RECEIVER)
            addresses = [daemon_address(k) for k in range(len(VANTAGES))]
            pieces, measured = start_engines(folder, addresses,
                                             addresses[:args.classic_vantages], sink, args)
            measured[:0] = [component(f"daemon {VANTAGES[k]}", "daemon", proc.pid)
                            for k, proc in enumerate(daemons)]
            print(f"engines started; {args.warmup:g} min of warm-up", flush=True)
            time.sleep(args.warmup * 60)
            vmagent_shares([c for c in measured if c.kind == "vmagent"])
            elapsed = measure(measured, args)
            for c in measured:
                for failing in c.figures.get("failing", []):
                    print(f"{c.name}: failing rule {failing}", flush=True)
            for waiting in c.figures.get("waiting", []):
                print(f"{c.name}: rule not evaluated yet {waiting}", flush=True)
            for (path, alert, status), count in sorted(sink.counts.items()):
                print(f"notified to {path}: {alert} {status} x{count}", flush=True)
            if not sink.counts:
                print("notified: nothing", flush=True)
        finally:
            fleet.stop_all(pieces)
            for proc in daemons:
                proc.terminate()
            for proc in daemons:
                try:
                    proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            if sink:
                sink.stop()
            remove_vantages(prefix)
    load_after = open("/proc/loadavg").read().strip()
    print(f"\n{len(VANTAGES)} vantages x {args.targets} targets, pinged every 1 s, scraped every "
          f"{SCRAPE_EVERY} s; the classic pair over {args.classic_vantages} vantages; "
          f"{elapsed / 60:.1f} min window after {args.warmup:g} min; flags over the shipped "
          f"ones: vmagents {args.vmagent_flag or 'none'}, stores {args.store_flag or 'none'}; "
          f"daemons on processors "
          f"{args.daemon_cpus}, engines on {args.engine_cpus}; load average at start "
          f"{load_before}, at end {load_after}\n")
    print(markdown(measured, verdicts(measured)))


if __name__ == "__main__":
    main()
