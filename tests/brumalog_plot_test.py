#!/usr/bin/env python3
"""Tests of tools/brumalog-plot, the month tool, run as a user runs it on small
month files written here; plus the install rule that puts it beside the program.

The pictures are read back from gnuplot's SVG: the series it draws, the runs
of each line, the tics of the time axis. Without gnuplot (Debian: gnuplot-nox)
the tests of pictures are skipped.

Run by ctest (BRUMALOG_BUILD_DIR set for the install test), or directly:
python3 tests/brumalog_plot_test.py [TEST]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.dom.minidom

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.dont_write_bytecode = True
from installed import install_build, left_behind  # noqa: E402
import month_fixture as mf  # noqa: E402

TOOL = os.path.join(TOP, "tools", "brumalog-plot")
HAVE_GNUPLOT = shutil.which("gnuplot") is not None
needs_gnuplot = unittest.skipUnless(HAVE_GNUPLOT, "gnuplot is not installed (Debian: gnuplot-nox)")


def run_tool(args: list[str], tool: list[str] | None = None) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return subprocess.run((tool or [sys.executable, TOOL]) + args, capture_output=True,
                          text=True, encoding="utf-8", env=env, timeout=300)


HAND_MADE_COLUMNS = [
    ("temp", "", "", mf.CELSIUS), ("hum", "", "", mf.PERCENT), ("pm_1", "", "", mf.MICROGRAMS),
    ("pm_2p5", "", "", mf.MICROGRAMS), ("pm_10", "", "", mf.MICROGRAMS),
    ("pm_2p5", "nowcast", "", mf.MICROGRAMS), ("last", "report", "time", "      "),
]


def hand_made_month(date_sep: str = "/", time_sep: str = ":") -> bytes:
    """A morning of 1 May 2024 read every five minutes, with a null temperature at
    10:10, a nowcast sent as a Latin-1 string at 10:15, two unreadable rows (lines
    10 and 12: cut short, and a 32nd of May), and gaps of 45 and 25 minutes."""
    def at(day: str, hh: str, mm: str) -> str:
        return f"{day[0:2]}{date_sep}{day[3:5]}{date_sep}{day[6:10]} {hh}{time_sep}{mm}"

    may1 = "01/05/2024"
    row = mf.hand_row
    return (mf.hand_header(HAND_MADE_COLUMNS)
            + row(at(may1, "10", "00"), ["20.0", "50.0", "1.0", "2.0", "3.0", "2.5", "300424"])
            + row(at(may1, "10", "05"), ["21.0", "52.0", "1.5", "2.5", "4.0", "2.6", "010524"])
            + row(at(may1, "10", "10"), [None, "54.0", "2.0", "3.0", "5.0", "2.7", "010524"])
            + at(may1, "10", "1").encode() + b"\r\n"
            + row(at(may1, "10", "15"), ["23.0", "56.0", "2.5", "3.5", "6.0", b"\xe9t\xe9",
                                         "010524"])
            + row(at("32/05/2024", "10", "20"), ["23.0", "56.0", "2.5", "3.5", "6.0", "3.0",
                                                 "010524"])
            + row(at(may1, "11", "00"), ["19.5", "60.0", "3.0", "12.0", "20.0", "8.0", "010524"])
            + row(at(may1, "11", "05"), ["18.0", "58.0", "3.5", "11.0", "18.5", "9.1", "010524"])
            + row(at(may1, "11", "30"), ["22.5", "55.0", "4.0", "4.0", "7.0", "4.2", "010524"])
            + row(at(may1, "11", "35"), ["24.5", "49.0", "4.5", "4.0", "6.5", "4.1", "010524"]))


def svg_series(svg: str) -> list[tuple[str, list[int], int]]:
    """The drawn series of gnuplot's SVG: (key title, points of each run of its
    line, points of the key's sample line). gnuplot writes each plot as
    <g id="gnuplot_plot_..."> holding its key title as <text> and one or more
    <path> elements whose d attribute is "M x,y L x,y ..." (a new M where the
    line breaks; a long line may also be cut into several <path> elements, each
    opening with M). The first run is the key's sample line, given apart."""
    found = []
    marker = '<g id="gnuplot_plot_'
    start = svg.find(marker)
    while start >= 0:
        title, runs, depth, pos = "", [], 0, start
        while (pos := svg.find("<", pos)) >= 0:
            if svg.startswith(("<g ", "<g>"), pos):
                depth += 1
            elif svg.startswith("</g>", pos):
                depth -= 1
                if depth == 0:
                    break
            elif svg.startswith("<text>", pos) and not title:
                title = svg[pos + 6:svg.find("</text>", pos)]
            elif svg.startswith("<path ", pos):
                d = svg.find(" d='", pos)
                for c in svg[d + 4:svg.find("'", d + 4)]:
                    if c == "M":
                        runs.append(0)
                    elif c == "," and runs:
                        runs[-1] += 1
            pos += 1
        found.append((title, runs[1:], runs[0] if runs else 0))
        start = svg.find(marker, start + 1)
    return found


def titles_in(part: str) -> list[str]:
    return [title for title, _, _ in svg_series(part)]


def count(text: str, what: str) -> int:
    """Occurrences of `what` in `text`, overlapping ones too."""
    n, at = 0, text.find(what)
    while at >= 0:
        n, at = n + 1, text.find(what, at + 1)
    return n


def time_tics(svg: str) -> list[str]:
    """The labelled tics of the time axis, in order, before the first series:
    gnuplot's SVG writes each as a <text>; the other <text>s (the y axis's
    numbers, the titles) are told apart by holding a ':' or a '/'."""
    tics = []
    stop = svg.find('<g id="gnuplot_plot_')
    at = svg.find("<text>")
    while 0 <= at < stop:
        text = svg[at + 6:svg.find("</text>", at)]
        if len(text) == 5 and text[2] in ":/":
            tics.append(text)
        at = svg.find("<text>", at + 1)
    return tics


def panel_of(svg: str, ylabel: str, ylabels: list[str]) -> str:
    """The part of gnuplot's SVG that draws one panel: from its y label to the
    next panel's (the tics, the axis labels, the curves, then the band names in
    front)."""
    start = svg.find(f"<text>{ylabel}</text>")
    if start < 0:
        return ""
    ends = [at for other in ylabels if (at := svg.find(f"<text>{other}</text>")) > start]
    return svg[start:min(ends)] if ends else svg[start:]


# gnuplot's SVG draws each point as a <use> of its symbol, pt 7 being gpPt6.
SVG_DOT = "<use xlink:href='#gpPt6' transform="

INDEX_TABLE_TITLE = ("Air quality per day, from the day's highest 24-hour averages and nowcasts "
                     "(worse of PM2.5 and PM10):\n")
INDEX_SOURCES = (
    "  US EPA AQI: US EPA, 40 CFR Part 58 Appendix G; PM2.5 breakpoints as revised by the final "
    "rule of 7 February 2024 (in force 6 May 2024)\n"
    "  UK DAQI: UK Department for Environment, Food and Rural Affairs (Defra), COMEAP "
    "recommendations, 2011; 24-hour running means\n"
    "  European AQI: European Environment Agency, the index's bands as published 2017-2023\n")


def hand_made_summary(path: str) -> str:
    """The summary of hand_made_month, worked out by hand from its rows:
      temp  20.0 21.0 null 23.0 19.5 18.0 22.5 24.5: 7 readings, sum 148.5, mean 21.214
      hum   50 52 54 56 60 58 55 49: sum 434, mean 54.25
      pm_1  1.0 .. 4.5 by 0.5: sum 22, mean 2.75
      pm_2p5 2.0 2.5 3.0 3.5 12.0 11.0 4.0 4.0: sum 42, mean 5.25
      pm_10 3 4 5 6 20 18.5 7 6.5: sum 70, mean 8.75
      nowcast 2.5 2.6 2.7 (text) 8.0 9.1 4.2 4.1: 7 readings, sum 33.2, mean 4.743
      gaps: 10:15 -> 11:00 (45 min, 10:20 .. 10:55 lost: 8 readings),
            11:05 -> 11:30 (25 min, 11:10 .. 11:25 lost: 4 readings)
    Only the PM2.5 nowcast has an index: its highest, 9.1, is the first step of
    Moderate, index 51."""
    return (f"Month file: {path} (May 2024)\n"
            "Rows: 8 read, 2 unreadable skipped\n"
            "From 2024-05-01 10:00 to 2024-05-01 11:35, French time (UTC+2)\n"
            "Usual interval: 5 min\n"
            "\n"
            "column            readings         min        mean         max  unit\n"
            "temp                     7        18.0       21.21        24.5  °C\n"
            "hum                      8        49.0       54.25        60.0  %\n"
            "pm_1                     8         1.0        2.75         4.5  µg/m³\n"
            "pm_2p5                   8         2.0        5.25        12.0  µg/m³\n"
            "pm_10                    8         3.0        8.75        20.0  µg/m³\n"
            "pm_2p5 nowcast           7         2.5        4.74         9.1  µg/m³\n"
            "last report time         8  2024-04-30           -  2024-05-01\n"
            "pm_2p5 nowcast: 1 cell that is not a number (line 11)\n"
            "\n"
            "Gaps longer than 10 min, French time: 2, 1 h 10 min in all\n"
            "  2024-05-01 10:15 to 2024-05-01 11:00: 45 min, about 8 readings missing\n"
            "  2024-05-01 11:05 to 2024-05-01 11:30: 25 min, about 4 readings missing\n"
            "\n"
            + INDEX_TABLE_TITLE
            + "day         US AQI 24 h  US AQI nowcast       UK DAQI  European AQI\n"
            "2024-05-01  -            51 Moderate (PM2.5)  -        -\n"
            + INDEX_SOURCES)


def skipped_line(path: str) -> str:
    return f"brumalog-plot: {path}: 2 unreadable rows skipped (lines 10, 12)\n"


class PlotTest(unittest.TestCase):
    def setUp(self) -> None:
        self.dir = tempfile.mkdtemp(prefix="brumalog-plot-test.")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def file(self, *names: str) -> str:
        return os.path.join(self.dir, *names)

    def write(self, path: str, content: bytes) -> str:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def read(self, path: str) -> str:
        with open(path, encoding="utf-8") as f:
            return f.read()

    @needs_gnuplot
    def test_hand_made_month_gives_one_line_per_series_with_a_point_per_reading(self) -> None:
        path = self.write(self.file("AL_2024-05.txt"), hand_made_month())
        done = run_tool([path])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, skipped_line(path))
        svg_path = self.file("AL_2024-05.svg")  # the default OUT
        self.assertEqual(done.stdout, f"Wrote {svg_path}\n")
        xml.dom.minidom.parse(svg_path)
        svg = self.read(svg_path)
        self.assertIn("May 2024", svg)
        # The rows' times are French local time, whatever the computer's zone.
        self.assertIn("Date (French local time: UTC+1 in winter, UTC+2 in summer)", svg)
        self.assertIn("(µg/m³)", svg, "unit of the PM panel")
        self.assertIn("(°C)", svg, "unit of the temperature")
        # Lines break where readings are more than twice the usual 5 minutes apart:
        # 10:15-11:00 and 11:05-11:30; the null temperature and the text nowcast are
        # missing points, 10 minutes from their neighbours, which is no break.
        expected = [("PM1", [4, 2, 2], 2), ("PM2.5", [4, 2, 2], 2), ("PM10", [4, 2, 2], 2),
                    ("PM2.5 nowcast", [3, 2, 2], 2), ("Temperature", [3, 2, 2], 2),
                    ("Humidity", [4, 2, 2], 2)]
        series = svg_series(svg)
        self.assertEqual(series, expected)
        self.assertEqual(sum(series[0][1]), 8, "one point per readable row")

    @needs_gnuplot
    def test_file_with_other_columns_draws_what_it_has(self) -> None:
        # A file made from a record of four members: two label columns, temp and hum.
        month = mf.hand_header([("temp", "", "", mf.CELSIUS), ("hum", "", "", mf.PERCENT)])
        for m in range(6):
            month += mf.hand_row(f"02/06/2024 08:0{m}", [f"{15 + m}.0", "61.0"])
        path = self.write(self.file("AL_2024-06.txt"), month)
        done = run_tool([path, self.file("june.svg")])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        xml.dom.minidom.parse(self.file("june.svg"))
        self.assertEqual([(t, r) for t, r, _ in svg_series(self.read(self.file("june.svg")))],
                         [("Temperature", [6]), ("Humidity", [6])])

    @needs_gnuplot
    def test_png_on_request(self) -> None:
        path = self.write(self.file("AL_2024-05.txt"), hand_made_month())
        done = run_tool([path, self.file("may.png")])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.file("may.png"), "rb") as f:
            png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        # IHDR: width and height, big-endian, at bytes 16 and 20.
        self.assertEqual((int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")),
                         (1400, 900))
        self.assertFalse(os.path.exists(self.file("AL_2024-05.svg")))

    def test_summary_of_hand_made_month_whatever_the_separators(self) -> None:
        # The rows' separators follow the recording user's locale.
        for n, (date_sep, time_sep) in enumerate((("/", ":"), (".", ":"), ("-", "."), (".", "h"))):
            with self.subTest(date_sep=date_sep, time_sep=time_sep):
                path = self.write(self.file(str(n), "AL_2024-05.txt"),
                                  hand_made_month(date_sep, time_sep))
                done = run_tool(["--summary", path])
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stdout, hand_made_summary(path))
                self.assertEqual(done.stderr, skipped_line(path))

    def test_summary_counts_no_gap_at_the_changes_of_time(self) -> None:
        # The recorder writes French local time, one hour ahead of UTC in winter and two
        # in summer, switching at 00:00 UTC of the last Sunday of March and of October.
        cases = [
            # 23:50, 23:55 UTC on 30 March, then 00:00, 00:05 UTC on the 31st.
            ("March", ["31/03/2024 00:50", "31/03/2024 00:55", "31/03/2024 02:00",
                       "31/03/2024 02:05"],
             "From 2024-03-31 00:50 to 2024-03-31 02:05, French time (UTC+1 to UTC+2)\n"),
            # 23:50, 23:55 UTC on 26 October, then 00:00, 00:05 UTC on the 27th.
            ("October", ["27/10/2024 01:50", "27/10/2024 01:55", "27/10/2024 01:00",
                         "27/10/2024 01:05"],
             "From 2024-10-27 01:50 to 2024-10-27 01:05, French time (UTC+2 to UTC+1)\n"),
        ]
        for name, stamps, from_to in cases:
            with self.subTest(name):
                month = mf.hand_header([("temp", "", "", mf.CELSIUS)])
                month += b"".join(mf.hand_row(s, ["12.0"]) for s in stamps)
                done = run_tool(["--summary", self.write(self.file(name, "AL.txt"), month)])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(from_to, done.stdout)
                self.assertIn("Usual interval: 5 min\n", done.stdout)
                self.assertIn("\nGaps longer than 10 min, French time: 0\n", done.stdout)

    def test_files_with_nothing_to_show_are_clear_errors(self) -> None:
        header = mf.hand_header(HAND_MADE_COLUMNS)
        no_header = "no header block (the six lines that name the columns)"
        # (name, content or None for no file at all, the message after
        # "brumalog-plot: PATH: ", whether only the picture says it)
        cases: list[tuple[str, bytes | None, str, bool]] = [
            ("missing file", None, "No such file or directory", False),
            ("empty file", b"", no_header, False),
            ("rows without header", mf.hand_row("01/05/2024 10:00", ["20.0"]), no_header, False),
            ("header alone", header, "no readable row", False),
            ("no readable row",
             header + b"01/05/2024 10:0\r\n" + mf.hand_row("01/05/2024 10:05", ["20.0"]),
             "no readable row; 2 unreadable rows skipped (lines 7, 8)", False),
            ("no column to draw",
             mf.hand_header([("pct_pm", "last", "1_h", mf.PERCENT)])
             + mf.hand_row("01/05/2024 10:00", ["100"]),
             "nothing to draw: no reading in the columns pm_1, pm_2p5, pm_10, pm_2p5 nowcast, "
             "temp, hum", True),
            ("rows dated outside the month",
             header + mf.hand_row("01/01/1970 01:00", ["20.0", "50.0", "1.0", "2.0", "3.0", "2.5",
                                                       "010170"]),
             "nothing to draw: no reading dated within May 2024", True),
        ]
        for name, content, message, plot_only in cases:
            for summary in (True, False):
                if (summary and plot_only) or (not summary and plot_only and not HAVE_GNUPLOT):
                    continue
                with self.subTest(name, summary=summary):
                    folder = self.file(f"{name} {summary}")
                    os.mkdir(folder)
                    path = os.path.join(folder, "AL_2024-05.txt")
                    if content is not None:
                        self.write(path, content)
                    done = run_tool(["--summary", path] if summary else [path])
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertEqual(done.stdout, "")
                    self.assertEqual(done.stderr, f"brumalog-plot: {path}: {message}\n")
                    self.assertFalse(os.path.exists(os.path.join(folder, "AL_2024-05.svg")))

    @needs_gnuplot
    def test_picture_kind_follows_the_extension(self) -> None:
        month = self.write(self.file("AL_2024-05.txt"), hand_made_month())
        # (name, the start of the picture or None for an error, the error)
        cases = [
            ("may.SVG", "<?xml", ""),
            ("may.Png", "\x89PNG", ""),
            ("may.pdf", None, "cannot draw a .pdf picture: the name must end in .svg or .png"),
            ("may", None,
             "cannot draw a picture without extension: the name must end in .svg or .png"),
        ]
        for name, start, error in cases:
            with self.subTest(name):
                out = self.file(name)
                done = run_tool([month, out])
                if start is None:
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(done.stdout, "")
                    self.assertEqual(done.stderr, f"brumalog-plot: {out}: {error}\n")
                    self.assertFalse(os.path.exists(out))
                else:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stdout, f"Wrote {out}\n")
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(len(start)), start.encode("latin-1"))
        # An SVG is opaque: a white rectangle covers the whole picture first, so that
        # a dark viewer does not show black axes on black.
        svg = self.read(self.file("may.SVG"))
        rect = svg.find('<rect x="0" y="0" width="1400" height="900" fill="#ffffff"/>')
        self.assertGreaterEqual(rect, 0)
        self.assertLess(rect, svg.find('<g id="gnuplot_plot_'))

    @needs_gnuplot
    def test_time_axis_spans_the_readings_or_the_range_asked(self) -> None:
        # 10:40 is 30 minutes from both neighbours: a run of its own, which no line
        # can show. The row of 30 April is a run of 1 May at 00:00:30 (the file's
        # name follows the computer's clock): a reading of the month, a dot too.
        month = mf.hand_header([("temp", "", "", mf.CELSIUS), ("pm_2p5", "", "", mf.MICROGRAMS)])
        for at in ("30/04/2024 23:55", "01/05/2024 10:00", "01/05/2024 10:05", "01/05/2024 10:10",
                   "01/05/2024 10:40", "01/05/2024 11:10", "01/05/2024 11:15"):
            month += mf.hand_row(at, ["15.0", "4.0"])
        path = self.write(self.file("AL_2024-05.txt"), month)
        # A clock far from the month (a sensor not set yet) is out of the default span.
        unset = self.write(self.file("unset", "AL_2024-05.txt"),
                           month + mf.hand_row("01/01/1970 01:00", ["15.0", "4.0"]))
        every_other_day = [f"{d:02d}/05" for d in range(1, 32, 2)]
        hourly = ["23:00", "01/05"] + [f"{h:02d}:00" for h in range(1, 13)]
        # (name, options, title, tics of the first panel, runs, dots)
        cases: list[tuple[str, list[str], str, list[str], list[list[int]], int]] = [
            # The readings' span in whole hours.
            ("by default, the readings of the file", [], "April 2024, May 2024 (AL_2024-05.txt)",
             hourly, [[3, 2], [3, 2]], 4),
            # A date alone for --to: the end of that day.
            ("the whole month", ["--from", "2024-05-01", "--to", "2024-05-31"],
             "May 2024 (AL_2024-05.txt)", every_other_day, [[3, 2], [3, 2]], 2),
            ("the last hour before the last reading, in whole hours", ["--last", "1h"],
             "1 May 2024 (AL_2024-05.txt)", [f"11:{m:02d}" for m in range(0, 60, 5)] + ["12:00"],
             [[2], [2]], 0),
            ("a range that leaves 10:40 alone",
             ["--from", "2024-05-01 10:05", "--to", "2024-05-01 10:45"],
             "1 May 2024 (AL_2024-05.txt)", [f"10:{m:02d}" for m in range(5, 50, 5)],
             [[2], [2]], 2),
            # Across midnight the date stands for 00:00.
            ("up to a time of the next day, from the first reading",
             ["--to", "2024-05-02 06:00"], "April 2024, May 2024 (AL_2024-05.txt)",
             ["01/05"] + [f"{h:02d}:00" for h in range(2, 24, 2)] + ["02/05", "02:00", "04:00",
                                                                     "06:00"],
             [[3, 2], [3, 2]], 4),
        ]
        for name, options, title, tics, runs, dots in cases:
            with self.subTest(name):
                done = run_tool(options + [path, self.file("may.svg")])
                self.assertEqual(done.returncode, 0, done.stderr)
                svg = self.read(self.file("may.svg"))
                self.assertEqual(count(svg, f"<text>{title}</text>"), 1, title)
                self.assertEqual(time_tics(svg), tics)
                self.assertEqual(count(svg, SVG_DOT), dots, "the lone reading of each series")
                self.assertEqual([r for _, r, _ in svg_series(svg) if r], runs)
                if not options:
                    done = run_tool([unset, self.file("unset.svg")])
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(time_tics(self.read(self.file("unset.svg"))), tics)
        # Two readings of one minute, the first ones a folder may hold, are dots too.
        first = self.file("first")
        self.write(os.path.join(first, "AL_2024-05.txt"),
                   mf.hand_header([("temp", "", "", mf.CELSIUS)])
                   + mf.hand_row("01/05/2024 10:00", ["15.0"])
                   + mf.hand_row("01/05/2024 10:00", ["15.5"]))
        done = run_tool([first, self.file("first.svg")])
        self.assertEqual(done.returncode, 0, done.stderr)
        svg = self.read(self.file("first.svg"))
        self.assertEqual(count(svg, SVG_DOT), 3, "the two readings, and the sample in the key")
        self.assertEqual(time_tics(svg), [f"10:{m:02d}" for m in range(0, 60, 5)] + ["11:00"])

    def test_a_folder_is_one_sensors_month_files_in_order(self) -> None:
        home = self.file("home")
        # April's last rows, May's morning; beside them what a folder also holds.
        self.write(os.path.join(home, "AL_2024-04.txt"),
                   mf.hand_header(HAND_MADE_COLUMNS)
                   + mf.hand_row("30/04/2024 23:50", ["14.0", "70.0", "1.0", "2.0", "3.0", "2.0",
                                                      "300424"])
                   + mf.hand_row("30/04/2024 23:55", ["14.5", "71.0", "1.0", "2.0", "3.0", "2.0",
                                                      "300424"]))
        self.write(os.path.join(home, "AL_2024-05.txt"), hand_made_month())
        self.write(os.path.join(home, "AL_2024-03.txt"), b"")  # a run that failed as it made it
        self.write(os.path.join(home, "AL_Config.txt"), b"192.168.1.50\r\n")
        self.write(os.path.join(home, "notes.txt"), b"not a month\r\n")
        no_header = "no header block (the six lines that name the columns)"
        left_out = f"brumalog-plot: {home}/AL_2024-03.txt: {no_header}; left out\n"
        may_skipped = skipped_line(f"{home}/AL_2024-05.txt")

        # The folder, and its two files named one after the other, are one series.
        for args in (["--summary", home],
                     ["--summary", f"{home}/AL_2024-04.txt", f"{home}/AL_2024-05.txt"]):
            with self.subTest(args[1]):
                done = run_tool(args)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, (left_out if len(args) == 2 else "") + may_skipped)
                self.assertEqual(
                    done.stdout[:done.stdout.find("\n\ncolumn")],
                    f"Month files: {home}/AL_2024-04.txt to AL_2024-05.txt (2 files, April 2024, "
                    "May 2024)\n"
                    "Rows: 10 read, 2 unreadable skipped\n"
                    "From 2024-04-30 23:50 to 2024-05-01 11:35, French time (UTC+2)\n"
                    "Usual interval: 5 min")
                self.assertIn("\ntemp                     9        14.0       19.67        24.5  ",
                              done.stdout)
                self.assertIn("pm_2p5 nowcast: 1 cell that is not a number (AL_2024-05.txt "
                              "line 11)", done.stdout)
                self.assertIn("Gaps longer than 10 min, French time: 3, 11 h 15 min in all\n"
                              "  2024-04-30 23:55 to 2024-05-01 10:00: 10 h 05 min", done.stdout)

        if HAVE_GNUPLOT:
            # Drawn beside the newest month file, April's rows on the same line as May's.
            done = run_tool([home])
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout, f"Wrote {home}/AL_2024-05.svg\n")
            self.assertEqual(done.stderr, left_out + may_skipped)
            svg = self.read(f"{home}/AL_2024-05.svg")
            self.assertEqual(count(svg, "<text>April 2024, May 2024 (home)</text>"), 1)
            series = svg_series(svg)
            self.assertEqual(series[0][:2], ("PM1", [2, 4, 2, 2]))

        # A file that is no month file, named alone, is refused with its reason.
        empty = self.file("empty")
        os.mkdir(empty)
        refused = [
            (f"{home}/AL_Config.txt", no_header),
            (f"{home}/AL_2024-03.txt", no_header),
            (f"{home}/none", "No such file or directory"),
            (empty, "no month file (AL_yyyy-mm.txt) in this folder"),
        ]
        for path, message in refused:
            for summary in (True, False):
                with self.subTest(path, summary=summary):
                    done = run_tool(["--summary", path] if summary
                                    else [path, self.file("x.svg")])
                    self.assertEqual(done.returncode, 1)
                    self.assertEqual(done.stdout, "")
                    self.assertEqual(done.stderr, f"brumalog-plot: {path}: {message}\n")

    def test_wrong_ranges_are_refused(self) -> None:
        path = self.write(self.file("AL_2024-05.txt"), hand_made_month())
        cases = [
            (["--last", "7"], 2, "'7' is not a duration such as 90m, 12h, 7d or 2w"),
            (["--last", "0d"], 2, "'0d' is not a duration"),
            (["--from", "2024-13-01"], 2,
             "'2024-13-01' is not a time: 'yyyy-mm-dd' or 'yyyy-mm-dd hh:mm'"),
            (["--to", "01/05/2024"], 2, "'01/05/2024' is not a time"),
            (["--last", "7d", "--from", "2024-05-01"], 2, "--last and --from say the same"),
            (["--from", "2024-05-02", "--to", "2024-05-01 12:00"], 2,
             "--from must come before --to"),
            (["--from", "2024-06-01"], 1, "nothing to draw: no reading from 2024-06-01 00:00 to "),
            (["--summary", "--from", "2024-06-01"], 1,
             f"brumalog-plot: {path}: no reading from 2024-06-01 00:00 to 2024-06-02 00:00 "
             "(French time)\n"),
        ]
        for options, code, err_part in cases:
            with self.subTest(options=options):
                done = run_tool(options + [path])
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertIn(err_part, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertFalse(os.path.exists(self.file("AL_2024-05.svg")))

    def test_summary_of_a_range(self) -> None:
        path = self.write(self.file("AL_2024-05.txt"), hand_made_month())
        done = run_tool(["--summary", "--from", "2024-05-01 10:05", "--to", "2024-05-01 11:05",
                         path])
        self.assertEqual(done.returncode, 0, done.stderr)
        # 10:05, 10:10, 10:15 and 11:00 (the row of 11:05 is the end, outside).
        self.assertEqual(done.stdout[:done.stdout.find("\n\ncolumn")],
                         f"Month file: {path} (May 2024)\n"
                         "Range: from 2024-05-01 10:05 to 2024-05-01 11:05 (French time)\n"
                         "Rows: 4 in the range, of 8 read; 2 unreadable skipped\n"
                         "From 2024-05-01 10:05 to 2024-05-01 11:00, French time (UTC+2)\n"
                         "Usual interval: 5 min")
        self.assertIn("\npm_2p5                   4         2.5        5.25        12.0  ",
                      done.stdout)
        self.assertIn("\nGaps longer than 10 min, French time: 1, 45 min in all\n", done.stdout)

    def test_several_sensors_overlaid_with_their_folders_names(self) -> None:
        paths = [self.write(self.file(sensor, "AL_2024-05.txt"), hand_made_month())
                 for sensor in ("indoor", "outdoor")]
        summary = run_tool(["--summary"] + paths)
        self.assertEqual(summary.returncode, 0, summary.stderr)
        self.assertEqual(summary.stdout, "== indoor\n" + hand_made_summary(paths[0])
                         + "\n== outdoor\n" + hand_made_summary(paths[1]))
        # Their folders say the same; the last one is a source, not the picture to write.
        folders = run_tool(["--summary", self.file("indoor"), self.file("outdoor")])
        self.assertEqual(folders.returncode, 0, folders.stderr)
        self.assertEqual(folders.stdout, summary.stdout)

        # Two folders of the same name are told apart by their whole path.
        for parent in ("a", "b"):
            self.write(self.file(parent, "pi", "AL_2024-05.txt"), hand_made_month())
        same = run_tool(["--summary", self.file("a", "pi", "AL_2024-05.txt"),
                         self.file("b", "pi", "AL_2024-05.txt")])
        self.assertTrue(same.stdout.startswith(f"== {self.file('a', 'pi')}\n"), same.stdout)
        self.assertIn(f"\n== {self.file('b', 'pi')}\n", same.stdout)

        if not HAVE_GNUPLOT:
            self.skipTest("gnuplot is not installed")
        out = self.file("both.svg")
        done = run_tool(paths + [out])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, f"Wrote {out}\n")
        svg = self.read(out)
        self.assertIn("May 2024: indoor, outdoor", svg)
        self.assertEqual(titles_in(svg), ["indoor PM2.5", "indoor PM2.5 nowcast", "outdoor PM2.5",
                                          "outdoor PM2.5 nowcast", "indoor", "outdoor", "indoor",
                                          "outdoor"])
        # Files of several months: the title names them in calendar order, whatever
        # the order of the names (not "June 2024, May 2024").
        june = self.write(self.file("june", "AL_2024-06.txt"),
                          hand_made_month().replace(b"/05/2024", b"/06/2024"))
        months = run_tool([june, paths[0], out])
        self.assertEqual(months.returncode, 0, months.stderr)
        self.assertIn("May 2024, June 2024: june, indoor", self.read(out))

    @needs_gnuplot
    def test_aqi_shades_each_pollutant_with_its_own_bands(self) -> None:
        path = self.write(self.file("AL_2024-05.txt"), hand_made_month())
        # PM2.5's panel reaches 1.2 times its highest reading, 12.0: 14.4; PM10's, 1.2
        # times 20.0: 24. PM1 has no index: it is not drawn then.
        pm25, pm10, temp = "PM2.5 (µg/m³)", "PM10 (µg/m³)", "Temperature (°C)"
        note = "Date (French local time: UTC+1 in winter, UTC+2 in summer), shaded: "
        # (scale, its name, PM2.5's bands, PM10's bands, bands of neither)
        cases: list[tuple[str, str, list[str], list[str], list[str]]] = [
            # US PM2.5: Good to 9.0, Moderate from 9.1; PM10: Good to 54.
            ("us", "US EPA AQI", ["Good", "Moderate"], ["Good"],
             ["Unhealthy for Sensitive Groups"]),
            # European PM2.5: Good to 10, Fair to 20; PM10: Good to 20, Fair to 40.
            ("eu", "European AQI", ["Good", "Fair"], ["Good", "Fair"], ["Moderate"]),
            # UK PM2.5: 1 below 12, 2 from 12; PM10: 1 below 17, 2 from 17.
            ("uk", "UK DAQI", ["1 Low", "2 Low"], ["1 Low", "2 Low"], ["3 Low"]),
        ]
        for scale, scale_name, pm25_bands, pm10_bands, absent in cases:
            with self.subTest(scale):
                out = self.file(f"{scale}.svg")
                done = run_tool(["--aqi", scale, path, out])
                self.assertEqual(done.returncode, 0, done.stderr)
                svg = self.read(out)
                panels: list[tuple[str, list[str], list[str], str]] = [
                    (pm25, ["PM2.5", "PM2.5 nowcast"], pm25_bands,
                     f"{note}{scale_name} bands for PM2.5"),
                    (pm10, ["PM10"], pm10_bands, f"{note}{scale_name} bands for PM10"),
                    (temp, ["Temperature", "Humidity"], [], ""),
                ]
                for ylabel, titles, bands, panel_note in panels:
                    part = panel_of(svg, ylabel, [pm25, pm10, temp])
                    self.assertNotEqual(part, "", ylabel)
                    self.assertEqual(titles_in(part), titles, ylabel)
                    for band in pm25_bands + absent + pm10_bands:
                        self.assertEqual(count(part, f"<text>{band}</text>"),
                                         1 if band in bands else 0, (ylabel, band))
                    if panel_note:
                        self.assertEqual(count(part, f"<text>{panel_note}</text>"), 1, ylabel)
        # Without --aqi, one panel of all the particulate series and no band.
        done = run_tool([path, self.file("none.svg")])
        self.assertEqual(done.returncode, 0, done.stderr)
        svg = self.read(self.file("none.svg"))
        self.assertEqual(titles_in(panel_of(svg, "Particulate matter (µg/m³)", [temp])),
                         ["PM1", "PM2.5", "PM10", "PM2.5 nowcast"])
        self.assertEqual(count(svg, "shaded"), 0)
        self.assertEqual(count(svg, "<text>Good</text>"), 0)
        bad = run_tool(["--aqi", "fr", path])
        self.assertEqual(bad.returncode, 2)
        self.assertIn("invalid choice: 'fr'", bad.stderr)

    def test_summary_gives_each_days_indexes(self) -> None:
        # Each day's indexes come from its highest 24-hour averages and nowcasts, the
        # worse of PM2.5 and PM10 naming the scale's level; worked out by hand:
        #   1 May: 24 h PM2.5 35.4 (US 100, UK 3, EU Poor), PM10 155 (US 101, UK 10,
        #          EU Extremely poor); nowcasts 9.0 and 54, both US 50
        #   2 May: no 24-hour average (null); PM2.5 nowcast 400.0, beyond the US index
        #   3 May: 24 h PM2.5 9.1 (US 51, UK 1, EU Good), PM10 54 (US 50, UK 4, EU Poor);
        #          nowcasts sent as text: none
        month = (mf.hand_header([("pm_2p5", "last", "24_h", mf.MICROGRAMS),
                                 ("pm_2p5", "nowcast", "", mf.MICROGRAMS),
                                 ("pm_10", "last", "24_h", mf.MICROGRAMS),
                                 ("pm_10", "nowcast", "", mf.MICROGRAMS)])
                 + mf.hand_row("01/05/2024 10:00", ["12.0", "3.0", "40.0", "20.0"])
                 + mf.hand_row("01/05/2024 18:00", ["35.4", "9.0", "155.0", "54.0"])
                 + mf.hand_row("02/05/2024 10:00", [None, "400.0", None, None])
                 + mf.hand_row("03/05/2024 10:00", ["9.1", "n/a", "54.0", "n/a"]))
        done = run_tool(["--summary", self.write(self.file("AL_2024-05.txt"), month)])
        self.assertEqual(done.returncode, 0, done.stderr)
        table = (INDEX_TABLE_TITLE
                 + "day         US AQI 24 h                                US AQI nowcast       "
                 "     UK DAQI              European AQI\n"
                 "2024-05-01  101 Unhealthy for Sensitive Groups (PM10)  50 Good (PM2.5, "
                 "PM10)     10 Very High (PM10)  Extremely poor (PM10)\n"
                 "2024-05-02  -                                          Beyond the index "
                 "(PM2.5)  -                    -\n"
                 "2024-05-03  51 Moderate (PM2.5)                        -                    "
                 "     4 Moderate (PM10)    Poor (PM10)\n"
                 + INDEX_SOURCES)
        self.assertTrue(done.stdout.endswith(table), done.stdout)

    def test_install_puts_the_program_and_the_tools_in_the_chosen_folder(self) -> None:
        prefix = self.file("air log")
        install_build(self, prefix)
        for name in ("brumalog", "brumalog-plot", "brumalog-check"):
            with self.subTest(name):
                installed = os.path.join(prefix, name)
                self.assertTrue(os.path.isfile(installed))
                self.assertTrue(os.access(installed, os.X_OK))
        with open(os.path.join(prefix, "brumalog"), "rb") as f, \
                open(os.path.join(os.environ["BRUMALOG_BUILD_DIR"], "brumalog"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        # The installed tool runs from there, and leaves nothing beside itself.
        path = self.write(self.file("AL_2024-05.txt"), hand_made_month())
        done = run_tool(["--summary", path], tool=[os.path.join(prefix, "brumalog-plot")])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, hand_made_summary(path))
        self.assertEqual(left_behind(prefix), [])


if __name__ == "__main__":
    unittest.main()
