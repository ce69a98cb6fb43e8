"""Draws or summarises Brumalog month files (AL_yyyy-mm.txt).

  brumalog-plot [--aqi us|eu|uk] [RANGE] SOURCE... [OUT]
  brumalog-plot --summary [RANGE] SOURCE...

A SOURCE is a month file or a folder, which stands for its month files
(AL_yyyy-mm.txt, oldest first; never AL_Config.txt). The month files of one
folder are one sensor's record, read in order as one series; the files of
several folders are several sensors, overlaid in one picture and told apart by
the name of their folder. Columns are found by the labels of each file's own
header block, so a file made with another set of columns still shows what it
has. Rows that cannot be read are skipped and counted on standard error.
"""

import argparse
import array
import datetime
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
from collections.abc import Iterable
from typing import NamedTuple

from . import aqi as brumalog_aqi
from . import chart as brumalog_chart
from . import folder as brumalog_folder
from . import jobs as brumalog_jobs
from . import month as brumalog_month
from . import times
from .month import (duration_text, gaps, lines_text, plural, stamp_text, terminal_text,
                    usual_interval)

PROG = "brumalog-plot"

DESCRIPTION = """\
Draw or summarise Brumalog month files.

A SOURCE is a month file (AL_yyyy-mm.txt) or a folder, which stands for its
month files, oldest first (never AL_Config.txt). The files of one folder are
one sensor's record, read in order as one series; several folders are several
sensors, overlaid and told apart by their folder's name. A file that is not a
month file is refused with the reason; in a folder, a month file that cannot
be read is left out with a line on standard error.

The picture (drawn by gnuplot, SVG or PNG by OUT's extension; default: the
first month file, or a folder's newest one, with .svg) has a panel of
particulate matter (PM1, PM2.5, PM10 and the PM2.5 nowcast, in µg/m³) and one
of temperature and humidity; with several sensors, panels of PM2.5 with its
nowcast, of temperature and of humidity, one colour per sensor. --aqi draws
PM2.5 and PM10 in panels of their own, each shaded with that scale's bands for
its own pollutant (PM1, which no index covers, is then left out). Lines break
where readings are missing for more than twice the usual interval; a reading
with no neighbour near enough for a line shows as a dot.

The summary prints, for each sensor, the number of readings and their minimum,
mean and maximum per column, every gap longer than twice the usual interval,
and each day's air-quality indexes (US EPA AQI, UK DAQI, European AQI) from
the sensor's 24-hour averages and nowcasts.

The rows' times are French time (UTC+1 in winter, UTC+2 in summer, as the
recorder writes them), whatever this computer's zone; so are the options'
times without a zone (see the table below). Without a range the picture spans
the readings, from the first to the last in whole hours up to two days,
quarters of a day up to two weeks, whole days beyond, within the months of the
files; the summary covers every row. With --from, --to or --last both cover
that range only."""

EPILOG = times.help_table([
    ("--from TIME", "the rows from TIME on"),
    ("--to TIME", "the rows before TIME (a date alone: the end of that day)"),
    ("--last DURATION", "the rows of the DURATION before the last reading, or before --to"),
], durations=True) + """

exit status:
  0  the picture written (its path printed) or the summary printed
  1  nothing drawn or summarised: a file or folder that cannot be read, no
     readable row, no reading in the range, gnuplot missing or failing; one
     line on standard error says why
  2  wrong use (an unknown option, a bad time or duration, a French time
     that does not exist or is written twice)

examples:
  brumalog-plot ~/brumalog                     the latest readings: ~/brumalog/AL_2024-05.svg
  brumalog-plot --last 7d ~/brumalog week.png  the week up to the last reading
  brumalog-plot --from 2024-05-01 --to 2024-05-07 ~/brumalog first-week.svg
  brumalog-plot --aqi eu ~/brumalog/AL_2024-05.txt may.png
  brumalog-plot ~/brumalog/indoor ~/brumalog/outdoor both.png
  brumalog-plot --summary --last 24h ~/brumalog"""

# Series drawn in each panel: header label (label lines joined by a blank), key title.
PARTICLE_SERIES = [
    ("pm_1", "PM1"),
    ("pm_2p5", "PM2.5"),
    ("pm_10", "PM10"),
    ("pm_2p5 nowcast", "PM2.5 nowcast"),
]
# With --aqi: one panel per pollutant, shaded with its own bands.
POLLUTANT_SERIES = {
    "pm_2p5": [("pm_2p5", "PM2.5"), ("pm_2p5 nowcast", "PM2.5 nowcast")],
    "pm_10": [("pm_10", "PM10"), ("pm_10 nowcast", "PM10 nowcast")],
}
POLLUTANT_NAMES = brumalog_aqi.POLLUTANT_NAMES
TEMP_LABEL = "temp"
HUM_LABEL = "hum"
# The column whose cells are dates written ddmmyy rather than quantities.
DATE_COLUMN_LABEL = "last report time"
# The rows' times are French local time, whatever the computer's time zone.
DATE_LABEL = "Date (French local time: UTC+1 in winter, UTC+2 in summer)"

MONTH_NAMES = [None, "January", "February", "March", "April", "May", "June", "July",
               "August", "September", "October", "November", "December"]
MINUTE = datetime.timedelta(minutes=1)
HOUR = datetime.timedelta(hours=1)
DAY = datetime.timedelta(days=1)
# The file is named by the computer's clock, the row by the sensor's time in
# France: a run at 00:00:30 on the 1st may write a row of the 31st, and a
# computer in another zone rows of the next or the last month's day. Those are
# the month's readings all the same.
MONTH_SLACK = DAY


class Failure(Exception):
    """Ends the run with one line on standard error, naming `path` when given."""

    def __init__(self, message, path=None):
        super().__init__(message)
        self.path = path


class Month:
    def __init__(self, path, columns, rows, skipped_count, skipped):
        self.path = path
        self.columns = columns  # brumalog_month.Column list
        self.rows = rows  # readable brumalog_month.Row list, in file order
        self.skipped_count = skipped_count  # rows that could not be read
        self.skipped = skipped  # their description, "" when none

    def index_of(self, label):
        for i, column in enumerate(self.columns):
            if column.label == label:
                return i
        return None

    def month(self):
        """(year, month number): by the file's name, else by its first row."""
        found = brumalog_month.name_month(os.path.basename(self.path))
        if found is not None and 1 <= found[1] <= 12:
            return found
        first = self.rows[0].local
        return first.year, first.month


class Sensor:
    """One sensor's month files, read in order as one series (one InstantResolver),
    and the rows of them that fall in the range asked for."""

    def __init__(self, name, months):
        self.name = name
        self.months = months
        self.parts = [(m, m.rows) for m in months]  # (Month, its rows in the range)

    def keep(self, start: datetime.datetime, end: datetime.datetime) -> None:
        """Keeps the rows of the French times [start, end) (naive; fold 1 for the
        second of a time written twice), by their instants."""
        low, high = times.local_instant(start), times.local_instant(end)
        self.parts = [(m, [r for r in m.rows if low <= r.utc < high]) for m in self.months]

    def rows(self):
        return [row for _, rows in self.parts for row in rows]

    def all_rows(self):
        return [row for m in self.months for row in m.rows]

    def readings(self, label):
        """(row, value) of every row in the range with a number in the column `label`."""
        found = []
        for month, rows in self.parts:
            j = month.index_of(label)
            if j is not None:
                found.extend((row, row.number(j)) for row in rows if row.number(j) is not None)
        return found

    def by_member(self, member):
        """(row, value) as readings(), the column named by the sensor's member name."""
        found = []
        for month, rows in self.parts:
            j = next((c.index for c in month.columns if c.member == member), None)
            if j is not None:
                found.extend((row, row.number(j)) for row in rows if row.number(j) is not None)
        return found

    def unit(self, label):
        for month in self.months:
            j = month.index_of(label)
            if j is not None:
                return month.columns[j].unit
        return ""

    def month_numbers(self):
        return [m.month() for m in self.months]

    def span(self):
        """The local times the files' rows belong to: their months, from the first
        file's to the last file's, and a day either side (MONTH_SLACK)."""
        spans = [brumalog_month.month_span(*ym) for ym in self.month_numbers()]
        return (min(s for s, _ in spans) - MONTH_SLACK, max(e for _, e in spans) + MONTH_SLACK)

    def skipped_count(self):
        return sum(m.skipped_count for m in self.months)


# ---------------------------------------------------------------- reading


def sources(args):
    """[(folder, [(path, from a folder)])]: the month files of the command line,
    grouped by the folder that holds them (one sensor each), folders in the order
    first named, files in the order given (a folder's oldest first)."""
    groups = {}
    for arg in args:
        if os.path.isdir(arg):
            try:
                paths = [(p, True) for p in brumalog_folder.Folder(arg).month_files()]
            except brumalog_month.MonthFileError as e:
                raise Failure(str(e)) from None
            folder = arg
        else:
            paths = [(arg, False)]
            folder = os.path.dirname(arg) or "."
        key = os.path.realpath(folder)
        entry = groups.setdefault(key, (folder, []))
        for path, found in paths:
            if path not in (p for p, _ in entry[1]):
                entry[1].append((path, found))
    return list(groups.values())


def load_sensors(args):
    """The Sensor of each folder. A named file that cannot be read ends the run;
    a month file found in a folder that cannot be read is left out with a line."""
    groups = sources(args)
    folders = [folder for folder, _ in groups]
    sensors = []
    for name, (folder, paths) in zip(brumalog_folder.display_names(folders), groups):
        resolver = brumalog_month.InstantResolver()
        months = []
        for path, from_folder in paths:
            try:
                month = read_month(path, resolver)
                if not month.rows:
                    detail = f"; {month.skipped}" if month.skipped else ""
                    raise Failure("no readable row" + detail, path)
            except Failure as e:
                if not from_folder:
                    raise
                print(terminal_text(f"{PROG}: {e.path}: {e}; left out"), file=sys.stderr)
                continue
            if month.skipped:
                print(terminal_text(f"{PROG}: {path}: {month.skipped}"), file=sys.stderr)
            months.append(month)
        if not months:
            raise Failure("no month file with a readable row", folder)
        sensors.append(Sensor(name, months))
    return sensors


def read_month(path, resolver):
    try:
        with brumalog_month.MonthFile(path, resolver) as f:
            rows = list(f)
            return Month(path, f.columns, rows, f.skipped_count, f.describe_skipped())
    except brumalog_month.MonthFileError as e:
        raise Failure(str(e), path) from None


# ---------------------------------------------------------------- time


def month_name(year, number):
    return f"{MONTH_NAMES[number]} {year}"


def months_text(months):
    """Months, each once, in calendar order: "April 2024, May 2024"; more than
    three as "January 2024 to December 2024"."""
    months = sorted(set(months))
    if len(months) > 3:
        return f"{month_name(*months[0])} to {month_name(*months[-1])}"
    return ", ".join(month_name(*m) for m in months)


def range_months(start, end):
    """The months that the local range [start, end) touches."""
    found = []
    at = datetime.datetime(start.year, start.month, 1)
    while at < end:
        found.append((at.year, at.month))
        at = brumalog_month.month_span(at.year, at.month)[1]
    return found


def floor_hour(t):
    return t.replace(minute=0, second=0, microsecond=0)


def ceil_hour(t):
    down = floor_hour(t)
    return down if down == t else down + HOUR


def floor_day(t):
    return t.replace(hour=0, minute=0, second=0, microsecond=0)


def ceil_day(t):
    down = floor_day(t)
    return down if down == t else down + DAY


def data_ends(sensors):
    """(first, last) local time of the rows within the sensors' months (and a day
    either side), or of all their rows when none lies there; None without a row."""
    inside, every = [], []
    for sensor in sensors:
        start, end = sensor.span()
        for row in sensor.all_rows():
            every.append(row.local)
            if start <= row.local < end:
                inside.append(row.local)
    times = inside or every
    return (min(times), max(times)) if times else None


def rounded_span(first, last):
    """Whole hours around [first, last] for up to two days, quarters of a day up to
    two weeks, else whole days."""
    end = last + MINUTE
    if end - first <= 2 * DAY:
        return floor_hour(first), ceil_hour(end)
    if end - first <= 14 * DAY:
        quarter = 6 * HOUR
        day = floor_day(first)
        start = day + (first - day) // quarter * quarter
        return start, start + -(-(end - start) // quarter) * quarter
    return floor_day(first), ceil_day(end)


def time_range(sensors, start, end, last):
    """The local range [start, end) to show: the options' (`last` a timedelta or
    None), completed from the readings; by default the readings' rounded span
    within the files' months (and a day either side). Failure when the default
    finds no reading there."""
    months_start = min(s.span()[0] for s in sensors)
    months_end = max(s.span()[1] for s in sensors)
    ends = data_ends(sensors)
    if last is not None:
        end = end if end is not None else ceil_hour(ends[1] + MINUTE)
        return end - last, end
    if start is None and end is None:
        inside = [r.local for s in sensors for r in s.all_rows()
                  if months_start <= r.local < months_end]
        if not inside:
            months = [ym for s in sensors for ym in s.month_numbers()]
            raise Failure(f"nothing to draw: no reading dated within {months_text(months)}",
                          sensors[0].months[0].path if len(sensors) == 1 else None)
        start, end = rounded_span(min(inside), max(inside))
        return max(start, months_start), min(end, months_end)
    first, latest = ends
    if start is None:
        start = floor_hour(first) if first < end else end - DAY
    if end is None:
        end = ceil_hour(latest + MINUTE) if latest >= start else start + DAY
    return start, end


def range_text(start, end):
    return f"from {stamp_text(start)} to {stamp_text(end)} (French time)"


# ---------------------------------------------------------------- summary


# The sensor's averages the daily indexes are taken from: (scale, what, members
# per pollutant). The current US index comes from the NowCast, the daily ones
# from the 24-hour averages.
DAILY_INDEXES = [
    ("us", "US AQI 24 h", brumalog_aqi.DAY_AVERAGES),
    ("us", "US AQI nowcast", brumalog_aqi.NOWCASTS),
    ("uk", "UK DAQI", brumalog_aqi.DAY_AVERAGES),
    ("eu", "European AQI", brumalog_aqi.DAY_AVERAGES),
]


def day_highest(sensor: "Sensor",
                members: dict[str, str]) -> dict[datetime.date, brumalog_aqi.DayHighest]:
    """{local date: the day's highest readings of the columns named by `members`,
    {pollutant: member}}."""
    found: dict[datetime.date, brumalog_aqi.DayHighest] = {}
    for pollutant, member in members.items():
        for row, value in sensor.by_member(member):
            day = row.local.date()
            highest = found.get(day)
            if highest is None:
                highest = found[day] = brumalog_aqi.DayHighest()
            highest.add(pollutant, value)
    return found


def index_lines(sensor: "Sensor") -> list[str]:
    """The air-quality table of the summary: per day, the level on each scale of
    the day's highest averages, the worse of PM2.5 and PM10; [] when the files
    have none of those columns."""
    members = {m for _, _, by in DAILY_INDEXES for m in by.values()}
    if not any(c.member in members for m in sensor.months for c in m.columns):
        return []
    highest = {tuple(by.values()): day_highest(sensor, by) for _, _, by in DAILY_INDEXES}
    days = sorted(set(row.local.date() for row in sensor.rows()))
    table = [["day"] + [title for _, title, _ in DAILY_INDEXES]]
    for day in days:
        cells = [day.isoformat()]
        for scale_key, _, by in DAILY_INDEXES:
            found = highest[tuple(by.values())].get(day)
            level = found.level(scale_key) if found is not None else None
            cells.append("-" if level is None or level.level is None else level.text())
        table.append(cells)
    widths = [max(len(row[k]) for row in table) for k in range(len(table[0]))]
    out = ["Air quality per day, from the day's highest 24-hour averages and nowcasts "
           "(worse of PM2.5 and PM10):"]
    for row in table:
        out.append("  ".join(cell.ljust(width) for cell, width in zip(row, widths)))
    for key in ("us", "uk", "eu"):
        scale = brumalog_aqi.SCALES[key]
        out.append(f"  {scale.name}: {scale.source}")
    return out


def summary_columns(sensor):
    """The labels of the sensor's columns, each once, in order of first appearance,
    with their unit."""
    found = {}
    for month in sensor.months:
        for column in month.columns:
            found.setdefault(column.label, column.unit)
    return list(found.items())


def where_text(places, several):
    """Line numbers, with the file's name when the sensor has several files."""
    shown = places[:5]
    if not several:
        return lines_text([n for _, n in shown], len(places) > 5)
    text = ", ".join(f"{os.path.basename(p)} line {n}" for p, n in shown)
    return text + (", ..." if len(places) > 5 else "")


def offsets_text(first, last):
    a, b = brumalog_month.offset_text(first), brumalog_month.offset_text(last)
    return a if a == b else f"{a} to {b}"


class Share:
    """One month file's share of a column of the summary's table: the count of
    its readings, the lowest and highest (the date column: dates; the others:
    (value, text)), the values in order (not the dates), and the (path, line)
    of the cells that are not numbers."""

    def __init__(self, count, low, high, values, odd):
        self.count = count
        self.low = low
        self.high = high
        self.values = values
        self.odd = odd


# The sensors whose summary the workers share out, set before they are forked:
# each reads the rows it needs from the memory it starts with.
_SHARED: list["Sensor"] = []


def part_shares(task):
    """For part p of sensor s (task (s, p)): the Share of each column of the
    summary's table, None where the file has no such column."""
    s, p = task
    sensor = _SHARED[s]
    month, part = sensor.parts[p]
    found = []
    for label, _ in summary_columns(sensor):
        j = month.index_of(label)
        if j is None:
            found.append(None)
            continue
        texts, odd = [], []
        for row in part:
            if row.number(j) is not None:
                texts.append(row.cells[j])
            elif row.cells[j] is not None:
                odd.append((month.path, row.line_number))
        if label == DATE_COLUMN_LABEL:
            dates = [d for d in map(brumalog_month.parse_date_cell, texts) if d is not None]
            found.append(Share(len(dates), min(dates, default=None), max(dates, default=None),
                               None, odd))
        else:
            pairs = [(float(t), t) for t in texts]
            found.append(Share(len(pairs), min(pairs, default=None), max(pairs, default=None),
                               array.array("d", [v for v, _ in pairs]), odd))
    return found


def column_shares(sensors, jobs):
    """For each sensor, the part_shares of each of its parts: by up to `jobs`
    worker processes, forked now that the rows are read."""
    tasks = [(s, p) for s, sensor in enumerate(sensors) for p in range(len(sensor.parts))]
    _SHARED[:] = sensors
    try:
        with brumalog_jobs.Workers(jobs, len(tasks)) as workers:
            results = iter(workers.ordered(part_shares, tasks))
            return [list(itertools.islice(results, len(sensor.parts))) for sensor in sensors]
    finally:
        _SHARED[:] = []


def summarise(sensor, chosen, shares=None):
    """The summary of the sensor's rows in the range; `chosen` the range when an
    option asked for one (None: every row). shares: the column_shares of the
    sensor's parts, when made by workers."""
    out = []
    rows = sensor.rows()
    several = len(sensor.months) > 1
    if not several:
        month = sensor.months[0]
        out.append(f"Month file: {month.path} ({month_name(*month.month())})")
    else:
        out.append(f"Month files: {sensor.months[0].path} to "
                   f"{os.path.basename(sensor.months[-1].path)} ({len(sensor.months)} files, "
                   f"{months_text(sensor.month_numbers())})")
    read = sum(len(m.rows) for m in sensor.months)
    if chosen is not None:
        out.append(f"Range: {range_text(*chosen)}")
        out.append(f"Rows: {len(rows)} in the range, of {read} read; "
                   f"{sensor.skipped_count()} unreadable skipped")
    else:
        out.append(f"Rows: {read} read, {sensor.skipped_count()} unreadable skipped")
    if not rows:
        out.append(f"No reading {range_text(*chosen)}")
        return "".join(line + "\n" for line in out)
    interval = usual_interval(rows)
    ordered = sorted(rows, key=lambda r: r.utc)
    out.append(f"From {stamp_text(ordered[0].local)} to {stamp_text(ordered[-1].local)}, "
               f"French time ({offsets_text(ordered[0], ordered[-1])})")
    if interval is None:
        out.append("Usual interval: unknown (fewer than two distinct times)")
    else:
        out.append(f"Usual interval: {duration_text(interval)}")
    out.append("")
    columns = summary_columns(sensor)
    width = max([len("column")] + [len(label) for label, _ in columns])
    out.append(f"{'column':<{width}}  {'readings':>8}  {'min':>10}  {'mean':>10}  {'max':>10}  unit")
    not_numbers = []
    if shares is None:
        _SHARED[:] = [sensor]
        try:
            shares = [part_shares((0, p)) for p in range(len(sensor.parts))]
        finally:
            _SHARED[:] = []
    for k, (label, unit) in enumerate(columns):
        found = [part[k] for part in shares if part[k] is not None]
        odd = [place for share in found for place in share.odd]
        count = sum(share.count for share in found)
        lows = [share.low for share in found if share.count]
        highs = [share.high for share in found if share.count]
        if label == DATE_COLUMN_LABEL:
            low = min(lows).isoformat() if count else "-"
            high = max(highs).isoformat() if count else "-"
            mean = "-"
        else:
            low = min(lows)[1] if count else "-"
            high = max(highs)[1] if count else "-"
            # Added in the rows' order, as one list would be.
            total = sum(itertools.chain.from_iterable(share.values for share in found))
            mean = f"{total / count:.2f}" if count else "-"
        name = label or f"(column {k + 1})"
        out.append(f"{name:<{width}}  {count:>8}  {low:>10}  {mean:>10}  {high:>10}  {unit}")
        if odd:
            not_numbers.append((name, odd))
    for name, odd in not_numbers:
        out.append(f"{name}: {plural(len(odd), 'cell')} that {'is' if len(odd) == 1 else 'are'} "
                   f"not a number ({where_text(odd, several)})")
    out.append("")
    if interval is None:
        out.append("Gaps: cannot tell with fewer than two distinct times")
    else:
        found = gaps(rows, interval)
        lost = brumalog_month.gap_time(found)
        head = f"Gaps longer than {duration_text(2 * interval)}, French time: {len(found)}"
        out.append(head + (f", {duration_text(lost)} in all" if found else ""))
        for a, b in found:
            missing = round((b.utc - a.utc) / interval) - 1
            out.append(f"  {stamp_text(a.local)} to {stamp_text(b.local)}: "
                       f"{duration_text(b.utc - a.utc)}, "
                       f"about {plural(missing, 'reading')} missing")
    indexes = index_lines(sensor)
    if indexes:
        out.append("")
        out.extend(indexes)
    return "".join(line.rstrip() + "\n" for line in out)


# ---------------------------------------------------------------- plot

SAFE_TEXT = re.compile(r"[^A-Za-z0-9 _.,:%/()+\-°µ²³]")
PICTURE_KINDS = {".svg": "svg", ".png": "png"}

# Colours: dark lines that stay readable over the index bands; the nowcasts, the
# figures the current index is computed from, drawn thickest and on top.
PARTICLE_STYLE = {"pm_1": ("#8c8c8c", 1.0), "pm_2p5": ("#1f4e9e", 1.2),
                  "pm_10": ("#8c564b", 1.2), "pm_2p5 nowcast": ("#000000", 3.0),
                  "pm_10 nowcast": ("#000000", 3.0)}
TEMP_COLOUR = "#c0392b"
HUM_COLOUR = "#1f6fb4"
# One colour per sensor when several are overlaid.
SENSOR_COLOURS = ["#1f4e9e", "#c0392b", "#2e8b57", "#8e44ad", "#d35400", "#34495e"]


def gnuplot_string(text: str) -> str:
    """A single-quoted gnuplot string that shows `text` and can run nothing:
    only plain characters are kept."""
    return "'" + SAFE_TEXT.sub("?", text) + "'"


# A local time as the script and its data give it to gnuplot (its timefmt).
STAMP = "%Y-%m-%dT%H:%M"


def stamp(local: datetime.datetime) -> str:
    return local.strftime(STAMP)


class Look(NamedTuple):
    """How a series is drawn: colour, line width, and the place of its sensor
    among those drawn (their data go to gnuplot in that order)."""

    colour: str
    width: float
    sensor: int = 0


Chart = brumalog_chart.Chart[Look]
Panel = brumalog_chart.Panel[Look]
# The panels whose value axis follows the readings; the others start at 0.
WEATHER_PANELS = ("weather", "temp", "hum")


def series_of(sensor: Sensor, label: str, interval: datetime.timedelta | None, title: str,
              look: Look, axis: str = brumalog_chart.LEFT) -> brumalog_chart.Series[Look]:
    """The chart series of one column (by header label) of the sensor's rows in
    the range, at their local times."""
    points = ((row.utc.timestamp(), value, row.local) for row, value in sensor.readings(label))
    return brumalog_chart.series(title, look, points, interval, axis, sensor.unit(label))


def particle_panels(aqi: str | None) -> list[tuple[Panel, list[tuple[str, str]]]]:
    """The particulate panels: one for all the series, or with --aqi one per
    pollutant, shaded with its bands: (Panel, [(label, title)])."""
    if not aqi:
        return [(Panel("particles", "Particulate matter"), PARTICLE_SERIES)]
    return [(Panel(p, POLLUTANT_NAMES[p], p), POLLUTANT_SERIES[p]) for p in ("pm_2p5", "pm_10")]


def build_chart(sensors: list[Sensor], aqi: str | None) -> Chart:
    """The panels for one sensor (the particulate series; temperature and humidity
    on two axes coloured as their curves) or for several (PM2.5 and its nowcast,
    with --aqi PM10 and its nowcast too, temperature, humidity: one colour per
    sensor), over the rows kept in each Sensor. A panel may be left without a
    series: Chart.drawn() gives those to draw."""
    one = len(sensors) == 1
    particles = particle_panels(aqi)
    weather = [Panel("weather", "Temperature")] if one else [
        Panel("temp", "Temperature"), Panel("hum", "Humidity")]
    for k, sensor in enumerate(sensors):
        interval = usual_interval(sensor.rows())
        colour = SENSOR_COLOURS[k % len(SENSOR_COLOURS)]
        for panel, series in particles:
            for label, title in series:
                if one:
                    look = Look(*PARTICLE_STYLE[label])
                elif label == "pm_2p5" or (label == "pm_10" and aqi):
                    # The raw readings see-through, under the sensor's nowcast.
                    look = Look("#99" + colour[1:], PARTICLE_STYLE[label][1], k)
                    title = f"{sensor.name} {title}"
                elif label.endswith(" nowcast"):
                    look = Look(colour, PARTICLE_STYLE[label][1], k)
                    title = f"{sensor.name} {title}"
                else:
                    continue
                panel.add(series_of(sensor, label, interval, title, look))
        if one:
            panel = weather[0]
            if panel.add(series_of(sensor, TEMP_LABEL, interval, "Temperature",
                                   Look(TEMP_COLOUR, 1.5))):
                panel.axis_looks[brumalog_chart.LEFT] = Look(TEMP_COLOUR, 1.5)
            humidity = series_of(sensor, HUM_LABEL, interval, "Humidity", Look(HUM_COLOUR, 1.5),
                                 brumalog_chart.RIGHT)
            if panel.add(humidity):
                if len(panel.series) == 1:  # humidity alone: its own left axis
                    humidity.axis = brumalog_chart.LEFT
                    panel.title = "Humidity"
                    panel.axis_looks[brumalog_chart.LEFT] = humidity.look
                else:
                    panel.right_title = "Humidity"
                    panel.axis_looks[brumalog_chart.RIGHT] = humidity.look
        else:
            for panel, label in zip(weather, (TEMP_LABEL, HUM_LABEL)):
                panel.add(series_of(sensor, label, interval, sensor.name, Look(colour, 1.5, k)))
    return brumalog_chart.Chart([p for p, _ in particles] + weather)


def nothing_to_draw(sensors, aqi, start, end):
    """The Failure of a picture without a curve."""
    where = sensors[0].months[0].path if len(sensors) == 1 else None
    wanted = [label for _, series in particle_panels(aqi) for label, _ in series]
    wanted = [label for label in wanted if label != "pm_1" or not aqi] + [TEMP_LABEL, HUM_LABEL]
    for sensor in sensors:
        sensor.parts = [(m, m.rows) for m in sensor.months]
    if any(sensor.readings(label) for sensor in sensors for label in wanted):
        return Failure(f"nothing to draw: no reading {range_text(start, end)}", where)
    return Failure(f"nothing to draw: no reading in the columns {', '.join(wanted)}", where)


def shading_commands(panel_bands: list[brumalog_chart.Band]) -> list[str]:
    """gnuplot commands shading the index bands of a panel (chart.bands), each
    band named at the right."""
    s = []
    for band in panel_bands:
        s.append(f"set object rect from graph 0, first {band.low!r} to graph 1, "
                 f"first {band.high!r} behind fillcolor rgb '{band.colour}' fillstyle solid 0.35 "
                 "noborder")
        s.append(f"set label {gnuplot_string(band.text)} at graph 0.995, "
                 f"first {(band.low + band.high) / 2!r} right front font ',9' "
                 "textcolor rgb '#333333'")
    return s


# Tic steps of the time axis, in minutes: (between labelled tics, between small
# ones); the first that gives at most MAX_TICS labels is taken, beyond them one
# labelled tic per month.
TIC_STEPS = [(5, 1), (10, 5), (15, 5), (30, 10), (60, 15), (120, 60), (180, 60), (360, 60),
             (1440, 360), (2880, 1440), (10080, 1440), (20160, 10080)]
MAX_TICS = 16


def time_tics(start, end):
    """The gnuplot 'set xtics' commands of the range: labelled tics at round local
    times (hh:mm, and dd/mm at midnight; dd/mm for steps of whole days; mm/yyyy
    for months) and small ones between them."""
    minutes = (end - start).total_seconds() / 60
    step = next((s for s in TIC_STEPS if minutes / s[0] <= MAX_TICS), None)
    tics = []
    if step is None:
        at = datetime.datetime(start.year, start.month, 1)
        while at <= end:
            if at >= start:
                tics.append((f'"{at:%m/%Y}"', at, 0))
            at = brumalog_month.month_span(at.year, at.month)[1]
    else:
        major, minor = (datetime.timedelta(minutes=m) for m in step)
        origin = floor_day(start)
        at = origin + ((start - origin) // minor) * minor
        if at < start:
            at += minor
        while at <= end:
            if (at - origin) % major:
                tics.append(('""', at, 1))
            elif major >= DAY or at == floor_day(at):
                tics.append((f'"{at:%d/%m}"', at, 0))
            else:
                tics.append((f'"{at:%H:%M}"', at, 0))
            at += minor
    entries = ", ".join(f"{label} '{stamp(at)}' {level}" for label, at, level in tics)
    return [f"set xtics ({entries})"]


def axis_title(panel: Panel, axis: str) -> str:
    """The name of a panel's axis, with the unit of its first series."""
    title = panel.title if axis == brumalog_chart.LEFT else panel.right_title or ""
    unit = next((series.unit for series in panel.on(axis)), "")
    return f"{title} ({unit})" if unit else title


def points_text(series: brumalog_chart.Series[Look], indexes: Iterable[int]) -> str:
    """Data lines "local time value" of the series' readings at `indexes`."""
    locals, values = series.locals or [], series.values
    return "\n".join(f"{locals[k]:{STAMP}} {values[k]!r}" for k in indexes)


def data_blocks(panels: list[Panel]) -> tuple[list[str], dict[int, tuple[int | None, ...]]]:
    """(the data blocks of 'data.txt', {id(series): (index of its lines block or
    None, of its dots block or None)}): per series, its runs that a line can show,
    a blank line between runs, then the readings only dots can show. The blocks go
    sensor by sensor, in the panels' order."""
    every = [series for panel in panels for series in panel.series]
    blocks: list[str] = []
    indexes: dict[int, tuple[int | None, ...]] = {}
    for series in sorted(every, key=lambda series: series.look.sensor):
        lines, dots = series.lines_and_dots()
        found: list[int | None] = []
        for block in ("\n\n".join(points_text(series, run) for run in lines),
                      points_text(series, dots)):
            if block:
                found.append(len(blocks))
                blocks.append(block + "\n")
            else:
                found.append(None)
        indexes[id(series)] = tuple(found)
    return blocks, indexes


def build_plot(sensors: list[Sensor], kind: str, png_terminal_name: str | None, aqi: str | None,
               start: datetime.datetime, end: datetime.datetime) -> tuple[str, str]:
    """The gnuplot script and the data it reads from 'data.txt'."""
    for sensor in sensors:
        sensor.keep(start, end)
    panels = build_chart(sensors, aqi).drawn()
    if not panels:
        raise nothing_to_draw(sensors, aqi, start, end)
    blocks, indexes = data_blocks(panels)
    s = []
    size = f"size 1400,{max(900, 300 * len(panels))}"
    if kind == "png":
        if png_terminal_name == "pngcairo":
            s.append(f"set terminal pngcairo {size} noenhanced font 'Sans,10' background rgb 'white'")
        else:
            s.append(f"set terminal png {size} noenhanced background rgb 'white'")
        s.append("set output 'plot.png'")
    else:
        # Without a background of its own an SVG shows whatever lies behind it,
        # black in a dark viewer.
        s.append(f"set terminal svg {size} noenhanced font 'Sans,12' background rgb 'white'")
        s.append("set output 'plot.svg'")
    s.append("set encoding utf8")
    s.append("set datafile separator whitespace")
    s.append("set xdata time")
    s.append(f"set timefmt '{STAMP}'")
    s.append(f"set xrange ['{stamp(start)}':'{stamp(end)}']")
    s.extend(time_tics(start, end))
    s.append("set grid xtics mxtics ytics")
    s.append("set key top left horizontal")
    s.append("set lmargin 12")
    s.append("set rmargin 12")
    if floor_day(start) == floor_day(end - MINUTE):
        months = f"{start.day} {month_name(start.year, start.month)}"
    else:
        months = months_text(range_months(start, end))
    if len(sensors) == 1:
        sensor = sensors[0]
        source = (os.path.basename(sensor.months[0].path) if len(sensor.months) == 1
                  else sensor.name)
        title = f"{months} ({source})"
    else:
        title = f"{months}: {', '.join(sensor.name for sensor in sensors)}"
    s.append(f"set multiplot layout {len(panels)},1 title {gnuplot_string(title)}")
    for panel in panels:
        s.append("unset y2tics")
        s.append("unset y2label")
        s.append("unset object")
        s.append("unset label")
        s.append(f"set xlabel {gnuplot_string(DATE_LABEL)}")
        left = panel.axis_looks.get(brumalog_chart.LEFT)
        colour = f" textcolor rgb '{left.colour}'" if left else ""
        s.append(f"set ytics nomirror{colour}")
        s.append(f"set ylabel {gnuplot_string(axis_title(panel, brumalog_chart.LEFT))}{colour}")
        if panel.right_title is not None:
            colour2 = f" textcolor rgb '{panel.axis_looks[brumalog_chart.RIGHT].colour}'"
            s.append(f"set y2tics{colour2}")
            s.append(f"set y2label {gnuplot_string(axis_title(panel, brumalog_chart.RIGHT))}"
                     f"{colour2}")
        if panel.key not in WEATHER_PANELS:
            extent = panel.extent(brumalog_chart.LEFT)
            top = brumalog_chart.headroom(extent[1] if extent else None)
            s.append(f"set yrange [0:{top!r}]")
            s.append("set offsets 0, 0, 0, 0")
            if panel.pollutant is not None and aqi is not None:
                s.extend(shading_commands(brumalog_chart.bands(aqi, panel.pollutant, top)))
                # Said under the panel, where no band's name or the key can hide it.
                scale = brumalog_aqi.SCALES[aqi]
                note = (f"{DATE_LABEL}, shaded: {scale.name} bands for "
                        f"{POLLUTANT_NAMES[panel.pollutant]}")
                s.append(f"set xlabel {gnuplot_string(note)}")
        else:
            s.append("set yrange [*:*]")
            s.append("set offsets 0, 0, graph 0.15, 0")
        plots = []
        for curve in panel.series:
            lines, points = indexes[id(curve)]
            axes = "x1y2" if curve.axis == brumalog_chart.RIGHT else "x1y1"
            style = f"lc rgb '{curve.look.colour}'"
            if lines is not None:
                plots.append(f"'data.txt' index {lines} using 1:2 axes {axes} with lines "
                             f"{style} lw {curve.look.width} title {gnuplot_string(curve.title)}")
            if points is not None:
                # A reading with no neighbour near enough for a line: a dot.
                title = "notitle" if lines is not None else f"title {gnuplot_string(curve.title)}"
                plots.append(f"'data.txt' index {points} using 1:2 axes {axes} with points "
                             f"{style} pt 7 ps 0.8 {title}")
        s.append("plot " + ", \\\n     ".join(plots))
    s.append("unset multiplot")
    s.append("set output")
    # Blocks are told apart by two blank lines: gnuplot's "index".
    return "\n".join(s) + "\n", "\n\n".join(blocks)


def png_terminal(gnuplot):
    found = subprocess.run([gnuplot, "-e", "print GPVAL_TERMINALS"], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
    names = (found.stdout + found.stderr).split()
    return "pngcairo" if "pngcairo" in names else "png"


def default_output(names, sensors):
    """The first month file named, or the first folder's newest, with .svg."""
    path = sensors[0].months[-1].path if os.path.isdir(names[0]) else names[0]
    root, ext = os.path.splitext(path)
    return (root if ext.lower() == ".txt" else path) + ".svg"


def picture_kind(out):
    """"svg" or "png" by the extension of `out`; Failure for any other."""
    ext = os.path.splitext(out)[1].lower()
    if ext not in PICTURE_KINDS:
        what = f"a {ext} picture" if ext else "a picture without extension"
        raise Failure(f"cannot draw {what}: the name must end in .svg or .png", out)
    return PICTURE_KINDS[ext]


def plot(names, sensors, out, aqi, start, end):
    if out is None:
        out = default_output(names, sensors)
    for sensor in sensors:
        for month in sensor.months:
            if os.path.exists(out) and os.path.samefile(out, month.path):
                raise Failure(f"the picture would replace the month file: {out}", month.path)
    kind = picture_kind(out)
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        raise Failure("gnuplot not found (Debian package gnuplot-nox)")
    script, data = build_plot(sensors, kind, png_terminal(gnuplot) if kind == "png" else None,
                              aqi, start, end)
    with tempfile.TemporaryDirectory(prefix="brumalog-plot.") as work:
        with open(os.path.join(work, "data.txt"), "w", encoding="utf-8") as f:
            f.write(data)
        # gnuplot runs in the work folder and only ever names files there, so no
        # path given by the user reaches its command language.
        done = subprocess.run([gnuplot], input=script, cwd=work, capture_output=True,
                              text=True, encoding="utf-8", timeout=300)
        picture = os.path.join(work, "plot." + kind)
        if done.returncode != 0 or not os.path.exists(picture):
            complaint = [l.strip() for l in done.stderr.splitlines() if l.strip()]
            raise Failure("gnuplot failed" + (f": {complaint[-1]}" if complaint else ""))
        try:
            shutil.copyfile(picture, out)
        except OSError as e:
            raise Failure(f"cannot write {out}: {e.strerror or e}")
    print(terminal_text(f"Wrote {out}"))


def split_output(names):
    """(sources, OUT or None): with two names or more, the last is OUT unless it
    ends in .txt, the month files' extension, or is a folder."""
    if (len(names) >= 2 and not names[-1].lower().endswith(".txt")
            and not os.path.isdir(names[-1])):
        return names[:-1], names[-1]
    return names, None


# ---------------------------------------------------------------- options


def build_parser() -> argparse.ArgumentParser:
    """The command's options (its --help and its manual page)."""
    parser = argparse.ArgumentParser(
        prog=PROG, formatter_class=argparse.RawDescriptionHelpFormatter,
        usage="%(prog)s [-h] [--summary] [--aqi {eu,uk,us}] [--from TIME] [--to TIME] "
              "[--last DURATION] [--jobs N] SOURCE... [OUT]",
        description=DESCRIPTION, epilog=EPILOG)
    parser.add_argument("--summary", action="store_true",
                        help="print readings, minimum, mean and maximum per column, the gaps, "
                        "and each day's air-quality indexes, instead of drawing")
    parser.add_argument("--aqi", choices=sorted(brumalog_aqi.SCALES),
                        help="draw PM2.5 and PM10 in panels of their own, each shaded with the "
                        "bands of the US EPA AQI (us), the European AQI (eu) or the UK DAQI "
                        "(uk) for that pollutant")
    parser.add_argument("--from", dest="start", type=times.start_time, metavar="TIME",
                        help="from this time on (see the table below)")
    parser.add_argument("--to", dest="end", type=times.end_time, metavar="TIME",
                        help="up to this time, not included (a date alone: the end of that day)")
    parser.add_argument("--last", type=times.duration, metavar="DURATION",
                        help="the DURATION (90m, 12h, 7d, 2w) up to the last reading, or up "
                        "to --to")
    parser.add_argument("files", metavar="SOURCE", nargs="+",
                        help="month files or folders of month files, then the picture to "
                        "write: .svg or .png")
    brumalog_jobs.add_option(parser)
    return parser


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    names, out = split_output(args.files)
    if args.summary and out is not None:
        parser.error("--summary takes no OUT")
    if args.summary and args.aqi:
        parser.error("--aqi is for the picture; the summary shows every index")
    if args.last is not None and args.start is not None:
        parser.error("--last and --from say the same: give one")
    if args.start is not None and args.end is not None and not args.start < args.end:
        parser.error("--from must come before --to")
    chosen = args.start is not None or args.end is not None or args.last is not None
    # The ranges are drawn and told in French time.
    start = None if args.start is None else times.french_local(args.start)
    end = None if args.end is None else times.french_local(args.end)
    try:
        if out is not None:
            picture_kind(out)  # before reading anything
        sensors = load_sensors(names)
        start, end = time_range(sensors, start, end, args.last) if (
            chosen or not args.summary) else (None, None)
        if args.summary:
            texts = []
            for sensor in sensors:
                if chosen:
                    sensor.keep(start, end)
            if not any(sensor.rows() for sensor in sensors):
                where = sensors[0].months[0].path if len(sensors) == 1 else None
                raise Failure(f"no reading {range_text(start, end)}", where)
            shares = column_shares(sensors, args.jobs)
            for sensor, shared in zip(sensors, shares):
                text = summarise(sensor, (start, end) if chosen else None, shared)
                texts.append(text if len(sensors) == 1 else f"== {sensor.name}\n{text}")
            text = "\n".join(texts)
            # Labels and units are the file's own text, which reaches the terminal.
            sys.stdout.write("\n".join(terminal_text(line) for line in text.split("\n")))
        else:
            plot(names, sensors, out, args.aqi, start, end)
    except Failure as e:
        print(terminal_text(f"{PROG}: {e.path}: {e}" if e.path else f"{PROG}: {e}"), file=sys.stderr)
        return 1
    except subprocess.TimeoutExpired:
        print(f"{PROG}: gnuplot took too long", file=sys.stderr)
        return 1
    return 0

