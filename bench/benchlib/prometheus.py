"""A Debian Prometheus for the benchmarks: in a folder of its own (its configuration and data),
listening on 127.0.0.1 only, ready before it is used and ended by its PID."""

import json
import os
import subprocess
import time
import urllib.parse
import urllib.request

from benchlib import daemon

BINARY = "/usr/bin/prometheus"


def write_config(folder, scrape_every, targets, rules=None, job="telvanor", params=None):
    """The folder's prometheus.yml: one job scraping `targets` (host:port) every
    `scrape_every` seconds, with the query parameters `params` ({name: [values]}) if any, and
    the rules file `rules`, if any, evaluated as often unless a group has an interval of its
    own."""
    path = os.path.join(folder, "prometheus.yml")
    with open(path, "w") as f:
        f.write(f"global:\n  scrape_interval: {scrape_every}s\n"
                f"  evaluation_interval: {scrape_every}s\n  scrape_timeout: {scrape_every}s\n")
        if rules:
            f.write(f"rule_files:\n  - '{rules}'\n")
        f.write(f"scrape_configs:\n  - job_name: {job}\n")
        if params:
            f.write("    params:\n")
            for name, values in params.items():
                f.write(f"      {name}: [{', '.join(values)}]\n")
        f.write(f"    static_configs:\n"
                f"      - targets: [{', '.join(repr(t) for t in targets)}]\n")
    return path


def start(folder, native, output=subprocess.DEVNULL, gogc=None):
    """A Prometheus on the folder's prometheus.yml, native histograms on if `native`, its
    garbage collector's GOGC set to `gogc` if given, once it says it is ready; (process, port)."""
    port = daemon.free_port()
    command = [BINARY, f"--config.file={os.path.join(folder, 'prometheus.yml')}",
               f"--storage.tsdb.path={os.path.join(folder, 'data')}",
               f"--web.listen-address=127.0.0.1:{port}", "--log.level=warn"]
    if native:
        command.append("--enable-feature=native-histograms")
    env = dict(os.environ, GOGC=str(gogc)) if gogc else None
    proc = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT, env=env)
    try:
        wait_ready(port, proc)
    except BaseException:
        stop(proc)
        raise
    return proc, port


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_ready(port, proc, limit=120):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        if proc.poll() is not None:
            raise RuntimeError(f"prometheus ended with status {proc.returncode}")
        try:
            if "Ready" in get(port, "/-/ready"):
                return
        except OSError:
            pass
        time.sleep(0.5)
    raise RuntimeError("prometheus never became ready")


def fetch(port, path, query=None, timeout=30):
    """The body of Prometheus's answer to GET `path` (with the parameters `query`), as bytes."""
    url = f"http://127.0.0.1:{port}{path}"
    if query:
        url += "?" + urllib.parse.urlencode(query)
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read()


def get(port, path, query=None):
    return fetch(port, path, query).decode()


def instant(port, promql):
    """The values of an instant query, a list of floats."""
    data = json.loads(get(port, "/api/v1/query", {"query": promql}))["data"]["result"]
    return [float(sample["value"][1]) for sample in data]


def range_values(port, promql):
    """Every sample value of a range-vector query, a list of floats."""
    data = json.loads(get(port, "/api/v1/query", {"query": promql}))["data"]["result"]
    return [float(v) for series in data for _, v in series.get("values", [])]
