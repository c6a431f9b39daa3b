#!/usr/bin/env python3
"""Memory one HTTP/2 connection can make the daemon hold with a thousand streams open at once.

Starts the daemon (a Release build) in a network namespace of its own with no hosts, scrapes it
once, then opens one connection that, in each case:

  open bodies   opens --streams streams on /metrics whose request bodies never end (HEADERS
                without END_STREAM, then one 1 KiB DATA frame each), and stays open;
  unread        asks for /metrics on --streams streams and never reads an answer (the
                connection's receive buffer as small as the system allows).

and reads the daemon's RSS (VmRSS) before, and 3 s after the last byte was taken in, and
whether /health still answers meanwhile. Usage (root): bench/system/h2_stream_memory.py
[--build DIR] [--streams 1000]. Sends only to 127.0.0.1 inside its own namespace; bounded in time.
"""

import socket
import struct
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # bench/, for benchlib
from benchlib import daemon, prologue
from benchlib.procfs import status_kib


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(
        ">I", stream) + payload


# :method GET, :scheme http (static table), :path and :authority as literals.
GET_METRICS = b"\x82\x86\x04\x08/metrics\x01\x09localhost"
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0)


def flood(case, streams):
    out = bytearray(PREFACE)
    for i in range(streams):
        stream = 2 * i + 1
        if case == "open bodies":
            out += frame(1, 0x4, stream, GET_METRICS)  # END_HEADERS only
            out += frame(0, 0, stream, b"x" * 1024)
        else:
            out += frame(1, 0x5, stream, GET_METRICS)  # END_HEADERS and END_STREAM
    return bytes(out)


def measure(args, case):
    with tempfile.TemporaryDirectory() as directory:
        port = daemon.free_port()
        config = daemon.write_config(directory, 0, port)
        proc = daemon.start(args.build, config)
        try:
            daemon.wait_healthy(port, proc)
            urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=60).read()
            time.sleep(1)
            before = status_kib(proc.pid, "VmRSS")
            client = socket.socket()
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.settimeout(60)
            client.connect(("127.0.0.1", port))
            client.sendall(flood(case, args.streams))
            time.sleep(3)
            after = status_kib(proc.pid, "VmRSS")
            health = urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=60).status
            client.close()
            return before, after, health
        finally:
            proc.kill()
            proc.wait()


def main():
    parser = prologue.arguments(__doc__)
    parser.add_argument("--streams", type=int, default=1000)
    args = prologue.begin(parser)
    print(f"{args.streams} streams on one connection; RSS in KiB")
    for case in ("open bodies", "unread"):
        before, after, health = measure(args, case)
        print(f"{case:12s} before {before:8d}  after {after:8d}  held {after - before:7d}"
              f"  /health meanwhile: {health}")


if __name__ == "__main__":
    main()
