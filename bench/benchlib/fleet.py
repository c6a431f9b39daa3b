"""The fleet's engines, started from the configurations and units that the package ships
(packaging/fleet/), each in a folder of its own, on the addresses and ports given: Prometheus,
the pair of vmagents, victoria-metrics, vmalert and Alertmanager (one, or an HA pair). Every
start waits until the engine answers; every stop ends it by its PID.

What a start changes in the shipped files is only what places it on this machine: addresses,
ports, folders and the paths of the files they name; every other flag and setting is the
shipped one, so that what runs here is what ships, unless a caller names flags of its own
(to measure a setting before it ships). A shipped file that no longer holds what
is to be replaced fails the start, rather than running on a setting of its own."""

import json
import re
import shlex
import subprocess
import time
import urllib.parse
import urllib.request
from dataclasses import dataclass, field
from pathlib import Path

from benchlib import prometheus as prometheus_helpers

SOURCE = Path(__file__).resolve().parents[2]
PACKAGING = SOURCE / "packaging"
FLEET = PACKAGING / "fleet"
CLASSIC_RULES = PACKAGING / "telvanor-rules.yml"
NATIVE_RULES = PACKAGING / "telvanor-native-rules.yml"
ALERTMANAGER_CONFIG = PACKAGING / "telvanor-alertmanager.yml"

# The paths the shipped files name, as installed.
INSTALLED_SHARE = "/usr/share/telvanor/"
INSTALLED_VANTAGES = "/etc/telvanor/vantages.yml"


@dataclass
class engine:
    """A started piece: its process, the host:port of its HTTP API and its folder."""
    name: str
    proc: subprocess.Popen
    address: str
    folder: Path
    command: list = field(default_factory=list)

    @property
    def url(self):
        return f"http://{self.address}"


# --- the shipped files ---------------------------------------------------------------------

def substituted(text, replacements):
    """`text` with every key of `replacements` replaced by its value; each key must occur."""
    for old, new in replacements.items():
        if old not in text:
            raise ValueError(f"the shipped file no longer holds {old!r}")
        text = text.replace(old, new)
    return text


def unit_command(unit, instance=""):
    """The command line of a unit's ExecStart= (continued lines joined, %i expanded)."""
    text = Path(unit).read_text().replace("\\\n", " ")
    lines = [l for l in text.splitlines() if l.startswith("ExecStart=")]
    if len(lines) != 1:
        raise ValueError(f"{unit} has {len(lines)} ExecStart= lines")
    return [word.replace("%i", instance) for word in shlex.split(lines[0].split("=", 1)[1])]


def default_arguments(path):
    """The ARGS of a file for Debian's /etc/default/ (as the unit's EnvironmentFile reads it)."""
    for line in Path(path).read_text().splitlines():
        if line.startswith("ARGS="):
            return shlex.split(shlex.split(line.split("=", 1)[1])[0])
    raise ValueError(f"{path} sets no ARGS")


def flag_name(word):
    return word.split("=", 1)[0] if word.startswith("-") else None


def with_flags(command, flags, required=()):
    """`command` with each flag of `flags` (name with its dashes -> value, a list of values for
    a repeated flag, or None to drop it) replacing the shipped one in place, or appended.
    Every flag named in `required` must be in the shipped command."""
    present = {flag_name(w) for w in command}
    missing = [name for name in required if name not in present]
    if missing:
        raise ValueError(f"the shipped command line has no {', '.join(missing)}")
    result, placed = [], set()
    for word in command:
        name = flag_name(word)
        if name not in flags:
            result.append(word)
            continue
        if name not in placed:
            placed.add(name)
            result += flag_words(name, flags[name])
    for name, value in flags.items():
        if name not in placed:
            result += flag_words(name, value)
    return result


def flag_words(name, value):
    if value is None:
        return []
    values = value if isinstance(value, list) else [value]
    return [f"{name}={v}" for v in values]


def write_vantages(folder, daemons):
    """The scrape targets' file (what /etc/telvanor/vantages.yml holds): one entry per daemon
    (host:port)."""
    path = Path(folder) / "vantages.yml"
    path.write_text(json.dumps([{"targets": list(daemons)}]) + "\n")
    return path


def alertmanager_config(receiver_url, source=ALERTMANAGER_CONFIG):
    """The shipped Alertmanager configuration with each receiver's webhook URL replaced by
    `receiver_url(name)`: every `url:` line belongs to the receiver named last above it."""
    lines, receiver, replaced = [], None, 0
    for line in Path(source).read_text().splitlines():
        named = re.match(r"\s*-\s*name:\s*['\"]?([^'\"#\s]+)", line)
        if named:
            receiver = named.group(1)
        url = re.match(r"(\s*(?:-\s*)?url:\s*).*", line)
        if url and receiver:
            line = url.group(1) + receiver_url(receiver)
            replaced += 1
        lines.append(line)
    if not replaced:
        raise ValueError(f"{source} has no receiver URL to replace")
    return "\n".join(lines) + "\n"


# --- processes -----------------------------------------------------------------------------

def launch(name, command, folder, address, ready_path, ready_text, cpus=None, limit=120):
    """Starts `command` in `folder` (its output in <name>.log there) and waits until GET
    `ready_path` on `address` answers with `ready_text` in its body."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    if cpus:
        command = ["taskset", "-c", cpus, *command]
    with open(folder / f"{name}.log", "ab") as log:
        proc = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT)
    started = engine(name, proc, address, folder, command)
    try:
        wait_answering(started, ready_path, ready_text, limit)
    except BaseException:
        stop(started)
        raise
    return started


def wait_answering(piece, path, text, limit):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        if piece.proc.poll() is not None:
            raise RuntimeError(f"{piece.name} ended with status {piece.proc.returncode}; "
                               f"{log_tail(piece)}")
        try:
            if text in get(piece.address, path, timeout=5):
                return
        except OSError:
            pass
        time.sleep(0.25)
    raise RuntimeError(f"{piece.name} did not answer {path} within {limit} s; {log_tail(piece)}")


def log_tail(piece, lines=20):
    try:
        return "its log ends:\n" + "\n".join(
            (piece.folder / f"{piece.name}.log").read_text(errors="replace").splitlines()[-lines:])
    except OSError:
        return "no log"


def stop(piece, timeout=60):
    """Ends the piece by its PID: SIGTERM, then SIGKILL if it has not ended in `timeout` s."""
    if piece.proc.poll() is None:
        piece.proc.terminate()
        try:
            piece.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            piece.proc.kill()
            piece.proc.wait()


def stop_all(pieces):
    """Ends every piece, the last started first; each one even if another's stop fails."""
    failure = None
    for piece in reversed(list(pieces)):
        try:
            stop(piece)
        except Exception as e:  # the others must still be ended
            failure = failure or e
    if failure:
        raise failure


# --- the engines ---------------------------------------------------------------------------

def prometheus(folder, vantages, address, alertmanagers=(), rules=CLASSIC_RULES, flags=(),
               cpus=None, name="prometheus"):
    """Prometheus on the shipped prometheus.yml, scraping the daemons of the file `vantages`,
    with the rules file `rules` (None: no rules), sending to `alertmanagers` (host:port);
    started as Debian's prometheus.service starts it, with `flags` added."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    text = (FLEET / "prometheus" / "prometheus.yml").read_text()
    rule_line = f"  - {INSTALLED_SHARE}telvanor-rules.yml\n"
    replacements = {INSTALLED_VANTAGES: str(vantages),
                    "['localhost:9093']": json.dumps(list(alertmanagers)),
                    rule_line: f"  - {rules}\n" if rules else ""}
    if not rules:
        replacements["rule_files:\n"] = "rule_files: []\n"
    config = folder / "prometheus.yml"
    config.write_text(substituted(text, replacements))
    command = [prometheus_helpers.BINARY, f"--config.file={config}",
               f"--storage.tsdb.path={folder / 'data'}", f"--web.listen-address={address}",
               *flags]
    return launch(name, command, folder, address, "/-/ready", "Ready", cpus)


def victoria_metrics(folder, address, cpus=None, name="victoria-metrics", flags=None):
    """victoria-metrics with the shipped arguments of /etc/default/victoria-metrics, and
    `flags` (name -> value, as with_flags takes them) over them."""
    folder = Path(folder)
    command = with_flags(["/usr/bin/victoria-metrics",
                          *default_arguments(FLEET / "victoriametrics" / "victoria-metrics.default")],
                         {"-storageDataPath": str(folder / "data"), "-httpListenAddr": address,
                          **(flags or {})},
                         required=["-storageDataPath"])
    return launch(name, command, folder, address, "/health", "OK", cpus)


def vmagent(folder, member, vantages, remote_writes, address, cpus=None, flags=None):
    """One member (0 or 1) of the vmagent pair from the shipped vmagent@.service, writing to
    every URL of `remote_writes` (a store's base URL, e.g. http://127.0.0.1:8428), with
    `flags` (name -> value) over the shipped ones."""
    folder = Path(folder) / f"vmagent-{member}"
    folder.mkdir(parents=True, exist_ok=True)
    config = folder / "vmagent.yml"
    config.write_text(substituted((FLEET / "victoriametrics" / "vmagent.yml").read_text(),
                                  {INSTALLED_VANTAGES: str(vantages)}))
    command = with_flags(unit_command(FLEET / "victoriametrics" / "vmagent@.service", str(member)),
                         {"-promscrape.config": str(config),
                          "-remoteWrite.url": [f"{u}/api/v1/write" for u in remote_writes],
                          "-remoteWrite.tmpDataPath": str(folder / "queue"),
                          "-httpListenAddr": address, **(flags or {})},
                         required=["-promscrape.config", "-remoteWrite.url",
                                   "-remoteWrite.tmpDataPath", "-httpListenAddr",
                                   "-promscrape.cluster.memberNum"])
    return launch(f"vmagent-{member}", command, folder, address, "/health", "OK", cpus)


def vmagents(folder, vantages, remote_writes, addresses, cpus=None, flags=None):
    """Both members of the pair, member k on addresses[k]."""
    started = []
    try:
        for member, address in enumerate(addresses):
            started.append(vmagent(folder, member, vantages, remote_writes, address, cpus,
                                   flags))
    except BaseException:
        stop_all(started)
        raise
    return started


def vmalert(folder, store, alertmanagers, address, rules=CLASSIC_RULES, cpus=None):
    """vmalert from the shipped vmalert.service over the store's base URL `store`, sending to
    every Alertmanager of `alertmanagers` (host:port)."""
    folder = Path(folder)
    command = with_flags(unit_command(FLEET / "victoriametrics" / "vmalert.service"),
                         {"-rule": str(rules), "-datasource.url": store,
                          "-remoteWrite.url": store, "-remoteRead.url": store,
                          "-notifier.url": [f"http://{a}" for a in alertmanagers],
                          "-httpListenAddr": address},
                         required=["-rule", "-datasource.url", "-remoteWrite.url",
                                   "-remoteRead.url", "-notifier.url", "-httpListenAddr"])
    return launch("vmalert", command, folder, address, "/health", "OK", cpus)


def restart(piece):
    """A VictoriaMetrics piece ended and started again on the same command and folder, once
    it answers again."""
    stop(piece)
    with open(piece.folder / f"{piece.name}.log", "ab") as log:
        proc = subprocess.Popen(piece.command, cwd=piece.folder, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT)
    again = engine(piece.name, proc, piece.address, piece.folder, piece.command)
    try:
        wait_answering(again, "/health", "OK", 120)
    except BaseException:
        stop(again)
        raise
    return again


def alertmanagers(folder, config_text, addresses, cluster_addresses=(), cpus=None):
    """One Alertmanager per address, on `config_text`, with the shipped arguments of
    /etc/default/prometheus-alertmanager. Given cluster addresses (one per Alertmanager),
    they form a cluster, each naming the others as peers; without, each runs alone."""
    arguments = default_arguments(FLEET / "alertmanager" / "prometheus-alertmanager.default")
    started = []
    try:
        for k, address in enumerate(addresses):
            own = Path(folder) / f"alertmanager-{k}"
            own.mkdir(parents=True, exist_ok=True)
            config = own / "alertmanager.yml"
            config.write_text(config_text)
            if cluster_addresses:
                cluster = {"--cluster.listen-address": cluster_addresses[k],
                           "--cluster.advertise-address": cluster_addresses[k],
                           "--cluster.peer": [p for j, p in enumerate(cluster_addresses)
                                              if j != k]}
            else:
                cluster = {"--cluster.listen-address": "", "--cluster.peer": None}
            command = with_flags(["/usr/bin/prometheus-alertmanager", *arguments],
                                 {"--config.file": str(config), "--storage.path": str(own / "data"),
                                  "--web.listen-address": address, **cluster},
                                 required=["--config.file", "--storage.path",
                                           "--web.listen-address", "--cluster.listen-address",
                                           "--cluster.peer"])
            started.append(launch(f"alertmanager-{k}", command, own, address, "/-/ready", "OK",
                                  cpus))
    except BaseException:
        stop_all(started)
        raise
    return started


# --- queries -------------------------------------------------------------------------------

def get(address, path, query=None, timeout=30):
    url = f"http://{address}{path}"
    if query:
        url += "?" + urllib.parse.urlencode(query)
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read().decode()


def api(address, path, query=None):
    """The `data` of an engine's JSON API answer; raises if its status is not success."""
    answer = json.loads(get(address, path, query))
    if answer.get("status") != "success":
        raise RuntimeError(f"{path} {query}: {answer}")
    return answer["data"]


def instant(address, promql, at=None):
    """An instant query on Prometheus or victoria-metrics: [(labels, value)]."""
    query = {"query": promql}
    if at is not None:
        query["time"] = f"{at:.3f}"
    data = api(address, "/api/v1/query", query)
    return [(sample["metric"], float(sample["value"][1])) for sample in data["result"]]


def alerts(address):
    """The alerts of Prometheus or vmalert (/api/v1/alerts): name, labels, state, activeAt."""
    result = []
    for a in api(address, "/api/v1/alerts")["alerts"] or []:  # vmalert: null for none
        labels = dict(a.get("labels", {}))
        result.append({"name": labels.get("alertname", a.get("name")), "labels": labels,
                       "state": a["state"], "activeAt": a.get("activeAt")})
    return result


def alertmanager_alerts(address):
    """What an Alertmanager holds (/api/v2/alerts): its alerts' labels and status."""
    return json.loads(get(address, "/api/v2/alerts"))
