#!/usr/bin/env python3
"""Tests of the feed of tools/brumalog-export: the bookmark (--state,
--commit-state) and the push to InfluxDB (--post), against scripted HTTP peers
and the real engines.

The groups that speak HTTP (BookmarkTest, PostTest, PostInfluxTest) run inside
a private network namespace (tests/netns), where influxd and the peers listen
on 127.0.0.1; PostgresFeedTest runs outside one, PostgreSQL being on a Unix
socket. The month files grow as the recorder's do: rows appended to them, a
new file for a new month.

Run by ctest, or directly: tests/netns python3 tests/brumalog_export_feed_test.py
BookmarkTest PostTest PostInfluxTest, and python3 tests/brumalog_export_feed_test.py
PostgresFeedTest.
"""

import base64
import calendar
import http.server
import os
import re
import resource
import shlex
import signal
import subprocess
import sys
import threading
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.path.insert(0, os.path.join(TOP, "tests"))
sys.dont_write_bytecode = True
import month_fixture as mf  # noqa: E402
from brumalog_export_test import Folder, Postgres  # noqa: E402
from influx_server import Influx, need  # noqa: E402

TOOL = os.path.join(TOP, "tools", "brumalog-export")
PROG = "brumalog-export: "


def run_tool(args, env=None, timeout=300, **options):
    return subprocess.run([sys.executable, TOOL] + args, capture_output=True, timeout=timeout,
                          env=dict(os.environ, **(env or {})), **options)


def need_netns(test_class):
    if os.environ.get("BRUMALOG_IN_NETNS") != "1":
        raise AssertionError(f"{test_class.__name__} runs inside tests/netns (ctest runs it so)")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Sensor:
    """A sensor's folder whose month files grow as the recorder's do: grow() adds
    rows every five minutes to a month's file (with the faults of the fixtures
    when asked: unreadable rows, null cells, texts), appending to the file."""

    def __init__(self, folder):
        self.folder = folder
        self.months = {}  # file name: mf.Month, in the order of the months

    def grow(self, name, first, last, faults=False):
        month = self.months.setdefault(name, mf.Month(24))
        month.fill(mf.utc(first), mf.utc(last), 300, faults=faults)
        path = self.folder.file(name)
        data = month.content()
        size = os.path.getsize(path) if os.path.exists(path) else 0
        assert data[:size] == (read(path) if size else b""), "a month file only grows"
        with open(path, "ab") as f:
            f.write(data[size:])

    def readings(self):
        """(UTC seconds, {member: value}) of every row written, in order."""
        return [reading for month in self.months.values() for reading in month.readings]

    def points(self):
        """The readings InfluxDB keeps: those with at least one value."""
        return [(t, v) for t, v in self.readings() if any(x is not None for x in v.values())]


def feed_folders(test: unittest.TestCase) -> None:
    """Gives `test` a folder of its own for bookmarks (test.folder) and a sensor's
    folder (test.sensor), both removed when it ends."""
    test.folder = Folder()
    test.addCleanup(test.folder.remove)
    test.sensor = Sensor(Folder())
    test.addCleanup(test.sensor.folder.remove)


class PeerHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        peer = self.server.peer
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with peer.lock:
            peer.requests.append((self.path, dict(self.headers), body))
            step = peer.script[min(len(peer.requests), len(peer.script)) - 1]
        if step[0] == "answer by":
            status, text = step[1](body)
            step = ("answer", status, text)
        if step[0] == "answer":
            _, status, text = step
            with peer.lock:
                peer.answers[len(peer.requests) - 1] = status
            data = text.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        elif step[0] == "silent":
            peer.released.wait(60)
            self.close_connection = True
        elif step[0] == "close":
            self.close_connection = True
        elif step[0] in ("forward", "forward and kill"):
            status, answer = peer.influx.request("POST", self.path, body)
            if step[0] == "forward and kill" and 200 <= status < 300:
                # The server took the batch: the export dies before it hears so.
                peer.victim_known.wait(60)
                os.kill(peer.victim, signal.SIGKILL)
                self.close_connection = True
                return
            self.send_response(status)
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

    def log_message(self, *args):
        pass


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a client that went away (killed, timed out) is what the tests make


class Peer:
    """An HTTP peer on 127.0.0.1 that answers the n-th request by script[n]
    (the last step again after the script's end):

      ("answer", status, body)   an answer
      ("answer by", function)    the answer function(request body) gives: (status, body)
      ("silent",)                no answer at all, the connection kept open
      ("close",)                 the connection closed without an answer
      ("forward",)               the request passed on to `influx`, and its answer back
      ("forward and kill",)      the same, but once influxd took the batch, the
                                 process `victim` is killed instead of answered
    """

    def __init__(self, script, influx=None):
        self.script = script
        self.influx = influx
        self.requests = []
        self.answers = {}  # request number: the status answered
        self.lock = threading.Lock()
        self.released = threading.Event()
        self.victim = None
        self.victim_known = threading.Event()
        self.server = QuietServer(("127.0.0.1", 0), PeerHandler)
        self.server.daemon_threads = True
        self.server.peer = self
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def kill_when_confirmed(self, pid):
        self.victim = pid
        self.victim_known.set()

    def close(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


def lines_of(done):
    return done.stdout.decode().split("\r\n")[1:-1]


def bookmark_lines(path):
    """The bookmark's lines that are not comments."""
    return [line for line in read(path).decode().splitlines() if not line.startswith("#")]


def no_size_limit_on_stdout():
    """For a child whose files may not exceed 300 bytes (its bookmark), with
    standard output on a pipe, which the limit does not bind."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (300, 300))


class BookmarkTest(unittest.TestCase):
    """--state on standard output: the rows after the confirmed one, confirmed by
    --commit-state once their reader succeeded."""

    def setUp(self):
        feed_folders(self)
        self.state = self.folder.file("postgres.state")
        self.args = ["--format", "csv", "--tag", "site=home", "--state", self.state,
                     self.sensor.folder.path]

    def commit(self):
        done = run_tool(["--commit-state", self.state])
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))

    def test_every_row_once_across_runs(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-26 21:55", faults=True)
        first = run_tool(self.args)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertIn(b"unreadable rows skipped", first.stderr)
        # Not confirmed yet: the same rows again.
        again = run_tool(self.args)
        self.assertEqual((again.returncode, again.stdout), (0, first.stdout))
        self.commit()
        nothing = run_tool(self.args)
        self.assertEqual((nothing.returncode, nothing.stderr), (0, b""))
        self.assertEqual(nothing.stdout, first.stdout.split(b"\r\n", 1)[0] + b"\r\n",
                         "the header alone")

        self.sensor.grow("AL_2024-10.txt", "2024-10-26 22:00", "2024-10-31 22:55")
        self.sensor.grow("AL_2024-11.txt", "2024-10-31 23:00", "2024-11-01 12:00")
        later = run_tool(self.args)
        self.assertEqual((later.returncode, later.stderr), (0, b""), "old news not told again")
        self.commit()
        whole = run_tool(["--format", "csv", "--tag", "site=home", self.sensor.folder.path])
        self.assertEqual(lines_of(first) + lines_of(later), lines_of(whole))
        self.assertEqual(len(lines_of(whole)), len(self.sensor.readings()))

        november = os.path.realpath(self.sensor.folder.file("AL_2024-11.txt"))
        self.assertEqual(bookmark_lines(self.state), [
            "feed 1",
            f"source {os.path.realpath(self.sensor.folder.path)}",
            "destination standard output",
            "format csv",
            "tag site=home",
            f"confirmed {november}",
            f"confirmed-line {6 + len(self.sensor.months['AL_2024-11.txt'].readings)}",
            f"confirmed-bytes {os.path.getsize(november) - 2 - 209} {os.path.getsize(november)}",
            "confirmed-row 01/11/2024 13:00",
            "confirmed-instant 2024-11-01T12:00:00Z",
            "confirmed-latest 2024-11-01T12:00:00Z",
        ])

    def test_runs_that_end_in_the_hour_written_twice(self):
        # Local 01:00 to 01:55 of 27 October comes twice; runs end in each pass.
        cuts = ["2024-10-26 23:25", "2024-10-27 00:10", "2024-10-27 00:55", "2024-10-27 02:00"]
        start, exported = "2024-10-26 20:00", []
        for cut in cuts:
            self.sensor.grow("AL_2024-10.txt", start, cut)
            start = time.strftime("%Y-%m-%d %H:%M", time.gmtime(mf.utc(cut) + 300))
            done = run_tool(self.args)
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            exported += lines_of(done)
            self.commit()
        self.assertEqual([line.split(",", 1)[0] for line in exported],
                         [time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(instant))
                          for instant in range(mf.utc("2024-10-26 20:00"),
                                               mf.utc("2024-10-27 02:05"), 300)])
        whole = run_tool(["--format", "csv", "--tag", "site=home", self.sensor.folder.path])
        self.assertEqual(exported, lines_of(whole))

    def test_a_row_not_later_than_one_sent_before(self):
        # The clock set back between two runs: the row is left out as in one export.
        month = mf.Month(2)
        for minute in (0, 5, 10):
            month.add(mf.utc(f"2024-05-01 08:{minute:02d}"), ["20.0", "50.0"])
        path = month.write(self.sensor.folder.file("AL_2024-05.txt"))
        self.assertEqual(run_tool(self.args).returncode, 0)
        self.commit()
        for minute in (7, 15):
            month.add(mf.utc(f"2024-05-01 08:{minute:02d}"), ["21.0", "51.0"])
        month.write(path)
        done = run_tool(self.args)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(lines_of(done), ["2024-05-01T08:15:00Z,home,21.0,51.0"])
        self.assertEqual(done.stderr.decode(), f"{PROG}{path}: 1 row not later than the row "
                         "before left out (line 10)\n")

    def test_a_folder_of_any_name(self):
        # A line break, a backslash and a byte that is not UTF-8 in the folder's name.
        odd = os.fsdecode(os.path.join(os.fsencode(self.folder.path), b"sensor\n\\x0a\xff"))
        os.mkdir(odd)
        self.sensor.folder.path = odd
        self.args[-1] = odd
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-23 23:00")
        self.assertEqual(run_tool(self.args).returncode, 0)
        self.commit()
        self.assertEqual(len([line for line in read(self.state).splitlines()
                              if line.startswith(b"source ")]), 1)
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 23:05", "2024-10-23 23:10")
        done = run_tool(self.args)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual([line.split(",", 1)[0] for line in lines_of(done)],
                         ["2024-10-23T23:05:00Z", "2024-10-23T23:10:00Z"])

    def test_an_export_that_failed_leaves_nothing_to_confirm(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-24 21:55")
        first = run_tool(self.args)
        self.assertEqual(first.returncode, 0, first.stderr)
        # Its reader failed: nothing confirmed. The next export fails before it writes
        # anything, and its reader, finding an empty input, succeeds.
        with open(self.sensor.folder.file("AL_2024-12.txt"), "w") as f:
            f.write("not a month file\n")
        failed = run_tool(self.args)
        self.assertEqual((failed.returncode, failed.stdout), (1, b""))
        commit = run_tool(["--commit-state", self.state])
        self.assertEqual(commit.returncode, 1)
        self.assertEqual(commit.stderr.decode(), f"{PROG}{self.state}: no export waits for "
                         "confirmation: the last export with this bookmark failed, or was "
                         "confirmed already (the next export sends the rows after the confirmed "
                         "row)\n")
        self.assertFalse(any(line.startswith("confirmed") for line in bookmark_lines(self.state)))
        os.unlink(self.sensor.folder.file("AL_2024-12.txt"))
        self.assertEqual(run_tool(self.args).stdout, first.stdout, "every row still to send")

    def test_the_bookmark_of_another_feed_is_refused(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-24 21:55")
        self.assertEqual(run_tool(self.args).returncode, 0)
        self.commit()
        other = Folder()
        self.addCleanup(other.remove)
        notes = self.folder.file("notes.txt")
        with open(notes, "w") as f:
            f.write("shopping: bread\n")
        folder = self.sensor.folder.path
        cases = [
            # arguments, the start of the line after "brumalog-export: "
            (["--format", "csv", "--tag", "site=home", "--state", self.state, other.path],
             f"{other.path}: no month file"),
            (["--format", "csv", "--tag", "site=garden", "--state", self.state, folder],
             f"{self.state} is the bookmark of another feed: its tag is 'site=home', this run's "
             "'site=garden'"),
            (["--format", "influx", "--tag", "site=home", "--state", self.state, folder],
             f"{self.state} is the bookmark of another feed: its format is 'csv', this run's "
             "'influx'"),
            (["--format", "csv", "--tag", "site=home", "--state", notes, folder],
             f"{notes} is not a bookmark this tool can use (it does not start with 'feed 1')"),
            (["--format", "csv", "--state", self.folder.file("none/postgres.state"), folder],
             f"cannot write the bookmark {self.folder.file('none/postgres.state')}: its folder "
             "does not exist"),
        ]
        os.mkdir(self.folder.file("sensor2"))
        self.sensor.folder.path, real = self.folder.file("sensor2"), self.sensor.folder.path
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-23 23:00")
        self.sensor.folder.path = real
        cases.append((["--format", "csv", "--tag", "site=home", "--state", self.state,
                       self.folder.file("sensor2")],
                      f"{self.state} is the bookmark of another feed: its source is "
                      f"'{os.path.realpath(folder)}', this run's "
                      f"'{os.path.realpath(self.folder.file('sensor2'))}'"))
        before = read(self.state), read(notes)
        for args, message in cases:
            with self.subTest(args=args):
                done = run_tool(args)
                self.assertEqual((done.returncode, done.stdout), (1, b""), done.stderr)
                self.assertTrue(done.stderr.decode().startswith(PROG + message), done.stderr)
                self.assertEqual((read(self.state), read(notes)), before)

    def test_a_bookmark_that_cannot_be_written_leaves_the_one_before(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-24 21:55")
        self.assertEqual(run_tool(self.args).returncode, 0)
        self.commit()
        before = read(self.state)
        self.sensor.grow("AL_2024-10.txt", "2024-10-24 22:00", "2024-10-25 21:55")
        done = run_tool(self.args, preexec_fn=no_size_limit_on_stdout)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         f"{PROG}cannot write the bookmark {self.state}: File too large\n")
        self.assertEqual(read(self.state), before)
        self.assertEqual(os.listdir(self.folder.path), ["postgres.state"], "nothing left beside it")


def posted_points(peer):
    """The lines of line protocol the peer received, in order."""
    return [line for _, _, body in peer.requests for line in body.decode().splitlines()]


def in_seconds(export):
    """The lines of a --format influx export with their stamps in seconds."""
    return [line[:-9] for line in export.decode().splitlines()]


class PostTest(unittest.TestCase):
    """--post against scripted peers: what a run does with each answer."""

    @classmethod
    def setUpClass(cls):
        need_netns(cls)

    def setUp(self):
        feed_folders(self)
        self.state = self.folder.file("influx.state")
        self.peer = Peer([("answer", 204, "")])
        self.addCleanup(self.peer.close)

    def post(self, *options, env=None, **kwargs):
        return run_tool(["--post", self.peer.url, "--database", "air", "--tag", "site=home",
                         "--state", self.state, *options, self.sensor.folder.path], env=env,
                        **kwargs)

    def whole_export(self):
        done = run_tool(["--format", "influx", "--tag", "site=home", self.sensor.folder.path])
        self.assertEqual(done.returncode, 0, done.stderr)
        return in_seconds(done.stdout)

    def not_sent(self, instant):
        """The end of the line of a failed run whose first row not sent is the one of
        `instant` in October's file."""
        october = self.sensor.months["AL_2024-10.txt"]
        line = next(number for number, text in enumerate(october.lines[6:], 7)
                    if text.startswith(mf.stamp(instant) + ";"))
        return (f"; not sent: {self.sensor.folder.file('AL_2024-10.txt')} line {line} "
                f"({mf.stamp(instant)} local time, "
                f"{time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(instant))}) and the rows after "
                "it, left for the next run\n")

    def test_each_failure_leaves_the_bookmark(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-25 21:55", faults=True)
        done = self.post()
        self.assertEqual(done.returncode, 0, done.stderr)
        before = read(self.state)
        self.sensor.grow("AL_2024-10.txt", "2024-10-25 22:00", "2024-10-26 21:55")
        url = self.peer.url
        cases = [
            # the peer's answer, options, the cause in the line
            (("answer", 500, '{"error":"timeout"}'), [],
             f"{url} answered 500 Internal Server Error: timeout"),
            (("answer", 404, '{"error":"database not found: \\"air\\""}'), [],
             f'{url} answered 404 Not Found: database not found: "air"'),
            (("answer", 413, "Request Entity Too Large"), [],
             f"{url} answered 413 Request Entity Too Large: Request Entity Too Large"),
            (("silent",), ["--timeout", "1"], f"{url} did not answer within 1 s"),
            (("close",), [], f"{url} closed the connection (without an answer)"),
        ]
        for step, options, cause in cases:
            with self.subTest(step=step):
                self.peer.script = [step]
                self.peer.requests = []
                started = time.monotonic()
                done = self.post(*options)
                self.assertEqual(done.returncode, 3, done.stderr)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(done.stderr.decode().splitlines(True)[-1],
                                 PROG + cause + self.not_sent(mf.utc("2024-10-25 22:00")))
                self.assertEqual(read(self.state), before, "the bookmark as it was")
                self.assertEqual(len(self.peer.requests), 1, "no batch after a failed one")
                self.assertLess(time.monotonic() - started, 30)
        self.peer.close()
        done = self.post()
        self.assertEqual(done.returncode, 3)
        self.assertEqual(done.stderr.decode(), PROG + f"{url} refused the connection"
                         + self.not_sent(mf.utc("2024-10-25 22:00")))
        self.assertEqual(read(self.state), before)

    def test_batches_confirmed_before_a_failure_stay_confirmed(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-26 21:55", faults=True)
        for connections in (1, 4):
            with self.subTest(connections=connections):
                os.unlink(self.state) if os.path.exists(self.state) else None
                self.peer.requests, self.peer.answers = [], {}
                self.peer.script = [("answer", 204, ""), ("answer", 204, ""),
                                    ("answer", 500, '{"error":"engine full"}')]
                done = self.post("--batch", "200", "--connections", str(connections))
                self.assertEqual(done.returncode, 3)
                # The batches in the order of their rows, and what each was answered.
                batches = sorted((int(body.split(b"\n", 1)[0].rsplit(b" ", 1)[1]),
                                  int(body.splitlines()[-1].rsplit(b" ", 1)[1]), n,
                                  len(body.splitlines()))
                                 for n, (_, _, body) in enumerate(self.peer.requests))
                if connections == 1:
                    self.assertEqual([self.peer.answers[n] for _, _, n, _ in batches],
                                     [204, 204, 500], "no batch after the one that failed")
                # About --batch points each, the last one of the rows excepted.
                self.assertTrue(all(200 <= size < 400 for *_, size in batches[:-1]), batches)
                self.assertLess(batches[-1][3], 400)
                taken = 0
                while self.peer.answers[batches[taken][2]] == 204:
                    taken += 1
                first_not_sent = batches[taken][0]
                self.assertTrue(done.stderr.decode().endswith(self.not_sent(first_not_sent)),
                                done.stderr)
                if taken == 0:
                    # The first batch of the rows failed (the second to arrive, say).
                    self.assertFalse(os.path.exists(self.state), "no bookmark yet")
                else:
                    bookmark = dict(line.split(" ", 1) for line in bookmark_lines(self.state))
                    confirmed = calendar.timegm(time.strptime(bookmark["confirmed-instant"],
                                                              "%Y-%m-%dT%H:%M:%SZ"))
                    self.assertTrue(batches[taken - 1][1] <= confirmed < first_not_sent)

                self.peer.script = [("answer", 204, "")]
                before = len(self.peer.requests)
                done = self.post("--batch", "200", "--connections", str(connections))
                self.assertEqual(done.returncode, 0, done.stderr)
                taken_points = [line for n, (_, _, body) in enumerate(self.peer.requests[:before])
                                if n in {b[2] for b in batches[:taken]}
                                for line in body.decode().splitlines()]
                again = [line for _, _, body in self.peer.requests[before:]
                         for line in body.decode().splitlines()]
                self.assertEqual(sorted(taken_points + again), sorted(self.whole_export()))

    def test_a_batch_taken_after_one_that_failed_does_not_move_the_bookmark(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-26 21:55")
        refused = f" {mf.utc('2024-10-25 12:00')}\n".encode()

        def answer(body):
            if refused in body:
                time.sleep(1)  # the batches after it are taken meanwhile
                return 500, '{"error":"no"}'
            return 204, ""
        self.peer.script = [("answer by", answer)]
        done = self.post("--batch", "100", "--connections", "4")
        self.assertEqual(done.returncode, 3)
        batches = sorted((int(body.split(b"\n", 1)[0].rsplit(b" ", 1)[1]),
                          int(body.splitlines()[-1].rsplit(b" ", 1)[1]), refused in body)
                         for _, _, body in self.peer.requests)
        failed = [b[2] for b in batches].index(True)
        self.assertLess(failed + 1, len(batches), "batches after the one refused were taken")
        self.assertTrue(done.stderr.decode().endswith(self.not_sent(batches[failed][0])),
                        done.stderr)
        bookmark = dict(line.split(" ", 1) for line in bookmark_lines(self.state))
        self.assertEqual(bookmark["confirmed-instant"], time.strftime(
            "%Y-%m-%dT%H:%M:%SZ", time.gmtime(batches[failed - 1][1])))

    def test_credentials_and_the_address(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-23 23:00")
        secret = "s3cr:t pass"
        credentials = self.folder.file("influx.credentials")
        with open(credentials, "w") as f:
            f.write(f"user feeder\npassword {secret}\n")
        os.chmod(credentials, 0o600)
        basic = "Basic " + base64.b64encode(f"feeder:{secret}".encode()).decode()
        cases = [
            # options, environment, Authorization sent
            (["--credentials", credentials], {}, basic),
            ([], {"INFLUX_USERNAME": "feeder", "INFLUX_PASSWORD": secret}, basic),
            ([], {}, None),
        ]
        for options, env, authorization in cases:
            with self.subTest(options=options, env=list(env)):
                self.peer.requests = []
                os.environ.pop("INFLUX_USERNAME", None)
                done = run_tool(["--post", self.peer.url + "/influx/", "--database", "air & co=2",
                                 *options, self.sensor.folder.path], env=env)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
                path, headers, _ = self.peer.requests[0]
                self.assertEqual(path, "/influx/write?db=air%20%26%20co%3D2&precision=s")
                self.assertEqual(headers.get("Authorization"), authorization)

        # The secret is kept nowhere: not in the bookmark, not on standard error.
        done = run_tool(["--post", self.peer.url, "--database", "air", "--credentials",
                         credentials, "--state", self.state, self.sensor.folder.path])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn(b"s3cr", read(self.state))
        os.chmod(credentials, 0o644)
        refused = [
            (["--credentials", credentials],
             f"{credentials}: other users may read or change this file of credentials: make it "
             f"yours alone (chmod 600 {credentials})"),
            (["--post", "http://feeder:s3cr@127.0.0.1:1"], "--post: give the user and password in "
             "a file (--credentials) or in INFLUX_USERNAME and INFLUX_PASSWORD, not in the URL"),
            (["--post", self.peer.url + "/write?db=air"], "--post takes the server's address alone "
             "(such as http://127.0.0.1:8086): the tool writes the /write query itself"),
            (["--post", "ftp://127.0.0.1"], "--post 'ftp://127.0.0.1' is not an http:// or https:// "
             "URL"),
        ]
        for options, message in refused:
            with self.subTest(options=options):
                self.peer.requests = []
                done = run_tool(["--post", self.peer.url, "--database", "air", *options,
                                 self.sensor.folder.path])
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.decode(), PROG + message + "\n")
                self.assertEqual(self.peer.requests, [], "nothing sent")

    def test_a_bookmark_that_cannot_be_written_after_a_confirmed_batch(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-24 21:55")
        self.assertEqual(self.post().returncode, 0)
        before = read(self.state)
        self.sensor.grow("AL_2024-10.txt", "2024-10-24 22:00", "2024-10-25 21:55")
        done = self.post(preexec_fn=no_size_limit_on_stdout)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         f"{PROG}cannot write the bookmark {self.state}: File too large\n")
        self.assertEqual(read(self.state), before)
        self.assertEqual(os.listdir(self.folder.path), ["influx.state"])
        # The next run sends those rows again: the same points.
        self.assertEqual(self.post().returncode, 0)
        points = posted_points(self.peer)
        self.assertEqual(sorted(set(points)), sorted(self.whole_export()))


class PostInfluxTest(unittest.TestCase):
    """--post and --state against influxd, stopped, refusing and killed on the way."""

    @classmethod
    def setUpClass(cls):
        need_netns(cls)
        cls.folder = Folder.for_class(cls)
        cls.influx = Influx(cls.folder)
        cls.addClassCleanup(cls.influx.stop)

    def setUp(self):
        self.sensor = Sensor(Folder())
        self.addCleanup(self.sensor.folder.remove)
        self.state = self.sensor.folder.file("influx.state")
        self.database = self.id().rsplit(".", 1)[1]
        self.influx.query("", f'CREATE DATABASE "{self.database}"')

    def post(self, *options, url="http://127.0.0.1:8086", **kwargs):
        return run_tool(["--post", url, "--database", self.database, "--tag", "site=home",
                         "--state", self.state, *options, self.sensor.folder.path], **kwargs)

    def assert_points(self, readings, database=None):
        """The database holds exactly these readings, each once at its instant."""
        series = self.influx.query(database or self.database, "SELECT * FROM airlink GROUP BY *")
        self.assertEqual(len(series), 1)
        self.assertEqual(series[0]["tags"], {"site": "home"})
        got = [dict(zip(series[0]["columns"], values)) for values in series[0]["values"]]
        expected = [(t, v) for t, v in readings if any(x is not None for x in v.values())]
        self.assertEqual([point["time"] for point in got], [t for t, _ in expected])
        for point, (instant, values) in zip(got, expected):
            self.assertEqual({m: point[m] for m in mf.MEMBERS}, {m: values.get(m)
                                                                  for m in mf.MEMBERS}, instant)

    def test_rows_recorded_while_the_engine_is_down_arrive_after(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-26 21:55", faults=True)
        done = self.post()
        self.assertEqual(done.returncode, 0, done.stderr)
        before = read(self.state)
        self.influx.stop()
        try:
            # The outage crosses the hour written twice and the end of the month.
            for first, last, name in (("2024-10-26 22:00", "2024-10-27 06:00", "AL_2024-10.txt"),
                                      ("2024-10-27 06:05", "2024-10-31 22:55", "AL_2024-10.txt"),
                                      ("2024-10-31 23:00", "2024-11-01 12:00", "AL_2024-11.txt")):
                self.sensor.grow(name, first, last)
                done = self.post()
                self.assertEqual(done.returncode, 3)
                self.assertIn("http://127.0.0.1:8086 refused the connection; not sent: "
                              f"{self.sensor.folder.file('AL_2024-10.txt')} line ",
                              done.stderr.decode())
                self.assertEqual(read(self.state), before)
        finally:
            self.influx.start()
        done = self.post()
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assert_points(self.sensor.readings())
        hour = self.influx.query(self.database, "SELECT temp FROM airlink WHERE "
                                 "time >= '2024-10-26T23:00:00Z' AND time < '2024-10-27T01:00:00Z'")
        self.assertEqual([v[0] for v in hour[0]["values"]],
                         list(range(mf.utc("2024-10-26 23:00"), mf.utc("2024-10-27 01:00"), 300)))
        self.assertIn(f"confirmed {os.path.realpath(self.sensor.folder.file('AL_2024-11.txt'))}",
                      bookmark_lines(self.state))

    def test_a_field_type_conflict_leaves_the_bookmark(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-25 21:55")
        self.assertEqual(self.post().returncode, 0)
        before = read(self.state)
        sent = len(self.sensor.readings())
        # Another program wrote "temp" as a text in the shard of the days to come.
        status, body = self.influx.write(self.database, b'airlink,site=home temp="warm" '
                                         + str(mf.utc("2024-11-01 00:00") * 10**9).encode())
        self.assertEqual(status, 204, body)
        self.sensor.grow("AL_2024-10.txt", "2024-10-25 22:00", "2024-10-31 22:55")
        done = self.post("--batch", "100000")
        self.assertEqual(done.returncode, 3)
        line = done.stderr.decode()
        self.assertTrue(line.startswith(PROG + "http://127.0.0.1:8086 answered 400 Bad Request: "
                                        "partial write: field type conflict: "), line)
        first = mf.utc("2024-10-25 22:00")
        self.assertTrue(line.endswith(
            f"; not sent: {self.sensor.folder.file('AL_2024-10.txt')} line "
            f"{7 + sent} ({mf.stamp(first)} local time, "
            "2024-10-25T22:00:00Z) and the rows after it, left for the next run\n"), line)
        self.assertEqual(line.count("\n"), 1)
        self.assertEqual(read(self.state), before)

    def test_killed_between_the_post_and_the_bookmark(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-26 21:55", faults=True)
        proxy = Peer([("forward",), ("forward",), ("forward and kill",)], influx=self.influx)
        self.addCleanup(proxy.close)
        process = subprocess.Popen([sys.executable, TOOL, "--post", proxy.url, "--database",
                                    self.database, "--tag", "site=home", "--state", self.state,
                                    "--batch", "300", "--connections", "1",
                                    self.sensor.folder.path],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proxy.kill_when_confirmed(process.pid)
        process.communicate(timeout=300)
        self.assertEqual(process.returncode, -signal.SIGKILL)
        sent = [len(body.splitlines()) for _, _, body in proxy.requests]
        self.assertEqual(len(sent), 3)
        # The third batch is in the database, the bookmark after the second.
        last_killed = int(proxy.requests[2][2].splitlines()[-1].rsplit(b" ", 1)[1])
        self.assertEqual(len(self.influx.query(self.database, "SELECT * FROM airlink WHERE "
                                                f"time = {last_killed}s")), 1)
        last_confirmed = int(proxy.requests[1][2].splitlines()[-1].rsplit(b" ", 1)[1])
        bookmark = dict(line.split(" ", 1) for line in bookmark_lines(self.state))
        self.assertEqual(bookmark["confirmed-instant"],
                         time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(last_confirmed)))

        proxy.script = [("forward",)]
        self.sensor.grow("AL_2024-10.txt", "2024-10-26 22:00", "2024-10-27 03:00")
        done = run_tool(["--post", proxy.url, "--database", self.database, "--tag", "site=home",
                         "--state", self.state, "--batch", "300", self.sensor.folder.path])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_points(self.sensor.readings())

    def test_the_feed_of_the_readme_and_of_its_timer(self):
        home = Home(self)
        home.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-25 21:55", faults=True)
        done = home.run(readme_block("CREATE DATABASE airlink", "--post"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_points(home.sensor.readings(), "airlink")
        # The timer's service runs the same feed on.
        home.sensor.grow("AL_2024-10.txt", "2024-10-25 22:00", "2024-10-27 06:00")
        with open(os.path.join(TOP, "contrib", "systemd", "brumalog-feed.service")) as f:
            command = re.search(r"^ExecStart=(.*)$", f.read(), re.M).group(1)
        done = subprocess.run(shlex.split(command.replace("%h", home.path)), capture_output=True,
                              timeout=300, stdin=subprocess.DEVNULL)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assert_points(home.sensor.readings(), "airlink")

    def test_a_resend_changes_nothing(self):
        self.sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-27 03:00", faults=True)
        for _ in range(2):
            done = run_tool(["--post", "http://127.0.0.1:8086", "--database", self.database,
                             "--tag", "site=home", self.sensor.folder.path])
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assert_points(self.sensor.readings())


def readme_block(*texts):
    """The sh block of the feeds' page (docs/sending.md) that holds all the `texts`."""
    with open(os.path.join(TOP, "docs", "sending.md"), encoding="utf-8") as f:
        blocks = re.findall(r"^```sh\n(.*?)^```$", f.read(), re.M | re.S)
    found = [block for block in blocks if all(text in block for text in texts)]
    assert len(found) == 1, f"{len(found)} blocks of docs/sending.md hold {texts}"
    return found[0]


class Home:
    """A home folder whose ~/brumalog holds the export tool and a Sensor's files."""

    def __init__(self, test):
        self.folder = Folder()
        test.addCleanup(self.folder.remove)
        self.path = self.folder.path
        brumalog = Folder()
        os.rmdir(brumalog.path)
        brumalog.path = self.folder.file("brumalog")
        os.mkdir(brumalog.path)
        os.symlink(TOOL, os.path.join(brumalog.path, "brumalog-export"))
        self.sensor = Sensor(brumalog)

    def run(self, script, env=None):
        """Runs a README block as the README test does: sh -e in the home folder."""
        return subprocess.run(["sh", "-e", "-c", script], cwd=self.path, capture_output=True,
                              timeout=300, env=dict(os.environ, HOME=self.path, **(env or {})))


class PostgresFeedTest(unittest.TestCase):
    """The README's feed of PostgreSQL, run as written against a server that stops,
    and a run killed between psql and --commit-state."""

    @classmethod
    def setUpClass(cls):
        cls.folder = Folder.for_class(cls)
        cls.pg = Postgres(cls.folder)
        cls.addClassCleanup(cls.pg.stop)
        cls.pg.sql("CREATE DATABASE air")
        cls.env = {"PGHOST": cls.pg.dir, "PGUSER": "brumalog",
                   "PATH": "/usr/lib/postgresql/15/bin:" + os.environ["PATH"]}

    def assert_table(self, readings):
        """The table holds exactly these readings of the site "home", each once."""
        rows = self.pg.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                            self.pg.dir, "-U", "brumalog", "-d", "air", "-c",
                            "COPY (SELECT extract(epoch FROM time)::bigint, site, "
                            + ", ".join(f"{m}::text" for m in mf.MEMBERS)
                            + " FROM airlink ORDER BY time) TO STDOUT WITH (FORMAT csv)"])
        got = [line.split(",") for line in rows.splitlines()]
        self.assertEqual([int(row[0]) for row in got], [t for t, _ in readings])
        for row, (instant, values) in zip(got, readings):
            self.assertEqual(row[1], "home")
            for member, kind, text in zip(mf.MEMBERS, mf.KINDS, row[2:]):
                value = None if text == "" else (text if kind == "T" else float(text))
                self.assertEqual(value, values.get(member), f"{member} at {instant}")

    def test_the_feed_of_the_readme(self):
        home = Home(self)
        sensor = home.sensor
        table = readme_block("CREATE TABLE airlink")
        feed = readme_block("--commit-state", "psql")
        before_commit = feed[:feed.index("&&\n  ~/brumalog/brumalog-export --commit-state")]
        state = sensor.folder.file("postgres.state")

        done = home.run(table, self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        sensor.grow("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-26 21:55", faults=True)
        done = home.run(feed, self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_table(sensor.readings())

        # Stored, then killed before the bookmark moved: sent again next time.
        sensor.grow("AL_2024-10.txt", "2024-10-26 22:00", "2024-10-27 06:00")
        done = home.run(before_commit, self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_table(sensor.readings())
        done = home.run(feed, self.env)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assert_table(sensor.readings())

        # The server down across the end of the month.
        self.pg.stop()
        try:
            confirmed = [line for line in bookmark_lines(state) if line.startswith("confirmed")]
            sensor.grow("AL_2024-10.txt", "2024-10-27 06:05", "2024-10-31 22:55")
            sensor.grow("AL_2024-11.txt", "2024-10-31 23:00", "2024-11-01 12:00")
            # psql's own messages follow the locale, which the suite also runs under.
            done = home.run(feed, dict(self.env, LC_ALL="C.UTF-8"))
            self.assertNotEqual(done.returncode, 0)
            self.assertIn(b"psql: error:", done.stderr)
            self.assertEqual([line for line in bookmark_lines(state)
                              if line.startswith("confirmed")], confirmed)
        finally:
            self.pg.start()
        done = home.run(feed, self.env)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assert_table(sensor.readings())
        done = home.run(feed, self.env)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assert_table(sensor.readings())


class FeedUnitsTest(unittest.TestCase):
    """The feed's systemd units: systemd reads them as meant, with the tool in place."""

    def test_units_verified_and_the_timer_after_the_reading(self):
        analyze = need("systemd-analyze", "systemd")
        folder = Folder()
        self.addCleanup(folder.remove)
        units = os.path.join(TOP, "contrib", "systemd")
        with open(os.path.join(units, "brumalog-feed.service")) as f:
            service = f.read()
        with open(folder.file("brumalog-feed.service"), "w") as f:
            f.write(service.replace("ExecStart=%h/brumalog/brumalog-export",
                                    f"ExecStart={TOOL}", 1))
        with open(os.path.join(units, "brumalog-feed.timer")) as f:
            timer = f.read()
        with open(folder.file("brumalog-feed.timer"), "w") as f:
            f.write(timer)
        done = subprocess.run([analyze, "verify", folder.file("brumalog-feed.service"),
                               folder.file("brumalog-feed.timer")], capture_output=True,
                              timeout=120)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        calendar_ = re.search(r"^OnCalendar=(.*)$", timer, re.M).group(1)
        done = subprocess.run([analyze, "calendar", "--iterations=4", calendar_],
                              capture_output=True, timeout=120, env=dict(os.environ, TZ="UTC"))
        self.assertEqual(done.returncode, 0, done.stderr)
        times = re.findall(r"(\d\d):(\d\d):(\d\d) UTC", done.stdout.decode())
        self.assertEqual(len(times), 4, done.stdout)
        minutes = [int(h) * 60 + int(m) for h, m, _ in times]
        self.assertEqual({second for _, _, second in times}, {"40"})
        self.assertTrue(all(m % 5 == 0 for m in minutes), times)
        self.assertEqual([(b - a) % (24 * 60) for a, b in zip(minutes, minutes[1:])], [5, 5, 5])


if __name__ == "__main__":
    unittest.main()
