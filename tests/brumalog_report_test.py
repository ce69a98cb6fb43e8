#!/usr/bin/env python3
"""Tests of tools/brumalog-report, the static HTML report.

The pages are opened in headless Chromium (tests/support/chromium.py: Debian's
chromium, in a network namespace of its own, driven over the DevTools protocol)
and looked at as a person would: what they show, what they ask for, what the
browser says about them. The day colours and the figures of the tables are
checked against the shared month reader (tools/brumalog_tools/month.py) on month
files of plausible air (tests/support/air_fixture.py), October 2024 with its
hour written twice and a day with a gap. A missing chromium fails the browser
tests: CI installs it.

Run by ctest, one group per ctest test, or directly:
python3 tests/brumalog_report_test.py [GROUP]. BRUMALOG_REPORT_SCREENSHOTS=DIR
keeps the screenshots in DIR.
"""

import calendar
import contextlib
import datetime
import errno
import html.parser
import io
import math
import os
import re
import shutil
import signal
import stat
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.dont_write_bytecode = True
import air_fixture as af  # noqa: E402
from brumalog_tools import aqi  # noqa: E402
from brumalog_tools import month as bm  # noqa: E402
from brumalog_tools import report  # noqa: E402
from installed import install_build, left_behind  # noqa: E402
import month_fixture as mf  # noqa: E402
from chromium import Browser  # noqa: E402

TOOL = os.path.join(TOP, "tools", "brumalog-report")
DESKTOP = (1280, 900)
PHONE = (390, 844)


def run_report(args, tool=TOOL, timeout=600):
    return subprocess.run([sys.executable, tool] + args, capture_output=True, text=True,
                          timeout=timeout)


class Folder:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="brumalog-report-test.")
        os.chmod(self.path, 0o755)

    def file(self, *names):
        return os.path.join(self.path, *names)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def two_sensors(folder):
    """indoor: from 20 September to the end of October 2024, without readings on
    12 October from 06:00 to 13:30 UTC; outdoor: October 2024, with two
    unreadable rows. Every five minutes. Returns the folders."""
    indoor, outdoor = folder.file("indoor"), folder.file("outdoor")
    os.mkdir(indoor)
    os.mkdir(outdoor)
    af.write_months(indoor, "2024-09-20 09:00", "2024-10-31 22:55", seed=3,
                    skip=[("2024-10-12 06:00", "2024-10-12 13:30")])
    af.write_months(outdoor, "2024-09-30 22:00", "2024-10-31 22:55", seed=7)
    path = os.path.join(outdoor, "AL_2024-10.txt")
    with open(path, "rb") as f:
        lines = f.read().split(b"\r\n")
    lines.insert(2000, b"15/10/2024 14:0")
    lines.insert(5000, lines[5000][:60])
    with open(path, "wb") as f:
        f.write(b"\r\n".join(lines))
    return indoor, outdoor


def snapshot(path):
    """{relative path: (inode, mtime_ns, bytes)} of every file under `path`."""
    found = {}
    for root, folders, files in os.walk(path):
        for name in files + [f for f in folders if os.path.islink(os.path.join(root, f))]:
            full = os.path.join(root, name)
            st = os.lstat(full)
            if os.path.islink(full):
                data = os.readlink(full).encode()
            else:
                with open(full, "rb") as f:
                    data = f.read()
            found[os.path.relpath(full, path)] = (st.st_ino, st.st_mtime_ns, data)
    return found


def contents(path):
    """{name: bytes} of the files of the report folder `path`, the index's
    sentences of when its page was made, the only ones that follow the clock,
    left out."""
    found = {name: data for name, (_, _, data) in snapshot(path).items()}
    if "index.html" in found:
        found["index.html"] = re.sub(rb'<p class="when">.*?</p>', b"", found["index.html"])
    return found


class DayFacts:
    """What the month reader gives for one local day."""

    def __init__(self):
        self.readings = 0
        self.values = {"pm_2p5": [], "pm_10": [], "temp": [], "hum": []}
        self.highest = {}


def reader_days(path, year, month):
    """{day of month: DayFacts} of the rows of `path` dated in that month."""
    days = {}
    with bm.MonthFile(path) as f:
        columns = {c.member: c.index for c in f.columns if c.member}
        for row in f:
            if (row.local.year, row.local.month) != (year, month):
                continue
            day = days.setdefault(row.local.day, DayFacts())
            day.readings += 1
            for member, values in day.values.items():
                value = row.number(columns[member])
                if value is not None:
                    values.append(value)
            for pollutant in ("pm_2p5", "pm_10"):
                value = row.number(columns[f"{pollutant}_last_24_hours"])
                if value is not None:
                    day.highest[pollutant] = max(day.highest.get(pollutant, value), value)
    return days


def rgb(colour):
    return f"rgb({int(colour[1:3], 16)}, {int(colour[3:5], 16)}, {int(colour[5:7], 16)})"


def start_browser(test_class):
    """Starts the Chromium of a test class, closed by its class cleanups, and
    makes its folder of screenshots: BRUMALOG_REPORT_SCREENSHOTS, or one in its
    temporary folder."""
    test_class.shots = (os.environ.get("BRUMALOG_REPORT_SCREENSHOTS")
                        or test_class.folder.file("shots"))
    os.makedirs(test_class.shots, exist_ok=True)
    test_class.browser = Browser()
    test_class.addClassCleanup(test_class.browser.close)


def legend(view):
    """{code: (category name, background colour)} of the page's legend."""
    chips = view.evaluate(
        "[...document.querySelectorAll('ul.chips li')].map(li => [li.firstChild.textContent,"
        " li.textContent.slice(li.firstChild.textContent.length).trim(),"
        " getComputedStyle(li.firstChild).backgroundColor])")
    return {code: (name, colour) for code, name, colour in chips}


class BrowserTest(unittest.TestCase):
    """The pages in Chromium, made once for the class from two sensors."""

    @classmethod
    def setUpClass(cls):
        cls.folder = Folder()
        cls.addClassCleanup(cls.folder.remove)
        cls.indoor, cls.outdoor = two_sensors(cls.folder)
        cls.out = cls.folder.file("report")
        done = run_report([cls.indoor, cls.outdoor, "--out", cls.out])
        if done.returncode != 0:
            raise AssertionError(f"the report failed: {done.stderr}")
        start_browser(cls)

    def open(self, name, size=DESKTOP, **kwargs):
        url = "file://" + os.path.join(self.out, name)
        return self.browser.open(url, *size, mobile=size == PHONE, **kwargs)

    def test_pages_show_alone_on_desktop_phone_and_paper(self):
        prefix = "file://" + self.out + "/"
        for name in ("index.html", "2024-09.html", "2024-10.html", "2024.html"):
            for size, kind in ((DESKTOP, "desktop"), (PHONE, "phone")):
                with self.subTest(page=name, window=kind):
                    view = self.open(name, size)
                    self.assertEqual(view.problems(), [])
                    outside = [url for url in view.requests if not url.startswith(prefix)]
                    self.assertEqual(outside, [], "requests outside the report's folder")
                    self.assertEqual(view.requests, [prefix + name], "the page needs nothing else")
                    self.assertEqual(view.evaluate("document.scripts.length"), 0)
                    # Readable without zooming: the page is no wider than the window
                    # (a wide table scrolls in its own box), no text is tiny.
                    self.assertLessEqual(view.evaluate("document.documentElement.scrollWidth"),
                                         size[0])
                    smallest = view.evaluate(
                        "Math.min(...[...document.querySelectorAll('body *')]"
                        ".filter(e => e.offsetParent && [...e.childNodes].some("
                        "n => n.nodeType == 3 && n.textContent.trim()))"
                        ".map(e => parseFloat(getComputedStyle(e).fontSize)))")
                    self.assertGreaterEqual(smallest, 10)
                    shot = view.screenshot(os.path.join(self.shots, f"{name[:-5]}-{kind}.png"))
                    with open(shot, "rb") as f:
                        png = f.read(24)
                    self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
                    self.assertEqual(int.from_bytes(png[16:20], "big"), size[0])
            with self.subTest(page=name, window="print"):
                view = self.open(name, (760, 1000), media="print")
                self.assertEqual(view.problems(), [])
                self.assertEqual(view.evaluate("getComputedStyle(document.querySelector('nav'))"
                                               ".display"), "none")
                # The day colours are printed, not dropped as a background.
                self.assertEqual(view.evaluate(
                    "getComputedStyle(document.querySelector('.tag')).printColorAdjust"), "exact")
                self.assertEqual(view.pdf()[:5], b"%PDF-")

    def expected_category(self, facts):
        levels = [aqi.classify("us", p, facts.highest.get(p)) for p in ("pm_2p5", "pm_10")]
        level = aqi.worst(levels)
        self.assertIsNotNone(level, "every day of the fixture has 24-hour averages")
        self.assertLess(level.rank, len(aqi.SCALES["us"].rows), "within the scale")
        colour = aqi.SCALES["us"].rows[level.rank][4]
        return level, colour

    def test_year_colours_follow_the_reader(self):
        view = self.open("index.html")
        chips = legend(view)
        for k, folder in enumerate((self.indoor, self.outdoor), 1):
            for month in (9, 10):
                path = os.path.join(folder, bm.month_file_name(2024, month))
                with self.subTest(sensor=k, month=month):
                    shown = view.evaluate(
                        f"[...document.querySelectorAll('.sy[data-sensor=\"{k}\"] "
                        f"[data-month=\"2024-{month:02d}\"] > *')].map(e => [e.tagName,"
                        " e.classList.contains('none'), e.textContent,"
                        " getComputedStyle(e).backgroundColor, e.getAttribute('href'), e.title])")
                    # A cell for every day of the month, in order.
                    self.assertEqual(len(shown), calendar.monthrange(2024, month)[1])
                    if not os.path.exists(path):
                        self.assertEqual({(tag, none, href) for tag, none, _, _, href, _ in shown},
                                         {("SPAN", False, None)}, "blank without a file")
                        continue
                    days = reader_days(path, 2024, month)
                    for day, (tag, none, code, colour, href, title) in enumerate(shown, 1):
                        when = datetime.date(2024, month, day).strftime("%A %-d %B 2024")
                        if day not in days:
                            self.assertEqual((tag, none, code, title),
                                             ("SPAN", True, "", f"{when}: no reading"))
                            continue
                        level, scale_colour = self.expected_category(days[day])
                        self.assertEqual(tag, "A")
                        self.assertEqual(chips[code][0], level.band, f"day {day}")
                        self.assertEqual(colour, rgb(scale_colour), f"day {day}")
                        self.assertEqual(colour, chips[code][1])
                        self.assertEqual(href, f"2024-{month:02d}.html#s{k}-d{day:02d}")
                        self.assertTrue(title.startswith(f"{when}: {level.text()} ("), title)
                        self.assertTrue(title.endswith(f", {days[day].readings} readings"), title)
        self.assertGreaterEqual(len(chips), 4)
        names = view.evaluate("[...document.querySelectorAll('.sy .sensor')]"
                              ".map(p => p.textContent)")
        self.assertEqual(names, ["indoor", "outdoor"], "each sensor of the year named")

    def test_day_figures_follow_the_reader(self):
        view = self.open("2024-10.html")
        chips = legend(view)
        for k, folder in enumerate((self.indoor, self.outdoor), 1):
            days = reader_days(os.path.join(folder, "AL_2024-10.txt"), 2024, 10)
            rows = view.evaluate(
                f"Object.fromEntries([...document.querySelectorAll('tr[id^=\"s{k}-d\"]')]"
                ".map(tr => [tr.dataset.day, [...tr.cells].map(c => c.textContent.trim())]))")
            self.assertEqual(sorted(int(d) for d in rows), sorted(days), f"sensor {k}")
            for day, facts in days.items():
                with self.subTest(sensor=k, day=day):
                    cells = rows[str(day)]
                    level, _ = self.expected_category(facts)
                    code, band = cells[1].split(" ", 1)
                    self.assertEqual(chips[code][0], level.band)
                    self.assertTrue(band.startswith(level.band + " ("), band)
                    self.assertEqual(cells[2], str(level.index))
                    figures = []
                    for member in ("pm_2p5", "pm_10", "temp", "hum"):
                        values = facts.values[member]
                        figures += [f"{min(values):.1f}", f"{statistics.fmean(values):.1f}",
                                    f"{max(values):.1f}"]
                    self.assertEqual(cells[3:15], figures)
                    # The hour written twice on the 27th makes a day of 25 hours.
                    hours = 25 if day == 27 else 24
                    share = min(100, math.floor(facts.readings / (hours * 12) * 100))
                    self.assertEqual(cells[15], f"{facts.readings} ({share} %)")
            # The fixture holds what this test is about.
            self.assertEqual(days[27].readings, 300)
        indoor = reader_days(os.path.join(self.indoor, "AL_2024-10.txt"), 2024, 10)
        self.assertEqual(indoor[12].readings, 288 - 90)
        gaps = view.evaluate(
            "[...document.querySelectorAll('ul.gaps li')].map(li => li.textContent)")
        self.assertEqual(gaps, ["2024-10-12 07:55 (UTC+2) to 2024-10-12 15:30 (UTC+2): 7 h 35 "
                                "min, about 90 readings missing"])
        notes = view.evaluate("[...document.querySelectorAll('.note')].map(p => p.textContent)")
        self.assertEqual(notes, ["outdoor: AL_2024-10.txt: 2 rows could not be read and are left "
                                 "out (lines 2001, 5001)."])

    def test_every_link_leads_to_a_page_and_anchor_of_the_report(self):
        prefix = "file://" + self.out + "/"
        steps = {}
        for name in ("index.html", "2024-09.html", "2024-10.html", "2024.html"):
            view = self.open(name)
            steps[name] = view.evaluate(
                "[...document.querySelectorAll('nav.steps a')].map(a => [a.rel, a.href])")
            links = view.evaluate("[...document.querySelectorAll('a[href]')].map(a => a.href)")
            if name == "index.html":
                self.assertIn(prefix + "2024.html", links, "the index leads to the year's page")
            elif name == "2024.html":
                self.assertEqual(
                    sorted(set(link for link in links if re.search(r"/2024-..\.html$", link))),
                    [prefix + "2024-09.html", prefix + "2024-10.html"], "every month recorded")
            else:
                days = view.evaluate("[...document.querySelectorAll('.month-days a')]"
                                     ".map(a => a.href)")
                rows = view.evaluate("document.querySelectorAll('tr[id]').length")
                self.assertEqual(len(days), rows, "a calendar day for each row of days")
                self.assertTrue(all(d.startswith(prefix + name + "#s") for d in days), days)
            targets = {}
            for link in set(links):
                self.assertTrue(link.startswith(prefix), link)
                target, _, anchor = link.partition("#")
                targets.setdefault(target, set()).add(anchor)
            for target, anchors in sorted(targets.items()):
                with self.subTest(page=name, target=target):
                    self.assertTrue(os.path.isfile(target[len("file://"):]), target)
                    found = self.browser.open(target, *DESKTOP)
                    self.assertEqual(found.problems(), [])
                    ids = set(found.evaluate("[...document.querySelectorAll('[id]')]"
                                             ".map(e => e.id)"))
                    self.assertEqual(sorted(anchors - ids - {""}), [], "anchors missing")
        self.assertEqual(steps, {
            "index.html": [],
            "2024-09.html": [["", prefix + "2024.html"], ["next", prefix + "2024-10.html"]],
            "2024-10.html": [["prev", prefix + "2024-09.html"], ["", prefix + "2024.html"]],
            "2024.html": [["", prefix + "index.html#y2024"]]})

    def reader_hours(self, folder, month):
        """{(day, hour): [PM2.5 readings]} of a month file, by its rows' French time."""
        found = {}
        with bm.MonthFile(os.path.join(folder, bm.month_file_name(2024, month))) as f:
            column = f.column_named("pm_2p5").index
            for row in f:
                value = row.number(column)
                if value is not None and row.local.month == month:
                    found.setdefault((row.local.day, row.local.hour), []).append(value)
        return found

    def test_the_year_page_shows_each_hours_mean_in_its_categorys_colour(self):
        view = self.open("2024.html")
        self.assertEqual(view.problems(), [])
        colour_at = (
            "((k, day, hour) => {const svg = document.querySelector("
            "`figure[data-sensor=\"${k}\"] svg`); svg.scrollIntoView({block: 'center'});"
            " const r = svg.getBoundingClientRect(), days = Number(svg.dataset.days);"
            " const e = document.elementFromPoint(r.left + (day + 0.5) / days * r.width,"
            " r.top + (hour + 0.5) / 24 * r.height);"
            " return [e.tagName, e.getAttribute('class'), getComputedStyle(e).fill];})")
        first = datetime.date(2024, 1, 1)
        for k, folder in enumerate((self.indoor, self.outdoor), 1):
            hours = self.reader_hours(folder, 10)
            # An evening, the hour 01:00 of the 27th (two clock hours of readings)
            # and one of the hours of the gap of the 12th (10:00 French time).
            for day, hour in ((15, 18), (27, 1), (3, 0), (12, 10)):
                with self.subTest(sensor=k, day=day, hour=hour):
                    column = (datetime.date(2024, 10, day) - first).days
                    tag, look, fill = view.evaluate(f"{colour_at}({k}, {column}, {hour})")
                    values = hours.get((day, hour))
                    if k == 1 and (day, hour) == (12, 10):
                        self.assertIsNone(values, "the fixture has its gap there")
                    if values is None:
                        # Nothing drawn: the hatched background of no reading shows.
                        self.assertEqual(tag, "svg")
                        continue
                    if (day, hour) == (27, 1):
                        self.assertGreater(len(values), 12, "both clock hours")
                    level = aqi.classify("us", "pm_2p5", statistics.fmean(values))
                    self.assertEqual((tag, look), ("path", f"c{level.rank}"))
                    self.assertEqual(fill, rgb(aqi.SCALES["us"].rows[level.rank][4]))
            # Before the first month file, and the hour skipped on 31 March.
            self.assertEqual(view.evaluate(f"{colour_at}({k}, 40, 12)")[0], "svg")
            skipped = (datetime.date(2024, 3, 31) - first).days
            self.assertEqual(view.evaluate(f"{colour_at}({k}, {skipped}, 1)")[:2], ["path", "skip"])
            self.assertEqual(view.evaluate(f"{colour_at}({k}, {skipped}, 2)")[0], "svg")

            # The month means, and the hour of the day's means of the text table.
            october = [v for values in hours.values() for v in values]
            row = view.evaluate(f"[...document.querySelectorAll('table.means tr[data-month=\"10\"]"
                                f" td.num')][{k - 1}].textContent")
            mean = statistics.fmean(october)
            level = aqi.classify("us", "pm_2p5", mean)
            code = legend(view)
            self.assertEqual(row, f"{[c for c, (n, _) in code.items() if n == level.band][0]} "
                                  f"{mean:.1f}")
            evening = [v for (d, h), values in hours.items() if h == 18 for v in values]
            cell = view.evaluate(f"document.querySelector('#r{k}').rows[19].cells[10].textContent")
            self.assertTrue(cell.endswith(f" {statistics.fmean(evening):.1f}"), cell)

        # The month boundaries: a line at the first day of each month but January,
        # and each month named in the middle of its days.
        bounds = view.evaluate("document.querySelector('svg path.bound').getAttribute('d')")
        starts = [(datetime.date(2024, m, 1) - first).days for m in range(2, 13)]
        self.assertEqual([int(x) for x in re.findall(r"M(\d+) 0V24", bounds)], starts)
        names = view.evaluate("[...document.querySelector('.heat .xa').children]"
                              ".map(s => s.textContent)")
        self.assertEqual(names, [report.MONTH_NAMES[m][:3] for m in range(1, 13)])
        self.assertEqual(view.evaluate("document.querySelectorAll('figure.heatmap').length"), 2)
        self.assertEqual(view.evaluate("[...document.querySelectorAll('h3')].map(h => "
                                       "h.textContent)"), ["indoor", "outdoor"])

    def test_day_links_lead_to_the_days_row(self):
        view = self.open("index.html")
        href = view.evaluate("document.querySelector('.sy[data-sensor=\"1\"] "
                             "[data-month=\"2024-10\"] > :nth-child(27)').href")
        day = self.browser.open(href, *DESKTOP)
        self.assertEqual(day.problems(), [])
        self.assertEqual(day.evaluate("document.querySelector(':target').id"), "s1-d27")
        self.assertEqual(day.evaluate("document.querySelector(':target th').textContent"),
                         "Sun 27")


class YearsTest(unittest.TestCase):
    """The index of years of readings, at a glance: its size in the window and
    what the first screen shows. A reading every six hours is enough for it."""

    SPANS = {"ten": ("2014-12-31 23:00", "2024-12-31 22:00"),
             "three": ("2022-02-10 00:00", "2024-11-20 00:00"),
             "one": ("2023-12-31 23:00", "2024-12-31 22:00")}

    @classmethod
    def setUpClass(cls):
        cls.folder = Folder()
        cls.addClassCleanup(cls.folder.remove)
        for name, (first, last) in cls.SPANS.items():
            sensor = cls.folder.file(name)
            os.mkdir(sensor)
            af.write_months(sensor, first, last, step=6 * 3600, keep=False)
            done = run_report([sensor, "--out", cls.folder.file(f"{name}-report")])
            if done.returncode != 0:
                raise AssertionError(f"the report of {name} failed: {done.stderr}")
        start_browser(cls)

    def test_years_fit_the_window(self):
        screen = (1280, 800)
        # (folder, window, most page height, year whose colours show on the first
        # screen, year whose block is no taller than the window)
        cases = [("ten", screen, 2 * screen[1], None, None),
                 ("three", screen, None, 2022, None),
                 ("one", PHONE, None, None, 2024),
                 ("ten", PHONE, None, None, 2024)]
        for name, size, most_height, first_screen_year, one_screen_year in cases:
            with self.subTest(folder=name, window=size):
                url = "file://" + self.folder.file(f"{name}-report", "index.html")
                view = self.browser.open(url, *size, mobile=size == PHONE)
                self.assertEqual(view.problems(), [])
                first, last = (mf.local_of(mf.utc(t)).year for t in self.SPANS[name])
                years = view.evaluate("[...document.querySelectorAll('section.yr h2')]"
                                      ".map(h => h.id)")
                self.assertEqual(years, [f"y{y}" for y in range(last, first - 1, -1)])
                self.assertLessEqual(view.evaluate("document.documentElement.scrollWidth"),
                                     size[0], "no sideways scrolling")
                # Each day's code is whole within its colour, on a desktop as on a phone.
                spill = view.evaluate(
                    "Math.max(...[...document.querySelectorAll('.mo > a')].map(a => {"
                    " const r = document.createRange(); r.selectNodeContents(a);"
                    " return r.getBoundingClientRect().width - a.getBoundingClientRect().width;"
                    " }))")
                self.assertLessEqual(spill, 0.5)
                height = view.evaluate("document.documentElement.scrollHeight")
                if most_height is not None:
                    self.assertLessEqual(height, most_height)
                if first_screen_year is not None:
                    # Days of that year, in their category's colours, within the window
                    # and not under anything else.
                    seen = view.evaluate(
                        f"[...document.querySelectorAll('#y{first_screen_year} + .sys .mo > a')]"
                        ".filter(a => { const r = a.getBoundingClientRect();"
                        f" return r.bottom <= {size[1]} && document.elementFromPoint("
                        "r.x + r.width / 2, r.y + r.height / 2) === a; })"
                        ".map(a => [a.textContent, getComputedStyle(a).backgroundColor])")
                    self.assertGreaterEqual(len(seen), 7, "a week at least")
                    chips = legend(view)
                    for code, colour in seen:
                        self.assertEqual(colour, chips[code][1], code)
                if one_screen_year is not None:
                    block = view.evaluate(f"document.getElementById('y{one_screen_year}')"
                                          ".parentElement.getBoundingClientRect().height")
                    self.assertLessEqual(block, size[1], "a year on one screen")
                view.screenshot(os.path.join(self.shots, f"years-{name}-{size[0]}.png"))


class EscapingTest(unittest.TestCase):
    def test_texts_from_folders_names_and_files_reach_the_pages_as_text(self):
        folder = Folder()
        self.addCleanup(folder.remove)
        names = ['<img src=x onerror="alert(1)">', "a&amp;b <u>"]
        marked = "<script>alert(3)</script>"
        paths = []
        for name in names:
            os.mkdir(folder.file(name))
            af.write_months(folder.file(name), "2024-05-01 00:00", "2024-05-01 12:00")
            paths.append(folder.file(name))
        # A header whose unit line says something else than µg/m³.
        month_path = os.path.join(paths[1], "AL_2024-05.txt")
        with open(month_path, "rb") as f:
            data = f.read()
        data = data.replace(" µg/m³ ;".encode(), f"{marked};".encode())
        with open(month_path, "wb") as f:
            f.write(data)
        out = folder.file("out")
        done = run_report([paths[0], paths[1], "--out", out])
        self.assertEqual(done.returncode, 0, done.stderr)
        named = run_report([paths[0], paths[1], "--name", marked, "--name", "x\x1b[31m",
                            "--out", folder.file("named")])
        self.assertEqual(named.returncode, 0, named.stderr)
        with Browser() as browser:
            for page, shown in (("out/index.html", names), ("out/2024-05.html", names + [marked]),
                                ("out/2024.html", names + [marked]),
                                ("named/index.html", [marked, "x\\x1b[31m"]),
                                ("named/2024.html", [marked, "x\\x1b[31m"])):
                with self.subTest(page=page):
                    view = browser.open("file://" + folder.file(page), *DESKTOP)
                    self.assertEqual(view.problems(), [])
                    text = view.evaluate("document.body.textContent")
                    for t in shown:
                        self.assertIn(t, text)
                    self.assertEqual(view.evaluate(
                        "document.querySelectorAll('script, img, iframe, object, embed, u')"
                        ".length"), 0)


class IncrementalTest(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.addCleanup(self.folder.remove)
        self.sensor = self.folder.file("home")
        os.mkdir(self.sensor)
        self.air = af.Air(300, 5)
        af.write_months(self.sensor, "2024-08-30 10:00", "2024-10-02 10:00", air=self.air)
        self.out = self.folder.file("report")

    def report(self):
        done = run_report([self.sensor, "--out", self.out])
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def append(self, name, at):
        """Appends the reading of `at` (UTC text) to the month file `name`; its path."""
        instant = mf.utc(at)
        path = os.path.join(self.sensor, name)
        with open(path, "ab") as f:
            f.write(mf.Month(24, lines=[]).row_text(instant, self.air.texts(instant)).encode()
                    + b"\r\n")
        return path

    def changed(self, before):
        after = snapshot(self.out)
        return sorted(n for n in set(before) | set(after) if before.get(n) != after.get(n))

    def test_a_new_row_rewrites_its_month_page_and_the_index(self):
        self.report()
        self.assertEqual(sorted(snapshot(self.out)), [".brumalog-report.json", "2024-08.html",
                                                      "2024-09.html", "2024-10.html", "2024.html",
                                                      "index.html"])
        before = snapshot(self.out)
        again = self.report()
        self.assertEqual(self.changed(before), [], "nothing changed, nothing written")
        self.assertIn("0 pages written, 5 unchanged", again.stdout)

        # A file whose size and time are those the manifest holds is not read
        # again: its bytes changed here behind the report's back stay unseen.
        august = os.path.join(self.sensor, "AL_2024-08.txt")
        st = os.stat(august)
        with open(august, "r+b") as f:
            lines = f.read().split(b"\r\n")
            cells = lines[6].split(b";")
            cells[1] = mf.cell("99.9")[:-1].encode()  # the first row's temperature
            lines[6] = b";".join(cells)
            f.seek(0)
            f.write(b"\r\n".join(lines))
        self.assertEqual(os.path.getsize(august), st.st_size)
        os.utime(august, ns=(st.st_atime_ns, st.st_mtime_ns))

        path = self.append("AL_2024-10.txt", "2024-10-02 10:05")
        self.report()
        self.assertEqual(self.changed(before), [".brumalog-report.json", "2024-10.html",
                                                "2024.html", "index.html"])
        with open(os.path.join(self.out, "2024-10.html"), encoding="utf-8") as f:
            page = f.read()
        # 00:00 to 12:05 local time of 2 October: 146 readings, one of them new.
        self.assertIn('<tr id="s1-d02" data-day="2">', page)
        self.assertIn(">146 (50 %)</td></tr>", page)

        # A file touched but not changed is not read again.
        before = snapshot(self.out)
        os.utime(path, ns=(time.time_ns(), time.time_ns()))
        self.report()
        self.assertEqual(self.changed(before), [".brumalog-report.json"])

    def test_a_page_removed_or_a_month_gone_is_put_right(self):
        self.report()
        os.unlink(os.path.join(self.out, "2024-09.html"))
        before = snapshot(self.out)
        self.report()
        self.assertEqual(self.changed(before), ["2024-09.html"])
        os.unlink(os.path.join(self.sensor, "AL_2024-08.txt"))
        before = snapshot(self.out)
        self.assertIn("1 page removed, of months no folder has any more: 2024-08.html",
                      self.report().stdout)
        # September's page no longer leads back to August.
        self.assertEqual(self.changed(before), [".brumalog-report.json", "2024-08.html",
                                                "2024-09.html", "2024.html", "index.html"])
        self.assertNotIn("2024-08.html", os.listdir(self.out))
        with open(os.path.join(self.out, "index.html"), encoding="utf-8") as f:
            self.assertNotIn("August 2024", f.read())

    def test_a_year_page_is_made_again_only_when_its_year_changed(self):
        shutil.rmtree(self.sensor)
        os.mkdir(self.sensor)
        af.write_months(self.sensor, "2023-12-30 10:00", "2024-01-02 10:00", air=self.air)
        self.report()
        self.assertEqual(sorted(n for n in os.listdir(self.out) if n.endswith(".html")),
                         ["2023-12.html", "2023.html", "2024-01.html", "2024.html", "index.html"])
        with open(os.path.join(self.out, "2023.html"), encoding="utf-8") as f:
            self.assertIn('<a href="2024.html" rel="next">', f.read())

        # A new row of January 2024: 2023's page stays as it was.
        before = snapshot(self.out)
        self.append("AL_2024-01.txt", "2024-01-02 10:05")
        self.assertIn("3 pages written, 2 unchanged", self.report().stdout)
        self.assertEqual(self.changed(before), [".brumalog-report.json", "2024-01.html",
                                                "2024.html", "index.html"])

        # A year page removed is made again alone.
        os.unlink(os.path.join(self.out, "2023.html"))
        before = snapshot(self.out)
        self.report()
        self.assertEqual(self.changed(before), ["2023.html"])

        # A year gone: its pages are removed and said, the next year no longer leads to it.
        os.unlink(os.path.join(self.sensor, "AL_2023-12.txt"))
        before = snapshot(self.out)
        self.assertEqual(self.report().stdout.splitlines()[1:], [
            f"brumalog-report: {self.out}: 2 pages removed, of months no folder has any more: "
            "2023-12.html, 2023.html"])
        self.assertEqual(self.changed(before), [".brumalog-report.json", "2023-12.html",
                                                "2023.html", "2024-01.html", "2024.html",
                                                "index.html"])
        with open(os.path.join(self.out, "2024.html"), encoding="utf-8") as f:
            self.assertNotIn("2023", f.read())

    def run_at(self, instant):
        """The report made in this process, its clock at `instant` (UTC text)."""
        with mock.patch.object(report, "now", return_value=datetime.datetime.fromtimestamp(
                mf.utc(instant), datetime.timezone.utc)), \
                contextlib.redirect_stdout(io.StringIO()):
            self.assertEqual(report.main([self.sensor, "--out", self.out]), 0)

    def test_the_air_now_is_the_latest_row_and_its_age(self):
        path = os.path.join(self.sensor, "AL_2024-10.txt")
        with bm.MonthFile(path) as f:
            columns = {c.member: c.index for c in f.columns if c.member}
            last = list(f)[-1]
        figures = {m: f"{last.number(columns[m]):.1f}" for m in
                   ("pm_2p5_nowcast", "pm_10_nowcast", "temp", "hum")}
        levels = {m: aqi.classify("us", p, last.number(columns[m]))
                  for m, p in (("pm_2p5_nowcast", "pm_2p5"), ("pm_10_nowcast", "pm_10"))}
        with Browser() as browser:
            for instant, age, stale in (("2024-10-02 10:12", "12 min", False),
                                        ("2024-10-02 11:00", "1 h 00 min", True)):
                with self.subTest(now=instant):
                    before = snapshot(self.out)
                    self.run_at(instant)
                    if before:
                        self.assertEqual(self.changed(before), [".brumalog-report.json",
                                                                "index.html"],
                                         "a reading grown old rewrites the index")
                    view = browser.open("file://" + os.path.join(self.out, "index.html"),
                                        *DESKTOP)
                    self.assertEqual(view.problems(), [])
                    self.assertEqual(view.evaluate(
                        "document.querySelector('meta[http-equiv=refresh]').content"), "300")
                    shown = view.evaluate(
                        "Object.fromEntries([...document.querySelectorAll('.now dl > div')]"
                        ".map(d => [d.dataset.member, d.querySelector('dd').textContent]))")
                    for member, figure in figures.items():
                        self.assertTrue(shown[member].startswith(figure + " "), shown[member])
                    for member, level in levels.items():
                        self.assertTrue(shown[member].endswith(f" {level.band}"), shown[member])
                    when = view.evaluate("document.querySelector('.now .when').textContent")
                    self.assertTrue(when.startswith(f"Latest reading {bm.stamp_text(last.local)}"
                                                    f" (UTC+2), {age} ago when"), when)
                    warning = view.evaluate("[...document.querySelectorAll('.now .note')]"
                                            ".map(p => p.textContent)")
                    self.assertEqual(len(warning), stale, warning)
                    if stale:
                        self.assertIn(": no reading for 1 h 00 min (last 2024-10-02 12:00 French time", warning[0])

    def test_the_month_going_on_is_drawn_to_its_last_day_recorded(self):
        run_at = self.run_at
        with Browser() as browser:
            def days_drawn():
                view = browser.open("file://" + os.path.join(self.out, "2024-10.html"), *DESKTOP)
                self.assertEqual(view.problems(), [])
                return view.evaluate("[...document.querySelector('.chart .xa').children]"
                                     ".map(s => Number(s.textContent))")
            for instant, days in (("2024-10-02 10:30", [1, 2]),
                                  ("2024-11-01 08:00", list(range(1, 32)))):
                with self.subTest(now=instant):
                    before = snapshot(self.out)
                    run_at(instant)
                    self.assertEqual(days_drawn(), days)
                    if before:
                        # The month's end rewrites its page, its file unchanged.
                        self.assertEqual(self.changed(before), [".brumalog-report.json",
                                                                "2024-10.html", "index.html"])

    def test_a_first_run_killed_while_marking_its_folder_is_taken_up(self):
        self.report()
        expected = contents(self.out)
        shutil.rmtree(self.out)
        # Killed while the empty manifest that marks the folder was being written.
        os.mkdir(self.out)
        with open(os.path.join(self.out, "..brumalog-report.json.Zq81_a.tmp"), "wb") as f:
            f.write(b'{"format"')
        self.report()
        self.assertEqual(contents(self.out), expected)

    def test_what_a_killed_run_left_is_cleared_by_the_next(self):
        self.report()
        expected = {name: data for name, (_, _, data) in snapshot(self.out).items()}
        # A page's or the manifest's new content is written under "." + its name +
        # "." + a random part + ".tmp", then renamed: a run killed in between
        # leaves that file.
        left = [".index.html.k3_Zx9.tmp", ".2024-09.html.k3_Zx9.tmp",
                "..brumalog-report.json.k3_Zx9.tmp"]
        kept = ["notes.tmp", ".2024-09.html.tmp", ".brumalog-report.json.k3_Zx9.tmp"]
        for name in left + kept:
            with open(os.path.join(self.out, name), "wb") as f:
                f.write(b"<html>half")
        self.report()
        found = {name: data for name, (_, _, data) in snapshot(self.out).items()}
        for name in kept:
            self.assertEqual(found.pop(name), b"<html>half", name)
        self.assertEqual(found, expected)

    def test_a_killed_run_leaves_whole_pages_and_the_next_run_mends_the_rest(self):
        af.write_months(self.sensor, "2023-06-30 22:00", "2024-08-30 09:55", step=900, seed=9)
        clean = self.folder.file("clean")
        start = time.monotonic()
        done = run_report([self.sensor, "--out", clean])
        duration = time.monotonic() - start
        self.assertEqual(done.returncode, 0, done.stderr)
        expected = contents(clean)
        killed_after_a_page = 0
        for delay in (duration * share for share in (0.2, 0.35, 0.5, 0.65, 0.8, 0.95)):
            shutil.rmtree(self.out, ignore_errors=True)
            process = subprocess.Popen([sys.executable, TOOL, self.sensor, "--out", self.out],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay)
            process.send_signal(signal.SIGKILL)
            process.wait()
            if not os.path.isdir(self.out):
                continue
            pages = [n for n in os.listdir(self.out) if n.endswith(".html")]
            all_pages = [n for n in expected if n.endswith(".html")]
            if process.returncode == -signal.SIGKILL and 0 < len(pages) < len(all_pages):
                killed_after_a_page += 1
            for name in pages:
                with self.subTest(delay=delay, page=name):
                    self.assertEqual(contents(self.out)[name], expected[name])
            self.report()
            self.assertEqual(contents(self.out), expected, f"after a run killed at {delay} s")
        self.assertGreater(killed_after_a_page, 0, "some run was killed while writing pages")


class BadInputTest(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.addCleanup(self.folder.remove)

    def sensor(self, name="home"):
        path = self.folder.file(name)
        os.mkdir(path)
        af.write_months(path, "2024-05-01 00:00", "2024-05-02 00:00")
        return path

    def test_a_report_folder_that_cannot_be_flushed_is_told(self):
        sensor, out = self.sensor(), self.folder.file("out")
        real_fsync = os.fsync

        def fsync(fd):
            if stat.S_ISDIR(os.fstat(fd).st_mode):
                raise OSError(errno.EIO, os.strerror(errno.EIO))
            return real_fsync(fd)

        stderr = io.StringIO()
        with mock.patch.object(os, "fsync", fsync), contextlib.redirect_stderr(stderr), \
                contextlib.redirect_stdout(io.StringIO()):
            status = report.main([sensor, "--out", out])
        # The pages are there, but a power cut may undo them: not a success.
        self.assertEqual(status, report.USAGE)
        self.assertEqual(stderr.getvalue(), f"brumalog-report: {out}: cannot be flushed to the "
                                            "disk: Input/output error\n")
        self.assertTrue(os.path.isfile(os.path.join(out, "2024-05.html")))

    def test_unreadable_rows_are_counted_on_their_page(self):
        sensor = self.sensor()
        path = os.path.join(sensor, "AL_2024-05.txt")
        with open(path, "ab") as f:
            f.write(b"02/05/2024 02:1\r\n\xff\xfe garbage\r\n" + b"x" * 70000 + b"\r\n")
        out = self.folder.file("out")
        done = run_report([sensor, "--out", out])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, f"brumalog-report: {path}: 3 rows could not be read and "
                                      "are left out (lines 296, 297, 298)\n")
        with open(os.path.join(out, "2024-05.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn("AL_2024-05.txt: 3 rows could not be read and are left out (lines 296, 297, "
                      "298).", page)
        # 1 May from 02:00 local time: 22 hours of readings.
        self.assertIn(">264 (91 %)</td></tr>", page)

    def test_a_file_of_other_columns_shows_what_it_has(self):
        sensor = self.folder.file("home")
        os.mkdir(sensor)
        month = mf.Month(2)  # a record of temp and hum alone
        month.fill(mf.utc("2024-05-01 00:00"), mf.utc("2024-05-01 06:00"), 300)
        month.write(os.path.join(sensor, "AL_2024-05.txt"))
        out = self.folder.file("out")
        done = run_report([sensor, "--out", out])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(out, "2024-05.html"), encoding="utf-8") as f:
            text = html_text(f.read())
        self.assertIn("Temperature and humidity", text)
        self.assertNotIn("PM2.5 (µg/m³), with", text, "no chart without readings")
        self.assertIn("Wed 1– no 24-hour average–", text)
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            self.assertIn('title="Wednesday 1 May 2024: no 24-hour average, 73 readings"', f.read())

    def test_a_gap_in_the_hour_written_twice_says_its_clocks(self):
        sensor = self.folder.file("home")
        os.mkdir(sensor)
        af.write_months(sensor, "2024-10-26 22:00", "2024-10-27 02:00",
                        skip=[("2024-10-26 23:45", "2024-10-27 00:15")])
        out = self.folder.file("out")
        self.assertEqual(run_report([sensor, "--out", out]).returncode, 0)
        with open(os.path.join(out, "2024-10.html"), encoding="utf-8") as f:
            text = html_text(f.read())
        self.assertIn("2024-10-27 01:40 (UTC+2) to 2024-10-27 01:15 (UTC+1): 35 min, about 6 "
                      "readings missing", text)

    def test_a_month_file_that_cannot_be_read_still_gets_its_page(self):
        sensor = self.sensor()
        open(os.path.join(sensor, "AL_2024-04.txt"), "wb").close()  # a creation that failed
        out = self.folder.file("out")
        for run in range(2):
            with self.subTest(run=run):
                done = run_report([sensor, "--out", out])
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, f"brumalog-report: {sensor}/AL_2024-04.txt: cannot "
                                              f"be read: {bm.NO_HEADER}\n")
        for name, text in (("2024-04.html", f"AL_2024-04.txt cannot be read: {bm.NO_HEADER}."),
                           ("index.html", f"AL_2024-04.txt cannot be read: {bm.NO_HEADER}.")):
            with open(os.path.join(out, name), encoding="utf-8") as f:
                self.assertIn(text, html_text(f.read()))
        self.assertIn("2024-05.html", os.listdir(out))

    def test_a_read_error_amid_the_rows_leaves_the_file_unread(self):
        sensor, out = self.sensor(), self.folder.file("out")
        rows = bm.MonthFile.__iter__

        def failing(month_file):
            for k, row in enumerate(rows(month_file)):
                if k == 10:
                    raise bm.MonthFileError(os.strerror(errno.EIO))
                yield row

        stderr = io.StringIO()
        with mock.patch.object(bm.MonthFile, "__iter__", failing), \
                contextlib.redirect_stderr(stderr), contextlib.redirect_stdout(io.StringIO()):
            status = report.main([sensor, "--out", out])
        # The rows read before the error are no latest reading to keep.
        self.assertEqual(status, report.UNREADABLE)
        self.assertEqual(stderr.getvalue(), f"brumalog-report: {sensor}/AL_2024-05.txt: cannot be "
                                            "read: Input/output error\n")
        for name in ("2024-05.html", "index.html"):
            with open(os.path.join(out, name), encoding="utf-8") as f:
                self.assertIn("AL_2024-05.txt cannot be read: Input/output error.",
                              html_text(f.read()))

    def test_folders_without_month_files_stop_the_run_before_anything_is_written(self):
        empty = self.folder.file("empty")
        os.mkdir(empty)
        open(os.path.join(empty, "AL_Config.txt"), "wb").close()
        home = self.sensor()
        a_file = os.path.join(home, "AL_2024-05.txt")
        out = self.folder.file("out")
        # (arguments, exit code, line, lines of standard error: argparse adds its usage)
        cases = [
            ([home, empty], 3, f"{empty}: no month file (AL_yyyy-mm.txt) in this folder", 1),
            ([self.folder.file("nowhere")], 3, f"{self.folder.file('nowhere')}: no such folder", 1),
            ([a_file], 3, f"{a_file}: not a folder", 1),
            ([home, home], 2, "the same folder is given twice", 1),
            ([home, "--name", "a", "--name", "b"], 2, "--name is given 2 times for 1 folder", 2),
            ([home, "--name", ""], 2, "--name: expected a name", 2),
        ]
        for args, code, message, lines in cases:
            with self.subTest(args=args):
                done = run_report(args + ["--out", out])
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), lines, done.stderr)
                self.assertFalse(os.path.exists(out))

    def test_a_folder_that_holds_something_else_is_refused(self):
        home = self.sensor()
        out = self.folder.file("out")
        os.mkdir(out)
        with open(os.path.join(out, "index.html"), "w") as f:
            f.write("mine")
        before = snapshot(out)
        done = run_report([home, "--out", out])
        self.assertEqual(done.returncode, 2)
        self.assertIn("holds other files and no .brumalog-report.json", done.stderr)
        self.assertEqual(snapshot(out), before)

    def test_nothing_is_written_outside_the_report_not_even_through_links(self):
        home = self.sensor()
        out = self.folder.file("out")
        self.assertEqual(run_report([home, "--out", out]).returncode, 0)
        victim = self.folder.file("victim.txt")
        with open(victim, "w") as f:
            f.write("keep me")
        # Links where the report writes its pages, and where a run leaves its leftovers.
        for name in ("index.html", "2024-05.html", "2024.html"):
            os.unlink(os.path.join(out, name))
            os.symlink(victim, os.path.join(out, name))
        os.symlink(victim, os.path.join(out, ".2024-05.html.abc123.tmp"))
        with open(os.path.join(out, ".brumalog-report.json"), "ab") as f:
            f.write(b"!")  # a manifest spoilt: every page is made again
        before = snapshot(self.folder.path)
        done = run_report([home, "--out", out])
        self.assertEqual(done.returncode, 0, done.stderr)
        after = snapshot(self.folder.path)
        changed = sorted(n for n in set(before) | set(after) if before.get(n) != after.get(n))
        self.assertEqual(changed, ["out/.brumalog-report.json", "out/2024-05.html",
                                   "out/2024.html", "out/index.html"])
        self.assertIn(".brumalog-report.json: cannot be read", done.stderr)
        with open(victim) as f:
            self.assertEqual(f.read(), "keep me")
        for name in ("index.html", "2024-05.html", "2024.html"):
            self.assertFalse(os.path.islink(os.path.join(out, name)), name)
        self.assertTrue(os.path.islink(os.path.join(out, ".2024-05.html.abc123.tmp")),
                        "only regular files are cleared away")

        # A manifest that is a link is no report's: the folder is refused.
        os.unlink(os.path.join(out, ".brumalog-report.json"))
        os.symlink(victim, os.path.join(out, ".brumalog-report.json"))
        before = snapshot(self.folder.path)
        done = run_report([home, "--out", out])
        self.assertEqual(done.returncode, 2)
        self.assertEqual(snapshot(self.folder.path), before)


class OneReportTest(unittest.TestCase):
    """A report folder holds the report of one set of folders."""

    def test_another_set_is_refused_unless_replace_and_nothing_goes_silently(self):
        folder = Folder()
        self.addCleanup(folder.remove)
        first, second = folder.file("indoor"), folder.file("outdoor")
        for path, start in ((first, "2024-09-29 00:00"), (second, "2024-10-01 00:00")):
            os.mkdir(path)
            af.write_months(path, start, "2024-10-02 00:00")
        out = folder.file("report")
        self.assertEqual(run_report([first, "--out", out]).returncode, 0)
        before = snapshot(out)
        footers = {"index.html": "from the month files AL_yyyy-mm.txt of the folder indoor.",
                   "2024-09.html": "from indoor/AL_2024-09.txt.",
                   "2024-10.html": "from indoor/AL_2024-10.txt.",
                   "2024.html": "from the month files of 2024 of the folder indoor."}
        self.assertEqual(sorted(n for n in before if n.endswith(".html")), sorted(footers))
        refused = [[first, second], [second]]
        for folders in refused:
            with self.subTest(folders=folders):
                done = run_report(folders + ["--out", out])
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stderr.splitlines(), [
                    f"brumalog-report: {out}: holds the report of another set of folders "
                    f"({first}): give another --out, or --replace to replace that report"])
                self.assertEqual(snapshot(out), before)
        with Browser() as browser:
            for name, footer in footers.items():
                with self.subTest(page=name):
                    view = browser.open("file://" + os.path.join(out, name), *DESKTOP)
                    self.assertEqual(view.problems(), [])
                    self.assertEqual(view.evaluate("document.querySelector('footer').textContent"),
                                     "Made by brumalog-report " + footer)

        # The same folders, by another path or name, are the same report.
        same = run_report([os.path.join(first, "."), "--name", "Home", "--out", out])
        self.assertEqual(same.returncode, 0, same.stderr)
        with open(os.path.join(out, "2024-10.html"), encoding="utf-8") as f:
            self.assertIn("from indoor/AL_2024-10.txt (shown as Home).", html_text(f.read()))

        both = run_report([second, first, "--replace", "--out", out])
        self.assertEqual(both.returncode, 0, both.stderr)
        self.assertEqual(both.stdout.splitlines()[1:], [], "no page is removed")
        with open(os.path.join(out, "2024-09.html"), encoding="utf-8") as f:
            self.assertIn("from indoor/AL_2024-09.txt; outdoor has no AL_2024-09.txt.",
                          html_text(f.read()))
        alone = run_report([second, "--replace", "--out", out])
        self.assertEqual(alone.returncode, 0, alone.stderr)
        self.assertEqual(alone.stdout.splitlines()[1:], [
            f"brumalog-report: {out}: 1 page removed, of months no folder has any more: "
            "2024-09.html"])
        self.assertEqual(sorted(os.listdir(out)),
                         [".brumalog-report.json", "2024-10.html", "2024.html", "index.html"])


def html_text(page):
    """The text of a page, as a person reads it."""
    class Text(html.parser.HTMLParser):
        def __init__(self):
            super().__init__()
            self.parts = []
            self.hidden = 0

        def handle_starttag(self, tag, attrs):
            self.hidden += tag in ("style", "title")

        def handle_endtag(self, tag):
            self.hidden -= tag in ("style", "title")

        def handle_data(self, data):
            if not self.hidden:
                self.parts.append(data)
    parser = Text()
    parser.feed(page)
    return "".join(parser.parts)


class InstallTest(unittest.TestCase):
    def test_installed_beside_the_program_and_runs_from_there(self):
        folder = Folder()
        self.addCleanup(folder.remove)
        prefix = folder.file("air log")
        install_build(self, prefix)
        home = folder.file("home")
        os.mkdir(home)
        af.write_months(home, "2024-05-01 00:00", "2024-05-01 12:00")
        installed = run_report([home, "--out", folder.file("a")],
                               tool=os.path.join(prefix, "brumalog-report"))
        self.assertEqual(installed.returncode, 0, installed.stderr)
        from_source = run_report([home, "--out", folder.file("b")])
        for name in ("index.html", "2024-05.html"):
            with open(folder.file("a", name), "rb") as a, open(folder.file("b", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertEqual(left_behind(prefix), [], "nothing left in the user's folder")
        self.assertEqual(from_source.returncode, 0)


if __name__ == "__main__":
    unittest.main()
