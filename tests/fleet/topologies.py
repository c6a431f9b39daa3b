"""The two topologies under test, each started from the shipped configurations by
bench/benchlib/fleet.py, side by side in the test's own namespace (each on ports of its own
of 127.0.0.1) on the same daemons, each with its own Alertmanagers and its own receivers'
URLs on the test's webhook.

Each topology offers the address of its query API (`store`), of its rules' alerts API
(`ruler`) and its pieces, for the test to stop and read."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "bench"))
from benchlib import fleet  # noqa: E402


class prometheus_topology:
    """One Prometheus scraping every daemon, with the classic rules, and one Alertmanager."""
    name = "prometheus"

    def __init__(self, folder, vantages, webhook):
        self.pieces = []
        config = fleet.alertmanager_config(lambda receiver: webhook.url(self.name, receiver))
        try:
            self.pieces += fleet.alertmanagers(folder / "alertmanager", config,
                                               ["127.0.0.1:9093"])
            self.pieces.append(fleet.prometheus(folder / "prometheus", vantages, "127.0.0.1:9090",
                                                alertmanagers=["127.0.0.1:9093"]))
        except BaseException:
            self.stop()
            raise
        self.alertmanager_config = folder / "alertmanager" / "alertmanager-0" / "alertmanager.yml"
        self.store = self.ruler = "127.0.0.1:9090"

    def stop(self):
        fleet.stop_all(self.pieces)


class victoriametrics_topology:
    """Two vmagents sharing the daemons, writing to victoria-metrics; vmalert with the classic
    rules over it, sending to an HA pair of Alertmanagers."""
    name = "victoriametrics"
    alertmanager_addresses = ["127.0.0.1:9193", "127.0.0.1:9194"]

    def __init__(self, folder, vantages, webhook):
        self.pieces = []
        config = fleet.alertmanager_config(lambda receiver: webhook.url(self.name, receiver))
        store_url = "http://127.0.0.1:8428"
        try:
            self.pieces += fleet.alertmanagers(folder / "alertmanager", config,
                                               self.alertmanager_addresses,
                                               ["127.0.0.1:9293", "127.0.0.1:9294"])
            self.pieces.append(fleet.victoria_metrics(folder / "victoria-metrics",
                                                      "127.0.0.1:8428"))
            self.pieces += fleet.vmagents(folder, vantages, [store_url],
                                          ["127.0.0.1:8429", "127.0.0.1:8430"])
            self.pieces.append(fleet.vmalert(folder / "vmalert", store_url,
                                             self.alertmanager_addresses, "127.0.0.1:8880"))
        except BaseException:
            self.stop()
            raise
        self.alertmanager_config = folder / "alertmanager" / "alertmanager-0" / "alertmanager.yml"
        self.store, self.ruler = "127.0.0.1:8428", "127.0.0.1:8880"

    def restart_vmalert(self):
        k = next(i for i, p in enumerate(self.pieces) if p.name == "vmalert")
        self.pieces[k] = fleet.restart(self.pieces[k])

    def stop(self):
        fleet.stop_all(self.pieces)
