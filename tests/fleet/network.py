"""The fleet's network, in namespaces the test makes and removes: targets and vantages on one
bridge (the data network, a namespace of its own), and one management link from the test's
own namespace to each vantage, over which the engines scrape the daemons.

Addresses are of the benchmarking range only: 198.18.0.0/24 on the bridge, a /30 of
198.19.0.0/24 per management link. The vantages have no default route. The faults are silent
losses in the network: nft drops on the bridge or in a target's namespace, each in a table
of its own, so that its repair is that table's removal."""

import subprocess

DATA_PREFIX = "198.18.0."
MANAGEMENT_PREFIX = "198.19.0."
DAEMON_PORT = 9898


def run(*command, check=True):
    done = subprocess.run(command, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {done.stderr.strip()}")
    return done


def namespace_prefix(owner_pid):
    """Every namespace of one run is named with this prefix, so that its removal finds them
    all even after a failure."""
    return f"fleet{owner_pid}-"


def remove_namespaces(prefix):
    done = run("ip", "netns", "list", check=False)
    for line in done.stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        if name.startswith(prefix):
            run("ip", "netns", "del", name, check=False)


class fleet_network:
    """`targets` target namespaces and `vantages` vantage namespaces; target i answers on
    target_address(i), vantage k's daemon listens on daemon_address(k)."""

    def __init__(self, prefix, vantages, targets):
        self.prefix = prefix
        self.data = prefix + "data"
        self.vantage_count, self.target_count = vantages, targets
        try:
            self.build()
        except BaseException:
            self.remove()
            raise

    def vantage(self, k):
        return f"{self.prefix}v{k}"

    def target(self, i):
        return f"{self.prefix}t{i}"

    @staticmethod
    def target_address(i):
        return f"{DATA_PREFIX}{100 + i}"

    @staticmethod
    def uplink_address(k):
        return f"{DATA_PREFIX}{10 + k}"

    @staticmethod
    def daemon_address(k):
        return f"{MANAGEMENT_PREFIX}{4 * k + 2}:{DAEMON_PORT}"

    def build(self):
        run("ip", "netns", "add", self.data)
        run("ip", "-n", self.data, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", self.data, "link", "set", "br0", "up")
        for i in range(self.target_count):
            self.attach(self.target(i), f"t{i}", self.target_address(i))
        for k in range(self.vantage_count):
            self.attach(self.vantage(k), f"v{k}", self.uplink_address(k))
            # The management link; its near end is in the test's own namespace.
            near = f"m{k}"
            run("ip", "link", "add", near, "type", "veth", "peer", "name", "mgmt0", "netns",
                self.vantage(k))
            run("ip", "addr", "add", f"{MANAGEMENT_PREFIX}{4 * k + 1}/30", "dev", near)
            run("ip", "link", "set", near, "up")
            run("ip", "-n", self.vantage(k), "addr", "add", f"{MANAGEMENT_PREFIX}{4 * k + 2}/30",
                "dev", "mgmt0")
            run("ip", "-n", self.vantage(k), "link", "set", "mgmt0", "up")

    def attach(self, namespace, port, address):
        """A namespace with loopback up and one link to the bridge, its port named `port`."""
        run("ip", "netns", "add", namespace)
        run("ip", "-n", namespace, "link", "set", "lo", "up")
        run("ip", "-n", self.data, "link", "add", port, "type", "veth", "peer", "name", "eth0",
            "netns", namespace)
        run("ip", "-n", self.data, "link", "set", port, "master", "br0", "up")
        run("ip", "-n", namespace, "addr", "add", f"{address}/24", "dev", "eth0")
        run("ip", "-n", namespace, "link", "set", "eth0", "up")

    def in_vantage(self, k, command):
        return ["ip", "netns", "exec", self.vantage(k), *command]

    # --- faults: each one table, named after the fault -------------------------------------

    def nft(self, namespace, script):
        done = subprocess.run(["ip", "netns", "exec", namespace, "nft", "-f", "-"], input=script,
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"nft in {namespace} failed: {done.stderr.strip()}\n{script}")

    def silence_target(self, i):
        """Target i takes in echo requests and answers none."""
        self.nft(self.target(i), "table inet silent {\n chain input {\n"
                                 "  type filter hook input priority 0; policy accept;\n"
                                 "  icmp type echo-request drop\n }\n}\n")
        return lambda: self.nft(self.target(i), "delete table inet silent\n")

    def cut_uplink(self, k):
        """Nothing crosses the bridge to or from vantage k's port, in either direction."""
        self.nft(self.data, f"table bridge cut{k} {{\n chain forward {{\n"
                            "  type filter hook forward priority 0; policy accept;\n"
                            f"  iifname \"v{k}\" drop\n  oifname \"v{k}\" drop\n }}\n}}\n")
        return lambda: self.nft(self.data, f"delete table bridge cut{k}\n")

    def drop_path(self, k, i):
        """The bridge drops every echo request from vantage k to target i."""
        self.nft(self.data, f"table bridge path{k}to{i} {{\n chain forward {{\n"
                            "  type filter hook forward priority 0; policy accept;\n"
                            f"  ip saddr {self.uplink_address(k)} ip daddr "
                            f"{self.target_address(i)} icmp type echo-request drop\n }}\n}}\n")
        return lambda: self.nft(self.data, f"delete table bridge path{k}to{i}\n")

    def remove(self):
        remove_namespaces(self.prefix)
