"""Headless Chromium driven over the DevTools protocol, for tests that look at pages
as a person would.

The browser runs in a network namespace of its own (unshare: a new user
namespace mapping the current user to itself, and a new network namespace whose
loopback is not even up), so nothing it might try can leave the machine. The
protocol runs over two pipes (--remote-debugging-pipe), not a port. Pages are
opened from files.

    with Browser() as browser:
        view = browser.open("file:///tmp/x/index.html", width=1280, height=900)
        view.problems()          # console errors and warnings, exceptions, dialogs
        view.requests            # every URL the page asked for
        view.evaluate("document.title")
        view.screenshot("/tmp/x.png")

Raises BrowserError when Chromium or unshare is missing, when the browser ends,
or when an answer does not come in time.
"""

import base64
import json
import os
import select
import shutil
import subprocess
import tempfile
import time


class BrowserError(Exception):
    pass


CHROMIUM_FLAGS = [
    "--headless", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run",
    "--no-default-browser-check", "--disable-dev-shm-usage", "--hide-scrollbars",
    "--force-color-profile=srgb", "--remote-debugging-pipe",
]


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    raise BrowserError("chromium is not installed (Debian package chromium)")


class Browser:
    def __init__(self, timeout=60):
        self.timeout = timeout
        chromium = find_chromium()
        unshare = shutil.which("unshare")
        if unshare is None:
            raise BrowserError("unshare is not installed (Debian package util-linux)")
        self.profile = tempfile.mkdtemp(prefix="brumalog-chromium.")
        flags = CHROMIUM_FLAGS + [f"--user-data-dir={self.profile}/profile"]
        if os.geteuid() == 0:
            # Chromium's sandbox refuses to run as root; an ordinary user keeps it.
            flags.append("--no-sandbox")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def pipes_as_3_and_4():
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self._log = open(os.path.join(self.profile, "stderr.txt"), "wb")
        self.process = subprocess.Popen(
            [unshare, "--user", "--map-current-user", "--net", "--", chromium] + flags +
            ["about:blank"], stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
            preexec_fn=pipes_as_3_and_4, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buffer = b""
        self._next_id = 0
        self._events = []
        try:
            target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            self.session = self.call("Target.attachToTarget",
                                     {"targetId": target, "flatten": True})["sessionId"]
            for domain in ("Page", "Network", "Runtime", "Log"):
                self.call(f"{domain}.enable", session=self.session)
        except BaseException:
            self.close()
            raise

    def stderr(self):
        with open(os.path.join(self.profile, "stderr.txt"), "rb") as f:
            return f.read().decode(errors="replace")

    def _read_message(self, deadline):
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self._from_browser], [], [], max(0.0, left))
            if not ready:
                raise BrowserError("no answer from Chromium in time")
            data = os.read(self._from_browser, 1 << 20)
            if not data:
                raise BrowserError("Chromium ended: " + self.stderr()[-2000:])
            self._buffer += data
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        """Sends a command and returns its result; events met meanwhile are kept."""
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + self.timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise BrowserError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            self._events.append(answer)

    def wait_for(self, method, after=0):
        """The first event named `method` from index `after` of the events, waiting for it."""
        deadline = time.monotonic() + self.timeout
        k = after
        while True:
            while k < len(self._events):
                if self._events[k].get("method") == method:
                    return self._events[k]
                k += 1
            self._events.append(self._read_message(deadline))

    def open(self, url, width, height, mobile=False, media=""):
        """Loads `url` in a window `width` x `height` CSS pixels (a phone's when
        `mobile`), with the CSS media type `media` ("print", or "" for the screen),
        and returns its View once the load event came."""
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile},
                  self.session)
        self.call("Emulation.setEmulatedMedia", {"media": media}, self.session)
        start = len(self._events)
        self.call("Page.navigate", {"url": url}, self.session)
        self.wait_for("Page.loadEventFired", start)
        # Anything the page does after its load comes within this short while.
        self.call("Runtime.evaluate", {"expression": "new Promise(r => setTimeout(r, 200))",
                                       "awaitPromise": True}, self.session)
        return View(self, url, start)

    def close(self):
        if self.process.poll() is None:
            try:
                self._next_id += 1
                os.write(self._to_browser, json.dumps(
                    {"id": self._next_id, "method": "Browser.close"}).encode() + b"\0")
                self.process.wait(timeout=20)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        self._log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class View:
    """One loaded page: what it asked for and said, and ways to look at it."""

    def __init__(self, browser, url, start):
        self.browser = browser
        self.url = url
        self._start = start

    def events(self):
        return self.browser._events[self._start:]

    @property
    def requests(self):
        return [e["params"]["request"]["url"] for e in self.events()
                if e.get("method") == "Network.requestWillBeSent"]

    def problems(self):
        """Every console error or warning, uncaught exception, failed load and
        dialog the page caused, as texts."""
        found = []
        for e in self.events():
            method, params = e.get("method"), e.get("params", {})
            if method == "Runtime.consoleAPICalled" and params["type"] in ("error", "warning",
                                                                             "assert"):
                texts = [str(a.get("value", a.get("description", ""))) for a in params["args"]]
                found.append(f"console {params['type']}: {' '.join(texts)}")
            elif method == "Runtime.exceptionThrown":
                found.append(f"exception: {params['exceptionDetails'].get('text')}")
            elif method == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
                entry = params["entry"]
                found.append(f"log {entry['level']} ({entry['source']}): {entry['text']} "
                             f"{entry.get('url', '')}")
            elif method == "Network.loadingFailed":
                found.append(f"failed load: {params.get('errorText')}")
            elif method == "Page.javascriptDialogOpening":
                found.append(f"dialog: {params.get('message')}")
        return found

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (JSON-able)."""
        result = self.browser.call("Runtime.evaluate",
                                   {"expression": expression, "returnByValue": True},
                                   self.browser.session)
        if "exceptionDetails" in result:
            raise BrowserError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def screenshot(self, path, full_page=True, clip=None):
        """A PNG of the whole page (or of the window, or of `clip`: x, y, width,
        height in CSS pixels of the page) written to `path`."""
        params = {"format": "png"}
        if clip is not None:
            x, y, width, height = clip
            params.update({"captureBeyondViewport": True,
                           "clip": {"x": x, "y": y, "width": width, "height": height,
                                    "scale": 1}})
        elif full_page:
            metrics = self.browser.call("Page.getLayoutMetrics", session=self.browser.session)
            size = metrics["cssContentSize"]
            params.update({"captureBeyondViewport": True,
                           "clip": {"x": 0, "y": 0, "width": size["width"],
                                    "height": size["height"], "scale": 1}})
        data = self.browser.call("Page.captureScreenshot", params, self.browser.session)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        return path

    def pdf(self):
        data = self.browser.call("Page.printToPDF", {"printBackground": True},
                                 self.browser.session)["data"]
        return base64.b64decode(data)
