#!/usr/bin/env python3
"""Tests of tools/brumalog-alarm: its rules, its episodes and its state, and its
delivery to real peers: a command hook, a local HTTP server (PostTest, inside
tests/netns) and Debian's exim4 delivering to a mailbox file (MailTest).

The month files are written as the recorder writes them, one row every five
minutes; the tool is run after each new row, as its timer would, or once after
them all, as after a night the computer slept.

Run by ctest, or directly: /usr/bin/python3 tests/brumalog_alarm_test.py [GROUP]
(PostTest inside tests/netns).
"""

from __future__ import annotations

import email
import email.header
import email.policy
import http.server
import json
import mailbox
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from typing import Any

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.dont_write_bytecode = True
import month_fixture as mf  # noqa: E402
from brumalog_tools import alarm  # noqa: E402

TOOL = os.path.join(TOP, "tools", "brumalog-alarm")
PYTHON = "/usr/bin/python3"
START = mf.utc("2026-01-10 18:00")  # 19:00 French time (UTC+1)
STEP = 300

# A reading where nothing is wrong, the 24 cells of the recorder's columns.
CALM = {"temp": "20.0", "hum": "45.0", "dew_point": "8.0", "wet_bulb": "12.0",
        "heat_index": "20.0", "pm_1_last": "3.0", "pm_2p5_last": "5.0", "pm_10_last": "6.0",
        "pm_1": "3.0", "pm_2p5": "5.0", "pm_2p5_last_1_hour": "5.0",
        "pm_2p5_last_3_hours": "5.0", "pm_2p5_last_24_hours": "5.0", "pm_2p5_nowcast": "5.0",
        "pm_10": "6.0", "pm_10_last_1_hour": "6.0", "pm_10_last_3_hours": "6.0",
        "pm_10_last_24_hours": "6.0", "pm_10_nowcast": "6.0", "last_report_time": "100126",
        "pct_pm_data_last_1_hour": "100", "pct_pm_data_last_3_hours": "100",
        "pct_pm_data_nowcast": "100", "pct_pm_data_last_24_hours": "100"}

# A hook that appends what it was given, environment and standard input, to a
# JSON-lines log; it fails while the file named by its second argument exists,
# and waits while the third one does.
HOOK = """\
import json, os, sys, time
log, fail, wait = sys.argv[1:4]
while os.path.exists(wait):
    time.sleep(0.05)
if os.path.exists(fail):
    print("refused for the test", file=sys.stderr)
    sys.exit(3)
env = {k: v for k, v in os.environ.items() if k.startswith("BRUMALOG_")}
with open(log, "a", encoding="utf-8") as f:
    f.write(json.dumps({"env": env, "stdin": sys.stdin.read()}) + "\\n")
"""


def local_time(k: int) -> str:
    """The French time of row k, as the notices give it."""
    local = mf.local_of(START + k * STEP)
    return f"{local:%Y-%m-%d %H:%M} French time (UTC+1)"


def hhmm(k: int) -> str:
    return f"{mf.local_of(START + k * STEP):%H:%M}"


class Folder:
    """A sensor's folder whose month file grows one row at a time."""

    def __init__(self, root: str, name: str = "outdoor") -> None:
        self.path = os.path.join(root, name)
        os.makedirs(self.path)
        self.month = mf.Month(24)
        self.rows = 0
        self.file = os.path.join(self.path, "AL_2026-01.txt")

    def add(self, values: dict[str, float | str | None], at: int | None = None) -> None:
        """One row: the calm reading with `values` in place (None for a null cell)."""
        cells = dict(CALM)
        for member, value in values.items():
            cells[member] = value if value is None or isinstance(value, str) else f"{value:.1f}"
        instant = START + (self.rows * STEP if at is None else at)
        self.month.add(instant, [cells[m] for m in mf.MEMBERS])
        self.rows += 1
        self.write()

    def write(self) -> None:
        with open(self.file, "wb") as f:
            f.write(self.month.content())

    def rules(self, text: str) -> None:
        with open(os.path.join(self.path, alarm.RULES_NAME), "w", encoding="utf-8") as f:
            f.write(text)

    def last_at(self) -> str:
        """--at just after the last row: the time of a run that follows it."""
        instant = START + (self.rows - 1) * STEP + 60
        return time.strftime("%Y-%m-%dT%H:%MZ", time.gmtime(instant))

    def state(self) -> bytes | None:
        path = os.path.join(self.path, alarm.STATE_NAME)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()


def run_tool(args: list[str], timeout: float = 120) -> subprocess.CompletedProcess[str]:
    return subprocess.run([PYTHON, TOOL] + args, capture_output=True, text=True,
                          timeout=timeout, env=dict(os.environ, LC_ALL="C.UTF-8"))


class Hook:
    """The command hook, its log and its switches."""

    def __init__(self, root: str) -> None:
        self.script = os.path.join(root, "hook.py")
        with open(self.script, "w", encoding="utf-8") as f:
            f.write(HOOK)
        self.log = os.path.join(root, "hook.log")
        self.fail = os.path.join(root, "hook.fail")
        self.wait = os.path.join(root, "hook.wait")

    def line(self) -> str:
        return f"notify command {PYTHON} {self.script} {self.log} {self.fail} {self.wait}\n"

    def calls(self) -> list[dict[str, Any]]:
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def events(self, rule: str | None = None) -> list[str]:
        return [c["env"]["BRUMALOG_EVENT"] for c in self.calls()
                if rule is None or c["env"]["BRUMALOG_RULE"] == rule]


# Each rule kind on a readings series that rises through its threshold, hovers
# at it and falls back, each on a column of its own: (rule line, column, values,
# rows where the condition began, where the episode started and where it ended,
# words of the start notice, of the end notice).
CASES = [
    ("smoke pm_2p5_nowcast above 35.4 for 10min clear 25", "pm_2p5_nowcast",
     [8, 20, 30, 36, 41, 87, 60, 36, 35, 36, 35.4, 36, 30, 26, 24, 12], 3, 5, 14,
     ["PM2.5 nowcast above 35.4 µg/m³: 87.0 µg/m³ (Unhealthy)", "since 19:15"],
     ["back to Moderate after 55 min, peak 87.0 µg/m³ at 19:25"]),
    ('usg us pm_10 reaches "Unhealthy for Sensitive Groups" for 10min clear Good',
     "pm_10_nowcast", [30, 60, 160, 170, 260, 160, 150, 160, 150, 100, 60, 50, 40], 2, 4, 11,
     ["US EPA AQI at Unhealthy for Sensitive Groups or worse: US EPA AQI 153 Unhealthy "
      "(PM10 nowcast 260.0 µg/m³)"],
     ["back to Good after 45 min, peak US EPA AQI 153 Unhealthy (PM10 nowcast 260.0 µg/m³) "
      "at 19:20"]),
    ("band4 uk pm_10 reaches 4 clear 2", "pm_10_last_24_hours",
     [10, 40, 52, 56, 50.5, 52, 50, 33, 30, 12], 2, 2, 7,
     ["UK DAQI at band 4 Moderate or worse: UK DAQI band 4 Moderate (PM10 24 h 52.0 µg/m³)"],
     ["back to band 2 Low after 25 min, peak UK DAQI band 4 Moderate (PM10 24 h 56.0 µg/m³) "
      "at 19:15"]),
    ("poor eu pm_2p5 reaches Poor clear Fair", "pm_2p5_last_24_hours",
     [5, 15, 26, 30, 25, 26, 24, 21, 19, 9], 2, 2, 8,
     ["European AQI at Poor or worse: European AQI Poor (PM2.5 24 h 26.0 µg/m³)"],
     ["back to Fair after 30 min, peak European AQI Poor (PM2.5 24 h 30.0 µg/m³) at 19:15"]),
    ("dry hum below 30 for 10min clear 35", "hum",
     [45, 35, 29, 28, 25, 31, 29, 30, 34, 36, 40], 2, 4, 9,
     ["humidity below 30 %: 25.0 %", "since 19:10"],
     ["back to 36.0 % after 35 min, lowest 25.0 % at 19:20"]),
]
RULE_NAMES = sorted(case[0].split()[0] for case in CASES)


def fill(folder: Folder, cases: list[tuple[Any, ...]], k: int) -> None:
    """Row k of the cases' series, each on its column (one case per column)."""
    values: dict[str, float | str | None] = {}
    for case in cases:
        series = case[2]
        values[case[1]] = series[min(k, len(series) - 1)]
    folder.add(values)


class RulesTest(unittest.TestCase):
    """The reading of rules and notify lines."""

    def parse(self, text: str) -> alarm.Setup:
        setup = alarm.Setup()
        alarm.parse_rules(text, "rules", setup)
        return setup

    def test_lines_that_cannot_be_read_name_their_line_and_column(self) -> None:
        cases = [
            ("alarm x pm_2p5_nowcast abve 35", 1, 24, "expected above or below"),
            ("# fine\nalarm x pm_2p5_nowcast above 3,5", 2, 30, "expected a number"),
            ("alarm x pm_25 above 35", 1, 9, "no numeric column"),
            ("alarm x last_report_time above 3", 1, 9, "no numeric column"),
            ("alarm x hum below 30 for 10", 1, 26, "expected a duration"),
            ("alarm x hum below 30 clear 20", 1, 28, "must not be below"),
            ("alarm x pm_10 above 30 clear 40", 1, 30, "must not be above"),
            ('alarm x us reaches "Unhealthy for some"', 1, 20, "expected a US EPA AQI level"),
            ("alarm x uk reaches 11", 1, 20, "UK DAQI band 1 to 10"),
            ("alarm x uk reaches 4 clear 5", 1, 28, "must be below"),
            ("alarm x eu reaches Good", 1, 20, "always reached"),
            ("alarm x eu reaches Poor for 1h hold 2", 1, 32, "expected for or clear"),
            ("alarm x stale after 0", 1, 21, "above 0"),
            ('alarm x us reaches "Moderate', 1, 20, "a quote that does not end"),
            ("alarm x", 1, 8, "what the alarm watches"),
            ("alarm x hum above 1\nalarm x hum below 2", 2, 7, "a second alarm named 'x'"),
            ("alert x hum above 1", 1, 1, "expected alarm or notify"),
            ("notify pager 123", 1, 8, "expected command, post or mail"),
            ("notify post ftp://host/x", 1, 13, "http:// or https://"),
            ("notify post http://me:secret@host/x", 1, 13, "no credentials in the URL"),
            ("notify post http://host/x xml", 1, 27, "expected json, text, auth"),
            ("notify mail -oQ/tmp/x", 1, 13, "expected an address"),
            ("notify mail me@example.org from", 1, 32, "sender's address"),
            ("notify command ~/x timeout soon", 1, 28, "time-out"),
        ]
        for text, line, column, why in cases:
            with self.subTest(text=text):
                with self.assertRaises(alarm.RuleError) as caught:
                    self.parse(text)
                self.assertTrue(str(caught.exception).startswith(f"rules:{line}:{column}: "),
                                str(caught.exception))
                self.assertIn(why, str(caught.exception))

    def test_rules_read(self) -> None:
        setup = self.parse(
            '# a comment line\n\n'
            'alarm smoke "pm_2p5 nowcast" above 35.4 for 1h30min clear 25  # trailing\n'
            'alarm usg us pm_10 reaches "unhealthy for sensitive groups" clear good\n'
            'alarm band uk reaches 4\n'
            'alarm dry hum below 30\n'
            'alarm quiet stale after 45min\n'
            'notify post https://push.example/topic text auth ~/token timeout 5s\n'
            'notify mail a@example.org b@example.org from c@example.org\n')
        smoke, usg, band, dry, quiet = setup.rules
        self.assertEqual((smoke.member, smoke.above, smoke.threshold, smoke.clear,
                          smoke.hold.total_seconds()), ("pm_2p5_nowcast", True, 35.4, 25.0, 5400))
        self.assertEqual((usg.scale, usg.pollutants, usg.reach, usg.clear_rank), ("us", ("pm_10",),
                                                                                  2, 0))
        self.assertEqual((band.reach, band.clear_rank, band.pollutants),
                         (3, 2, ("pm_2p5", "pm_10")))
        self.assertEqual((dry.above, dry.clear), (False, 30.0))
        self.assertEqual(quiet.max_age.total_seconds(), 2700)
        post, mail = setup.channels
        self.assertEqual((post.url, post.text, post.auth, post.timeout),
                         ("https://push.example/topic", True, os.path.expanduser("~/token"), 5.0))
        self.assertEqual((mail.to, mail.sender), (["a@example.org", "b@example.org"],
                                                  "c@example.org"))

    def test_a_bad_rule_sends_nothing(self) -> None:
        with tempfile.TemporaryDirectory() as root:
            hook = Hook(root)
            good, bad = Folder(root, "good"), Folder(root, "bad")
            for folder in (good, bad):
                folder.add({"pm_2p5_nowcast": 80})
            good.rules("alarm smoke pm_2p5_nowcast above 35.4\n" + hook.line())
            bad.rules("alarm smoke pm_2p5_nowcast above 35.4\nalarm dry hum under 30\n"
                      + hook.line())
            done = run_tool(["--at", good.last_at(), good.path, bad.path])
            self.assertEqual(done.returncode, alarm.USAGE, done.stderr)
            self.assertIn(f"{bad.path}/{alarm.RULES_NAME}:2:15: expected above or below",
                          done.stderr)
            self.assertEqual(hook.calls(), [])
            self.assertIsNone(good.state())


class EpisodeTest(unittest.TestCase):
    """Episodes through the command hook, from rows read run after run."""

    def setUp(self) -> None:
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.hook = Hook(self.root)
        self.folder = Folder(self.root)
        self.folder.rules("".join(f"alarm {case[0]}\n" for case in CASES) + self.hook.line())

    def run_alarm(self, *more: str) -> subprocess.CompletedProcess[str]:
        return run_tool(["--at", self.folder.last_at(), *more, self.folder.path])

    def test_one_start_and_one_end_per_episode(self) -> None:
        longest = max(len(case[2]) for case in CASES)
        for k in range(longest + 2):
            fill(self.folder, CASES, k)
            done = self.run_alarm()
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, "")
        for rule, _, _, _, start, end, start_words, end_words in CASES:
            name = rule.split()[0]
            with self.subTest(rule=rule):
                calls = [c for c in self.hook.calls() if c["env"]["BRUMALOG_RULE"] == name]
                self.assertEqual([c["env"]["BRUMALOG_EVENT"] for c in calls], ["start", "end"])
                began, ended = calls
                self.assertEqual(began["env"]["BRUMALOG_TIME"], local_time(start))
                self.assertEqual(ended["env"]["BRUMALOG_TIME"], local_time(end))
                self.assertEqual(began["env"]["BRUMALOG_FOLDER"], "outdoor")
                for words in start_words:
                    self.assertIn(words, began["stdin"])
                for words in end_words:
                    self.assertIn(words, ended["stdin"])
                self.assertTrue(began["stdin"].startswith(f"outdoor: alarm {name} started: "))
                self.assertEqual(began["stdin"], began["env"]["BRUMALOG_MESSAGE"] + "\n")
        smoke_start = [c for c in self.hook.calls() if c["env"]["BRUMALOG_RULE"] == "smoke"][0]
        self.assertEqual(smoke_start["env"]["BRUMALOG_CATEGORY"], "Unhealthy")

    def test_an_episode_between_two_runs_is_told_once(self) -> None:
        fill(self.folder, CASES, 0)
        self.assertEqual(self.run_alarm().returncode, 0)
        longest = max(len(case[2]) for case in CASES)
        for k in range(1, longest + 2):
            fill(self.folder, CASES, k)
        for _ in range(2):
            done = self.run_alarm()
            self.assertEqual(done.returncode, 0, done.stderr)
        for rule, _, _, since, _, _, _, end_words in CASES:
            name = rule.split()[0]
            with self.subTest(rule=rule):
                calls = [c for c in self.hook.calls() if c["env"]["BRUMALOG_RULE"] == name]
                self.assertEqual([c["env"]["BRUMALOG_EVENT"] for c in calls], ["episode"])
                self.assertIn("rang and ended between two runs", calls[0]["stdin"])
                self.assertIn(f"from {local_time(since)}",
                              calls[0]["stdin"])
                for words in end_words:
                    self.assertIn(words, calls[0]["stdin"])

    def test_a_failed_delivery_is_kept_and_delivered_once(self) -> None:
        fill(self.folder, CASES, 0)
        self.assertEqual(self.run_alarm().returncode, 0)
        open(self.hook.fail, "w").close()
        for k in range(1, 6):
            fill(self.folder, CASES, k)
        done = self.run_alarm()
        self.assertEqual(done.returncode, alarm.UNDELIVERED)
        self.assertRegex(done.stderr, r"notify command .*: exit status 3: refused for the test; "
                                      r"the notice is kept for the next run\n")
        self.assertEqual(done.stderr.count("\n"), 1, "one line for the channel, not per notice")
        self.assertEqual(self.hook.calls(), [])
        kept = json.loads(self.folder.state())["notices"]
        self.assertEqual(sorted(n["rule"] for n in kept), RULE_NAMES)
        os.unlink(self.hook.fail)
        for _ in range(2):
            done = self.run_alarm()
            self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(c["env"]["BRUMALOG_RULE"] for c in self.hook.calls()),
                         RULE_NAMES)
        self.assertEqual(json.loads(self.folder.state())["notices"], [])

    def test_a_hanging_hook_times_out_and_its_notice_is_kept(self) -> None:
        self.folder.rules("alarm smoke pm_2p5_nowcast above 35.4\n"
                          + self.hook.line().rstrip("\n") + " timeout 1s\n")
        open(self.hook.wait, "w").close()
        self.folder.add({"pm_2p5_nowcast": 50})
        begun = time.monotonic()
        done = self.run_alarm()
        self.assertLess(time.monotonic() - begun, 20)
        self.assertEqual(done.returncode, alarm.UNDELIVERED)
        self.assertIn("gave no answer within 1 s; the notice is kept", done.stderr)
        os.unlink(self.hook.wait)
        time.sleep(0.3)  # the killed hook would have written by now
        self.assertEqual(self.hook.calls(), [])
        self.assertEqual(self.run_alarm().returncode, 0)
        self.assertEqual(self.hook.events(), ["start"])

    def test_two_runs_at_once_send_each_notice_once(self) -> None:
        self.folder.rules("alarm smoke pm_2p5_nowcast above 35.4\n" + self.hook.line())
        self.folder.add({"pm_2p5_nowcast": 50})
        open(self.hook.wait, "w").close()
        command = [PYTHON, TOOL, "--at", self.folder.last_at(), self.folder.path]
        runs = [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for _ in range(3)]
        time.sleep(1)
        os.unlink(self.hook.wait)
        for run in runs:
            _, err = run.communicate(timeout=60)
            self.assertEqual(run.returncode, 0, err)
        self.assertEqual(self.hook.events(), ["start"])

    def test_bad_month_files(self) -> None:
        self.folder.rules("alarm smoke pm_2p5_nowcast above 35.4\n" + self.hook.line())
        self.folder.add({"pm_2p5_nowcast": 10})
        self.assertEqual(self.run_alarm().returncode, 0)
        before = self.folder.state()
        # Torn: the recorder's row half written; then a row the reader skips.
        whole = self.folder.month.row_text(START + STEP, [CALM[m] if m != "pm_2p5_nowcast"
                                                          else "50.0" for m in mf.MEMBERS])
        with open(self.folder.file, "ab") as f:
            f.write(whole[:60].encode())
        done = self.run_alarm()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("AL_2026-01.txt: 1 unreadable row skipped (line 8)", done.stderr)
        self.assertEqual(self.hook.calls(), [])
        with open(self.folder.file, "ab") as f:
            f.write(whole[60:].encode() + b"\r\n")
        done = self.run_alarm()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        self.assertEqual(self.hook.events(), ["start"], "the torn row, once whole, is judged")
        # A row the reader skips is told of by the run that passes it, once.
        calm = self.folder.month.row_text(START + 2 * STEP, [CALM[m] if m != "pm_2p5_nowcast"
                                                             else "60.0" for m in mf.MEMBERS])
        with open(self.folder.file, "ab") as f:
            f.write(b"10/01/2026 garbage;\r\n" + calm.encode() + b"\r\n")
        done = self.run_alarm()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("AL_2026-01.txt: 1 unreadable row skipped (line 9)", done.stderr)
        done = self.run_alarm()
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        # A row from a clock far ahead: not judged, and the rows after it still are.
        rows = [self.folder.month.row_text(START + at, [CALM[m] for m in mf.MEMBERS])
                for at in (30 * 86400, 3 * STEP)]
        with open(self.folder.file, "ab") as f:
            f.write("".join(row + "\r\n" for row in rows).encode())
        done = self.run_alarm()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("AL_2026-01.txt: 1 row dated more than a day ahead of this computer's "
                      "clock not judged (line 11)", done.stderr)
        self.assertEqual(self.hook.events(), ["start", "end"], "the row after it is judged")
        # A file that is no month file: nothing judged, the state left as it was.
        before = self.folder.state()
        with open(self.folder.file, "wb") as f:
            f.write(b"garbage\r\n")
        done = self.run_alarm()
        self.assertEqual(done.returncode, alarm.UNJUDGED)
        self.assertIn("AL_2026-01.txt cannot be read: no header block", done.stderr)
        self.assertEqual(self.folder.state(), before)
        self.assertEqual(self.hook.events(), ["start", "end"])

    def test_stale_readings(self) -> None:
        self.folder.rules("alarm quiet stale after 20min\n" + self.hook.line())
        for _ in range(3):
            self.folder.add({})
        self.assertEqual(self.run_alarm().returncode, 0)
        # Asleep: a gap of an hour in the rows, found at once.
        self.folder.add({}, at=(self.folder.rows + 11) * STEP)
        self.folder.rows += 11
        self.assertEqual(self.run_alarm().returncode, 0)
        self.assertEqual(self.hook.events(), ["episode"])
        self.assertIn("no reading for 1 h 00 min, from 2026-01-10 19:10 French time (UTC+1) to "
                      "2026-01-10 20:10 French time (UTC+1)", self.hook.calls()[0]["stdin"])
        # Awake: the readings stop, the watchdog says so, then they come back.
        later = START + (self.folder.rows + 8) * STEP
        done = run_tool(["--at", time.strftime("%Y-%m-%dT%H:%MZ", time.gmtime(later)),
                         self.folder.path])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.hook.events(), ["episode", "start"])
        self.assertIn("no reading for 45 min (last 2026-01-10 20:10 French time (UTC+1)",
                      self.hook.calls()[1]["stdin"])
        self.folder.add({}, at=(self.folder.rows + 9) * STEP)
        self.folder.rows += 9
        for _ in range(2):
            self.assertEqual(self.run_alarm().returncode, 0)
        self.assertEqual(self.hook.events(), ["episode", "start", "end"])
        self.assertIn("readings back after 50 min", self.hook.calls()[2]["stdin"])

    def test_one_run_covers_several_folders(self) -> None:
        indoor = Folder(self.root, "indoor")
        rules = os.path.join(self.root, "shared.rules")
        with open(rules, "w") as f:
            f.write("alarm smoke pm_2p5_nowcast above 35.4\n" + self.hook.line())
        self.folder.add({"pm_2p5_nowcast": 50})
        indoor.add({"pm_2p5_nowcast": 20})
        indoor.add({"pm_2p5_nowcast": 40})
        done = run_tool(["--rules", rules, "--at", indoor.last_at(), self.folder.path,
                         indoor.path, os.path.join(self.root, "nowhere")])
        self.assertEqual(done.returncode, alarm.UNJUDGED, done.stderr)
        self.assertIn("nowhere: there is no such folder", done.stderr)
        self.assertEqual([(c["env"]["BRUMALOG_FOLDER"], c["env"]["BRUMALOG_TIME"])
                          for c in self.hook.calls()],
                         [("outdoor", local_time(0)), ("indoor", local_time(1))])

    def test_a_folder_name_stays_text_in_each_channel(self) -> None:
        name = 'in"side\n$(touch pwned)\x1b[31m'
        folder = Folder(self.root, name)
        folder.rules("alarm smoke pm_2p5_nowcast above 35.4\n" + self.hook.line())
        folder.add({"pm_2p5_nowcast": 50})
        done = run_tool(["--at", folder.last_at(), folder.path])
        self.assertEqual(done.returncode, 0, done.stderr)
        (call,) = self.hook.calls()
        self.assertEqual(call["env"]["BRUMALOG_FOLDER"], 'in"side\\x0a$(touch pwned)\\x1b[31m')
        self.assertEqual(call["stdin"].count("\n"), 1)
        self.assertFalse(os.path.exists(os.path.join(self.root, "pwned")))
        self.assertFalse(os.path.exists("pwned"))


class SmokeTest(unittest.TestCase):
    """The simulator's smoke, which the README's recipe rings an alarm with."""

    def test_smoke_raises_pm_for_its_while_only(self) -> None:
        from brumalog_tools import sim
        t0 = mf.utc("2026-01-10 12:00")
        readings = sim.Readings(7, t0, step=STEP, smoke=sim.Smoke(80.0, after=900, seconds=1200))
        clean = sim.Readings(7, t0, step=STEP)
        for k in range(12):
            smoky = readings.document()["data"]["conditions"][0]
            plain = clean.document()["data"]["conditions"][0]
            inside = 900 <= k * STEP < 2100
            with self.subTest(k=k):
                # The same noise on both: the smoke alone makes the difference.
                self.assertAlmostEqual(smoky["pm_2p5"] - plain["pm_2p5"], 80.0 if inside else 0.0,
                                       delta=80.0 * 0.2 if inside else 0.0)
                self.assertGreater(smoky["pm_10"], smoky["pm_2p5"])
                if k * STEP > 900:
                    self.assertGreater(smoky["pm_2p5_nowcast"], plain["pm_2p5_nowcast"])
                    self.assertGreater(smoky["pm_2p5_last_24_hours"], plain["pm_2p5_last_24_hours"])

    def test_smoke_options(self) -> None:
        from brumalog_tools import sim
        for start in ("1767000000", "2025-12-29T09:20Z", "2025-12-29 10:20"):
            options = sim.parse_arguments(["--smoke", "50", "--smoke-start", start,
                                           "--smoke-for", "60"])
            curve = options.smoke_curve
            with self.subTest(start=start):
                self.assertEqual([curve(t) for t in (1766999999, 1767000000, 1767000059,
                                                     1767000060)], [0.0, 50.0, 50.0, 0.0])
        self.assertIsNone(sim.parse_arguments([]).smoke_curve)
        for bad in (["--smoke-for", "60"], ["--smoke", "-1"], ["--smoke", "nan"],
                    ["--smoke", "5", "--smoke-start", "soon"],
                    ["--smoke", "5", "--smoke-for", "0"]):
            with self.subTest(bad=bad), self.assertRaises(SystemExit):
                with open(os.devnull, "w") as quiet:
                    saved, sys.stderr = sys.stderr, quiet
                    try:
                        sim.parse_arguments(bad)
                    finally:
                        sys.stderr = saved


class Peer(http.server.ThreadingHTTPServer):
    """A local HTTP server that records each request, answering with the statuses
    of `answers` in turn (then 200); "hang" answers nothing for a while."""

    def __init__(self) -> None:
        self.requests: list[dict[str, Any]] = []
        self.answers: list[int | str] = []
        super().__init__(("127.0.0.1", 0), PeerHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path: str) -> str:
        return f"http://127.0.0.1:{self.server_address[1]}{path}"


class PeerHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server: Peer

    def do_POST(self) -> None:
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        answer = self.server.answers.pop(0) if self.server.answers else 200
        if answer == "hang":
            time.sleep(4)
            return
        self.server.requests.append({"path": self.path, "headers": self.headers, "body": body,
                                     "status": answer})
        self.send_response(int(answer))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args: Any) -> None:
        pass


class PostTest(unittest.TestCase):
    """The web channel against a local HTTP server (inside tests/netns)."""

    def setUp(self) -> None:
        if os.environ.get("BRUMALOG_IN_NETNS") != "1":
            raise AssertionError("PostTest runs inside tests/netns (ctest runs it so)")
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.peer = Peer()
        self.addCleanup(self.peer.server_close)
        self.addCleanup(self.peer.shutdown)
        self.token = os.path.join(self.root, "token")
        with open(self.token, "w") as f:
            f.write("tk_secret42\n")

    def test_json_and_text_posts_once_per_episode_with_a_retry(self) -> None:
        folder = Folder(self.root, 'Salon "nord" é')
        folder.rules(f"alarm {CASES[0][0]}\n"
                     f"notify post {self.peer.url('/hook?x=1')} json auth {self.token}\n"
                     f"notify post {self.peer.url('/brumalog')} text timeout 2s\n")
        # The first try of the text channel fails (500): kept, tried at the next run.
        self.peer.answers = [200, 500]
        for k in range(len(CASES[0][2]) + 1):
            fill(folder, CASES[:1], k)
            done = run_tool(["--at", folder.last_at(), folder.path])
            if self.peer.answers == [] and done.returncode == 1:
                self.assertIn("HTTP 500", done.stderr)
                continue
            self.assertEqual(done.returncode, 0, done.stderr)
        requests = self.peer.requests
        delivered = [r for r in requests if r["status"] == 200]
        json_posts = [r for r in delivered if r["path"] == "/hook?x=1"]
        text_posts = [r for r in delivered if r["path"] == "/brumalog"]
        self.assertEqual([json.loads(r["body"])["event"] for r in json_posts], ["start", "end"])
        self.assertEqual(len(text_posts), 2)
        self.assertEqual(len([r for r in requests if r["status"] == 500]), 1)
        first = json.loads(json_posts[0]["body"])
        self.assertEqual(first["folder"], 'Salon "nord" é')
        self.assertEqual(first["rule"], "smoke")
        self.assertEqual(first["value"], "87.0 µg/m³")
        self.assertEqual(first["category"], "Unhealthy")
        self.assertEqual(first["time"], local_time(5))
        self.assertEqual(json_posts[0]["headers"]["Authorization"], "Bearer tk_secret42")
        self.assertEqual(json_posts[0]["headers"]["Content-Type"], "application/json")
        self.assertNotIn("Authorization", text_posts[0]["headers"])
        self.assertEqual(text_posts[0]["body"].decode("utf-8"), first["message"])
        title = email.header.decode_header(text_posts[0]["headers"]["Title"])
        self.assertEqual(b"".join(t if isinstance(t, bytes) else t.encode() for t, _ in title)
                         .decode("utf-8"), first["subject"])
        self.assertIn("back to Moderate", text_posts[1]["body"].decode("utf-8"))

    def test_a_hanging_server_times_out(self) -> None:
        folder = Folder(self.root)
        folder.rules(f"alarm smoke pm_2p5_nowcast above 35.4\n"
                     f"notify post {self.peer.url('/x')} timeout 1s\n")
        folder.add({"pm_2p5_nowcast": 50})
        self.peer.answers = ["hang"]
        done = run_tool(["--at", folder.last_at(), folder.path])
        self.assertEqual(done.returncode, alarm.UNDELIVERED, done.stderr)
        self.assertIn("/x: no answer within 1 s; the notice is kept", done.stderr)
        done = run_tool(["--at", folder.last_at(), folder.path])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(self.peer.requests), 1)


EXIM = "/usr/sbin/exim4"


class MailTest(unittest.TestCase):
    """The mail channel through Debian's exim4, run with a configuration of the
    test's own that delivers to a mailbox file and has no way off the machine."""

    def setUp(self) -> None:
        if not os.path.exists(EXIM):
            raise AssertionError("needs Debian's exim4-daemon-light")
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        os.chmod(self.root, 0o755)
        # Exim never delivers as root: as root the mailbox belongs to nobody.
        user = pwd.getpwuid(os.getuid()).pw_name if os.getuid() else "nobody"
        box = os.path.join(self.root, "box")
        os.makedirs(os.path.join(self.root, "spool"))
        os.makedirs(box)
        shutil.chown(box, user)
        self.mailbox = os.path.join(box, "mailbox")
        config = os.path.join(self.root, "exim.conf")
        me = pwd.getpwuid(os.getuid()).pw_name
        with open(config, "w") as f:
            f.write(f"""\
primary_hostname = brumalog.test
qualify_domain = brumalog.test
domainlist local_domains = brumalog.test
spool_directory = {self.root}/spool
log_file_path = {self.root}/%slog
exim_user = {me}
exim_group = {pwd.getpwuid(os.getuid()).pw_gid}
trusted_users = {me}
never_users =
begin routers
local_user:
  driver = accept
  domains = +local_domains
  transport = mailbox
begin transports
mailbox:
  driver = appendfile
  file = {self.mailbox}
  user = {user}
  envelope_to_add
""")
        self.sendmail = os.path.join(self.root, "sendmail")
        with open(self.sendmail, "w") as f:
            f.write(f'#!/bin/sh\nexec {EXIM} -C {config} -odi "$@"\n')
        os.chmod(self.sendmail, 0o755)

    def messages(self) -> list[email.message.EmailMessage]:
        if not os.path.exists(self.mailbox):
            return []
        box = mailbox.mbox(self.mailbox, create=False)
        try:
            return [email.message_from_bytes(m.as_bytes(), policy=email.policy.default)
                    for m in box]
        finally:
            box.close()

    def test_one_mail_per_start_and_end_with_a_retry(self) -> None:
        folder = Folder(self.root, "cuisine\r\nBcc: victim@brumalog.test")
        folder.rules(f"alarm {CASES[0][0]}\n"
                     "notify mail alice@brumalog.test from brumalog@brumalog.test\n")
        broken = os.path.join(self.root, "no-sendmail")
        for k in range(len(CASES[0][2]) + 1):
            fill(folder, CASES[:1], k)
            # The mail transfer agent is missing at the run that finds the start.
            program = broken if k == CASES[0][4] else self.sendmail
            done = run_tool(["--sendmail", program, "--at", folder.last_at(), folder.path])
            if program == broken:
                self.assertEqual(done.returncode, alarm.UNDELIVERED)
                self.assertIn(f"cannot run {broken}: No such file or directory", done.stderr)
            else:
                self.assertEqual(done.returncode, 0, done.stderr)
        # Every address of the domain lands in the one mailbox: a recipient smuggled
        # in through the folder's name would be a third message.
        messages = self.messages()
        self.assertEqual([m["X-Brumalog-Event"] for m in messages], ["start", "end"])
        self.assertEqual([m["Envelope-to"] for m in messages], ["alice@brumalog.test"] * 2)
        start, end = messages
        self.assertEqual(start["To"], "alice@brumalog.test")
        self.assertEqual(start["From"], "brumalog@brumalog.test")
        self.assertIsNone(start["Bcc"])
        self.assertEqual(start["Subject"],
                         "Brumalog cuisine\\x0d\\x0aBcc: victim@brumalog.test: "
                         "PM2.5 nowcast above 35.4 µg/m³")
        body = start.get_content()
        self.assertIn("87.0 µg/m³ (Unhealthy) at " + local_time(5), body)
        self.assertIn("back to Moderate after 55 min, peak 87.0 µg/m³ at 19:25",
                      end.get_content())


if __name__ == "__main__":
    unittest.main()
