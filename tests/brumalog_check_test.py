#!/usr/bin/env python3
"""Tests of tools/brumalog-check, the watchdog, on folders made by hand, judged at
a fixed time (--at) by a computer on French time; and of its node_exporter
textfile."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.dont_write_bytecode = True
import month_fixture as mf  # noqa: E402

TOOL = os.path.join(TOP, "tools", "brumalog-check")

COLUMNS = [
    ("temp", "", "", mf.CELSIUS),
    ("pm_2p5", "", "", mf.MICROGRAMS),
    ("pct_pm", "last", "1_h", mf.PERCENT),
    ("pct_pm", "data", "24_h", mf.PERCENT),
]
HEADER = mf.hand_header(COLUMNS)

# The instants a folder is judged at, as --at takes them (UTC, with Z). 12:00 UTC on
# 15 January 2025 is 13:00 in France; 23:02 UTC on 31 January is 00:02 on
# 1 February there, when the February file does not exist yet.
MID_MONTH = "2025-01-15T12:00Z"
NEW_MONTH = "2025-01-31T23:02Z"
LAST_DAY = "2024-12-31T23:00Z"
NEW_MONTH_LATER = "2025-01-31T23:32Z"
TWO_HOURS_LATER = "2025-01-15T14:00Z"
MARCH = "2025-03-01T12:00Z"
JULY = "2025-07-15T12:00Z"  # 14:00 in France (UTC+2)


def month(day: str, times: list[str],
          last_shares: tuple[str | None, str | None] = ("100", "100")) -> bytes:
    """Rows of one day at the given local times ("hh:nn") after the header, all
    with full completeness but the last row, which has `last_shares`."""
    text = HEADER
    for i, t in enumerate(times):
        last = i + 1 == len(times)
        text += mf.hand_row(f"{day} {t}", ["12.5", "8.0", last_shares[0] if last else "100",
                                           last_shares[1] if last else "98"])
    return text


def wider_rows(day: str, times: list[str]) -> bytes:
    """Rows with one cell more than the header names: what a sensor that sends a
    new member writes, and what the reader cannot make out."""
    return b"".join(mf.hand_row(f"{day} {t}", ["12.5", "8.0", "100", "98", "7"]) for t in times)


def check(args: list[str], zone: str = "Europe/Paris") -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, TZ=zone, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return subprocess.run([sys.executable, TOOL] + args, capture_output=True, text=True,
                          env=env, timeout=60)


class CheckTest(unittest.TestCase):
    def folder(self) -> str:
        path = tempfile.mkdtemp(prefix="brumalog-check-test.")
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def test_verdict_and_exit_code_on_hand_made_folders(self) -> None:
        jan = "AL_2025-01.txt"
        every5 = ["12:35", "12:40", "12:45", "12:50", "12:55"]
        last = "last reading 2025-01-15 {} French time (UTC+1) in AL_2025-01.txt, {} ago"
        # (name, {file: content}, options, at, exit code, the line after
        # "brumalog-check: FOLDER: ")
        cases: list[tuple[str, dict[str, bytes], list[str], str, int, str]] = [
            ("fresh", {jan: month("15/01/2025", every5)}, [], MID_MONTH, 0,
             last.format("12:55", "5 min")),
            ("stale", {jan: month("15/01/2025", ["12:05", "12:10", "12:15"])}, [], MID_MONTH, 1,
             "no reading for 45 min (last 2025-01-15 12:15 French time (UTC+1) in "
             "AL_2025-01.txt; limit 15 min)"),
            ("stale but within the given limit",
             {jan: month("15/01/2025", ["12:05", "12:10", "12:15"])}, ["--max-age", "60"],
             MID_MONTH, 0, last.format("12:15", "45 min")),
            # Rows every 10 minutes: the default limit is 30 minutes.
            ("limit follows the usual interval",
             {jan: month("15/01/2025", ["12:05", "12:15", "12:25"])}, [], MID_MONTH, 1,
             "no reading for 35 min (last 2025-01-15 12:25 French time (UTC+1) in "
             "AL_2025-01.txt; limit 30 min)"),
            ("same with a longer usual interval, fresh",
             {jan: month("15/01/2025", ["12:15", "12:25", "12:35"])}, [], MID_MONTH, 0,
             last.format("12:35", "25 min")),
            ("empty folder", {}, [], MID_MONTH, 66, "no month file AL_2025-01.txt"),
            ("only an old month", {"AL_2024-12.txt": month("31/12/2024", every5)}, [],
             MID_MONTH, 1,
             "no reading for 15 d 0 h 05 min (last 2024-12-31 12:55 French time (UTC+1) in "
             "AL_2024-12.txt; limit 15 min); no row yet in AL_2025-01.txt"),
            ("header alone", {jan: HEADER}, [], MID_MONTH, 66, "no readable row in AL_2025-01.txt"),
            ("empty month file", {jan: b""}, [], MID_MONTH, 66,
             "AL_2025-01.txt: no header block (the six lines that name the columns)"),
            ("new month, last reading of the old one recent",
             {jan: month("31/01/2025", ["23:45", "23:50", "23:55"])}, [], NEW_MONTH, 0,
             "last reading 2025-01-31 23:55 French time (UTC+1) in AL_2025-01.txt, 7 min ago"),
            ("new month, new file still empty",
             {jan: month("31/01/2025", ["23:45", "23:50", "23:55"]), "AL_2025-02.txt": b""}, [],
             NEW_MONTH, 0,
             "last reading 2025-01-31 23:55 French time (UTC+1) in AL_2025-01.txt, 7 min ago"),
            ("new month, old one stale",
             {jan: month("31/01/2025", ["22:30", "22:35", "22:40"])}, [], NEW_MONTH, 1,
             "no reading for 1 h 22 min (last 2025-01-31 22:40 French time (UTC+1) in "
             "AL_2025-01.txt; limit 15 min); no row yet in AL_2025-02.txt"),
            # A row of 31 December in the January file is the 00:00:30 run of the 1st: no fault.
            ("row of the day before the month", {jan: month("31/12/2024", ["23:50", "23:55"])},
             [], LAST_DAY, 0,
             "last reading 2024-12-31 23:55 French time (UTC+1) in AL_2025-01.txt, 5 min ago"),
            ("clock unset", {jan: month("01/01/1970", ["01:00", "01:05", "01:10"])}, [],
             MID_MONTH, 65,
             "the sensor's clock seems unset: the last reading is dated 1970-01-01 01:10 French "
             "time (UTC+1), far from the month of AL_2025-01.txt"),
            ("clock ahead", {jan: month("15/01/2025", ["18:00", "18:05"])}, [], MID_MONTH, 65,
             "the sensor's clock seems wrong: the last reading (2025-01-15 18:05 French time "
             "(UTC+1) in AL_2025-01.txt) is 5 h 05 min ahead of this computer's clock"),
            ("restart", {jan: month("15/01/2025", every5, ("0", "0"))}, [], MID_MONTH, 75,
             "the sensor seems to have just restarted: its data completeness is 0 % in the last "
             "reading (2025-01-15 12:55 French time (UTC+1) in AL_2025-01.txt)"),
            ("one share at 0 is no restart", {jan: month("15/01/2025", every5, ("0", "45"))}, [],
             MID_MONTH, 0, last.format("12:55", "5 min")),
            ("shares not sent are no restart",
             {jan: month("15/01/2025", every5, (None, None))},
             [], MID_MONTH, 0, last.format("12:55", "5 min")),
            ("unreadable rows after the last reading, still recent",
             {jan: month("15/01/2025", ["12:40", "12:45", "12:50"])
              + wider_rows("15/01/2025", ["12:55"])}, [], MID_MONTH, 0,
             last.format("12:50", "10 min") + "; 1 unreadable row after it"),
            ("readings go on but cannot be read",
             {jan: month("15/01/2025", ["12:25", "12:30", "12:35"])
              + wider_rows("15/01/2025", ["12:40", "12:45", "12:50", "12:55"])}, [], MID_MONTH,
             1, "no reading for 25 min (last 2025-01-15 12:35 French time (UTC+1) in "
                "AL_2025-01.txt; limit 15 min); 4 unreadable rows after it"),
            ("an unreadable row before the last reading is not news",
             {jan: month("15/01/2025", ["12:45"]) + wider_rows("15/01/2025", ["12:50"])
              + mf.hand_row("15/01/2025 12:55", ["12.5", "8.0", "100", "98"])}, [], MID_MONTH,
             0, last.format("12:55", "5 min")),
            ("header and unreadable rows only",
             {jan: HEADER + wider_rows("15/01/2025", ["12:50", "12:55"])}, [], MID_MONTH, 66,
             "no readable row in AL_2025-01.txt: 2 unreadable rows skipped (lines 7, 8)"),
            # A run that failed while creating the file leaves it without its header;
            # the next runs append their rows to it all the same.
            ("new month, new file without its header",
             {jan: month("31/01/2025", ["23:45", "23:50", "23:55"]),
              "AL_2025-02.txt": month("01/02/2025", ["00:00", "00:05", "00:10", "00:15", "00:20",
                                                     "00:25", "00:30"])[len(HEADER):]},
             [], NEW_MONTH_LATER, 1,
             "no reading for 37 min (last 2025-01-31 23:55 French time (UTC+1) in "
             "AL_2025-01.txt; limit 15 min); AL_2025-02.txt: no header block (the six lines "
             "that name the columns)"),
        ]
        for name, files, options, at, code, line in cases:
            with self.subTest(name):
                folder = self.folder()
                for file_name, content in files.items():
                    with open(os.path.join(folder, file_name), "wb") as f:
                        f.write(content)
                self.expect_verdict(folder, options, at, code, line)

    def expect_verdict(self, folder: str, options: list[str], at: str, code: int,
                       line: str) -> None:
        """The check of `folder` at `at` ends with `code` and says `line` after
        "brumalog-check: FOLDER: ", on standard output for 0, on standard error
        otherwise."""
        done = check(options + ["--at", at, folder])
        self.assertEqual(done.returncode, code, done.stderr)
        told, quiet = (done.stdout, done.stderr) if code == 0 else (done.stderr, done.stdout)
        self.assertEqual(told, f"brumalog-check: {folder}: {line}\n")
        self.assertEqual(quiet, "")

    def test_new_folder_awaits_its_first_reading_for_the_limit(self) -> None:
        # A folder without a month file is a new one while less than the limit
        # has passed since it was set up (its AL_Config.txt written): its first
        # reading is awaited, and the check fails only after that.
        set_up_at = 1736942400  # MID_MONTH
        awaited = ("no reading yet: set up {} ago (AL_Config.txt); the check fails if none "
                   "comes within {}")
        cases: list[tuple[str, int | None, dict[str, bytes], list[str], int, str]] = [
            ("just set up", 0, {}, [], 0, awaited.format("0 min", "15 min")),
            ("set up within the limit", 14, {}, [], 0, awaited.format("14 min", "15 min")),
            ("set up longer ago than the limit", 16, {}, [], 66, "no month file AL_2025-01.txt"),
            ("within a longer given limit", 45, {}, ["--max-age", "60"], 0,
             awaited.format("45 min", "1 h 00 min")),
            ("judged before it was set up", -30, {}, [], 0, awaited.format("0 min", "15 min")),
            ("never set up", None, {}, [], 66, "no month file AL_2025-01.txt"),
            # A month file without a readable row is a fault, however new the folder.
            ("header alone in a new folder", 0, {"AL_2025-01.txt": HEADER}, [], 66,
             "no readable row in AL_2025-01.txt"),
            # The previous month's readings stopped: not a new folder.
            ("readings stopped last month", 0,
             {"AL_2024-12.txt": month("31/12/2024", ["23:50", "23:55"])}, [], 1,
             "no reading for 14 d 13 h 05 min (last 2024-12-31 23:55 French time (UTC+1) in "
             "AL_2024-12.txt; limit 15 min); no row yet in AL_2025-01.txt"),
        ]
        for name, minutes_ago, files, options, code, line in cases:
            with self.subTest(name):
                folder = self.folder()
                for file_name, content in files.items():
                    with open(os.path.join(folder, file_name), "wb") as f:
                        f.write(content)
                if minutes_ago is not None:
                    config = os.path.join(folder, "AL_Config.txt")
                    with open(config, "wb") as f:
                        f.write(b"192.0.2.1\r\n")
                    when = set_up_at - 60 * minutes_ago
                    os.utime(config, (when, when))
                self.expect_verdict(folder, options, MID_MONTH, code, line)

    def test_wrong_use_is_exit_code_two(self) -> None:
        folder = self.folder()
        a_file = os.path.join(folder, "file")
        open(a_file, "w").close()
        none = os.path.join(folder, "none")
        prom = os.path.join(folder, "none", "x.prom")
        cases: list[tuple[str, list[str], str]] = [
            ("no folder", [], "the following arguments are required: FOLDER"),
            ("folder missing", [none], f"{none}: not a folder: there is no such folder\n"),
            ("a file for a folder", [a_file],
             f"{a_file}: not a folder: give the folder that holds the month files, not one of "
             "its files\n"),
            ("limit not positive", ["--max-age", "0", folder], "expected a number of minutes"),
            ("limit negative", ["--max-age", "-5", folder], "expected a number of minutes"),
            # No duration holds these: a crash would exit 1, the code of a stale folder.
            ("limit infinite", ["--max-age", "inf", folder], "expected a number of minutes"),
            ("limit beyond any duration", ["--max-age", "1e300", folder],
             "expected a number of minutes"),
            ("textfile without a name", ["--textfile", "", folder], "expected a file name"),
            ("bad time", ["--at", "15/01/2025", folder], "'15/01/2025' is not a time"),
            ("textfile in a missing folder", ["--textfile", prom, folder], f"cannot write {prom}"),
            ("textfile in a missing folder, the verdict still told", ["--textfile", prom, folder],
             f"{folder}: no month file AL_"),
        ]
        for name, args, err_part in cases:
            with self.subTest(name):
                done = check(args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(err_part, done.stderr)

    def test_times_are_french_time_whatever_the_computers_zone(self) -> None:
        # 12:00 UTC on 15 July is 14:00 in France (UTC+2), 08:00 in New York and 21:00
        # in Tokyo: still the 15th of July everywhere, so the same month file.
        folder = self.folder()
        with open(os.path.join(folder, "AL_2025-07.txt"), "wb") as f:
            f.write(month("15/07/2025", ["13:45", "13:50", "13:55"]))
        for zone in ("Europe/Paris", "UTC", "America/New_York", "Asia/Tokyo"):
            with self.subTest(zone):
                done = check(["--at", JULY, folder], zone)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, f"brumalog-check: {folder}: last reading "
                                 "2025-07-15 13:55 French time (UTC+2) in AL_2025-07.txt, "
                                 "5 min ago\n")

    def test_textfile_holds_the_figures_and_passes_promtool(self) -> None:
        top = self.folder()
        # A folder name that needs escaping in a label value.
        folder = os.path.join(top, 'air "in" \\ here')
        os.mkdir(folder)
        # Every five minutes with one gap of 20 minutes (12:25 -> 12:45).
        with open(os.path.join(folder, "AL_2025-01.txt"), "wb") as f:
            f.write(month("15/01/2025", ["12:15", "12:20", "12:25", "12:45", "12:50", "12:55"]))
        metrics = os.path.join(top, "metrics")
        os.mkdir(metrics)
        prom = os.path.join(metrics, "brumalog.prom")
        with open(prom, "w") as f:
            f.write("old content\n")
        done = check(["--textfile", prom, "--at", MID_MONTH, folder])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(prom) as f:
            text = f.read()
        label = '{folder="' + top + '/air \\"in\\" \\\\ here"} '
        # 2025-01-15 00:00 UTC is 1736899200; 12:55 French time is 11:55 UTC (+42900 s).
        for sample in ["brumalog_check_timestamp_seconds" + label + "1736942400\n",
                       "brumalog_last_reading_timestamp_seconds" + label + "1736942100\n",
                       "brumalog_check_status" + label + "0\n",
                       "brumalog_month_rows" + label + "6\n",
                       "brumalog_month_gaps" + label + "1\n",
                       "brumalog_month_gap_seconds" + label + "1200\n"]:
            self.assertIn("\n" + sample, text)
        self.assertEqual(os.listdir(metrics), ["brumalog.prom"], "no temporary file left beside it")

        # A failed check still writes its figures: that is when they matter.
        stale = check(["--textfile", prom, "--at", TWO_HOURS_LATER, folder])
        self.assertEqual(stale.returncode, 1)
        with open(prom) as f:
            self.assertIn("\nbrumalog_check_status" + label + "1\n", f.read())

        promtool = shutil.which("promtool")
        if not promtool:
            self.skipTest("promtool is not installed (Debian: prometheus)")
        for at in (MID_MONTH, MARCH):
            with self.subTest(at):
                self.assertNotEqual(check(["--textfile", prom, "--at", at, folder]).returncode, 2)
                with open(prom, "rb") as f:
                    lint = subprocess.run([promtool, "check", "metrics"], stdin=f,
                                          capture_output=True, text=True, timeout=60)
                self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
                self.assertEqual(lint.stdout + lint.stderr, "")


if __name__ == "__main__":
    unittest.main()
