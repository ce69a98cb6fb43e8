"""The chart of month-file readings, built once from rows and drawn by the
report (inline SVG) and by the plot (gnuplot commands).

A Chart is Panels over one time axis. A Panel holds Series, each one column's
readings of one sensor on the panel's left or right value axis, and may be
shaded with the bands of one pollutant's index scale. What both drawings show
is decided here, once:

- where a curve breaks: a Series' runs() split its readings wherever two of them
  are further apart than twice the usual interval (month.is_gap);
- which readings no line can show: lines_and_dots() keeps a run whose readings
  are all at one time apart, to be drawn as dots;
- the index bands: bands() gives a scale's bands for a pollutant, cut at the top
  of the value axis;
- the value axes: a Panel's extent() per axis, and Axis, a range with round
  ticks from it.

Each Series and Panel carries a `look`, opaque here: what its renderer draws it
with (the report's CSS class, the plot's colour and width). A panel of another
kind, such as a grid of cells coloured by category, is a new class beside Panel
in Chart.panels; nothing here assumes that every panel is made of curves.

    points = [(utc_seconds, value, None), ...]
    pm = Series("PM2.5", "s-pm25", points, interval)
    for run in pm.runs(): ...
"""

import dataclasses
import datetime
import math
from collections.abc import Iterable, Sequence
from typing import Generic, TypeVar

from . import aqi as brumalog_aqi
from . import month as brumalog_month

LEFT, RIGHT = "left", "right"

# A reading: its instant (UTC seconds since 1970), its value, and the French
# local time written in its row when the drawing's time axis is local time
# (None when it is the instant's).
Point = tuple[float, float, datetime.datetime | None]
Run = list[Point]

L = TypeVar("L")

_SECOND = datetime.timedelta(seconds=1)


class Series(Generic[L]):
    """One column's readings of one sensor, sorted in time.

    interval: the usual interval between the sensor's rows (None when unknown: the
    series then never breaks); axis: LEFT or RIGHT; unit: the column's unit text."""

    def __init__(self, title: str, look: L, points: Iterable[Point],
                 interval: datetime.timedelta | None, axis: str = LEFT, unit: str = "") -> None:
        if axis not in (LEFT, RIGHT):
            raise ValueError(f"axis {axis!r}: {LEFT!r} or {RIGHT!r}")
        self.title = title
        self.look = look
        self.points = sorted(points)
        self.interval = interval
        self.axis = axis
        self.unit = unit

    def runs(self) -> list[Run]:
        """The points cut into runs, a new one wherever two readings in a row are
        further apart than twice the usual interval; [] without a point."""
        if not self.points:
            return []
        runs = [[self.points[0]]]
        for before, point in zip(self.points, self.points[1:]):
            if brumalog_month.is_gap((point[0] - before[0]) * _SECOND, self.interval):
                runs.append([])
            runs[-1].append(point)
        return runs

    def extent(self) -> tuple[float, float] | None:
        """(lowest, highest) value, or None without a point."""
        if not self.points:
            return None
        values = [p[1] for p in self.points]
        return min(values), max(values)


def shown_at(point: Point) -> float | datetime.datetime:
    """Where a point lies on the time axis: its local time when it has one, else
    its instant."""
    return point[2] if point[2] is not None else point[0]


def lines_and_dots(runs: Sequence[Run]) -> tuple[list[Run], Run]:
    """(the runs a line can show, the points of the others, in time order): a line
    needs two times, so a run whose readings all lie at one time (the first
    reading taken twice, a reading with no neighbour near enough) is dots."""
    lines = [run for run in runs if len({shown_at(p) for p in run}) > 1]
    dots = [point for run in runs if len({shown_at(p) for p in run}) <= 1 for point in run]
    return lines, dots


def thin(run: Run, first: float, last: float, slices: int) -> Run:
    """The points of a run kept for drawing at a resolution of `slices` slices of
    [first, last] (UTC seconds): per slice, its lowest and highest reading (the
    first of equal ones), in time order, so that the shape, peaks included, stays
    with far fewer points. A run thinned to one point can only be a dot."""
    width = (last - first) / slices
    out: Run = []
    k = 0
    while k < len(run):
        slice_number = int((run[k][0] - first) // width)
        j = k
        low = high = k
        while j < len(run) and int((run[j][0] - first) // width) == slice_number:
            if run[j][1] < run[low][1]:
                low = j
            if run[j][1] > run[high][1]:
                high = j
            j += 1
        for index in sorted({low, high}):
            out.append(run[index])
        k = j
    return out


@dataclasses.dataclass(frozen=True)
class Band:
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
        if not series.points:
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
