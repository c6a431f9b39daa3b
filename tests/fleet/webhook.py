"""The test's own webhook receiver: every notification an Alertmanager posts, with the
receiver (the URL's path), its arrival time and, for each alert it carries, the status,
alertname and labels."""

import json
import threading
import time
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


@dataclass
class notification:
    path: str  # /<topology>/<receiver>
    status: str  # of the notification: firing or resolved
    alerts: list  # [(status, labels)], labels with alertname
    arrived: float  # monotonic

    @property
    def topology(self):
        return self.path.split("/")[1]

    @property
    def receiver(self):
        return self.path.split("/")[2]


class webhook_receiver:
    def __init__(self, address=("127.0.0.1", 0)):
        self.notifications = []
        self.lock = threading.Lock()
        receiver = self

        class handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                got = notification(self.path, body["status"],
                                   [(a["status"], a["labels"]) for a in body["alerts"]],
                                   time.monotonic())
                with receiver.lock:
                    receiver.notifications.append(got)
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(address, handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, topology, receiver):
        host, port = self.server.server_address
        return f"http://{host}:{port}/{topology}/{receiver}"

    def received(self, topology):
        with self.lock:
            return [n for n in self.notifications if n.topology == topology]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()
