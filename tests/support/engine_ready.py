"""Waiting for an engine the tests start (Alertmanager, VictoriaMetrics) to answer."""

import time
import urllib.error
import urllib.request


def wait_until_ready(url, process, limit_s=60):
    """True once `url` answers; False if `process` ends first or `limit_s` seconds pass."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            urllib.request.urlopen(url, timeout=2).read()
            return True
        except (urllib.error.URLError, ConnectionError):
            time.sleep(0.1)
    return False
