#!/usr/bin/env python3
"""The shipped Alertmanager configuration holds back what a larger fault explains.

Starts a real Alertmanager on 127.0.0.1 with packaging/telvanor-alertmanager.yml (its receivers'
URLs pointed at a closed local port: nothing is delivered), posts one set of alerts, as the
rules raise them for a target down, a vantage cut off and a vantage not scraped at once, beside
alerts those faults do not explain, and checks which of them Alertmanager reports as inhibited.

Usage: alertmanager_inhibition_test.py <alertmanager> <configuration>
"""

import datetime
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from engine_ready import wait_until_ready  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def vantage(name, job="telvanor"):
    return {"job": job, "instance": f"{name}:9898", "vantage": name}


def target(n):
    return {"target": f"192.0.2.{n}", "device": f"r{n}", "team": "network", "priority": "notice"}


def alert(name, **labels):
    return {"alertname": name, **labels}


# The faults: 192.0.2.1 is down, vantage b is cut off, vantage c is not scraped.
FAULTS = [
    alert("TelvanorTargetDown", severity="critical", **target(1)),
    alert("TelvanorVantageCutOff", severity="critical", cause="unreachable", team="network",
          **{**vantage("b"), "priority": "critical"}),
    alert("TelvanorVantageCutOff", severity="critical", cause="not scraped", team="network",
          **{**vantage("c"), "priority": "critical"}),
]

# (alert, held back?) beside the faults, which are never held back themselves.
CASES = [
    # What vantage b or c sees from behind its own fault.
    (alert("TelvanorPathDown", **vantage("b"), **target(2)), True),
    (alert("TelvanorPacketLoss", **vantage("b"), **target(3)), True),
    (alert("TelvanorLatencyAboveBaseline", **vantage("b"), **target(3)), True),
    (alert("TelvanorTargetNotPinged", **vantage("c"), **target(4)), True),
    # What the down target looks like from healthy vantages.
    (alert("TelvanorPathDown", **vantage("d"), **target(1)), True),
    (alert("TelvanorPacketLoss", **vantage("a"), **target(1)), True),
    (alert("TelvanorLatencyAboveBaseline", **vantage("a"), **target(1)), True),
    # A down target does not explain echoes that cannot be sent to it.
    (alert("TelvanorTargetNotPinged", **vantage("a"), **target(1)), False),
    # Another path, and the same instance name in another job, are faults of their own.
    (alert("TelvanorPathDown", **vantage("d"), **target(2)), False),
    (alert("TelvanorPacketLoss", **vantage("b", job="other"), **target(3)), False),
    # Another target down is not the vantage's doing: it has no vantage labels.
    (alert("TelvanorTargetDown", severity="critical", **target(5)), False),
]


def with_closed_receivers(config_text, port):
    return re.sub(r"url: http://127\.0\.0\.1:\d+/", f"url: http://127.0.0.1:{port}/", config_text)


def request(base, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data,
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as answer:
        text = answer.read()
    return json.loads(text) if text.strip() else None


def key(labels):
    return tuple(sorted(labels.items()))


def states(base, count, limit_s=30):
    """Each alert's state by its labels, once Alertmanager reports `count` alerts."""
    deadline = time.monotonic() + limit_s
    found = {}
    while time.monotonic() < deadline:
        found = {key(a["labels"]): a["status"] for a in request(base, "/api/v2/alerts")}
        if len(found) >= count:
            break
        time.sleep(0.2)
    return found


def main():
    alertmanager, config_path = sys.argv[1], sys.argv[2]
    with open(config_path) as config_file:
        config_text = config_file.read()
    with tempfile.TemporaryDirectory() as work:
        config = f"{work}/alertmanager.yml"
        with open(config, "w") as out:
            out.write(with_closed_receivers(config_text, free_port()))
        port = free_port()
        base = f"http://127.0.0.1:{port}"
        log = open(f"{work}/log", "w+")
        process = subprocess.Popen(
            [alertmanager, f"--config.file={config}", f"--storage.path={work}/data",
             f"--web.listen-address=127.0.0.1:{port}", "--cluster.listen-address="],
            stdout=log, stderr=subprocess.STDOUT)
        try:
            if not wait_until_ready(base + "/-/ready", process):
                log.seek(0)
                print("Alertmanager did not start:\n" + log.read(), file=sys.stderr)
                return 1
            now = datetime.datetime.now(datetime.timezone.utc)
            posted = FAULTS + [labels for labels, _ in CASES]
            request(base, "/api/v2/alerts", [
                {"labels": labels, "startsAt": now.isoformat(),
                 "endsAt": (now + datetime.timedelta(hours=1)).isoformat()}
                for labels in posted])
            found = states(base, len(posted))
        finally:
            process.terminate()
            process.wait(timeout=30)

    failures = []
    for labels, held_back in [(f, False) for f in FAULTS] + CASES:
        status = found.get(key(labels))
        if status is None:
            failures.append(f"not reported: {labels}")
            continue
        inhibited = status["state"] == "suppressed" and bool(status["inhibitedBy"])
        if inhibited != held_back:
            failures.append(f"{'not ' if held_back else ''}held back: {labels} ({status})")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
