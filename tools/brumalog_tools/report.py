"""Writes a static HTML report of Brumalog folders (their AL_yyyy-mm.txt files).

  brumalog-report [--aqi us|uk|eu] [--name NAME]... [--replace] FOLDER... --out DIR

DIR/index.html tells the air now (each sensor's latest reading, its age, its
nowcasts and their category, and brumalog-check's warning when it is not
recent; the page reloads itself every five minutes) and each year recorded at
a glance: every day as a small square, a week a column, coloured and labelled
by its air-quality category and leading to its row on its month's page, the
months as links; one page per month, DIR/yyyy-mm.html, holds the month's
curves (PM2.5 and PM10 with their nowcasts, each shaded with the index bands of
its own breakpoints; PM1; temperature and humidity), a table of the days
(minimum, mean and maximum of PM2.5, PM10, temperature and humidity, the day's
index and category, how many readings it got) and the gaps;
one page per year, DIR/yyyy.html (year.py), holds the year's PM2.5 hour by hour
as a heat map, hour of day against day of year, and its months' means.
Several folders, one per sensor, appear together (one under the other in each
year of the index, side by side on the month pages), named after each folder
or by --name, given once per folder in the same order.

A day's category is the worse of PM2.5 and PM10 on the chosen scale, taken
from the day's highest 24-hour averages of the sensor, as brumalog-plot
--summary gives it. The pages need no network and no server: no script, no
font, no style or picture is fetched; the charts are SVG made here.

A second run rewrites only the pages whose month files changed: DIR keeps a
small manifest (.brumalog-report.json) with the size, time and SHA-256 of each
month file read and the calendar of its days. Every page is written whole
under another name, then renamed, so a page is never seen half written.
Nothing is written outside DIR; a DIR that holds other files and no manifest
is refused, and so is a DIR that holds the report of another set of folders,
unless --replace is given. Every page names the folders it was made from. A
page is removed only when no folder has its month any more, and the run says
so.

Exit codes:
  0  the report is up to date
  1  the report is written, but a month file could not be read (its page says why)
  2  wrong use, or DIR cannot be used (or holds another set's report)
  3  a FOLDER is not a folder or holds no month file: nothing is written
"""

import argparse
import array
import calendar
import datetime
import fcntl
import hashlib
import html
import json
import math
import os
import re
import sys
from typing import Any

from . import aqi as brumalog_aqi
from . import chart as brumalog_chart
from . import check as brumalog_check
from . import durable
from . import folder as brumalog_folder
from . import jobs as brumalog_jobs
from . import month as brumalog_month
from . import times
from . import year as brumalog_year
from .month import duration_text, lines_text, plural, stamp_text, terminal_text

PROG = "brumalog-report"
MANIFEST = ".brumalog-report.json"
MANIFEST_FORMAT = 1
INDEX = "index.html"
MONTH_PAGE = re.compile(r"([0-9]{4})-([0-9]{2})\.html\Z")
YEAR_PAGE = re.compile(r"([0-9]{4})\.html\Z")
# What a run killed while writing leaves behind, removed by the next run: the
# temporary files that write() makes, "." + the name written + "." + mkstemp's
# random part + ".tmp" (so "..brumalog-report.json.XXXXXXXX.tmp" for the manifest).
_TEMPORARY = r"\.[A-Za-z0-9_]+\.tmp\Z"
LEFT_OVER = re.compile(r"\.(index\.html|[0-9]{4}(?:-[0-9]{2})?\.html|" + re.escape(MANIFEST) +
                       ")" + _TEMPORARY)
# The one left-over that a folder not yet marked as a report can hold.
FIRST_LEFT_OVER = re.compile(r"\." + re.escape(MANIFEST) + _TEMPORARY)

OK, UNREADABLE, USAGE, NO_MONTH_FILE = 0, 1, 2, 3

MONTH_NAMES = [None, "January", "February", "March", "April", "May", "June", "July",
               "August", "September", "October", "November", "December"]
WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
TIME_NOTE = ("Times are French local time (UTC+1 in winter, UTC+2 in summer), as the "
             "recorder writes them.")

# The columns read, by the sensor's member names.
PM1, PM25, PM10 = "pm_1", "pm_2p5", "pm_10"
NOWCAST, NOWCAST10 = "pm_2p5_nowcast", "pm_10_nowcast"
TEMP, HUM = "temp", "hum"
DAY_24H = brumalog_aqi.DAY_AVERAGES
WANTED = (TEMP, HUM, PM1, PM25, PM10, NOWCAST, NOWCAST10) + tuple(DAY_24H.values())
# The figures of the air now, the latest reading's.
NOW_MEMBERS = (NOWCAST, NOWCAST10, TEMP, HUM)
# The figures of the table of days, in its order: member, heading.
TABLE_SERIES = [(PM25, "PM2.5"), (PM10, "PM10"), (TEMP, "Temperature"), (HUM, "Humidity")]

# Points kept per curve: the readings are cut into this many slices of the month
# and each slice keeps its lowest and highest reading, so that a month of
# one-minute rows draws the same shape, peaks included, with a page of a
# reasonable size.
SLICES = 1000


class Failure(Exception):
    """Ends the run with one line on standard error and the exit code."""

    def __init__(self, message: str, code: int = USAGE) -> None:
        super().__init__(message)
        self.code = code


def h(text: str) -> str:
    """`text` for HTML: control characters shown as \\xNN, bytes of a file name
    that are no UTF-8 shown as U+FFFD, and the HTML characters escaped."""
    text = text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return html.escape(terminal_text(text), quote=True)


def month_title(year: int, month: int) -> str:
    return f"{MONTH_NAMES[month]} {year}"


def page_name(year: int, month: int) -> str:
    return f"{year:04d}-{month:02d}.html"


def words(items: list[str]) -> str:
    """"a", "a and b", "a, b and c"."""
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def shown_as(sensor: "SensorMonth | Sensor") -> str:
    """" (shown as NAME)" when --name shows the sensor by another name than its folder's."""
    return "" if sensor.name == sensor.folder_name else f" (shown as {sensor.name})"


def figure(value: float | None) -> str:
    return "\u2013" if value is None else f"{value:.1f}"


# ---------------------------------------------------------------- scale


class Category:
    """One colour of the calendar: a band of the scale, the band beyond its top,
    or the days without an index."""

    def __init__(self, key: str, code: str, name: str, colour: str, pattern: str) -> None:
        self.key = key  # CSS class: "c0", "c1"..., "cb" beyond, "cn" no index
        self.code = code  # the short label written on the colour
        self.name = name
        self.colour = colour
        self.pattern = pattern  # CSS class of the pattern over the colour
        self.ranges: list[tuple[str, str]] = []  # (what, text) for the legend


def _code(band: str) -> str:
    words = [w for w in band.split() if w.lower() not in ("for", "the", "of")]
    return "".join(w[0].upper() for w in words)


def _luminance(colour: str) -> float:
    def channel(hex_digits: str) -> float:
        c = int(hex_digits, 16) / 255
        return c / 12.92 if c <= 0.03928 else float(((c + 0.055) / 1.055) ** 2.4)
    r, g, b = (channel(colour[i:i + 2]) for i in (1, 3, 5))
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def text_colour(colour: str) -> str:
    """Black or white, whichever reads better on `colour`."""
    lum = _luminance(colour)
    return "#000000" if (lum + 0.05) / 0.05 >= 1.05 / (lum + 0.05) else "#ffffff"


def _range_text(low: str | None, high: str | None) -> str:
    return f"{low} or more" if high is None else f"{low}\u2013{high}"


class Scheme:
    """The categories of one index scale, in rising order, for the calendar, the
    legend and the chart bands."""

    NO_INDEX_COLOUR = "#d9d9d9"
    BEYOND_COLOUR = "#1a1a1a"

    def __init__(self, key: str) -> None:
        self.scale = brumalog_aqi.SCALES[key]
        rows = self.scale.rows
        groups: list[str] = []
        for band, *_ in rows:
            if band not in groups:
                groups.append(band)
        self.categories: list[Category] = []
        for rank, (band, i_low, i_high, bounds, colour) in enumerate(rows):
            code = str(i_low) if self.scale.rule == "lower" else _code(band)
            name = f"{i_low} {band}" if self.scale.rule == "lower" else band
            category = Category(f"c{rank}", code, name, colour, f"p{groups.index(band)}")
            if self.scale.rule == "linear":
                category.ranges.append(("index", f"{i_low}\u2013{i_high}"))
            for pollutant in brumalog_aqi.POLLUTANTS:
                low, high = bounds[pollutant]
                category.ranges.append((pollutant, _range_text(low, high)))
            self.categories.append(category)
        last_bounds = rows[-1][3]
        self.has_top = all(last_bounds[p][1] is not None for p in brumalog_aqi.POLLUTANTS)
        self.beyond = Category("cb", self.categories[-1].code + "+", brumalog_aqi.BEYOND,
                               self.BEYOND_COLOUR, "pb")
        if self.has_top:
            for pollutant in brumalog_aqi.POLLUTANTS:
                self.beyond.ranges.append((pollutant, f"above {last_bounds[pollutant][1]}"))
        self.no_index = Category("cn", "\u2013", "No index", self.NO_INDEX_COLOUR, "pn")

    def of_rank(self, rank: int | None) -> Category:
        if rank is None or rank < 0:
            return self.no_index
        if rank >= len(self.categories):
            return self.beyond
        return self.categories[rank]

    def shown(self) -> list[Category]:
        """The categories the legend lists."""
        return self.categories + ([self.beyond] if self.has_top else []) + [self.no_index]

    def day_level(self, highest: brumalog_aqi.DayHighest) -> brumalog_aqi.DayLevel:
        """The DayLevel of a day from the day's highest 24-hour averages."""
        return highest.level(self.scale.key)


# ---------------------------------------------------------------- reading


class Moment:
    """What the gap rules of brumalog_month need of a reading: its instant and
    its local time."""

    __slots__ = ("utc", "local")

    def __init__(self, utc: datetime.datetime, local: datetime.datetime) -> None:
        self.utc = utc
        self.local = local


class Day:
    def __init__(self, date: datetime.date) -> None:
        self.date = date
        self.readings = 0
        self.values: dict[str, list[float]] = {member: [] for member, _ in TABLE_SERIES}
        self.highest = brumalog_aqi.DayHighest()  # of the 24-hour averages

    def stats(self, member: str) -> tuple[float, float, float] | None:
        """(minimum, mean, maximum) of the day's readings of `member`, or None."""
        values = self.values[member]
        if not values:
            return None
        return min(values), math.fsum(values) / len(values), max(values)


class SensorMonth:
    """What one sensor's month file gave for one month."""

    def __init__(self, name: str, path: str | None, year: int, month: int,
                 folder_name: str | None = None) -> None:
        self.name = name
        self.folder_name = folder_name or name  # the folder's display name
        self.path = path
        self.file_name = (os.path.basename(path) if path
                          else brumalog_month.month_file_name(year, month))
        self.year, self.month = year, month
        self.error: str | None = None  # why the file cannot be read at all
        self.missing = path is None  # no such file in this folder
        self.moments: list[Moment] = []  # every readable row of the month, as Moments
        self.series = {m: (array.array("d"), array.array("d")) for m in WANTED}  # (utc s, value)
        self.units: dict[str, str] = {}
        self.days: dict[int, Day] = {}  # day of month: Day
        self.skipped_count = 0
        self.skipped_lines: list[int] = []
        self.skipped_more = False
        self.outside: list[datetime.datetime] = []  # local times of the rows dated outside the month
        self.latest: dict[str, Any] | None = None  # the last row's {"local", "utc", member: value} of NOW_MEMBERS
        # PM2.5 hour by hour, for the year page.
        self.hours = brumalog_chart.HourMeans(datetime.date(year, month, 1),
                                              calendar.monthrange(year, month)[1])
        self.interval: datetime.timedelta | None = None
        self.gaps: list[tuple[Moment, Moment]] = []

    def read(self) -> None:
        """Reads the file; a file that cannot be read as a month file leaves `error`."""
        assert self.path is not None  # only a month file the folder has is read
        start, end = brumalog_month.month_span(self.year, self.month)
        try:
            with brumalog_month.MonthFile(self.path) as f:
                last: brumalog_month.Row | None = None
                found: dict[str, int] = {}
                add_hour = self.hours.add
                for member in WANTED:
                    column = f.column_named(member)
                    if column is not None and column.numeric:
                        found[member] = column.index
                        self.units[member] = column.unit
                for row in f:
                    local = row.local
                    if not start <= local < end:
                        self.outside.append(local)
                        continue
                    utc = row.timestamp()
                    self.moments.append(Moment(row.utc, local))
                    last = row
                    day = self.days.get(local.day)
                    if day is None:
                        day = self.days[local.day] = Day(local.date())
                    day.readings += 1
                    for member, j in found.items():
                        value = row.number(j)
                        if value is None:
                            continue
                        times, values = self.series[member]
                        times.append(utc)
                        values.append(value)
                        if member in day.values:
                            day.values[member].append(value)
                        if member is PM25:
                            add_hour(local, value)
                    for pollutant, member in DAY_24H.items():
                        column_index = found.get(member)
                        value = (row.number(column_index) if column_index is not None
                                 else None)
                        if value is not None:
                            day.highest.add(pollutant, value)
                if last is not None:
                    row = last
                    self.latest = {"local": stamp_text(row.local), "utc": row.timestamp(),
                                   "offset": brumalog_month.offset_text(row)}
                    for member in NOW_MEMBERS:
                        column_index = found.get(member)
                        self.latest[member] = (row.number(column_index)
                                               if column_index is not None else None)
                self.skipped_count = f.skipped_count
                self.skipped_lines = f.skipped_lines
                self.skipped_more = f.skipped_count > len(f.skipped_lines)
        except brumalog_month.MonthFileError as e:
            self.error = str(e)
            return
        self.interval = brumalog_month.usual_interval(self.moments)
        self.gaps = brumalog_month.gaps(self.moments, self.interval)

    def skipped_text(self) -> str:
        if not self.skipped_count:
            return ""
        verb = "is" if self.skipped_count == 1 else "are"
        return (f"{plural(self.skipped_count, 'row')} could not be read and {verb} left out "
                f"({lines_text(self.skipped_lines, self.skipped_more)})")

    def outside_text(self) -> str:
        if not self.outside:
            return ""
        verb = "is" if len(self.outside) == 1 else "are"
        first = min(self.outside)
        title = month_title(self.year, self.month)
        return (f"{plural(len(self.outside), 'row')} dated outside {title} {verb} left out "
                f"(the sensor's clock? the first is dated {stamp_text(first)})")

    def summary(self, scheme: "Scheme") -> dict[str, Any]:
        """The month's entry in the manifest: enough for the index page."""
        days = {}
        for number, day in sorted(self.days.items()):
            level = scheme.day_level(day.highest)
            days[f"{number:02d}"] = [level.rank, level.text(), day.readings]
        last = max((m.local for m in self.moments), default=None)
        return {"error": self.error, "rows": len(self.moments), "skipped": self.skipped_count,
                "outside": len(self.outside), "days": days,
                "last": stamp_text(last) if last else None, "latest": self.latest,
                "units": {m: self.units.get(m, "") for m in NOW_MEMBERS},
                "year": brumalog_year.month_entry(self.hours, scheme.scale.key,
                                                  self.units.get(PM25, ""))}


# ---------------------------------------------------------------- time


def day_starts(year: int, month: int) -> list[int]:
    """The UTC seconds of each local midnight of the month, and of the next
    month's first: len = days + 1."""
    days = calendar.monthrange(year, month)[1]
    first = datetime.datetime(year, month, 1)
    out = []
    for k in range(days + 1):
        utc = brumalog_month.local_to_utc(first + datetime.timedelta(days=k))
        out.append(int(utc.timestamp()))
    return out


def completeness(day: Day, interval: datetime.timedelta | None, starts: list[int]) -> int | None:
    """The day's readings as a share of those a day of its length gets at the
    usual interval, in whole percent rounded down (100 only for a full day);
    None when the interval is unknown."""
    if interval is None:
        return None
    length = starts[day.date.day] - starts[day.date.day - 1]
    expected = length / interval.total_seconds()
    return min(100, math.floor(day.readings / expected * 100))


# ---------------------------------------------------------------- charts


class Curve:
    """A curve of a panel: its key title, CSS class (its look in the chart
    model), column (member name) and value axis."""

    def __init__(self, title: str, css: str, member: str, axis: str = brumalog_chart.LEFT) -> None:
        self.title, self.css, self.member, self.axis = title, css, member, axis


class Panel:
    """One chart kind: its title, curves, the bands of which pollutant, height."""

    def __init__(self, key: str, title: str, curves: list[Curve], pollutant: str | None = None,
                 height: int = 170) -> None:
        self.key, self.title, self.curves = key, title, curves
        self.pollutant = pollutant
        self.height = height


PANELS = [
    Panel("pm25", "PM2.5", [Curve("PM2.5", "s-pm25", PM25),
                            Curve("PM2.5 nowcast", "s-now", NOWCAST)], "pm_2p5"),
    Panel("pm10", "PM10", [Curve("PM10", "s-pm10", PM10),
                           Curve("PM10 nowcast", "s-now", NOWCAST10)], "pm_10"),
    Panel("pm1", "PM1", [Curve("PM1", "s-pm1", PM1)], height=110),
    Panel("weather", "Temperature and humidity",
          [Curve("Temperature", "s-temp", TEMP),
           Curve("Humidity", "s-hum", HUM, brumalog_chart.RIGHT)]),
]

# The chart model of a month, each series drawn with its CSS class.
Chart = brumalog_chart.Chart[str]
ChartPanel = brumalog_chart.Panel[str]


def panel_of(model: Chart, key: str) -> ChartPanel:
    """The panel `key` of a chart month_chart made, which has one for every layout."""
    found = model.panel(key)
    assert found is not None
    return found


def month_chart(sensor: "SensorMonth") -> Chart:
    """The chart model of one sensor's month: a panel per entry of PANELS (with a
    series for each of its columns that has a reading), and the month's gaps."""
    panels = []
    for layout in PANELS:
        panel: ChartPanel = brumalog_chart.Panel(layout.key, layout.title, layout.pollutant)
        for curve in layout.curves:
            times, values = sensor.series[curve.member]
            panel.add(brumalog_chart.Series(curve.title, curve.css, times, values,
                                            sensor.interval, curve.axis,
                                            sensor.units.get(curve.member, "")))
        panels.append(panel)
    gaps = [(a.utc.timestamp(), b.utc.timestamp()) for a, b in sensor.gaps]
    return brumalog_chart.Chart(panels, gaps)


Axes = tuple[brumalog_chart.Axis, brumalog_chart.Axis | None]


def panel_axes(panels: list[ChartPanel]) -> Axes:
    """The (left axis, right axis or None) of the same panel of several sensors,
    shared so that their charts side by side compare. Without a left series the
    right one takes the left axis."""
    Axis = brumalog_chart.Axis
    left = brumalog_chart.extent_of(panels, brumalog_chart.LEFT)
    if panels[0].key != "weather":
        return Axis.from_zero(left[1] if left else None), None
    left_axis = Axis.spanning(*(left or (None, None)))
    right = brumalog_chart.extent_of(panels, brumalog_chart.RIGHT)
    if left is None:
        return Axis.spanning(*(right or (None, None))), None
    if right is None:
        return left_axis, None
    return left_axis, Axis.spanning(*right, len(left_axis.ticks) - 1)


def unit_text(sensors: "list[SensorMonth]", member: str) -> str:
    for s in sensors:
        if s.units.get(member):
            return s.units[member]
    return ""


def pct(value: float) -> str:
    """A CSS percentage of `value`, without trailing zeros."""
    return f"{value:.3f}".rstrip("0").rstrip(".") + "%"


def chart(layout: Panel, model: Chart, sensor: "SensorMonth", axes: Axes, scheme: "Scheme",
          starts: list[int], show_name: bool) -> str:
    """One sensor's chart of one panel: HTML with an inline SVG drawing of the
    panel `layout.key` of `model`, the sensor's month."""
    first, last = starts[0], starts[-1]
    left, right = axes
    panel = model.panel(layout.key)
    curves = panel.series if panel is not None else []
    caption = h(sensor.name) if show_name else ""
    if not curves:
        what = " or ".join(c.title for c in layout.curves)
        note = ("no month file" if sensor.missing else "the file cannot be read" if sensor.error
                else f"no reading of {what} this month")
        return (f'<figure class="chart empty"><figcaption>{caption}</figcaption>'
                f'<p>{h(note[0].upper() + note[1:])}.</p></figure>')

    def x(t: float) -> float:
        return (t - first) / (last - first) * 1000

    svg = []
    bands = (brumalog_chart.bands(scheme.scale.key, layout.pollutant, left.high)
             if layout.pollutant else [])
    for band in bands:
        svg.append(f'<rect x="0" width="1000" y="{left.y(band.high):.2f}" '
                   f'height="{left.y(band.low) - left.y(band.high):.2f}" fill="{band.colour}" '
                   'class="band"/>')
    for a, b in model.gaps:
        x0, x1 = x(a), x(b)
        svg.append(f'<rect x="{x0:.1f}" width="{x1 - x0:.1f}" y="0" height="100" class="gap"/>')
    grid = []
    for k, t in enumerate(starts):
        weekday = (datetime.date(sensor.year, sensor.month, 1)
                   + datetime.timedelta(days=k)).weekday()
        grid.append((weekday == 0, f"M{x(t):.1f} 0V100"))
    for value in left.ticks:
        grid.append((False, f"M0 {left.y(value):.2f}H1000"))
    svg.append(f'<path class="grid" d="{" ".join(d for week, d in grid if not week)}" '
               f'vector-effect="non-scaling-stroke"/>')
    svg.append(f'<path class="grid week" d="{" ".join(d for week, d in grid if week)}" '
               f'vector-effect="non-scaling-stroke"/>')
    for series in curves:
        axis = right if series.axis == brumalog_chart.RIGHT and right is not None else left
        lines, dots = [], []
        times, values = series.times, series.values
        for run in series.runs():
            kept = series.thin(run, first, last, SLICES)
            coords = [f"{x(times[k]):.1f} {axis.y(values[k]):.2f}" for k in kept]
            if len(kept) == 1:
                dots.append(f"M{coords[0]}h0")
            else:
                lines.append("M" + " ".join(coords))
        if lines:
            svg.append(f'<path class="{series.look}" d="{"".join(lines)}" '
                       f'vector-effect="non-scaling-stroke"/>')
        if dots:
            svg.append(f'<path class="{series.look} dot" d="{"".join(dots)}" '
                       f'vector-effect="non-scaling-stroke"/>')

    def labels(axis: brumalog_chart.Axis) -> str:
        return "".join(f'<span style="top:{pct(axis.y(v))}">{axis.label(v)}</span>'
                       for v in axis.ticks)

    left_labels = labels(left)
    if right is not None:
        right_labels = labels(right)
    elif layout.pollutant:
        tags = []
        placed = None  # pixels from the top of the label placed last, below this one
        for band, category in zip(bands, scheme.categories):
            middle = (left.y(band.low) + left.y(band.high)) / 2
            pixels = middle / 100 * layout.height
            # A band too thin for its label, or whose label would cover the one
            # below, is named by the legend alone.
            if ((left.y(band.low) - left.y(band.high)) / 100 * layout.height >= 14
                    and (placed is None or placed - pixels >= 18)):
                placed = pixels
                tags.append(f'<span class="tag {category.key} {category.pattern}" '
                            f'style="top:{pct(middle)}" title="{h(category.name)}">'
                            f'{h(category.code)}</span>')
        right_labels = "".join(tags)
    else:
        right_labels = ""
    days = []
    for k in range(len(starts) - 1):
        middle = (x(starts[k]) + x(starts[k + 1])) / 2 / 10
        day = k + 1
        # Every day where the chart is wide, the odd days where it is narrower,
        # days 1, 5, 10... on a phone.
        kinds = " ".join(k for k, yes in (("o", day % 2), ("f", day == 1 or day % 5 == 0)) if yes)
        days.append(f'<span class="{kinds}" style="left:{pct(middle)}">{day}</span>'
                    if kinds else f'<span style="left:{pct(middle)}">{day}</span>')
    keys = []
    for series in curves:
        where = ""
        if right is not None:
            where = ", right axis" if series.axis == brumalog_chart.RIGHT else ", left axis"
        keys.append(f'<li><svg viewBox="0 0 30 10" aria-hidden="true"><path class="{series.look}" '
                    f'd="M1 5H29"/></svg>{h(series.title)}'
                    f'{h(f" ({series.unit}{where})" if series.unit or where else "")}</li>')
    if model.gaps:
        keys.append('<li><span class="gapkey"></span>no reading (gap)</li>')
    label = f"{layout.title} in {month_title(sensor.year, sensor.month)}"
    if show_name:
        label += f", {sensor.name}"
    return (f'<figure class="chart"><figcaption>{caption}</figcaption>'
            f'<div class="plot" style="--h:{layout.height}px">'
            f'<div class="ya {curves[0].look}">{left_labels}</div>'
            f'<div class="area"><svg viewBox="0 0 1000 100" preserveAspectRatio="none" role="img" '
            f'aria-label="{h(label)}">{"".join(svg)}</svg></div>'
            f'<div class="yb{" " + curves[-1].look if right is not None else ""}">'
            f'{right_labels}</div>'
            f'<div class="xa">{"".join(days)}</div></div>'
            f'<ul class="key">{"".join(keys)}</ul></figure>')


# ---------------------------------------------------------------- pages

STYLE = """
:root{--ink:#1b1b1b;--soft:#5b5b5b;--line:#c8c8c8;--paper:#fff}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0 auto;max-width:1280px;padding:.8rem 1rem 2rem;
font:15px/1.45 system-ui,"DejaVu Sans",sans-serif;color:var(--ink);background:var(--paper)}
h1{font-size:1.5rem;margin:.2rem 0 .4rem}
h2{font-size:1.25rem;margin:1.6rem 0 .5rem;border-bottom:2px solid var(--ink)}
h3{font-size:1.05rem;margin:.2rem 0 .3rem}
a{color:#0645ad}
p{margin:.3rem 0}
nav{margin:.2rem 0 .6rem}
nav a{display:inline-block;margin:0 .6rem .3rem 0}
nav.steps{display:flex;flex-wrap:wrap;gap:0 1.2rem}
nav.steps a{margin:0 0 .3rem}
.month-days{margin:.6rem 0}
.now dl{display:flex;flex-wrap:wrap;gap:.3rem 1.6rem;margin:.3rem 0}
.now dt{font-size:.85rem;color:var(--soft)}
.now dd{margin:0;font-size:1.1rem}
.now-sensor{min-width:min(100%,22rem)}
.now h2{margin-top:.8rem}
nav.years{position:sticky;top:0;z-index:2;background:var(--paper);padding:.3rem 0}
.latest{margin-left:.6rem}
h2[id]{scroll-margin-top:2.6rem}
.lead{color:var(--soft);max-width:60rem}
.note{background:#fff4d6;border-left:4px solid #b7791f;padding:.3rem .6rem;margin:.4rem 0}
.note.bad{background:#fde2e1;border-left-color:#b42318}
.tag,.cal a,.cal span.k,.days>*,.mo>*{-webkit-print-color-adjust:exact;print-color-adjust:exact}
.tag{display:inline-block;min-width:2.2em;padding:0 .3em;border-radius:3px;text-align:center;
font-weight:700;font-size:.85em;line-height:1.5;border:1px solid rgba(0,0,0,.35)}
.legend{border-collapse:collapse;margin:.4rem 0 1rem;font-size:.9rem}
.legend caption{text-align:left;font-weight:700;padding:.2rem 0}
.legend th,.legend td{padding:.15rem .5rem;text-align:left;border-bottom:1px solid #e4e4e4;
vertical-align:middle}
.chips{list-style:none;display:flex;flex-wrap:wrap;gap:.3rem 1rem;padding:0;margin:.6rem 0 .3rem;
font-size:.9rem}
details{margin:0 0 .8rem}
summary{cursor:pointer;color:#0645ad;font-size:.9rem}
.yr{--row:1rem;margin:.8rem 0 0;break-inside:avoid}
.yr h2{margin:0 0 .2rem;font-size:1.1rem;line-height:1.2;break-after:auto}
.sy+.sy{margin-top:.3rem}
.half{display:grid;grid-template-columns:1.7rem 1fr;margin:0 0 .3rem}
.ml,.wd,.days{display:grid;font-size:.64rem;gap:1px}
.ml{grid-column:1;grid-row:2;grid-auto-rows:var(--row);line-height:var(--row)}
.ml>*{grid-column:1;grid-row:var(--r);white-space:nowrap}
.ml span{color:var(--soft)}
.wd{grid-column:2;grid-row:1;grid-template-columns:repeat(14,minmax(0,1fr));line-height:1.2;
color:var(--soft);text-align:center}
.days{grid-column:2;grid-row:2;grid-template-columns:repeat(14,minmax(0,1fr));
grid-auto-rows:var(--row)}
.mo{display:contents}
.mo>*{position:relative;border-radius:2px;text-align:center;text-decoration:none;
line-height:var(--row);white-space:nowrap;letter-spacing:-.05em;font-stretch:condensed}
.mo>span{background:#f4f4f4}
.mo>span.none{background:none;border:1px dashed var(--line)}
.days a:hover,.days a:focus{outline:2px solid var(--ink);outline-offset:0;z-index:1}
.mo>.b1::before,.mo>.b7::before,.mo>.b14::before,.mo>.b1::after{content:"";position:absolute;
background:var(--ink)}
.mo>.b1::before,.mo>.b7::before,.mo>.b14::before{left:-1px;right:-1px;top:-1.5px;height:2px}
.mo>.b1::after{left:-1.5px;top:-1.5px;bottom:-1px;width:2px}
@media (min-width:42rem){
.yr{--row:.6875rem;display:grid;grid-template-columns:3.3rem 1fr;margin-top:.4rem}
.yr h2{border:0}
.half{grid-template-columns:auto 1fr;margin:0}
.half+.half{margin-top:.25rem}
.ml{grid-column:2;grid-row:1;grid-template-columns:repeat(var(--n),minmax(0,1fr));
line-height:1.15;padding-bottom:1px}
.ml>*{grid-column:var(--w)/span 2;grid-row:1}
.wd{grid-column:1;grid-row:2;grid-template-columns:none;grid-template-rows:repeat(7,var(--row));
line-height:var(--row);padding-right:.25rem}
.wd span:nth-child(n+8){display:none}
.days{grid-template-columns:repeat(var(--n),minmax(0,1fr));
grid-template-rows:repeat(7,var(--row));grid-auto-flow:column}
.mo>.b1::before,.mo>.b7::before{left:-1.5px;right:auto;top:-1px;bottom:-1px;width:2px;
height:auto}
.mo>.b1::after{left:-1px;right:-1px;top:-1.5px;bottom:auto;width:auto;height:2px}
.mo>.b14::before{display:none}
}
@media (min-width:78rem){
.halves{display:flex;gap:0 .5rem}
.half{flex:var(--n) 1 0}
.half+.half{margin-top:0}
.half+.half .wd{display:none}
}
.sensors{display:flex;flex-wrap:wrap;gap:.2rem 1rem}
.sensor{font-size:.85rem;color:var(--soft);margin:0}
.cal{border-collapse:separate;border-spacing:2px;font-size:.8rem}
.cal th{font-weight:400;color:var(--soft);width:2.15rem;font-size:.75rem}
.cal td{padding:0;width:2.15rem;height:2.15rem}
.cal td>*{display:flex;flex-direction:column;justify-content:space-between;height:2.15rem;
padding:1px 3px;border-radius:3px;text-decoration:none;line-height:1.05}
.cal i{font-style:normal;font-size:.72rem}
.cal b{align-self:center;font-size:.8rem}
.cal span.none{border:1px dashed var(--line);color:#9a9a9a}
.cal a:hover,.cal a:focus{outline:2px solid var(--ink);outline-offset:1px}
.unread{font-size:.85rem;color:#b42318;margin:0 0 .2rem}
.p1{background-image:repeating-linear-gradient(45deg,var(--pat) 0 1.5px,transparent 1.5px 6px)}
.p2{background-image:radial-gradient(var(--pat) 1.1px,transparent 1.6px);background-size:5px 5px}
.p3{background-image:repeating-linear-gradient(-45deg,var(--pat) 0 1.5px,transparent 1.5px 6px)}
.p4{background-image:repeating-linear-gradient(45deg,var(--pat) 0 1.5px,transparent 1.5px 6px),
repeating-linear-gradient(-45deg,var(--pat) 0 1.5px,transparent 1.5px 6px)}
.p5{background-image:repeating-linear-gradient(0deg,var(--pat) 0 2px,transparent 2px 5px)}
.pb{background-image:repeating-linear-gradient(0deg,var(--pat) 0 1.5px,transparent 1.5px 5px),
repeating-linear-gradient(90deg,var(--pat) 0 1.5px,transparent 1.5px 5px)}
.cn{background-image:none}
.charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,30rem),1fr));
gap:.4rem 1.5rem}
.chart{margin:0 0 .6rem;container-type:inline-size}
@container (max-width:44rem){.xa span:not(.o){display:none}}
@container (max-width:26rem){.xa span{display:none}.xa span.f{display:block}}
.chart figcaption{font-size:.85rem;color:var(--soft);min-height:.2rem}
.chart.empty p{color:var(--soft);font-style:italic}
.plot{display:grid;grid-template-columns:2.6rem 1fr 2.8rem;grid-template-rows:var(--h) 1.3rem;
font-size:.75rem;color:var(--soft)}
.area{position:relative;border:1px solid #8a8a8a;background:#fff}
.area svg{position:absolute;top:0;left:0;width:100%;height:100%;overflow:visible}
.ya,.yb,.xa{position:relative}
.ya span{position:absolute;right:.35rem;transform:translateY(-50%);white-space:nowrap}
.yb span{position:absolute;left:.35rem;transform:translateY(-50%);white-space:nowrap}
.yb span.tag{min-width:0;font-size:.72rem;left:.25rem}
.xa{grid-column:2}
.xa span{position:absolute;top:.1rem;transform:translateX(-50%)}
.band{fill-opacity:.28}
.gap{fill:#000;fill-opacity:.07}
.grid{fill:none;stroke:#000;stroke-opacity:.12;stroke-width:1px}
.grid.week{stroke-opacity:.32}
svg path[class^="s-"]{fill:none;stroke-linejoin:round;stroke-linecap:round}
.s-pm25{stroke:#1f4e9e;stroke-width:1.2px}
.s-now{stroke:#000;stroke-width:2px}
.s-pm10{stroke:#7a3b12;stroke-width:1.3px}
.s-pm1{stroke:#555;stroke-width:1.2px}
.s-temp{stroke:#c0392b;stroke-width:1.6px}
.s-hum{stroke:#1f6fb4;stroke-width:1.6px;stroke-dasharray:6 3}
.ya.s-temp{color:#c0392b}.yb.s-hum{color:#1f6fb4}
svg path.dot{stroke-width:5px;stroke-dasharray:none}
.key{list-style:none;display:flex;flex-wrap:wrap;gap:.1rem 1.1rem;margin:.15rem 0 0 2.6rem;
padding:0;font-size:.8rem}
.key svg{width:1.9rem;height:.7rem;margin-right:.3rem;vertical-align:middle}
.gapkey{display:inline-block;width:1.2rem;height:.7rem;margin-right:.3rem;
background:rgba(0,0,0,.12);vertical-align:middle}
.scroll{overflow-x:auto;max-width:100%}
table.days{border-collapse:collapse;font-size:.85rem;font-variant-numeric:tabular-nums;
white-space:nowrap}
table.days th,table.days td{padding:.2rem .45rem;border-bottom:1px solid #e1e1e1;text-align:right}
table.days thead th{position:sticky;top:0;background:#f3f3f3;vertical-align:bottom}
table.days thead th[colspan]{text-align:center}
table.days th.day,table.days td.day{text-align:left;position:sticky;left:0;background:var(--paper)}
table.days thead th.day{background:#f3f3f3;z-index:1}
table.days .cat{text-align:left}
table.days .grp{border-left:1px solid #bdbdbd}
table.days tr:target td{background:#fff1a8}
ul.gaps{margin:.2rem 0;padding-left:1.2rem}
footer{margin-top:2rem;color:var(--soft);font-size:.8rem}
@media (max-width:40rem){
body{padding:.5rem .6rem 1.5rem;font-size:14px}
h1{font-size:1.3rem}
.plot{grid-template-columns:2.1rem 1fr 2.3rem}
.key{margin-left:2.1rem}
}
@media print{
body{max-width:none;padding:0;font-size:9.5pt}
nav,nav.steps,details{display:none}
a{color:inherit;text-decoration:none}
h2{break-after:avoid}
.chart,.yr,table.days tr{break-inside:avoid}
.scroll{overflow:visible}
table.days{font-size:7.5pt}
table.days thead th,table.days th.day,table.days td.day{position:static}
.band,.tag,.cal a{-webkit-print-color-adjust:exact;print-color-adjust:exact}
}
@page{margin:12mm}
"""


def scheme_style(scheme: Scheme) -> str:
    """The colour classes of the categories."""
    out = []
    for c in scheme.categories + [scheme.beyond, scheme.no_index]:
        ink = text_colour(c.colour)
        pattern = "rgba(255,255,255,.3)" if ink == "#ffffff" else "rgba(0,0,0,.16)"
        out.append(f".{c.key}{{background-color:{c.colour};color:{ink};--pat:{pattern}}}")
    return "\n".join(out)


def page(title: str, body: str, scheme: Scheme, refresh: bool = False, style: str = "") -> str:
    # The index, which tells the air now, is read again every five minutes.
    reload = '<meta http-equiv="refresh" content="300">\n' if refresh else ""
    return ("<!DOCTYPE html>\n"
            '<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f"{reload}"
            # The pages fetch nothing: everything they show is in them.
            '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; '
            'style-src \'unsafe-inline\'; img-src data:">\n'
            '<meta name="referrer" content="no-referrer">\n'
            '<link rel="icon" href="data:,">\n'
            f"<title>{h(title)}</title>\n<style>{STYLE}{style}{scheme_style(scheme)}\n</style>\n"
            f"</head>\n<body>\n{body}\n</body>\n</html>\n")


def legend(scheme: Scheme) -> str:
    """The categories as a line of labelled colours, and a table of their
    concentrations to open."""
    chips = "".join(f'<li><span class="tag {c.key} {c.pattern}">{h(c.code)}</span> {h(c.name)}</li>'
                    for c in scheme.shown())
    return (f'<ul class="chips" aria-label="{h(scheme.scale.name)} categories">{chips}</ul>'
            f"<details><summary>What each category means</summary>{legend_table(scheme)}"
            "</details>")


def legend_table(scheme: Scheme) -> str:
    scale = scheme.scale
    index_column = scale.rule == "linear"
    head = ["<th>Colour</th>", "<th>Category</th>"]
    if index_column:
        head.append('<th>Index</th>')
    head += ['<th>PM2.5 (µg/m³)</th>', '<th>PM10 (µg/m³)</th>']
    rows = []
    for c in scheme.shown():
        cells = [f'<td><span class="tag {c.key} {c.pattern}">{h(c.code)}</span></td>',
                 f'<td class="n">{h(c.name)}</td>']
        ranges = dict(c.ranges)
        if c is scheme.no_index:
            cells.append(f'<td colspan="{3 if index_column else 2}">readings, but no 24-hour '
                         f"average of PM2.5 or PM10 that day</td>")
        else:
            if index_column:
                cells.append(f'<td>{h(ranges.get("index", ""))}</td>')
            for pollutant in brumalog_aqi.POLLUTANTS:
                cells.append(f'<td>{h(ranges.get(pollutant, ""))}</td>')
        rows.append("<tr>" + "".join(cells) + "</tr>")
    return (f'<div class="scroll"><table class="legend"><caption>{h(scale.name)} categories'
            f'</caption><thead><tr>{"".join(head)}</tr></thead><tbody>{"".join(rows)}</tbody>'
            "</table></div>")


def scale_note(scheme: Scheme) -> str:
    scale = scheme.scale
    return (f"Each day is coloured by its {h(scale.name)} category: the worse of PM2.5 and PM10, "
            f"from the day's highest 24-hour averages of the sensor. Source: {h(scale.source)}.")


def calendar_table(sensor_index: int, year: int, month: int, summary: dict[str, Any] | None,
                   scheme: Scheme) -> str:
    """A month's calendar of one sensor, Monday first."""
    cells = []
    first_weekday, days = calendar.monthrange(year, month)
    cells.extend(["<td></td>"] * first_weekday)
    known = summary.get("days", {}) if summary else {}
    for day in range(1, days + 1):
        entry = known.get(f"{day:02d}")
        date = datetime.date(year, month, day)
        when = f"{WEEKDAYS[date.weekday()]} {day} {MONTH_NAMES[month]} {year}"
        if entry is None:
            cells.append(f'<td><span class="none" title="{h(when)}: no reading"><i>{day}</i>'
                         f"</span></td>")
            continue
        rank, text, readings = entry
        c = scheme.of_rank(rank)
        title = f"{when}: {text}, {plural(readings, 'reading')}"
        href = f"{page_name(year, month)}#s{sensor_index}-d{day:02d}"
        cells.append(f'<td><a class="{c.key} {c.pattern}" href="{href}" title="{h(title)}" '
                     f'data-day="{day}"><i>{day}</i><b>{h(c.code)}</b></a></td>')
    cells.extend(["<td></td>"] * (-len(cells) % 7))
    rows = ["<tr>" + "".join(cells[k:k + 7]) + "</tr>" for k in range(0, len(cells), 7)]
    head = "".join(f'<th scope="col" title="{w}">{w[:2]}</th>' for w in WEEKDAYS)
    return (f'<table class="cal"><thead><tr>{head}</tr></thead><tbody>{"".join(rows)}</tbody>'
            "</table>")


# summaries[(sensor number from 1, year, month)]: the manifest's entry of the file.
Summaries = dict[tuple[int, int, int], dict[str, Any]]


def air_now(sensors: "list[Sensor]", months: list[tuple[int, int]], summaries: Summaries,
            scheme: Scheme, verdicts: list[brumalog_check.Verdict],
            made: datetime.datetime) -> str:
    """The latest reading of each sensor: its time and age when the page was
    `made` (aware UTC), its nowcasts with their category, temperature and
    humidity, and the watchdog's warning when its verdict (`verdicts`, one
    brumalog_check.Verdict per sensor) is not a recent reading."""
    show_names = len(sensors) > 1
    out = ['<section class="now" aria-labelledby="now"><h2 id="now">The air now</h2>',
           '<div class="sensors">']
    for k, (sensor, verdict) in enumerate(zip(sensors, verdicts), 1):
        latest: dict[str, Any] | None = None
        units: dict[str, str] = {}
        for y, m in reversed(months):
            entry = summaries.get((k, y, m))
            if entry and entry.get("latest"):
                latest, units = entry["latest"], entry.get("units", {})
                break
        name = f"<h3>{h(sensor.name)}</h3>" if show_names else ""
        if latest is None:
            out.append(f'<div class="now-sensor">{name}<p>No reading yet.</p></div>')
            continue
        age = made - datetime.datetime.fromtimestamp(latest["utc"], datetime.timezone.utc)
        age_text = (f"{duration_text(age)} ago" if age >= datetime.timedelta(0)
                    else f"{duration_text(-age)} ahead of this computer's clock")
        local_made = times.french_local(made)
        cells = []
        for member, title, pollutant in ((NOWCAST, "PM2.5 nowcast", "pm_2p5"),
                                         (NOWCAST10, "PM10 nowcast", "pm_10"),
                                         (TEMP, "Temperature", None), (HUM, "Humidity", None)):
            value = latest.get(member)
            unit = units.get(member, "")
            shown = "\u2013" if value is None else f"{figure(value)} {unit}".strip()
            tag = ""
            if pollutant and value is not None:
                level = brumalog_aqi.classify(scheme.scale.key, pollutant, value)
                c = scheme.of_rank(level.rank if level is not None else None)
                tag = (f' <span class="tag {c.key} {c.pattern}">{h(c.code)}</span> '
                       f"{h(level.band if level is not None else c.name)}")
            cells.append(f'<div data-member="{member}"><dt>{h(title)}</dt>'
                         f"<dd><b>{h(shown)}</b>{tag}</dd></div>")
        warning = ""
        if verdict.code != brumalog_check.FRESH:
            warning = (f'<p class="note bad">No recent reading, as brumalog-check judges it: '
                       f"{h(verdict.text)}.</p>")
        out.append(f'<div class="now-sensor">{name}'
                   f'<p class="when">Latest reading <b>{h(latest["local"])}</b> '
                   f'({h(latest["offset"])}), {h(age_text)} when this page was made '
                   f'({h(stamp_text(local_made))}).</p>'
                   f'<dl>{"".join(cells)}</dl>{warning}</div>')
    out.append("</div></section>")
    return "".join(out)


def half_year(k: int, year: int, first_month: int, summaries: Summaries,
              months: set[tuple[int, int]], scheme: Scheme) -> str:
    """Six months of one sensor, from `first_month` (1 or 7), as a strip of days
    in date order: the page's style lays them out a week a column (Monday on
    top) where the width allows, else two weeks a row. Each day of a month read
    is a link to its row on the month page, in its category's colour, pattern
    and code; a day without a reading is outlined; a day of a month without a
    file read is blank."""
    start = datetime.date(year, first_month, 1)
    lead = start.weekday()  # the blanks before the first day, Monday first
    labels = []
    cells = ["<span></span>"] * lead
    position = lead
    for month in range(first_month, first_month + 6):
        first_weekday, days = calendar.monthrange(year, month)
        # The month's name stands above the first week holding four of its days
        # or more, and, two weeks a row, beside the row of its first day.
        column = position // 7 + (1 if first_weekday >= 4 else 0) + 1
        row = position // 14 + 1
        title = month_title(year, month)
        name = title[:3]  # "Jan" of "January 2024"
        place = f'style="--w:{column};--r:{row}"'
        labels.append(f'<a href="{page_name(year, month)}" {place} title="{title}">{name}</a>'
                      if (year, month) in months else f'<span {place}>{name}</span>')
        summary = summaries.get((k, year, month))
        known = summary.get("days") if summary and not summary["error"] else None
        month_cells = []
        for day in range(1, days + 1):
            if known is None:
                month_cells.append("<span></span>")
                continue
            # The edge with the month before, drawn on the months read: the first
            # day, and the days whose neighbour a week or two weeks before is in
            # that month.
            edge = " b1" if day == 1 else " b7" if day <= 7 else " b14" if day <= 14 else ""
            when = f"{WEEKDAYS[(first_weekday + day - 1) % 7]} {day} {MONTH_NAMES[month]} {year}"
            entry = known.get(f"{day:02d}")
            if entry is None:
                month_cells.append(f'<span class="none{edge}" title="{h(when)}: no reading">'
                                   "</span>")
                continue
            rank, text, readings = entry
            c = scheme.of_rank(rank)
            tip = f"{when}: {text}, {plural(readings, 'reading')}"
            month_cells.append(f'<a class="{c.key} {c.pattern}{edge}" '
                               f'href="{page_name(year, month)}#s{k}-d{day:02d}" '
                               f'title="{h(tip)}">{h(c.code)}</a>')
        cells.append(f'<div class="mo" data-month="{year:04d}-{month:02d}">'
                     f'{"".join(month_cells)}</div>')
        position += days
    weeks = -(-position // 7)
    weekdays = "".join(f"<span>{w[0]}</span>" for w in WEEKDAYS * 2)
    return (f'<div class="half" style="--n:{weeks}"><div class="ml">{"".join(labels)}</div>'
            f'<div class="wd" aria-hidden="true">{weekdays}</div>'
            f'<div class="days">{"".join(cells)}</div></div>')


def year_block(year: int, sensors: "list[Sensor]", months: list[tuple[int, int]],
               summaries: Summaries, scheme: Scheme) -> str:
    """A year of every sensor, one under the other, each named when there are
    several: its days in two half-year strips, side by side where the width
    allows, and the month files of the year that cannot be read."""
    recorded = set(months)
    parts = []
    for k, sensor in enumerate(sensors, 1):
        name = f'<p class="sensor">{h(sensor.name)}</p>' if len(sensors) > 1 else ""
        unread = []
        for month in range(1, 13):
            summary = summaries.get((k, year, month))
            if summary is not None and summary["error"]:
                unread.append(f'<p class="unread">{h(brumalog_month.month_file_name(year, month))}'
                              f' cannot be read: {h(summary["error"])}.</p>')
        halves = "".join(half_year(k, year, first, summaries, recorded, scheme)
                         for first in (1, 7))
        parts.append(f'<div class="sy" data-sensor="{k}">{name}<div class="halves">{halves}'
                     f'</div>{"".join(unread)}</div>')
    # The year's heading leads to its page: the daily rhythm of that year.
    return (f'<section class="yr" aria-labelledby="y{year}"><h2 id="y{year}">'
            f'<a href="{brumalog_year.page_name(year)}" title="The daily rhythm of {year}">'
            f'{year}</a></h2>'
            f'<div class="sys">{"".join(parts)}</div></section>')


def index_page(sensors: "list[Sensor]", months: list[tuple[int, int]], summaries: Summaries,
               scheme: Scheme, verdicts: list[brumalog_check.Verdict] | None = None,
               made: datetime.datetime | None = None) -> str:
    """`months`: sorted (year, month); summaries[(k, year, month)]: manifest entries;
    `verdicts` and `made` those of air_now."""
    years = sorted({y for y, _ in months}, reverse=True)
    out = ["<header><h1>Air quality: Brumalog report</h1>"]
    facts = []
    for k, sensor in enumerate(sensors, 1):
        entries = [summaries[(k, y, m)] for y, m in months if (k, y, m) in summaries]
        readings = sum(e["rows"] for e in entries)
        lasts = [e["last"] for e in entries if e["last"]]
        last = f", the last on {max(lasts)}" if lasts else ""
        facts.append(f"<li><b>{h(sensor.name)}</b>: {plural(len(entries), 'month file')}, "
                     f"{readings:,} reading{'' if readings == 1 else 's'}{h(last)}</li>")
    out.append(f'<ul class="lead">{"".join(facts)}</ul>')
    out.append(f'<p class="lead">{scale_note(scheme)} {h(TIME_NOTE)}</p></header>')
    latest = months[-1] if months else None
    latest_link = (f' <span class="latest">Latest: <a href="{page_name(*latest)}">'
                   f"{month_title(*latest)}</a></span>" if latest else "")
    out.append('<nav class="years" aria-label="Years">Years: ' + "".join(
        f'<a href="#y{y}">{y}</a>' for y in years) + latest_link + "</nav>")
    if verdicts is not None:
        assert made is not None  # given with the verdicts
        out.append(air_now(sensors, months, summaries, scheme, verdicts, made))
    out.append(legend(scheme))
    out.extend(year_block(y, sensors, months, summaries, scheme) for y in years)
    folders = words([s.folder_name + shown_as(s) for s in sensors])
    out.append(f"<footer>{h(f'Made by {PROG} from the month files AL_yyyy-mm.txt of ')}"
               f"{'the folders' if len(sensors) > 1 else 'the folder'} {h(folders)}.</footer>")
    return page("Air quality: Brumalog report", "\n".join(out), scheme, refresh=True)


def days_table(k: int, sensor: SensorMonth, scheme: Scheme, starts: list[int]) -> str:
    """The table of the days of one sensor's month: the day's category first, then
    the figures, each row named s{k}-d{dd} for the calendar's links."""
    head1 = ['<th class="day" rowspan="2" scope="col">Day</th>',
             f'<th class="grp" colspan="2" scope="colgroup">{h(scheme.scale.name)}</th>']
    head2 = ['<th class="grp cat" scope="col">category</th>', '<th scope="col">index</th>']
    for member, title in TABLE_SERIES:
        unit = sensor.units.get(member, "")
        head1.append(f'<th class="grp" colspan="3" scope="colgroup">'
                     f'{h(title + (f" ({unit})" if unit else ""))}</th>')
        head2 += ['<th class="grp" scope="col">min</th>', '<th scope="col">mean</th>',
                  '<th scope="col">max</th>']
    head1.append('<th class="grp" rowspan="2" scope="col">Readings</th>')
    rows = []
    for number, day in sorted(sensor.days.items()):
        weekday = WEEKDAYS[day.date.weekday()][:3]
        found = scheme.day_level(day.highest)
        c = scheme.of_rank(found.rank)
        level = found.level
        name = f"{level.band} ({found.by})" if level is not None else found.text()
        index = level.index if level is not None and level.index is not None else None
        cells = [f'<th class="day" scope="row">{weekday} {number}</th>',
                 f'<td class="grp cat"><span class="tag {c.key} {c.pattern}">{h(c.code)}</span> '
                 f"{h(name)}</td>",
                 f"<td>{index if index is not None else chr(0x2013)}</td>"]
        for member, _ in TABLE_SERIES:
            found_stats = day.stats(member)
            low, mean, high = found_stats if found_stats else (None, None, None)
            cells += [f'<td class="grp">{figure(low)}</td>', f"<td>{figure(mean)}</td>",
                      f"<td>{figure(high)}</td>"]
        share = completeness(day, sensor.interval, starts)
        share_text = f" ({share} %)" if share is not None else ""
        cells.append(f'<td class="grp">{day.readings}{share_text}</td>')
        rows.append(f'<tr id="s{k}-d{number:02d}" data-day="{number}">{"".join(cells)}</tr>')
    return (f'<div class="scroll"><table class="days"><thead><tr>{"".join(head1)}</tr>'
            f'<tr>{"".join(head2)}</tr></thead><tbody>{"".join(rows)}</tbody></table></div>')


def gaps_list(sensor: SensorMonth) -> str:
    if sensor.interval is None:
        return "<p>Gaps: cannot tell with fewer than two distinct times.</p>"
    found = sensor.gaps
    lost = brumalog_month.gap_time(found)
    head = f"Gaps longer than {duration_text(2 * sensor.interval)}: {len(found)}"
    head += f", {duration_text(lost)} in all" if found else ""
    items = []
    for a, b in found:
        missing = round((b.utc - a.utc) / sensor.interval) - 1
        # With its clock: in the hour written twice in October the times alone
        # would not tell which came first.
        items.append(f"<li>{stamp_text(a.local)} ({brumalog_month.offset_text(a)}) to "
                     f"{stamp_text(b.local)} ({brumalog_month.offset_text(b)}): "
                     f"{duration_text(b.utc - a.utc)}, about {plural(missing, 'reading')} "
                     f"missing</li>")
    listed = f'<ul class="gaps">{"".join(items)}</ul>' if items else ""
    usual = f" (usual interval between readings: {duration_text(sensor.interval)})"
    return f"<p>{h(head)}{usual}.</p>{listed}"


class Steps:
    """Where a month page leads besides its own content: the months recorded
    before and after it ((year, month) or None), and whether the month is still
    going on (its charts then end with the last day recorded)."""

    def __init__(self, before: tuple[int, int] | None = None,
                 after: tuple[int, int] | None = None, going_on: bool = False) -> None:
        self.before, self.after, self.going_on = before, after, going_on

    def key(self) -> list[str | bool | None]:
        """What the manifest keeps of them: a page is made again when it changes."""
        return [page_name(*self.before) if self.before else None,
                page_name(*self.after) if self.after else None, self.going_on]


def month_steps(months: list[tuple[int, int]],
                now: datetime.datetime) -> dict[tuple[int, int], Steps]:
    """{(year, month): Steps} of the sorted recorded `months`, the current one
    told by the French time of the instant `now`."""
    local = times.french_local(now)
    current = (local.year, local.month)
    return {key: Steps(months[k - 1] if k else None,
                       months[k + 1] if k + 1 < len(months) else None, key == current)
            for k, key in enumerate(months)}


def month_nav(year: int, month: int, steps: Steps) -> str:
    links = []
    if steps.before:
        links.append(f'<a href="{page_name(*steps.before)}" rel="prev">'
                     f"\u2190 {month_title(*steps.before)}</a>")
    links.append(f'<a href="{brumalog_year.page_name(year)}">All of {year}</a>')
    if steps.after:
        links.append(f'<a href="{page_name(*steps.after)}" rel="next">'
                     f"{month_title(*steps.after)} \u2192</a>")
    return f'<nav class="steps" aria-label="Months">{"".join(links)}</nav>'


def month_page(year: int, month: int, sensors: list[SensorMonth], scheme: Scheme,
               steps: Steps | None = None) -> str:
    """`sensors`: the SensorMonth of each folder, in order; `steps`: its Steps."""
    steps = steps or Steps()
    starts = day_starts(year, month)
    chart_starts = starts
    if steps.going_on:
        # A month still going on is drawn to the end of its last day recorded,
        # so that its first days do not fill a sliver of the width.
        last = max((max(s.days) for s in sensors if s.days), default=len(starts) - 1)
        chart_starts = starts[:last + 1]
    show_names = len(sensors) > 1
    title = month_title(year, month)
    calendars = []
    for k, s in enumerate(sensors, 1):
        if s.days:
            name = f'<p class="sensor">{h(s.name)}</p>' if show_names else ""
            calendars.append(f"<div>{name}"
                             f"{calendar_table(k, year, month, s.summary(scheme), scheme)}</div>")
    out = [month_nav(year, month, steps),
           f"<header><h1>{title}</h1>",
           f'<p class="lead">{h(TIME_NOTE)} Curves break where readings are missing for more '
           f"than twice the usual interval; the shaded bands are the {h(scheme.scale.name)} "
           f"categories of each pollutant's own breakpoints.</p></header>"]
    notes = []
    for s in sensors:
        who = f"{s.name}: " if show_names else ""
        if s.missing:
            notes.append(f'<p class="note">{h(who)}no month file {h(s.file_name)} in this '
                         "folder.</p>")
        elif s.error:
            notes.append(f'<p class="note bad">{h(who + s.file_name)} cannot be read: '
                         f"{h(s.error)}.</p>")
        else:
            for text in (s.skipped_text(), s.outside_text()):
                if text:
                    notes.append(f'<p class="note">{h(who + s.file_name)}: {h(text)}.</p>')
            if not s.moments:
                notes.append(f'<p class="note">{h(who + s.file_name)}: no readable row dated '
                             f"in {title}.</p>")
    out.extend(notes)
    if calendars:
        out.append(f'<div class="sensors month-days">{"".join(calendars)}</div>')
    out.append("<section><h2>Curves</h2>")
    charts = [month_chart(s) for s in sensors]
    for panel in PANELS:
        present = [(s, c) for s, c in zip(sensors, charts) if panel_of(c, panel.key).series]
        if not present:
            continue
        axes = panel_axes([panel_of(c, panel.key) for _, c in present])
        unit = unit_text([s for s, _ in present], panel.curves[0].member)
        heading = panel.title + (f" ({unit})" if unit and panel.key != "weather" else "")
        if panel.pollutant:
            heading += f", with the {scheme.scale.name} bands for {panel.title}"
        out.append(f"<h3>{h(heading)}</h3><div class=\"charts\">")
        for s, c in zip(sensors, charts):
            out.append(chart(panel, c, s, axes, scheme, chart_starts, show_names))
        out.append("</div>")
    out.append("</section>")
    out.append(f'<section><h2>Days</h2><p class="lead">{scale_note(scheme)} Readings: how many '
               "the day got, and their share of what a whole day gets at the usual "
               "interval.</p>")
    out.append(legend(scheme))
    for k, s in enumerate(sensors, 1):
        if show_names:
            out.append(f'<h3 id="s{k}">{h(s.name)}</h3>')
        if s.days:
            out.append(days_table(k, s, scheme, starts))
        else:
            out.append("<p>No reading this month.</p>")
    out.append("</section><section><h2>Gaps</h2>")
    for s in sensors:
        if show_names:
            out.append(f"<h3>{h(s.name)}</h3>")
        if s.moments:
            out.append(gaps_list(s))
        else:
            out.append("<p>No reading this month.</p>")
    out.append("</section>")
    made = [f"{s.folder_name}/{s.file_name}" + shown_as(s) for s in sensors if not s.missing]
    lacking = [s.folder_name for s in sensors if s.missing]
    footer = f"Made by {PROG} from {words(made)}"
    if lacking:
        verb = "has" if len(lacking) == 1 else "have"
        footer += f"; {words(lacking)} {verb} no {sensors[0].file_name}"
    out.append(f"<footer>{h(footer)}.</footer>")
    return page(f"{title}: Brumalog report", "\n".join(out), scheme)


# ---------------------------------------------------------------- output folder


class Output:
    """The report's folder: every file written whole by rename, and only there."""

    def __init__(self, path: str) -> None:
        self.given = path
        self.path = os.path.abspath(path)
        try:
            os.mkdir(self.path)
        except FileExistsError:
            pass
        except OSError as e:
            raise Failure(f"{path}: cannot make the folder: {e.strerror or e}") from None
        if not os.path.isdir(self.path):
            raise Failure(f"{path}: not a folder")
        try:
            self.fd = os.open(self.path, os.O_RDONLY | os.O_DIRECTORY)
            # One run at a time: a second one waits for the first.
            fcntl.flock(self.fd, fcntl.LOCK_EX)
            names = os.listdir(self.fd)
        except OSError as e:
            raise Failure(f"{path}: {e.strerror or e}") from None
        self.ours = self.is_regular(MANIFEST)
        # A first run killed while it marked the folder leaves only the
        # manifest's temporary file: the folder is still the report's.
        others = [n for n in names if not (FIRST_LEFT_OVER.match(n) and self.is_regular(n))]
        if others and not self.ours:
            raise Failure(f"{path}: the folder holds other files and no {MANIFEST}: give a new "
                          "or empty folder for the report")
        for name in names:
            if LEFT_OVER.match(name) and self.is_regular(name):
                self.remove(name)
        if not self.ours:
            # The folder is marked as a report before its first page, so that a
            # run killed before its end leaves a folder the next run takes up.
            self.write(MANIFEST, (json.dumps({"format": MANIFEST_FORMAT}) + "\n").encode())

    def is_regular(self, name: str) -> bool:
        try:
            st = os.stat(name, dir_fd=self.fd, follow_symlinks=False)
        except OSError:
            return False
        return (st.st_mode & 0o170000) == 0o100000

    def read_manifest(self) -> dict[str, Any] | None:
        try:
            data = self.read(MANIFEST)
            if data is None:
                return None
            found = json.loads(data.decode("utf-8"))
            if not isinstance(found, dict) or found.get("format") != MANIFEST_FORMAT:
                raise ValueError("another format")
            return found
        except ValueError as e:
            print(terminal_text(f"{PROG}: {self.path}/{MANIFEST}: cannot be read ({e}): every "
                                "page is made again"), file=sys.stderr)
            return None

    def write(self, name: str, data: bytes) -> bool:
        """Writes `data` as `name` unless the file holds it already; True when written."""
        if self.read(name) == data:
            return False
        try:
            # A name in the folder that is a symbolic link is replaced, not
            # followed; the folder is flushed once, by sync(), after every page.
            durable.write(os.path.join(self.path, name), data, flush=False)
        except OSError as e:
            raise Failure(f"{self.path}/{name}: cannot be written: {e.strerror or e}") from None
        return True

    def read(self, name: str) -> bytes | None:
        """The bytes of the regular file `name`, or None."""
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=self.fd)
        except OSError:
            return None
        with os.fdopen(fd, "rb") as f:
            return f.read()

    def remove(self, name: str) -> None:
        try:
            os.unlink(name, dir_fd=self.fd)
        except FileNotFoundError:
            pass
        except OSError as e:
            raise Failure(f"{self.path}/{name}: cannot be removed: {e.strerror or e}") from None

    def sync(self) -> None:
        """Flushes the folder, so that the names of the files written survive a
        power cut."""
        try:
            durable.flush_folder(self.path)
        except OSError as e:
            raise Failure(f"{self.path}: cannot be flushed to the disk: {e.strerror or e}") from None


# ---------------------------------------------------------------- run


class Sensor:
    def __init__(self, folder: str, name: str, folder_name: str) -> None:
        self.folder = folder  # its real path
        self.name = name  # the name it is shown by
        self.folder_name = folder_name  # brumalog_folder.display_names'
        self.files: dict[tuple[int, int], str] = {}  # (year, month): path


def file_month(name: str) -> tuple[int, int]:
    """(year, month) of a month file's name "AL_yyyy-mm.txt", as its digits say."""
    found = brumalog_month.name_month(name)
    assert found is not None  # a month file's name gives one
    return found


def find_sensors(folders: list[str], names: list[str] | None) -> list[Sensor]:
    sensors = []
    real = [os.path.realpath(f) for f in folders]
    for folder in folders:
        if not os.path.isdir(folder):
            why = "no such folder" if not os.path.exists(folder) else "not a folder"
            raise Failure(f"{folder}: {why}", NO_MONTH_FILE)
    if len(set(real)) != len(real):
        raise Failure("the same folder is given twice")
    folder_names = brumalog_folder.display_names(real)
    for folder, path, name, folder_name in zip(folders, real, names or folder_names,
                                               folder_names):
        try:
            files = brumalog_folder.Folder(folder).month_files()
        except brumalog_month.MonthFileError as e:
            raise Failure(str(e), NO_MONTH_FILE) from None
        sensor = Sensor(path, name, folder_name)
        for file_path in files:
            year, month = file_month(os.path.basename(file_path))
            if not 1 <= month <= 12 or year < 1:
                print(terminal_text(f"{PROG}: {file_path}: left out: {month:02d} is no month"),
                      file=sys.stderr)
                continue
            sensor.files[(year, month)] = file_path
        sensors.append(sensor)
    return sensors


def file_state(path: str, known: dict[str, Any] | None
               ) -> tuple[int | None, int | None, str | None, bool, str | None]:
    """(size, mtime_ns, sha256 of the first `size` bytes, changed): the hash is
    only computed when size or time differ from the manifest's `known` entry."""
    try:
        st = os.stat(path)
    except OSError as e:
        return None, None, None, True, e.strerror or str(e)
    if known and known.get("size") == st.st_size and known.get("mtime_ns") == st.st_mtime_ns:
        return st.st_size, st.st_mtime_ns, known.get("sha256"), False, None
    digest = hashlib.sha256()
    left = st.st_size
    try:
        with open(path, "rb") as f:
            while left > 0:
                chunk = f.read(min(left, 1 << 20))
                if not chunk:
                    break
                digest.update(chunk)
                left -= len(chunk)
    except OSError as e:
        return st.st_size, st.st_mtime_ns, None, True, e.strerror or str(e)
    sha = digest.hexdigest()
    changed = not known or known.get("sha256") != sha or known.get("size") != st.st_size
    return st.st_size, st.st_mtime_ns, sha, changed, None


def generator_version() -> str:
    """Changes whenever this tool, the reader or the index tables change: then
    every page is made again."""
    digest = hashlib.sha256()
    for path in (os.path.realpath(__file__), brumalog_month.__file__, brumalog_aqi.__file__,
                 brumalog_check.__file__, brumalog_chart.__file__, brumalog_year.__file__):
        with open(path, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()


def settings_of(aqi: str, sensors: list[Sensor]) -> str:
    """What a page depends on besides the month files, as a digest."""
    settings = json.dumps([aqi, [(s.name, s.folder) for s in sensors]])
    return hashlib.sha256(settings.encode("utf-8", "surrogateescape")).hexdigest()


def other_set(old: dict[str, Any], sensors: list[Sensor], settings: str) -> list[str] | None:
    """The folders of the report the manifest `old` describes, when they are not
    those of `sensors` (in any order); None when they are the same, or when it
    describes no report yet. A manifest of an earlier version, which does not
    list its folders, is taken as another set's unless its settings are these."""
    if "settings" not in old:
        return None
    found = old.get("folders")
    if not isinstance(found, list) or not all(isinstance(f, str) for f in found):
        return None if old.get("settings") == settings else []
    return None if sorted(found) == sorted(s.folder for s in sensors) else found


def now() -> datetime.datetime:
    """This computer's clock, which tells the month going on."""
    return datetime.datetime.now(datetime.timezone.utc)




class PageTask:
    """A month page to make: its month, for each sensor (its name, its folder's
    name, month file or None, why the file cannot be read or None), its Steps."""

    def __init__(self, year: int, month: int,
                 files: list[tuple[str, str, str | None, str | None]], aqi: str,
                 steps: Steps) -> None:
        self.year, self.month = year, month
        self.files = files  # (name, folder's name, month file or None, error or None)
        self.aqi = aqi
        self.steps = steps


def month_work(task: PageTask) -> tuple[bytes, list[dict | None], list[str]]:
    """Reads the month's files and makes its page: (the page, each file's manifest
    entry read from it or None, the lines for standard error)."""
    scheme = Scheme(task.aqi)
    parts = []
    summaries: list[dict | None] = []
    lines = []
    for name, folder_name, path, error in task.files:
        part = SensorMonth(name, path, task.year, task.month, folder_name)
        summary = None
        if path is not None:
            if error:
                part.error = error
            else:
                part.read()
                summary = part.summary(scheme)
            if part.skipped_count:
                lines.append(f"{PROG}: {path}: {part.skipped_text()}")
        parts.append(part)
        summaries.append(summary)
    page_text = month_page(task.year, task.month, parts, scheme, task.steps)
    return page_text.encode("utf-8"), summaries, lines


def run(folders: list[str], names: list[str] | None, out_path: str, aqi: str,
        replace: bool = False, jobs: int | None = None) -> int:
    sensors = find_sensors(folders, names)
    scheme = Scheme(aqi)
    out = Output(out_path)
    try:
        return write_report(out, sensors, scheme, aqi, replace, jobs)
    finally:
        # Ends the lock, also for a caller that runs the report again in-process.
        os.close(out.fd)


def write_report(out: Output, sensors: list[Sensor], scheme: Scheme, aqi: str, replace: bool,
                 jobs: int | None) -> int:
    out_path = out.given
    old = out.read_manifest() or {}
    settings = settings_of(aqi, sensors)
    former = other_set(old, sensors, settings)
    if former is not None and not replace:
        which = f" ({', '.join(former)})" if former else ""
        raise Failure(f"{out_path}: holds the report of another set of folders{which}: give "
                      "another --out, or --replace to replace that report")
    same_settings = (old.get("generator") == generator_version()
                     and old.get("settings") == settings)
    old_files = old.get("files", []) if same_settings else []

    months = sorted({key for s in sensors for key in s.files})
    states: list[dict[str, dict[str, Any]]] = []  # per sensor: {file name: manifest entry}
    changed_months = set()
    for k, sensor in enumerate(sensors):
        known = old_files[k] if k < len(old_files) and isinstance(old_files[k], dict) else {}
        entries = {}
        for key, path in sensor.files.items():
            name = os.path.basename(path)
            before = known.get(name)
            size, mtime, sha, changed, error = file_state(path, before)
            entry = dict(before) if before and not changed else {}
            entry.update({"size": size, "mtime_ns": mtime, "sha256": sha})
            if error:
                entry.update({"error": error, "days": {}, "rows": 0, "last": None})
                changed = True
            entries[name] = entry
            if changed or "days" not in entry:
                changed_months.add(key)
        for name in set(known) - set(entries):
            if brumalog_month.is_month_file_name(name):
                changed_months.add(file_month(name))
        states.append(entries)

    written = 0
    rebuilt = False
    failures = []
    pages = [page_name(y, m) for y, m in months]
    steps = month_steps(months, now())
    old_steps = old.get("steps", {}) if same_settings else {}
    tasks = []
    for year, month in months:
        name = page_name(year, month)
        if ((year, month) not in changed_months and out.is_regular(name)
                and old_steps.get(name) == steps[(year, month)].key()):
            continue
        files: list[tuple[str, str, str | None, str | None]] = []
        for k, sensor in enumerate(sensors):
            month_path = sensor.files.get((year, month))
            error = (states[k][os.path.basename(month_path)].get("error")
                     if month_path is not None else None)
            files.append((sensor.name, sensor.folder_name, month_path, error))
        tasks.append(PageTask(year, month, files, aqi, steps[(year, month)]))
    with brumalog_jobs.Workers(jobs, len(tasks)) as workers:
        for task, (page, summaries, lines) in zip(tasks, workers.ordered(month_work, tasks)):
            for k, (summary, (_, _, read_path, _)) in enumerate(zip(summaries, task.files)):
                # Only a file read gives an entry.
                if summary is not None and read_path is not None:
                    states[k][os.path.basename(read_path)].update(summary)
            for line in lines:
                print(terminal_text(line), file=sys.stderr)
            written += out.write(page_name(task.year, task.month), page)
            rebuilt = True
    for k, sensor in enumerate(sensors):
        for (year, month), path in sorted(sensor.files.items()):
            entry = states[k][os.path.basename(path)]
            if entry.get("error"):
                failures.append(f"{path}: cannot be read: {entry['error']}")

    entries_of: Summaries = {}
    for k, sensor in enumerate(sensors, 1):
        for key, path in sensor.files.items():
            entries_of[(k, *key)] = states[k - 1][os.path.basename(path)]
    year_steps = brumalog_year.year_steps(months)
    old_years = old.get("years", {}) if same_settings else {}
    changed_years = {y for y, _ in changed_months}
    for year, year_step in year_steps.items():
        name = brumalog_year.page_name(year)
        pages.append(name)
        if (year not in changed_years and out.is_regular(name)
                and old_years.get(name) == year_step.key()):
            continue
        year_text = brumalog_year.year_page(year, sensors, entries_of, scheme, year_step)
        written += out.write(name, year_text.encode("utf-8"))

    old_pages = old.get("pages", [])
    gone = [p for p in old_pages if isinstance(p, str)
            and (MONTH_PAGE.match(p) or YEAR_PAGE.match(p)) and p not in pages]
    made = now()
    verdicts = [brumalog_check.judge(s.folder, made, None) for s in sensors]
    watch = [v.code for v in verdicts]
    if (rebuilt or gone or not same_settings or not out.is_regular(INDEX)
            or old.get("watch") != watch):
        index = index_page(sensors, months, entries_of, scheme, verdicts, made)
        written += out.write(INDEX, index.encode("utf-8"))
    removed = []
    for name in gone:
        if not out.is_regular(name) and not os.path.islink(os.path.join(out.path, name)):
            continue
        out.remove(name)
        removed.append(name)
    manifest = {"format": MANIFEST_FORMAT, "generator": generator_version(),
                "settings": settings, "folders": [s.folder for s in sensors], "files": states,
                "pages": pages, "watch": watch,
                "steps": {page_name(*k): v.key() for k, v in steps.items()},
                "years": {brumalog_year.page_name(y): v.key() for y, v in year_steps.items()}}
    out.write(MANIFEST, (json.dumps(manifest, separators=(",", ":")) + "\n").encode("utf-8"))
    out.sync()
    for line in failures:
        print(terminal_text(f"{PROG}: {line}"), file=sys.stderr)
    unchanged = len(pages) + 1 - written
    print(terminal_text(f"{PROG}: {out.path}: {plural(written, 'page')} written, "
                        f"{unchanged} unchanged"))
    if removed:
        print(terminal_text(f"{PROG}: {out.path}: {plural(len(removed), 'page')} removed, of "
                            f"months no folder has any more: {', '.join(removed)}"))
    return UNREADABLE if failures else OK


def build_parser() -> argparse.ArgumentParser:
    """The command's options (its --help and its manual page)."""
    parser = argparse.ArgumentParser(
        prog=PROG, formatter_class=argparse.RawDescriptionHelpFormatter,
        usage="%(prog)s [-h] [--aqi {eu,uk,us}] [--name NAME]... [--replace] [--jobs N] FOLDER... --out DIR",
        description="""\
Write a static HTML report of Brumalog folders into DIR: index.html, the air
now (each sensor's latest reading, its nowcasts and their category, and a
warning when brumalog-check finds it is not recent; it reloads itself every
five minutes) and every year recorded at a glance, a week a column, each day
coloured and labelled by its air-quality category (the worse of PM2.5 and
PM10 on the chosen scale, from the day's highest 24-hour averages), and one
page per month, yyyy-mm.html, with links to the months before and after, its
calendar, its curves, a table of its days and its gaps, and one page per year,
yyyy.html, with the daily rhythm of its PM2.5 as a heat map (each hour of each
day in its category's colour) and the mean of each month. Several folders, one
per sensor, appear together. Open DIR/index.html in a browser, or serve DIR
with any web server: the pages fetch nothing.

A second run rewrites only the pages whose month files changed (DIR keeps a
manifest, .brumalog-report.json), so a timer can run it every few minutes.
Pages are written whole by rename; nothing is written outside DIR. A DIR
that holds the report of another set of folders is refused unless --replace
is given; a page is removed only when no folder has its month any more, and
the run says so.""",
        epilog="""\
exit codes: 0 done; 1 done, but a month file could not be read (its page and
standard error say why), or a process reading them was lost; 2 wrong use, or
DIR cannot be used or holds the report of another set of folders; 3 a FOLDER
that is no folder or holds no month file (nothing is written)""")
    parser.add_argument("folders", metavar="FOLDER", nargs="+",
                        help="a folder of month files AL_yyyy-mm.txt, one per sensor")
    parser.add_argument("--out", metavar="DIR", required=True,
                        help="the report's folder: made when missing; it must be empty or hold "
                        "an earlier report")
    parser.add_argument("--aqi", choices=sorted(brumalog_aqi.SCALES), default="us",
                        help="the index whose categories colour the days and shade the curves: "
                        "the US EPA AQI (us, the default), the UK DAQI (uk) or the European "
                        "AQI (eu)")
    parser.add_argument("--name", action="append", metavar="NAME",
                        help="the name a sensor is shown by, once per FOLDER in the same order "
                        "(default: each folder's name)")
    parser.add_argument("--replace", action="store_true",
                        help="when DIR holds the report of another set of folders, replace it "
                        "(its pages of months these folders do not have are removed)")
    brumalog_jobs.add_option(parser)
    return parser


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.name is not None and not all(args.name):
        parser.error("--name: expected a name, not an empty text")
    if args.name is not None and len(args.name) != len(args.folders):
        parser.error(f"--name is given {plural(len(args.name), 'time')} for "
                     f"{plural(len(args.folders), 'folder')}: give it once per FOLDER, or not "
                     "at all")
    try:
        return run(args.folders, args.name, args.out, args.aqi, args.replace, args.jobs)
    except Failure as e:
        print(terminal_text(f"{PROG}: {e}"), file=sys.stderr)
        return e.code
    except brumalog_jobs.WorkerLost as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return UNREADABLE
