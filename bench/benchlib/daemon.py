"""The daemon under measurement: its configuration of loopback hosts, its start and its
/health."""

import os
import socket
import subprocess
import time
import urllib.request


def host_address(i):
    return f"127.0.{i >> 8}.{i & 255}"


def host_labels(i):
    """All six labels, shaped like a real inventory's."""
    return (f'{{ device = "rack{i // 40 % 100:02}-sw{i % 40}", interface = "xe-0/0/{i % 48}", '
            f'expected = "{"down" if i % 17 == 0 else "up"}", '
            f'team = "{("netops", "platform", "storage", "edge")[i % 4]}", '
            f'severity = "{("notice", "critical", "warning")[i % 3]}", '
            f'vantage = "{("fra1", "ams2", "iad1")[i % 3]}" }}')


def no_labels(i):
    return "{}"


def write_config(directory, hosts, port, labels_of=no_labels, name="scale", resolution=None):
    """A configuration of `hosts` loopback hosts, host i with the labels table `labels_of(i)`;
    with `resolution` ("ms" or "us") also its `rtt_resolution` key, which is left out
    otherwise."""
    path = os.path.join(directory, f"{name}-{hosts}{'-' + resolution if resolution else ''}.toml")
    with open(path, "w") as f:
        f.write(f'listener = "127.0.0.1:{port}"\n')
        if resolution:
            f.write(f'rtt_resolution = "{resolution}"\n')
        f.write("[hosts]\n")
        for i in range(hosts):
            f.write(f'"{host_address(i)}" = {labels_of(i)}\n')
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(build, config, flags=(), stderr=subprocess.DEVNULL):
    """The daemon of the build directory `build` on `config`, its standard output discarded."""
    return subprocess.Popen([os.path.join(build, "telvanor"), config, *flags],
                            stdout=subprocess.DEVNULL, stderr=stderr)


def wait_healthy(port, proc, limit=300):
    """Waits for the daemon's first answer on /health; the instant it came (monotonic)."""
    until = time.monotonic() + limit
    while time.monotonic() < until:
        if proc.poll() is not None:
            raise RuntimeError(f"daemon ended with status {proc.returncode}")
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=5).read()
            return time.monotonic()
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("daemon never answered /health")
