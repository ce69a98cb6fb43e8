"""The chart of month-file readings, built once from rows and drawn by the
report (inline SVG) and by the plot (gnuplot commands).

A Chart is Panels over one time axis. A Panel holds Series, each one column's
readings of one sensor on the panel's left or right value axis, and may be
shaded with the bands of one pollutant's index scale. What both drawings show
is decided here, once:

- where a curve breaks: a Series' runs() split its readings wherever two of them
  are further apart than twice the usual interval (month.is_gap);
- which readings no line can show: its lines_and_dots() keeps a run whose
  readings all lie at one time apart, to be drawn as dots; thin() keeps the few
  readings that show a run's shape at a given resolution;
- the index bands: bands() gives a scale's bands for a pollutant, cut at the top
  of the value axis;
- the value axes: a Panel's extent() per axis, and Axis, a range with round
  ticks from it.

Each Series carries a `look`, opaque here: what its renderer draws it with (the
report's CSS class, the plot's colour and width).

A HeatMap is the other kind of drawing: a grid of days (columns) and the 24
French hours of the day (rows), each cell the look of its hour's mean as a
scale gives it, or a Blank: no reading, or an hour no clock shows. HourMeans
gathers those means from the rows; a HeatMap's runs() are what a renderer draws
(cells side by side of one look, one rectangle) and months() its month
boundaries.

    pm = Series("PM2.5", "s-pm25", utc_seconds, values, interval)
    for run in pm.runs():  # ranges of indexes into pm.times and pm.values
        ...
"""

import array
import calendar
import datetime
import enum
import itertools
import math
import operator
from collections.abc import Iterable, Iterator, Sequence
from typing import Generic, NamedTuple, TypeVar

from . import aqi as brumalog_aqi
from . import month as brumalog_month

LEFT, RIGHT = "left", "right"

# A reading: its instant (UTC seconds since 1970), its value, and the French
# local time written in its row when the drawing's time axis is local time
# (None when it is the instant's).
Point = tuple[float, float, datetime.datetime | None]

L = TypeVar("L")

_SECOND = datetime.timedelta(seconds=1)


class Series(Generic[L]):
    """One column's readings of one sensor, sorted in time, kept as columns of
    numbers (a month of one-minute rows is 44,640 readings per column).

    times, values: the readings' instants (UTC seconds) and values, in the same
    order, kept without a copy when already sorted; locals: their French local
    times, when the drawing's time axis is local time, else None. interval: the
    usual interval between the sensor's rows (None when unknown: the series then
    never breaks); axis: LEFT or RIGHT; unit: the column's unit text.
    ValueError for another axis or columns of different lengths."""

    def __init__(self, title: str, look: L, times: Sequence[float], values: Sequence[float],
                 interval: datetime.timedelta | None, axis: str = LEFT, unit: str = "",
                 locals: Sequence[datetime.datetime] | None = None) -> None:
        if axis not in (LEFT, RIGHT):
            raise ValueError(f"axis {axis!r}: {LEFT!r} or {RIGHT!r}")
        if len(values) != len(times) or (locals is not None and len(locals) != len(times)):
            raise ValueError("a series' times, values and local times differ in number")
        self.title = title
        self.look = look
        self.interval = interval
        self.axis = axis
        self.unit = unit
        self.times, self.values, self.locals = times, values, locals
        # Times rising throughout are the common case, checked at C speed.
        rising = all(map(operator.lt, times, itertools.islice(times, 1, None)))
        if not rising and not _in_order(self.points()):
            ordered = sorted(self.points())
            self.times = array.array("d", (p[0] for p in ordered))
            self.values = array.array("d", (p[1] for p in ordered))
            if locals is not None:
                self.locals = [local for _, _, local in ordered if local is not None]

    def __len__(self) -> int:
        return len(self.times)

    def points(self) -> Iterator[Point]:
        """The readings as Points, in time order."""
        if self.locals is None:
            return zip(self.times, self.values, itertools.repeat(None))
        return zip(self.times, self.values, self.locals)

    def runs(self) -> list[range]:
        """The readings cut into runs (ranges of their indexes), a new one wherever
        two readings in a row are further apart than twice the usual interval;
        [] without a reading."""
        runs: list[range] = []
        start = 0
        times = self.times
        # Readings mostly come at one interval: the rule is asked once per step.
        last_step, gap = None, False
        for k in range(1, len(times)):
            step = times[k] - times[k - 1]
            if step != last_step:
                last_step, gap = step, brumalog_month.is_gap(step * _SECOND, self.interval)
            if gap:
                runs.append(range(start, k))
                start = k
        if times:
            runs.append(range(start, len(times)))
        return runs

    def shown_at(self, index: int) -> float | datetime.datetime:
        """Where a reading lies on the time axis: its local time when the series
        has them, else its instant."""
        return self.locals[index] if self.locals is not None else self.times[index]

    def lines_and_dots(self) -> tuple[list[range], list[int]]:
        """(the runs a line can show, the indexes of the readings of the others, in
        time order): a line needs two times, so a run whose readings all lie at
        one time (the first reading taken twice, a reading with no neighbour near
        enough) is dots."""
        lines: list[range] = []
        dots: list[int] = []
        for run in self.runs():
            first = self.shown_at(run[0])
            if any(self.shown_at(k) != first for k in run):
                lines.append(run)
            else:
                dots.extend(run)
        return lines, dots

    def thin(self, run: range, first: float, last: float, slices: int) -> list[int]:
        """The indexes of a run's readings kept for drawing at a resolution of
        `slices` slices of [first, last] (UTC seconds): per slice, its lowest and
        highest reading (the first of equal ones), in time order, so that the
        shape, peaks included, stays with far fewer points. A run thinned to one
        reading can only be a dot."""
        times, values = self.times, self.values
        width = (last - first) / slices
        out: list[int] = []
        k, end = run.start, run.stop
        while k < end:
            slice_number = int((times[k] - first) // width)
            j = k
            low = high = k
            while j < end and int((times[j] - first) // width) == slice_number:
                if values[j] < values[low]:
                    low = j
                if values[j] > values[high]:
                    high = j
                j += 1
            out.extend(sorted({low, high}))
            k = j
        return out

    def extent(self) -> tuple[float, float] | None:
        """(lowest, highest) value, or None without a point."""
        if not self.values:
            return None
        return min(self.values), max(self.values)


def series(title: str, look: L, points: Iterable[Point], interval: datetime.timedelta | None,
           axis: str = LEFT, unit: str = "") -> Series[L]:
    """The Series of `points`, in any order; their local times are kept when every
    point has one."""
    found = list(points)
    locals = [p[2] for p in found if p[2] is not None]
    return Series(title, look, array.array("d", (p[0] for p in found)),
                  array.array("d", (p[1] for p in found)), interval, axis, unit,
                  locals if found and len(locals) == len(found) else None)


def _in_order(points: Iterable[Point]) -> bool:
    """Whether `points` are as sorted() puts them: by time, then by value."""
    before = None
    for point in points:
        if before is not None and point[:2] < before:
            return False
        before = point[:2]
    return True


class Band(NamedTuple):
    """A band of an index scale on a value axis: its name, [low, high) in the
    pollutant's unit, and its colour ("#rrggbb")."""

    text: str
    low: float
    high: float
    colour: str


def bands(scale_key: str, pollutant: str, top: float) -> list[Band]:
    """The bands of the scale "us", "uk" or "eu" for `pollutant` ("pm_2p5" or
    "pm_10") that show below `top`, the top of the value axis, in rising order,
    the last one cut at `top`. KeyError for an unknown scale or pollutant."""
    out = []
    for text, low, high, colour in brumalog_aqi.shading(scale_key, pollutant):
        if low >= top:
            break
        out.append(Band(text, low, top if high is None or high > top else high, colour))
    return out


class Panel(Generic[L]):
    """A panel of curves over the chart's time axis.

    key: what the panel shows, for its renderer ("pm25", "weather"...); title:
    its heading or the name of its left axis; right_title: that of its right
    axis, None when it has none; pollutant: "pm_2p5" or "pm_10", whose index
    bands shade it, or None; axis_looks: the look of an axis drawn as its one
    series' (LEFT or RIGHT: look), for a renderer that colours axes so."""

    def __init__(self, key: str, title: str, pollutant: str | None = None) -> None:
        self.key = key
        self.title = title
        self.right_title: str | None = None
        self.pollutant = pollutant
        self.series: list[Series[L]] = []
        self.axis_looks: dict[str, L] = {}

    def add(self, series: Series[L]) -> bool:
        """Adds `series` when it has a point; whether it did."""
        if not series:
            return False
        self.series.append(series)
        return True

    def on(self, axis: str) -> list[Series[L]]:
        return [s for s in self.series if s.axis == axis]

    def extent(self, axis: str = LEFT) -> tuple[float, float] | None:
        """(lowest, highest) of the readings on `axis`, None without one."""
        return extent_of([self], axis)


def extent_of(panels: Iterable[Panel[L]], axis: str = LEFT) -> tuple[float, float] | None:
    """(lowest, highest) of the readings on `axis` of all `panels` (the same
    panel of several sensors, whose axes are shared), None without one."""
    found = [e for p in panels for s in p.on(axis) for e in [s.extent()] if e is not None]
    if not found:
        return None
    return min(low for low, _ in found), max(high for _, high in found)


class Chart(Generic[L]):
    """Panels over one time axis, and the spans without any reading (UTC seconds,
    from the reading before to the reading after), which no curve crosses."""

    def __init__(self, panels: list[Panel[L]] | None = None,
                 gaps: list[tuple[float, float]] | None = None) -> None:
        self.panels = panels if panels is not None else []
        self.gaps = gaps if gaps is not None else []

    def panel(self, key: str) -> Panel[L] | None:
        return next((p for p in self.panels if p.key == key), None)

    def drawn(self) -> list[Panel[L]]:
        """The panels with a series: those a picture shows."""
        return [p for p in self.panels if p.series]


# ---------------------------------------------------------------- value axes


def nice_step(span: float, count: int) -> float:
    """A round step (1, 2, 2.5 or 5 times a power of ten) cutting `span` into
    about `count` intervals, no more."""
    raw = span / count if span > 0 else 1.0
    magnitude = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 2.5, 5, 10):
        if raw <= m * magnitude * (1 + 1e-9):
            return m * magnitude
    return 10 * magnitude


class Axis:
    """A value axis: [low, high] and its tick values, `step` apart."""

    def __init__(self, low: float, high: float, step: float) -> None:
        self.low, self.high, self.step = low, high, step
        count = int(round((high - low) / step))
        self.ticks = [low + k * step for k in range(count + 1)]

    def y(self, value: float) -> float:
        """Where `value` lies, in percent of the height from the top."""
        return 100 - (value - self.low) / (self.high - self.low) * 100

    def label(self, value: float) -> str:
        return f"{value:.0f}" if self.step >= 1 else f"{value:.1f}"

    @classmethod
    def from_zero(cls, highest: float | None) -> "Axis":
        """From 0 to a round value a little above `highest` (at least 1)."""
        top = max(highest or 0, 1.0) * 1.05
        step = nice_step(top, 4)
        return cls(0, step * math.ceil(top / step - 1e-9), step)

    @classmethod
    def spanning(cls, lowest: float | None, highest: float | None,
                 intervals: int | None = None) -> "Axis":
        """Round ends around [lowest, highest] (at least 1 apart; around 0 without
        readings), with exactly `intervals` steps when given, so that its ticks
        meet another axis' grid."""
        if lowest is None or highest is None:
            lowest = highest = 0
        if highest - lowest < 1:
            lowest, highest = lowest - 0.5, highest + 0.5
        if intervals is None:
            step = nice_step(highest - lowest, 4)
            low = step * math.floor(lowest / step + 1e-9)
            high = step * math.ceil(highest / step - 1e-9)
            return cls(low, high, step)
        step = nice_step(highest - lowest, intervals)
        while True:
            low = step * math.floor(lowest / step + 1e-9)
            if low + intervals * step >= highest - 1e-9:
                return cls(low, low + intervals * step, step)
            step = nice_step(step * 1.01 * intervals, intervals)


def headroom(highest: float | None) -> float:
    """The top of a value axis from 0 with a fifth above the highest reading (at
    least 1), which keeps a key at the top clear of the curves."""
    return max(1.0, (highest or 0) * 1.2)


# ---------------------------------------------------------------- hours of days

HOURS = 24  # the rows of a heat map: the French hours 0 to 23
_DAY = datetime.timedelta(days=1)


def clock_hours(date: datetime.date, hour: int) -> int:
    """How many hours of clock time the French hour `hour` (0-23) of `date` holds:
    1, 2 for the hour written twice on the last Sunday of October (01:00-01:59,
    first at UTC+2, then at UTC+1), 0 for the hour skipped on the last Sunday of
    March (01:00-01:59)."""
    return len(brumalog_month.utc_candidates(
        datetime.datetime.combine(date, datetime.time(hour))))


class HourMeans:
    """The hourly means of readings over the French days [first, first + days):
    one cell per day and hour, told by the reading's French local time as its row
    writes it. A reading of 01:30 on the last Sunday of October, in either of
    the two clock hours of that name, counts in hour 1 of that day, whose mean is
    then over the readings of both; hour 1 of the last Sunday of March gets no
    reading, since no row shows that time. ValueError for days below 1."""

    def __init__(self, first: datetime.date, days: int) -> None:
        if days < 1:
            raise ValueError(f"{days} days: a grid has one day at least")
        self.first, self.days = first, days
        self._origin = first.toordinal()
        self.sums = array.array("d", bytes(8 * days * HOURS))
        self.counts = array.array("q", bytes(8 * days * HOURS))

    def add(self, local: datetime.datetime, value: float) -> bool:
        """Counts a reading of French local time `local` (naive); False, and
        nothing counted, for a time outside the days."""
        day = local.toordinal() - self._origin
        if not 0 <= day < self.days:
            return False
        k = day * HOURS + local.hour
        self.sums[k] += value
        self.counts[k] += 1
        return True

    def mean(self, day: int, hour: int) -> float | None:
        """The mean of the readings of hour `hour` of the day `day` days after
        `first`, None without one. IndexError outside the grid."""
        if not (0 <= day < self.days and 0 <= hour < HOURS):
            raise IndexError(f"day {day}, hour {hour}: outside the grid")
        k = day * HOURS + hour
        return self.sums[k] / self.counts[k] if self.counts[k] else None

    def means(self) -> list[float | None]:
        """Every cell's mean, day after day, hours 0 to 23 within each."""
        return [s / c if c else None for s, c in zip(self.sums, self.counts)]

    def hour_of_day(self) -> list[tuple[float, int] | None]:
        """Per hour of the day (24): (the mean of all the days' readings of that
        hour, their number), None without one: the daily rhythm of the days."""
        out: list[tuple[float, int] | None] = []
        for hour in range(HOURS):
            total = math.fsum(self.sums[hour::HOURS])
            count = sum(self.counts[hour::HOURS])
            out.append((total / count, count) if count else None)
        return out

    def overall(self) -> tuple[float, int] | None:
        """(the mean of every reading counted, their number), None without one."""
        count = sum(self.counts)
        return (math.fsum(self.sums) / count, count) if count else None


class Blank(enum.Enum):
    """A cell of a heat map without a look: an hour without a reading, or one that
    no clock shows (the hour skipped on the last Sunday of March)."""

    NO_READING = "no reading"
    NO_HOUR = "no such hour"


class Run(NamedTuple, Generic[L]):
    """Cells side by side in a row of a heat map, of one look: hour (row), the
    first day (column) and how many days."""

    hour: int
    day: int
    length: int
    look: "L | Blank"


class MonthMark(NamedTuple):
    """Where a month lies on a heat map: its first column and its days."""

    year: int
    month: int
    day: int
    days: int


class HeatMap(Generic[L]):
    """Days (columns, from `first`) against the 24 French hours (rows, 0 at the
    top): each cell the look of its hour (looks: day after day, hours 0 to 23
    within each, None where no reading) or a Blank. A cell without a reading
    of an hour the day does not have is Blank.NO_HOUR, else Blank.NO_READING.
    ValueError when `looks` does not hold days x 24 cells."""

    HOUR_TICKS = (0, 6, 12, 18, 24)

    def __init__(self, first: datetime.date, days: int, looks: Sequence[L | None]) -> None:
        if days < 1 or len(looks) != days * HOURS:
            raise ValueError(f"{len(looks)} cells for {days} days of {HOURS} hours")
        self.first, self.days = first, days
        self.cells: list[L | Blank] = []
        for k, look in enumerate(looks):
            if look is not None:
                self.cells.append(look)
                continue
            date = first + (k // HOURS) * _DAY
            self.cells.append(Blank.NO_HOUR if clock_hours(date, k % HOURS) == 0
                              else Blank.NO_READING)

    def cell(self, day: int, hour: int) -> "L | Blank":
        """The look of a cell. IndexError outside the grid."""
        if not (0 <= day < self.days and 0 <= hour < HOURS):
            raise IndexError(f"day {day}, hour {hour}: outside the grid")
        return self.cells[day * HOURS + hour]

    def runs(self) -> list[Run[L]]:
        """The cells as Runs, row after row, each row from its first day: every
        cell in exactly one run, neighbours of one look in the same one."""
        out: list[Run[L]] = []
        cells = self.cells
        for hour in range(HOURS):
            start = 0
            for day in range(1, self.days + 1):
                if day == self.days or cells[day * HOURS + hour] != cells[start * HOURS + hour]:
                    out.append(Run(hour, start, day - start, cells[start * HOURS + hour]))
                    start = day
        return out

    def months(self) -> list[MonthMark]:
        """The months the columns reach, in order, each with its first column and
        the number of its days shown."""
        out: list[MonthMark] = []
        day = 0
        while day < self.days:
            date = self.first + day * _DAY
            length = min(calendar.monthrange(date.year, date.month)[1] - date.day + 1,
                         self.days - day)
            out.append(MonthMark(date.year, date.month, day, length))
            day += length
        return out

    def date(self, day: int) -> datetime.date:
        """The date of column `day`."""
        return self.first + day * _DAY


def year_days(year: int) -> int:
    """365, or 366 for a leap year."""
    return 366 if calendar.isleap(year) else 365
