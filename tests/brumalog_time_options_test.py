#!/usr/bin/python3
"""The time options of the tools, end to end: the same text selects the same
rows in brumalog-export (--from, --since), brumalog-plot (--from, --to) and
brumalog-check (--at), whichever way the instant is written; a French time
that does not exist or exists twice is refused by every tool, with one line,
exit status 2 and nothing written."""

import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.dont_write_bytecode = True
import month_fixture as mf  # noqa: E402

TOOLS = os.path.join(TOP, "tools")
DAY = "2026-12-21"
# 11:00 French time on 21 December 2026, written each way the tools read it.
FORMS = ["2026-12-21 11:00", "2026-12-21T11:00", "2026-12-21T10:00Z",
         "2026-12-21T11:00+01:00", "2026-12-21T12:00:00+02:00"]
INSTANT = mf.utc("2026-12-21 10:00")


ZONES = ["Europe/Paris", "UTC", "America/New_York", "Asia/Tokyo"]


def run(tool, args, env=None):
    return subprocess.run([sys.executable, os.path.join(TOOLS, tool)] + args,
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, **{"TZ": "Europe/Paris", **(env or {})}))


def french(instant):
    return mf.local_of(instant).strftime("%Y-%m-%d %H:%M")


class Folder:
    """A folder holding one month file of rows every five minutes."""

    def __init__(self, test, name, first, last):
        self.path = tempfile.mkdtemp(prefix="brumalog-time-options-test.")
        test.addCleanup(shutil.rmtree, self.path)
        self.month = mf.Month(columns=24)
        self.month.fill(first, last, 300)
        self.file = self.month.write(os.path.join(self.path, name))
        self.instants = [t for t, _ in self.month.readings]


def exported(test, args, path):
    done = run("brumalog-export", ["--format", "csv"] + args + [path])
    test.assertEqual(done.returncode, 0, done.stderr)
    test.assertEqual(done.stderr, "")
    lines = done.stdout.splitlines()[1:]
    return [mf.utc(line.split(",", 1)[0][:16].replace("T", " ")) for line in lines]


def summarised(test, args, path):
    """(rows in the range, first and last French time) of the plot's summary."""
    done = run("brumalog-plot", ["--summary"] + args + [path])
    test.assertEqual(done.returncode, 0, done.stderr)
    count = re.search(r"^Rows: ([0-9]+) in the range", done.stdout, re.M)
    span = re.search(r"^From ([0-9-]+ [0-9:]+) to ([0-9-]+ [0-9:]+), French time", done.stdout,
                     re.M)
    test.assertIsNotNone(count, done.stdout)
    test.assertIsNotNone(span, done.stdout)
    return int(count.group(1)), span.group(1), span.group(2)


def shape(instants):
    return len(instants), french(instants[0]), french(instants[-1])


class SameRowsTest(unittest.TestCase):
    def test_one_text_one_boundary_in_every_tool(self):
        # 10:00 to 12:00 French time (09:00 to 11:00 UTC).
        folder = Folder(self, "AL_2026-12.txt", mf.utc(f"{DAY} 09:00"), mf.utc(f"{DAY} 11:00"))
        before = [t for t in folder.instants if t < INSTANT]
        after = [t for t in folder.instants if t >= INSTANT]
        self.assertTrue(before and after)
        for text in FORMS:
            with self.subTest(text=text):
                self.assertEqual(exported(self, ["--from", text], folder.file), after)
                self.assertEqual(exported(self, ["--since", text], folder.file), after[1:])
                self.assertEqual(summarised(self, ["--from", text], folder.file), shape(after))
                self.assertEqual(summarised(self, ["--to", text], folder.file), shape(before))

    def test_check_judges_at_the_same_instant(self):
        cases = [
            # the rows up to (UTC), exit status, the verdict's end
            ("09:55", 0, "last reading 2026-12-21 10:55 French time (UTC+1) in AL_2026-12.txt, "
                         "5 min ago"),
            ("10:00", 0, "last reading 2026-12-21 11:00 French time (UTC+1) in AL_2026-12.txt, "
                         "0 min ago"),
            ("11:00", 65, "the sensor's clock seems wrong: the last reading (2026-12-21 12:00 "
                         "French time (UTC+1) in AL_2026-12.txt) is 1 h 00 min ahead of this "
                         "computer's clock"),
        ]
        for last, status, verdict in cases:
            folder = Folder(self, "AL_2026-12.txt", mf.utc(f"{DAY} 09:00"),
                            mf.utc(f"{DAY} {last}"))
            # Whatever this computer's zone: 21 December there too, the same month file.
            for text, zone in itertools.product(FORMS, ZONES):
                with self.subTest(last=last, text=text, zone=zone):
                    done = run("brumalog-check", ["--at", text, folder.path], {"TZ": zone})
                    self.assertEqual(done.returncode, status, done.stderr)
                    lines = (done.stderr if status else done.stdout).splitlines()
                    self.assertEqual(lines[-1], f"brumalog-check: {folder.path}: {verdict}")

    def test_check_says_that_a_time_without_zone_is_french_time_now(self):
        folder = Folder(self, "AL_2026-12.txt", mf.utc(f"{DAY} 09:00"), mf.utc(f"{DAY} 10:00"))
        note = ("brumalog-check: note: --at 2026-12-21 11:00 is French time (UTC+1), "
                "2026-12-21 10:00 UTC; before, --at read a time without a zone as UTC: for "
                "that, write --at 2026-12-21T11:00Z\n")
        for text, told in [("2026-12-21 11:00", note), ("2026-12-21T11:00", note),
                           ("2026-12-21T10:00Z", ""), ("2026-12-21T11:00+01:00", "")]:
            with self.subTest(text=text):
                done = run("brumalog-check", ["--at", text, folder.path])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, told)

    def test_either_instant_of_the_repeated_hour(self):
        # French time 00:00 to 03:00 on 25 October 2026: 01:00-01:59 twice.
        folder = Folder(self, "AL_2026-10.txt", mf.utc("2026-10-24 22:00"),
                        mf.utc("2026-10-25 02:00"))
        picked = []
        for text, instant in [("2026-10-25 01:30+02:00", "2026-10-24 23:30"),
                              ("2026-10-25 01:30+01:00", "2026-10-25 00:30")]:
            with self.subTest(text=text):
                after = [t for t in folder.instants if t >= mf.utc(instant)]
                before = [t for t in folder.instants if t < mf.utc(instant)]
                picked.append(len(after))
                self.assertEqual(exported(self, ["--from", text], folder.file), after)
                self.assertEqual(summarised(self, ["--from", text], folder.file), shape(after))
                self.assertEqual(summarised(self, ["--to", text], folder.file), shape(before))
        self.assertEqual(picked[0] - picked[1], 12)  # the hour between the two


class BadTimeTest(unittest.TestCase):
    def test_refused_by_every_tool_with_nothing_written(self):
        folder = Folder(self, "AL_2026-10.txt", mf.utc("2026-10-24 22:00"),
                        mf.utc("2026-10-25 02:00"))
        picture = os.path.join(folder.path, "out.svg")
        state = os.path.join(folder.path, "feed.state")
        textfile = os.path.join(folder.path, "check.prom")
        uses = [
            ("brumalog-plot", ["--from", "{}", folder.file, picture]),
            ("brumalog-plot", ["--to", "{}", "--summary", folder.file]),
            ("brumalog-export", ["--format", "influx", "--state", state, "--from", "{}",
                                 folder.file]),
            ("brumalog-export", ["--format", "csv", "--since", "{}", folder.file]),
            ("brumalog-check", ["--textfile", textfile, "--at", "{}", folder.path]),
            ("airlink-sim", ["--port", "0", "--once", "--ts", "{}"]),
        ]
        texts = [
            ("2026-10-25 01:30", "is twice in French time on 2026-10-25 (the change to winter "
                                 "time): write '2026-10-25 01:30+02:00' for the first"),
            ("2026-03-29 01:30", "does not exist in French time"),
            ("2026-03-29 01:30:00", "is not a time"),
        ]
        for tool, args in uses:
            for text, reason in texts:
                with self.subTest(tool=tool, args=args[0], text=text):
                    done = run(tool, [text if a == "{}" else a for a in args])
                    self.assertEqual(done.returncode, 2)
                    self.assertEqual(done.stdout, "")
                    lines = done.stderr.splitlines()
                    self.assertIn(reason, lines[-1])
                    self.assertTrue(lines[-1].startswith(f"{tool}: error: argument "), lines[-1])
                    self.assertEqual(sorted(os.listdir(folder.path)), ["AL_2026-10.txt"])


if __name__ == "__main__":
    unittest.main()
