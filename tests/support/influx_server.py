"""influxd for the tests and the benchmark of the export tool: started in a
folder of its own, spoken to over a Unix socket, also listening on
127.0.0.1:8086 of the network namespace it runs in (a private one of its own,
or the caller's when the caller runs inside tests/netns)."""

import contextlib
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import time
import urllib.parse

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
NETNS = os.path.join(TOP, "tests", "netns")
PORT = 8086


def need(path_or_name, package):
    """The program's path; AssertionError when it is missing."""
    found = path_or_name if os.path.isabs(path_or_name) else shutil.which(path_or_name)
    if not found or not os.access(found, os.X_OK):
        raise AssertionError(f"{path_or_name} is not installed (Debian package {package})")
    return found


class UnixHTTPConnection(http.client.HTTPConnection):
    def __init__(self, path, timeout=120):
        super().__init__("localhost", timeout=timeout)
        self.unix_path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(self.timeout)
        self.sock.connect(self.unix_path)


class Influx:
    """influxd with its files in `folder` (an object whose file(name) gives a path
    in it), started at once; stop() and start() again keep its data."""

    def __init__(self, folder):
        self.influxd = need("influxd", "influxdb")
        self.folder = folder
        self.socket = folder.file("influxdb.sock")
        self.config = folder.file("influxdb.conf")
        with open(self.config, "w") as f:
            f.write(f"""reporting-disabled = true
bind-address = "127.0.0.1:8088"
[meta]
  dir = "{folder.file('meta')}"
[data]
  dir = "{folder.file('data')}"
  wal-dir = "{folder.file('wal')}"
  query-log-enabled = false
[monitor]
  store-enabled = false
[http]
  bind-address = "127.0.0.1:{PORT}"
  log-enabled = false
  unix-socket-enabled = true
  bind-socket = "{self.socket}"
""")
        self.process = None
        self.start()

    def start(self):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(self.socket)
        self.log = open(self.folder.file("influxd.log"), "ab")
        self.process = subprocess.Popen([NETNS, self.influxd, "-config", self.config],
                                        stdout=self.log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        deadline = time.monotonic() + 60
        while True:
            try:
                if self.request("GET", "/ping")[0] == 204:
                    break
            except OSError:
                pass
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError("influxd did not start: " + self.log_text())
            time.sleep(0.1)

    def log_text(self):
        with open(self.folder.file("influxd.log"), "rb") as f:
            return f.read()[-2000:].decode("utf-8", "replace")

    def request(self, method, path, body=None):
        connection = UnixHTTPConnection(self.socket)
        try:
            connection.request(method, path, body=body)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def query(self, database, q):
        params = urllib.parse.urlencode({"db": database, "q": q, "epoch": "s"})
        status, body = self.request("POST", "/query?" + params)
        assert status == 200, (status, body)
        answer = json.loads(body)
        result = answer["results"][0]
        assert "error" not in result, result
        return result.get("series", [])

    def write(self, database, body):
        return self.request("POST", "/write?" + urllib.parse.urlencode({"db": database}), body)

    def stop(self):
        if self.process is None:
            return
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.process = None
        self.log.close()
