#!/usr/bin/env python3
"""Four vantages' daemons ping the same targets; both topologies (one Prometheus; two vmagents,
victoria-metrics, vmalert and an HA pair of Alertmanagers) watch them side by side, from the
shipped configurations and rules. Four faults happen at once, each a silent loss in the
network or a killed daemon, and one vantage stays healthy. Each topology must send exactly one
notification per fault, naming its place and routed by team and priority to the right
receiver, and nothing else from start to end; each must resolve once the fault is repaired.
vmalert is restarted once while its alerts fire and must restore their state. Every query of
the dashboard must return data on both engines.

The times from each fault to its notification and from its repair to the resolution are
printed, not asserted.

Needs root (namespaces, nft, the daemon's unprivileged user) and every engine; exits 77
(skipped) otherwise. The test range 198.18.0.0/15 is blackholed in the root namespace while it
runs; the engines, the webhook and the test itself run in a namespace of their own.

Usage: fleet_test.py <daemon>
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))
from network import fleet_network, namespace_prefix, remove_namespaces, run  # noqa: E402
from topologies import fleet, prometheus_topology, victoriametrics_topology  # noqa: E402
from unit_user import as_unit_user, reachable_copy  # noqa: E402
from webhook import webhook_receiver  # noqa: E402

SKIPPED = 77
TEST_RANGE = "198.18.0.0/15"
TOOLS = ["prometheus", "prometheus-alertmanager", "amtool", "victoria-metrics", "vmagent",
         "vmalert", "nft", "setpriv", "unshare"]

VANTAGES = ["ber1", "cdg1", "lhr1", "mad1"]
TARGETS = 8
PRIORITIES = ["critical", "warning", "notice"]
TEAM = "network"

# Bounds on waiting, far above what the engines need: they end a wait, never pass or fail one.
DATA_WAIT = 240
NOTIFY_WAIT = 480
RESOLVE_WAIT = 480


def target_labels(i):
    return {"target": fleet_network.target_address(i), "device": f"sw{i}",
            "interface": f"xe-0/0/{i}", "team": TEAM, "priority": PRIORITIES[i % 3]}


def daemon_instance(k):
    return fleet_network.daemon_address(k)


@dataclass
class fault:
    """One fault of the table: how it is made (returns its repair) and the one alert that
    must name it (alertname and the labels that place it)."""
    name: str
    make: object  # (fixture) -> repair
    alertname: str
    labels: dict
    within_three_minutes: bool  # the lead's requirement on the time to notify
    repair: object = None
    made_at: float = 0.0
    repaired_at: float = 0.0


def fault_table():
    return [
        fault("target down", lambda f: f.network.silence_target(0), "TelvanorTargetDown",
              target_labels(0), True),
        fault("vantage cut off", lambda f: f.network.cut_uplink(1), "TelvanorVantageCutOff",
              {"instance": daemon_instance(1), "vantage": VANTAGES[1], "team": TEAM,
               "cause": "unreachable", "priority": "critical"}, True),
        fault("path down", lambda f: f.network.drop_path(2, 1), "TelvanorPathDown",
              {**target_labels(1), "instance": daemon_instance(2), "vantage": VANTAGES[2]},
              False),
        fault("daemon killed", lambda f: f.kill_daemon(3), "TelvanorVantageCutOff",
              {"instance": daemon_instance(3), "vantage": VANTAGES[3], "team": TEAM,
               "cause": "not scraped", "priority": "critical"}, False),
    ]


def names(alert_labels, expected):
    return all(alert_labels.get(k) == v for k, v in expected.items())


class daemons:
    """One daemon per vantage, in its namespace, as the service unit runs it."""

    def __init__(self, network, build_daemon, folder):
        self.network, self.folder = network, folder
        self.binary = reachable_copy(build_daemon, str(folder))
        self.procs = {}
        for k in range(len(VANTAGES)):
            self.write_config(k)
        for k in range(len(VANTAGES)):
            self.start(k)

    def write_config(self, k):
        path = self.folder / f"{VANTAGES[k]}.toml"
        lines = [f'listener = "{daemon_instance(k)}"', "[hosts]"]
        for i in range(TARGETS):
            labels = target_labels(i)
            lines.append(f'"{labels["target"]}" = {{ device = "{labels["device"]}", '
                         f'interface = "{labels["interface"]}", team = "{TEAM}", '
                         f'severity = "{labels["priority"]}", vantage = "{VANTAGES[k]}" }}')
        path.write_text("\n".join(lines) + "\n")
        path.chmod(0o644)

    def start(self, k):
        log = open(self.folder / f"{VANTAGES[k]}.log", "ab")
        command = self.network.in_vantage(k, as_unit_user(
            [self.binary, str(self.folder / f"{VANTAGES[k]}.toml")]))
        # ip netns exec and setpriv each execute the next: the PID is the daemon's.
        self.procs[k] = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
        log.close()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.procs[k].poll() is not None:
                raise RuntimeError(f"daemon {VANTAGES[k]} ended with {self.procs[k].returncode}")
            try:
                fleet.get(daemon_instance(k), "/health", timeout=2)
                return
            except OSError:
                time.sleep(0.2)
        raise RuntimeError(f"daemon {VANTAGES[k]} never answered /health")

    def kill(self, k):
        self.procs[k].kill()
        self.procs[k].wait()

    def stop(self):
        for proc in self.procs.values():
            if proc.poll() is None:
                proc.kill()
                proc.wait()


class fleet_fixture:
    """The network, the daemons, the webhook and both topologies; torn down in reverse."""

    def __init__(self, build_daemon, folder):
        self.folder = folder
        self.network = fleet_network(os.environ["TELVANOR_FLEET_PREFIX"], len(VANTAGES), TARGETS)
        self.daemons = self.webhook = None
        self.topologies = []
        try:
            self.daemons = daemons(self.network, build_daemon, folder)
            vantages = fleet.write_vantages(folder, [daemon_instance(k)
                                                     for k in range(len(VANTAGES))])
            self.webhook = webhook_receiver()
            for topology in (prometheus_topology, victoriametrics_topology):
                own = folder / topology.name
                own.mkdir()
                self.topologies.append(topology(own, vantages, self.webhook))
        except BaseException:
            self.tear_down()
            raise

    def kill_daemon(self, k):
        self.daemons.kill(k)
        return lambda: self.daemons.start(k)

    def tear_down(self):
        for step in ([t.stop for t in reversed(self.topologies)]
                     + ([self.webhook.stop] if self.webhook else [])
                     + ([self.daemons.stop] if self.daemons else []) + [self.network.remove]):
            try:
                step()
            except Exception:
                traceback.print_exc()


# --- waits ---------------------------------------------------------------------------------

def wait_for(what, limit, check, every=2):
    """Polls `check` until it returns something true, for at most `limit` s; its last value."""
    deadline = time.monotonic() + limit
    value = None
    while time.monotonic() < deadline:
        try:
            value = check()
        except (OSError, RuntimeError, urllib.error.URLError):
            value = None
        if value:
            return value
        time.sleep(every)
    print(f"gave up waiting for {what} after {limit} s")
    return value


def placement_has_data(topology):
    pairs = fleet.instant(topology.store, "sum(target:ping_vantages_answered:count1m)")
    vantages = fleet.instant(topology.store, "count(vantage:ping_targets:count)")
    return (pairs and pairs[0][1] == len(VANTAGES) * TARGETS
            and vantages and vantages[0][1] == len(VANTAGES))


def notified(webhook, topology, faults, status):
    """Whether the topology has a notification of `status` for every fault."""
    got = webhook.received(topology.name)
    return all(any(n.status == status and any(names(labels, {"alertname": f.alertname,
                                                             **f.labels})
                                              for _, labels in n.alerts) for n in got)
               for f in faults)


# --- checks --------------------------------------------------------------------------------

def expected_receiver(config, labels):
    """The receiver Alertmanager's routing tree picks for these labels (amtool's answer)."""
    done = run("amtool", "config", "routes", "test", f"--config.file={config}",
               *[f"{k}={v}" for k, v in labels.items()])
    return done.stdout.strip()


def elapsed(instant, since):
    return f"{instant - since:.0f} s" if instant is not None else "never"


def check_notifications(topology, webhook, faults, failures):
    """Exactly one firing and one resolved notification per fault, each to the receiver its
    labels route to, the resolution after the repair, and no notification of anything else.
    Prints the time from each fault to its notification and from its repair to the
    resolution."""
    got = webhook.received(topology.name)
    for n in got:
        for status, labels in n.alerts:
            if not any(names(labels, {"alertname": f.alertname, **f.labels}) for f in faults):
                failures.append(f"{topology.name}: a notification of no fault, to {n.receiver} "
                                f"({n.status}): {labels}")
    for f in faults:
        placed = {"alertname": f.alertname, **f.labels}
        for status in ("firing", "resolved"):
            mine = [n for n in got if n.status == status
                    and any(s == status and names(l, placed) for s, l in n.alerts)]
            if len(mine) != 1:
                failures.append(f"{topology.name}: {f.name}: {len(mine)} {status} notifications "
                                f"of {placed}, expected 1")
            receiver = expected_receiver(topology.alertmanager_config, placed)
            for n in mine:
                if n.receiver != receiver:
                    failures.append(f"{topology.name}: {f.name}: {status} to {n.receiver}, its "
                                    f"labels route to {receiver}")
        fired = next((n.arrived for n in got if n.status == "firing"
                      and any(names(l, placed) for _, l in n.alerts)), None)
        resolved = next((n.arrived for n in got if n.status == "resolved"
                         and any(names(l, placed) for _, l in n.alerts)), None)
        if resolved is not None and resolved < f.repaired_at:
            failures.append(f"{topology.name}: {f.name} resolved before its repair")
        print(f"{topology.name:16} {f.name:16} notified after {elapsed(fired, f.made_at):>6}"
              f"{' (3-minute requirement)' if f.within_three_minutes else ''}, "
              f"resolved {elapsed(resolved, f.repaired_at):>6} after the repair", flush=True)


def firing_alerts(ruler, faults):
    """Each fault's alert in the ruler's alerts API: fault name -> activeAt to the second (the
    state vmalert writes and restores from holds whole seconds), once all fire."""
    alerts = fleet.alerts(ruler)
    found = {}
    for f in faults:
        for a in alerts:
            if a["state"] == "firing" and names(a["labels"], {"alertname": f.alertname,
                                                              **f.labels}):
                found[f.name] = a["activeAt"][:len("2006-01-02T15:04:05")]
    return found if len(found) == len(faults) else None


def check_vmalert_restores(topology, webhook, faults, failures):
    """vmalert restarted while every fault's alert fires: each alert fires again with the
    same activeAt, and no notification is sent for it."""
    before = firing_alerts(topology.ruler, faults)
    if not before:
        failures.append(f"vmalert: not every fault's alert fires before its restart: "
                        f"{fleet.alerts(topology.ruler)}")
        return
    sent = len(webhook.received(topology.name))
    topology.restart_vmalert()
    after = wait_for("vmalert's alerts after its restart", 180,
                     lambda: firing_alerts(topology.ruler, faults), every=1)
    if after != before:
        failures.append(f"vmalert's alerts after its restart: {after}, before: {before}")
    # A notification sent because of the restart would arrive within the pair's group_wait.
    time.sleep(20)
    new = webhook.received(topology.name)[sent:]
    if new:
        failures.append(f"vmalert's restart was notified: {new}")


# Grafana fills in its variables before a query reaches the engine; these stand in for "all".
def as_grafana_sends_it(expr):
    expr = expr.replace("$__rate_interval", "1m").replace("$__range", "5m")
    return re.sub(r"\$(vantage|team|device|target|instance)\b", ".*", expr)


def check_dashboard(topologies, failures):
    """Every query of the dashboard's panels returns data, without error, on both engines."""
    dashboard = json.loads((fleet.PACKAGING / "telvanor-dashboard.json").read_text())
    queries = [(panel["title"], as_grafana_sends_it(target["expr"]))
               for panel in dashboard["panels"] for target in panel.get("targets", [])]
    if len(queries) < 5:
        failures.append(f"the dashboard has {len(queries)} queries")
    for topology in topologies:
        for title, expr in queries:
            try:
                result = wait_for(f"{title} on {topology.name}", 30,
                                  lambda: fleet.instant(topology.store, expr))
            except RuntimeError as e:
                failures.append(f"dashboard {title} on {topology.name}: {expr}: {e}")
                continue
            if not result:
                try:
                    fleet.instant(topology.store, expr)  # the error, if it is one
                    failures.append(f"dashboard {title} on {topology.name}: no data: {expr}")
                except RuntimeError as e:
                    failures.append(f"dashboard {title} on {topology.name}: {expr}: {e}")
    print(f"dashboard: {len(queries)} queries evaluated on {len(topologies)} engines", flush=True)


# --- the run -------------------------------------------------------------------------------

def run_fleet(build_daemon):
    failures = []
    with tempfile.TemporaryDirectory(prefix="telvanor-fleet-") as work:
        folder = Path(work)
        fixture = fleet_fixture(build_daemon, folder)
        topologies = fixture.topologies
        faults = fault_table()
        try:
            for t in topologies:
                wait_for(f"the placement series on {t.name}", DATA_WAIT,
                         lambda: placement_has_data(t))
            check_dashboard(topologies, failures)
            # One full window of the placement rules on healthy data before any fault.
            time.sleep(60)

            for f in faults:
                f.made_at = time.monotonic()
                f.repair = f.make(fixture)
            for t in topologies:
                wait_for(f"every fault's notification on {t.name}", NOTIFY_WAIT,
                         lambda: notified(fixture.webhook, t, faults, "firing"))
            vm = next(t for t in topologies if t.name == "victoriametrics")
            check_vmalert_restores(vm, fixture.webhook, faults, failures)

            for f in faults:
                f.repair()
                f.repaired_at = time.monotonic()
            for t in topologies:
                wait_for(f"every fault's resolution on {t.name}", RESOLVE_WAIT,
                         lambda: notified(fixture.webhook, t, faults, "resolved"))
            for t in topologies:
                check_notifications(t, fixture.webhook, faults, failures)
        except Exception:
            failures.append(traceback.format_exc())
        finally:
            fixture.tear_down()
            if failures:
                for piece in [p for t in topologies for p in t.pieces]:
                    print(f"--- {piece.name} of {piece.folder.parent.name}: "
                          f"{fleet.log_tail(piece, 10)}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


def main():
    if os.geteuid() != 0:
        print("needs root: skipped")
        return SKIPPED
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"not installed: {', '.join(missing)}: skipped")
        return SKIPPED
    if os.environ.get("TELVANOR_FLEET_INSIDE") == "1":
        run("ip", "link", "set", "lo", "up")
        return run_fleet(sys.argv[1])
    # This process stays in the root namespace to hold the blackhole (a metric of its own, so
    # that it removes only its own route) and to remove every namespace of the run after it.
    metric, prefix = str(os.getpid()), namespace_prefix(os.getpid())
    run("ip", "route", "add", "blackhole", TEST_RANGE, "metric", metric)
    try:
        inside = subprocess.run(["unshare", "--net", sys.executable, __file__, *sys.argv[1:]],
                                env=dict(os.environ, TELVANOR_FLEET_INSIDE="1",
                                         TELVANOR_FLEET_PREFIX=prefix))
        return inside.returncode
    finally:
        remove_namespaces(prefix)
        run("ip", "route", "del", "blackhole", TEST_RANGE, "metric", metric, check=False)


if __name__ == "__main__":
    sys.exit(main())
