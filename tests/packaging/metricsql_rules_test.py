#!/usr/bin/env python3
"""The classic rules mean in MetricsQL what they mean in PromQL.

vmalert sends each rule's expression to VictoriaMetrics as an instant query. This test starts
a real victoria-metrics on 127.0.0.1, imports series of an hour ago, evaluates the shipped
expressions at chosen instants, and checks which series each returns: the losses from the
classic buckets, what the placement records of the last minute, the not-pinged alert (which
must not rest on NaN, since MetricsQL drops it), and the placement alerts on what the placement
records, as the promtool cases of placement_test.yml.in give it. ("for" is vmalert's, not the query's: the promtool cases cover it.)

Usage: metricsql_rules_test.py <victoria-metrics> <classic rules file>
"""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from engine_ready import wait_until_ready  # noqa: E402

STEP_S = 15
UNANSWERED = "target:ping_unanswered:1m"
ANSWERED = "target:ping_vantages_answered:count1m"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rules_of(path):
    """{name: expr} of the file's rules, a rule with a "cause" label named "name/cause"."""
    rules, name, expr_lines, expr_indent = {}, None, None, None
    for line in open(path):
        text = line.rstrip("\n")
        indent = len(text) - len(text.lstrip())
        if expr_lines is not None:
            if text.strip() and indent > expr_indent:
                expr_lines.append(text.strip())
                continue
            rules[name] = " ".join(expr_lines)
            expr_lines = None
        started = re.match(r"\s*- (?:alert|record): (\S+)", text)
        if started:
            name = started.group(1)
            continue
        expr = re.match(r"(\s*)expr: (.*)", text)
        if expr:
            if expr.group(2) == "|":
                expr_lines, expr_indent = [], len(expr.group(1))
            else:
                rules[name] = expr.group(2)
            continue
        cause = re.match(r"\s*cause: (.*)", text)
        if cause:
            rules[f"{name}/{cause.group(1)}"] = rules.pop(name)
    if expr_lines is not None:
        rules[name] = " ".join(expr_lines)
    return rules


def series(name, labels):
    return name + "{" + ",".join(f'{k}="{v}"' for k, v in labels.items()) + "}"


def echo_series(vantage, target, replies, echoes):
    """A target's classic series, one echo a second: `replies(t)` and `echoes(t)` count them."""
    labels = {"job": "telvanor", "instance": f"{vantage}:9898", "vantage": vantage,
              "target": target, "device": "r", "team": "network", "priority": "notice"}
    return [(series("ping_rtt_milliseconds_bucket", {**labels, "le": "4000"}), replies),
            (series("ping_rtt_milliseconds_bucket", {**labels, "le": "+Inf"}), echoes),
            (series("ping_rtt_milliseconds_count", labels), echoes)]


def steps(notation):
    """Values at 30 s steps in promtool's notation ("0x3 1x12", "_" for none)."""
    values = []
    for part in notation.split():
        value, count = part.split("x")
        values += [None if value == "_" else float(value)] * (int(count) + 1)
    return values


def placement_series(losses):
    """What the placement records from each vantage's loss over the last minute, {(vantage,
    target): notation}, 1 for every echo lost and _ while the vantage is not scraped: each
    unanswered pair, and per target the vantages answered."""
    recorded = []
    for (vantage, target), notation in losses.items():
        labels = {"job": "telvanor", "instance": f"{vantage}:9898", "vantage": vantage,
                  "target": f"192.0.2.{target}", "device": f"r{target}", "team": "network",
                  "priority": "notice"}
        recorded.append((series(UNANSWERED, labels),
                         [1.0 if v == 1 else None for v in steps(notation)]))
    for target in sorted({t for _, t in losses}):
        answered = [sum(1 for k in counts if k is not None and k < 1) or None
                    for counts in zip(*(steps(n) for (_, t), n in losses.items() if t == target))]
        recorded.append((series(ANSWERED, {"target": f"192.0.2.{target}"}), answered))
    return recorded


# Echo targets of vantage "v": "up" answers all, "lossy" 3 in 4, "down" none, "stuck" was
# pinged for 5 minutes and then no more; 15 minutes of scrapes.
ECHO_MINUTES = 15
ECHOES = (echo_series("v", "up", lambda t: t, lambda t: t)
          + echo_series("v", "lossy", lambda t: t * 3 // 4, lambda t: t)
          + echo_series("v", "down", lambda t: 0, lambda t: t)
          + echo_series("v", "stuck", lambda t: min(t, 300), lambda t: min(t, 300)))

# Every fault at once, as placement_test.yml.in's case of the same name: 192.0.2.1 down, b
# cut off, c not scraped (its loss is not recorded then), the path from d to 192.0.2.2 down;
# a healthy. The fault lasts from 2m to 8m.
FAULT, FINE, GONE = "0x3 1x12 0x10", "0x25", "0x3 _x12 0x10"
PLACEMENT = (
    placement_series({("a", 1): FAULT, ("a", 2): FINE, ("a", 3): FINE, ("a", 4): FINE,
                      ("b", 1): FAULT, ("b", 2): FAULT, ("b", 3): FAULT, ("b", 4): FAULT,
                      ("c", 1): GONE, ("c", 2): GONE, ("c", 3): GONE, ("c", 4): GONE,
                      ("d", 1): FAULT, ("d", 2): FAULT, ("d", 3): FINE, ("d", 4): FINE})
    + [(series("up", {"job": "telvanor", "instance": f"{v}:9898"}),
        steps("1x3 0x12 1x10" if v == "c" else "1x25")) for v in "abcd"]
    # The vantages' record of their targets, which vmalert keeps while c is not scraped.
    + [(series("vantage:ping_targets:count", {"job": "telvanor", "instance": f"{v}:9898",
                                              "vantage": v, "team": "network"}),
        steps("4x25")) for v in "abcd"]
    # The cut-off vantage's record, as vmalert writes it back for the alerts to read: b lost
    # all of its targets while the fault lasts.
    + [(series("vantage:ping_cut_off:ratio_rate1m", {"job": "telvanor", "instance": "b:9898"}),
        steps("_x3 1x12 _x10"))])

# (rule, minutes after the start, label names to compare, expected [(label values, value)])
ECHO_CASES = [
    (UNANSWERED, 10, ("target",), [(("down",), 1)]),
    (ANSWERED, 10, ("target",), [(("up",), 1), (("lossy",), 1)]),
    ("target:ping_loss:ratio_rate5m", 10, ("target",),
     [(("up",), 0), (("lossy",), 0.25), (("down",), 1)]),
    ("TelvanorTargetNotPinged", 4, ("target",), []),
    ("TelvanorTargetNotPinged", 12, ("target",), [(("stuck",), 0)]),
]
PLACEMENT_CASES = [
    ("vantage:ping_cut_off:ratio_rate1m", 5, ("instance",), [(("b:9898",), 1)]),
    ("vantage:ping_cut_off:ratio_rate1m", 10, ("instance",), []),
    ("TelvanorTargetDown", 5, ("target",), [(("192.0.2.1",), 1)]),
    ("TelvanorVantageCutOff/unreachable", 5, ("instance",), [(("b:9898",), 4)]),
    ("TelvanorVantageCutOff/not scraped", 5, ("instance",), [(("c:9898",), 4)]),
    ("TelvanorPathDown", 5, ("instance", "target"), [(("d:9898", "192.0.2.2"), 1)]),
    ("TelvanorTargetDown", 10, ("target",), []),
    ("TelvanorVantageCutOff/unreachable", 10, ("instance",), []),
    ("TelvanorVantageCutOff/not scraped", 10, ("instance",), []),
    ("TelvanorPathDown", 10, ("instance", "target"), []),
]


def import_lines(base, lines):
    request = urllib.request.Request(base + "/api/v1/import/prometheus",
                                     data="\n".join(lines).encode())
    urllib.request.urlopen(request, timeout=30).read()


def echo_lines(start_s):
    lines = []
    for t in range(0, ECHO_MINUTES * 60 + 1, STEP_S):
        for name, count in ECHOES:
            lines.append(f"{name} {count(t)} {(start_s + t) * 1000}")
    return lines


def placement_lines(start_s):
    lines = []
    for name, values in PLACEMENT:
        for k, value in enumerate(values):
            if value is not None:
                lines.append(f"{name} {value:g} {(start_s + 30 * k) * 1000}")
    return lines


def query(base, expr, at_s, step=None):
    params = {"query": expr, "time": str(at_s), "nocache": "1"}
    if step:
        params["step"] = step
    try:
        with urllib.request.urlopen(base + "/api/v1/query?" + urllib.parse.urlencode(params),
                                    timeout=30) as answer:
            return json.load(answer)["data"]["result"]
    except urllib.error.HTTPError as error:
        raise RuntimeError(f"{expr}: {error.read().decode()}") from error


def check(base, rules, cases, start_s, failures, step=None):
    for rule, minute, names, expected in cases:
        if rule not in rules:
            failures.append(f"no rule {rule}")
            continue
        got = sorted((tuple(r["metric"].get(n, "") for n in names), float(r["value"][1]))
                     for r in query(base, rules[rule], start_s + minute * 60, step))
        if [labels for labels, _ in got] != sorted(labels for labels, _ in expected) or any(
                abs(value - dict(expected)[labels]) > 1e-9 for labels, value in got):
            failures.append(f"{rule} at {minute}m: got {got}, expected {sorted(expected)}")


def main():
    victoria_metrics, rules_path = sys.argv[1], sys.argv[2]
    rules = rules_of(rules_path)
    failures = []
    # What the placement records is imported for the placement cases, so it must not also
    # come from the echo series: the placement data lies an hour before the echoes.
    now_s = int(time.time()) // 60 * 60
    placement_start_s, echo_start_s = now_s - 7200, now_s - 3600
    with tempfile.TemporaryDirectory() as work:
        port = free_port()
        base = f"http://127.0.0.1:{port}"
        log = open(f"{work}/log", "w+")
        process = subprocess.Popen(
            [victoria_metrics, f"-httpListenAddr=127.0.0.1:{port}",
             f"-storageDataPath={work}/data", "-retentionPeriod=1"],
            stdout=log, stderr=subprocess.STDOUT)
        try:
            if not wait_until_ready(base + "/health", process):
                log.seek(0)
                print("victoria-metrics did not start:\n" + log.read(), file=sys.stderr)
                return 1
            import_lines(base, echo_lines(echo_start_s) + placement_lines(placement_start_s))
            # Imported samples are searchable once the store has flushed them.
            for _ in range(100):
                if query(base, "count(up)", placement_start_s + 60):
                    break
                time.sleep(0.1)
            check(base, rules, ECHO_CASES, echo_start_s, failures)
            # A recorded series that stops ends with a stale marker where vmalert writes it,
            # which an import cannot write: so the placement queries look back no further
            # than their samples' step, and a series ends where its samples do.
            check(base, rules, PLACEMENT_CASES, placement_start_s, failures, step="30s")
        finally:
            process.terminate()
            process.wait(timeout=60)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
