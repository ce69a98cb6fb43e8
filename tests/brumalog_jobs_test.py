#!/usr/bin/env python3
"""Tests of --jobs, the month files read by several processes in brumalog-export
and brumalog-report, and the summary of brumalog-plot made by several: the
same output, messages and exit status as
one process (--jobs 1, which reads the files in the tool's own process), for
files in order and for the cases where a file's rows depend on the file before
(the hour of October written twice across two files, files out of order); the
bad values of --jobs and bad files; the ordered map of brumalog_tools.jobs; and
the bookmark of a push whose files are read by four processes.

FeedTest runs inside a private network namespace (tests/netns), its peer on
127.0.0.1; ctest runs it so. The other groups run anywhere:
python3 tests/brumalog_jobs_test.py OrderedTest OutputsTest BadInputTest.
"""

import calendar
import hashlib
import os
import re
import subprocess
import sys
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.path.insert(0, os.path.join(TOP, "tests"))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.dont_write_bytecode = True
import month_fixture as mf  # noqa: E402
from brumalog_export_feed_test import Peer, bookmark_lines, feed_folders, need_netns  # noqa: E402
from brumalog_export_test import Folder  # noqa: E402
from brumalog_tools import jobs  # noqa: E402

TOOLS = os.path.join(TOP, "tools")
JOBS = ("1", "2", "4")


def run(tool, args, timeout=300):
    return subprocess.run([sys.executable, os.path.join(TOOLS, tool)] + args,
                          capture_output=True, timeout=timeout)


def slow_square(n):
    """n * n, the later tasks done first (a task's worker sleeps the longer the
    earlier it comes)."""
    time.sleep(0.05 * (5 - n))
    if n == 3:
        raise ValueError("three")
    return n * n


class OrderedTest(unittest.TestCase):
    def test_results_in_the_order_of_the_tasks_and_errors_at_their_turn(self):
        for count in (1, 2, 4):
            with self.subTest(jobs=count):
                with jobs.Workers(count, 5) as workers:
                    found = []
                    with self.assertRaisesRegex(ValueError, "three"):
                        for result in workers.ordered(slow_square, range(5)):
                            found.append(result)
                    self.assertEqual(found, [0, 1, 4])
                    # The workers serve another map after an error.
                    self.assertEqual(list(workers.ordered(abs, [-2, 1, -7])), [2, 1, 7])

    def test_workers_are_processes_of_their_own(self):
        with jobs.Workers(3, 6) as workers:
            pids = set(workers.ordered(pid_after, range(6)))
        self.assertNotIn(os.getpid(), pids)
        with jobs.Workers(1, 6) as workers:
            self.assertEqual(set(workers.ordered(pid_after, range(3))), {os.getpid()})

    def test_job_count(self):
        self.assertGreaterEqual(jobs.processor_count(), 1)
        self.assertEqual(jobs.job_count("3"), 3)
        for text in ("0", "-1", "x", "", "1.5", " "):
            with self.subTest(text=text), self.assertRaises(Exception):
                jobs.job_count(text)


def pid_after(_):
    time.sleep(0.05)
    return os.getpid()


class Series:
    """A sensor's folder of four month files, September to December 2024 every five
    minutes (October across the change to winter time), with the fixtures' faults."""

    def __init__(self):
        self.folder = Folder()
        self.months = {}
        spans = [("AL_2024-09.txt", "2024-09-25 22:00", "2024-09-30 21:55"),
                 ("AL_2024-10.txt", "2024-10-23 22:00", "2024-10-31 22:55"),
                 ("AL_2024-11.txt", "2024-11-20 23:00", "2024-11-30 22:55"),
                 ("AL_2024-12.txt", "2024-12-26 23:00", "2024-12-31 22:55")]
        for name, first, last in spans:
            month = mf.Month(24)
            month.fill(mf.utc(first), mf.utc(last), 300, faults=True)
            month.write(self.folder.file(name))
            self.months[name] = month

    def paths(self):
        return [self.folder.file(name) for name in self.months]


def split_october(folder):
    """Two files of one series that meet in the hour of October written twice:
    the first ends at its first 01:30, the second starts at its second 01:00. (A
    file read as if nothing came before it would take its first rows for the first
    01:00.) Returns their paths and the rows' UTC instants."""
    first = mf.Month(24)
    first.fill(mf.utc("2024-10-26 20:00"), mf.utc("2024-10-26 23:30"), 300)
    second = mf.Month(24)
    second.fill(mf.utc("2024-10-27 00:00"), mf.utc("2024-10-27 03:00"), 300)
    paths = [first.write(os.path.join(folder, "a.txt")),
             second.write(os.path.join(folder, "b.txt"))]
    return paths, [instant for m in (first, second) for instant, _ in m.readings]


class OutputsTest(unittest.TestCase):
    """Each tool's output, messages and exit status are those of --jobs 1."""

    @classmethod
    def setUpClass(cls):
        cls.series = Series()
        cls.addClassCleanup(cls.series.folder.remove)

    def same_for_every_count(self, tool, args):
        """Runs args with each --jobs; the result of --jobs 1."""
        results = {}
        for count in JOBS:
            done = run(tool, ["--jobs", count] + args)
            results[count] = (done.returncode, done.stdout, done.stderr)
        for count in JOBS[1:]:
            # The outputs by their digests: a diff of megabytes would take minutes.
            self.assertEqual(summed(results[count]), summed(results["1"]), f"--jobs {count}")
        return results["1"]

    def test_export_in_every_format(self):
        paths = self.series.paths()
        cases = [
            # what, options, files
            ("files in order", [], paths),
            ("--since within the second file", ["--since", "2024-10-27T00:30:00Z"], paths),
            ("files out of order", [], paths[::-1]),
            ("a file given twice", [], paths[:3] + paths[1:2]),
        ]
        for what, options, files in cases:
            for form in ("influx", "csv", "openmetrics"):
                with self.subTest(case=what, format=form):
                    status, out, err = self.same_for_every_count(
                        "brumalog-export", ["--format", form, "--tag", "site=home"] + options
                        + files)
                    self.assertEqual(status, 0, err)
                    self.assertIn(b"unreadable row", err)
                    if files is not paths or options:
                        continue
                    # Every reading of every file, once.
                    if form == "influx":
                        stamps = [int(line.rsplit(b" ", 1)[1]) // 10**9
                                  for line in out.splitlines()]
                        expected = [instant for month in self.series.months.values()
                                    for instant, values in month.readings
                                    if any(v is not None for v in values.values())]
                        self.assertEqual(stamps, expected)

    def test_export_across_the_hour_written_twice(self):
        folder = Folder()
        self.addCleanup(folder.remove)
        paths, instants = split_october(folder.path)
        for form in ("influx", "csv"):
            with self.subTest(format=form):
                status, out, err = self.same_for_every_count(
                    "brumalog-export", ["--format", form] + paths)
                self.assertEqual((status, err), (0, b""))
        status, out, _ = self.same_for_every_count("brumalog-export", ["--format", "influx"]
                                                   + paths)
        self.assertEqual([int(line.rsplit(b" ", 1)[1]) // 10**9 for line in out.splitlines()],
                         instants)

    def test_plot_summary(self):
        other = Folder()
        self.addCleanup(other.remove)
        for name in ("AL_2024-10.txt", "AL_2024-11.txt"):
            os.link(self.series.folder.file(name), other.file(name))
        cases = [
            [self.series.folder.path],
            ["--from", "2024-10-27", "--to", "2024-11-25", self.series.folder.path],
            self.series.paths()[::-1],
            [self.series.folder.path, other.path],
        ]
        for args in cases:
            with self.subTest(args=args):
                status, out, err = self.same_for_every_count("brumalog-plot", ["--summary"] + args)
                self.assertEqual(status, 0, err)
        # The whole folder's temperatures, from the rows the fixtures wrote.
        _, out, _ = self.same_for_every_count("brumalog-plot", ["--summary",
                                                                 self.series.folder.path])
        line = next(line for line in out.decode().splitlines() if line.startswith("temp "))
        values = [values["temp"] for month in self.series.months.values()
                  for _, values in month.readings if values["temp"] is not None]
        count, low, mean, high = line.split()[1:5]
        self.assertEqual((int(count), float(low), mean, float(high)),
                         (len(values), min(values), f"{sum(values) / len(values):.2f}",
                          max(values)))

    def test_report_pages_and_their_refresh(self):
        other = Folder()
        self.addCleanup(other.remove)
        month = mf.Month(24)
        month.fill(mf.utc("2024-11-25 23:00"), mf.utc("2024-11-30 22:40"), 600)
        month.write(other.file("AL_2024-11.txt"))
        out = Folder()
        self.addCleanup(out.remove)
        for aqi in ("us", "uk", "eu"):
            pages = {}
            for count in JOBS:
                target = os.path.join(out.path, f"{aqi}-{count}")
                done = run("brumalog-report", ["--jobs", count, "--aqi", aqi,
                                               self.series.folder.path, other.path,
                                               "--out", target])
                self.assertEqual(done.returncode, 0, done.stderr)
                pages[count] = (done.stderr,
                                {name: unclocked(name, read(os.path.join(target, name)))
                                 for name in os.listdir(target)})
            with self.subTest(aqi=aqi):
                self.assertEqual(sorted(pages["1"][1]), [".brumalog-report.json", "2024-09.html",
                                                         "2024-10.html", "2024-11.html",
                                                         "2024-12.html", "2024.html",
                                                         "index.html"])
                for count in JOBS[1:]:
                    self.assertTrue(pages[count] == pages["1"], f"--jobs {count}: not the same")
        # A new reading in November: its page, its year's and the index made again, the
        # others kept.
        target = os.path.join(out.path, "us-4")
        before = {name: os.stat(os.path.join(target, name)).st_ino for name in os.listdir(target)}
        with open(other.file("AL_2024-11.txt"), "ab") as f:
            instant = mf.utc("2024-11-30 22:50")
            f.write(month.row_text(instant, month.texts(0, instant)).encode()
                    + b"\r\n")
        done = run("brumalog-report", ["--jobs", "4", self.series.folder.path, other.path,
                                       "--out", target])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"3 pages written, 3 unchanged", done.stdout)
        after = {name: os.stat(os.path.join(target, name)).st_ino for name in os.listdir(target)}
        self.assertEqual({name for name in before if before[name] != after[name]},
                         {"2024-11.html", "2024.html", "index.html", ".brumalog-report.json"})


    def test_the_workers_of_a_killed_run_end_with_it(self):
        # A worker left behind would hold the report's lock on its folder: the next
        # run would wait for it forever.
        out = Folder()
        self.addCleanup(out.remove)
        target = os.path.join(out.path, "report")
        argv = [sys.executable, os.path.join(TOOLS, "brumalog-report"), "--jobs", "2",
                self.series.folder.path, "--out", target]
        process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        workers = []
        deadline = time.monotonic() + 60
        while not workers and process.poll() is None and time.monotonic() < deadline:
            workers = children(process.pid)
        self.assertTrue(workers, "the run started its workers")
        process.kill()
        process.wait()
        while any(alive(pid) for pid in workers) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse([pid for pid in workers if alive(pid)], "no worker left")
        done = subprocess.run(argv, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)


def children(pid):
    """The processes whose parent is `pid`."""
    found = []
    for name in os.listdir("/proc"):
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == pid:
            found.append(int(name))
    return found


def alive(pid):
    """Whether `pid` is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def unclocked(name, data):
    """A report file's bytes, less the index's sentences of when its page was
    made: they follow the clock, so two runs a minute apart differ there."""
    if name == "index.html":
        return re.sub(rb'<p class="when">.*?</p>', b"", data)
    return data


def read(path):
    with open(path, "rb") as f:
        return f.read()


def summed(result):
    """(status, output's length and SHA-256, standard error) of a run."""
    status, out, err = result
    return status, len(out), hashlib.sha256(out).hexdigest(), err.decode()


class BadInputTest(unittest.TestCase):
    """A bad --jobs is wrong use (2), nothing written; a bad file ends the run as
    with one process."""

    @classmethod
    def setUpClass(cls):
        cls.series = Series()
        cls.addClassCleanup(cls.series.folder.remove)

    def test_bad_job_counts(self):
        out = Folder()
        self.addCleanup(out.remove)
        target = os.path.join(out.path, "report")
        tools = [("brumalog-export", ["--format", "csv", self.series.folder.path]),
                 ("brumalog-report", [self.series.folder.path, "--out", target]),
                 ("brumalog-plot", ["--summary", self.series.folder.path])]
        for tool, args in tools:
            for text in ("0", "-2", "four", ""):
                with self.subTest(tool=tool, jobs=text):
                    done = run(tool, ["--jobs", text] + args)
                    self.assertEqual(done.returncode, 2)
                    self.assertEqual(done.stdout, b"")
                    self.assertEqual(done.stderr.decode().splitlines()[-1],
                                     f"{tool}: error: argument --jobs: {text!r} is not a number "
                                     "of processes (1 or more)")
                    self.assertFalse(os.path.exists(target))

    def test_bad_files_as_with_one_process(self):
        folder = Folder()
        self.addCleanup(folder.remove)
        garbage = folder.file("AL_2024-08.txt")
        with open(garbage, "wb") as f:
            f.write(b"not a month file\r\n" * 3)
        unreadable = folder.file("AL_2024-07.txt")
        os.mkdir(unreadable)  # cannot be read as a file, even by root
        good = self.series.paths()
        out = Folder()
        self.addCleanup(out.remove)
        for bad in (garbage, unreadable):
            files = good[:2] + [bad] + good[2:]
            for form in ("influx", "csv", "openmetrics"):
                with self.subTest(format=form, bad=os.path.basename(bad)):
                    results = [run("brumalog-export", ["--jobs", count, "--format", form] + files)
                               for count in JOBS]
                    for done in results:
                        self.assertEqual(done.returncode, 1)
                        self.assertEqual(done.stdout, b"", "nothing written")
                        self.assertEqual(done.stderr, results[0].stderr)
                    self.assertRegex(results[0].stderr.decode().splitlines()[-1],
                                     f"^brumalog-export: {bad}: ")
        # A folder's bad month file: the report writes its page saying why, exit 1.
        report_folder = Folder()
        self.addCleanup(report_folder.remove)
        for name in ("AL_2024-09.txt", "AL_2024-10.txt"):
            os.link(self.series.folder.file(name), report_folder.file(name))
        with open(report_folder.file("AL_2024-11.txt"), "wb") as f:
            f.write(b"not a month file\r\n")
        results = []
        for count in JOBS:
            target = os.path.join(out.path, count)
            done = run("brumalog-report", ["--jobs", count, report_folder.path, "--out", target])
            results.append((done.returncode, done.stdout.replace(target.encode(), b"OUT"),
                            done.stderr, read(os.path.join(target, "2024-11.html"))))
        self.assertEqual(results[0][0], 1)
        self.assertIn(b"AL_2024-11.txt: cannot be read", results[0][2])
        self.assertEqual(results[1:], results[:1] * 2)


class FeedTest(unittest.TestCase):
    """--post with --jobs 4: the files read at once, the batches sent and the
    bookmark moved as with one process."""

    @classmethod
    def setUpClass(cls):
        need_netns(cls)

    def setUp(self):
        feed_folders(self)
        for name, first, last in [("AL_2024-09.txt", "2024-09-28 22:00", "2024-09-30 21:55"),
                                  ("AL_2024-10.txt", "2024-10-25 22:00", "2024-10-31 22:55"),
                                  ("AL_2024-11.txt", "2024-11-28 23:00", "2024-11-30 22:55")]:
            self.sensor.grow(name, first, last, faults=True)

    def post(self, peer, state, count, *options):
        return run("brumalog-export", ["--post", peer.url, "--database", "air", "--state", state,
                                       "--jobs", count, *options, self.sensor.folder.path])

    def test_the_bookmark_never_past_a_row_not_confirmed(self):
        results = {}
        for count in ("1", "4"):
            peer = Peer([("answer", 204, "")] * 5 + [("answer", 500, '{"error":"full"}')])
            self.addCleanup(peer.close)
            state = self.folder.file(f"jobs{count}.state")
            done = self.post(peer, state, count, "--batch", "300", "--connections", "1")
            self.assertEqual(done.returncode, 3, done.stderr)
            bodies = [body for _, _, body in peer.requests]
            self.assertEqual(len(bodies), 6, "no batch after the one refused")
            bookmark = dict(line.split(" ", 1) for line in bookmark_lines(state)
                            if " " in line)
            confirmed = calendar.timegm(time.strptime(bookmark["confirmed-instant"],
                                                      "%Y-%m-%dT%H:%M:%SZ"))
            last_taken = int(bodies[4].splitlines()[-1].rsplit(b" ", 1)[1])
            first_refused = int(bodies[5].splitlines()[0].rsplit(b" ", 1)[1])
            self.assertTrue(last_taken <= confirmed < first_refused)
            results[count] = (bodies, done.stderr.replace(peer.url.encode(), b"URL"),
                              read(state).replace(f"jobs{count}".encode(), b"STATE")
                              .replace(peer.url.encode(), b"URL"))
            # The next run sends the rest, from the first row refused.
            peer.script = [("answer", 204, "")]
            peer.requests = []
            done = self.post(peer, state, count, "--batch", "300", "--connections", "1")
            self.assertEqual(done.returncode, 0, done.stderr)
            first_again = int(peer.requests[0][2].splitlines()[0].rsplit(b" ", 1)[1])
            self.assertEqual(first_again, first_refused)
            self.assertEqual(sum(len(b.splitlines()) for b in bodies[:5])
                             + sum(len(body.splitlines()) for _, _, body in peer.requests),
                             sum(1 for _, values in self.sensor.readings()
                                 if any(v is not None for v in values.values())),
                             "every point once (a row of nulls makes none)")
        for one, four in zip(results["1"], results["4"]):
            self.assertTrue(one == four, f"--jobs 4: not the same: {one!r:.2000} {four!r:.2000}")


if __name__ == "__main__":
    unittest.main()
