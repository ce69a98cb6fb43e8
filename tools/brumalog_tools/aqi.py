"""Air-quality indexes of particulate matter, computed from concentrations when a
month file is read (they are never written into it).

Three scales, each in SCALES below with its source: the US EPA Air Quality
Index, the UK Daily Air Quality Index and the European Air Quality Index, for
PM2.5 and PM10 in µg/m³. The tables are data, so that a revision of a scale is
a change of its rows only.

    from brumalog_tools import aqi
    level = aqi.classify("us", "pm_2p5", 20.0)   # Level, or None
    level.index, level.band, level.rank          # 71, "Moderate", 1

classify() gives None for a missing value (None), a negative one and a value
that is not a finite number: there is nothing to classify. A concentration above
a scale's last breakpoint gives a Level with band BEYOND, rank one past the last
band and no index, as the scales themselves do not extrapolate.
"""

import decimal
import math
from decimal import Decimal
from collections.abc import Iterable, Mapping
from typing import Any

POLLUTANTS = ("pm_2p5", "pm_10")
POLLUTANT_NAMES = {"pm_2p5": "PM2.5", "pm_10": "PM10"}
BEYOND = "Beyond the index"

# A pollutant's concentrations at a band's edges, as decimal text; None where
# the scale gives none (the top of an open band).
Bounds = tuple[str | None, str | None]
# A row of a scale: band, index low, index high (None where the scale has no
# numbers), {pollutant: Bounds}, colour.
Row = tuple[str, int | None, int | None, dict[str, Bounds], str]


class Scale:
    """One index scale: its rows in rising order, each (band, index low, index high,
    {pollutant: (concentration low, concentration high)}, colour)."""

    def __init__(self, key: str, name: str, source: str, rule: str, rows: list[Row],
                 precision: dict[str, Decimal] | None = None) -> None:
        self.key = key
        self.name = name
        self.source = source
        # "linear": the US index, interpolated within the row and rounded;
        # "lower": a value belongs to the last row whose lower bound it reaches;
        # "upper": a value belongs to the first row whose upper bound it does not pass.
        self.rule = rule
        self.rows = rows
        # Digits a concentration is truncated to before the look-up, per pollutant.
        self.precision = precision or {}


def _row(band: str, low: int | None, high: int | None, pm_2p5: Bounds, pm_10: Bounds,
         colour: str) -> Row:
    return (band, low, high, {"pm_2p5": pm_2p5, "pm_10": pm_10}, colour)


SCALES = {
    "us": Scale(
        "us", "US EPA AQI",
        "US EPA, 40 CFR Part 58 Appendix G; PM2.5 breakpoints as revised by the final rule "
        "of 7 February 2024 (in force 6 May 2024)",
        "linear",
        [
            _row("Good", 0, 50, ("0.0", "9.0"), ("0", "54"), "#00e400"),
            _row("Moderate", 51, 100, ("9.1", "35.4"), ("55", "154"), "#ffff00"),
            _row("Unhealthy for Sensitive Groups", 101, 150, ("35.5", "55.4"), ("155", "254"),
                 "#ff7e00"),
            _row("Unhealthy", 151, 200, ("55.5", "125.4"), ("255", "354"), "#ff0000"),
            _row("Very Unhealthy", 201, 300, ("125.5", "225.4"), ("355", "424"), "#8f3f97"),
            _row("Hazardous", 301, 500, ("225.5", "325.4"), ("425", "604"), "#7e0023"),
        ],
        precision={"pm_2p5": Decimal("0.1"), "pm_10": Decimal("1")},
    ),
    "uk": Scale(
        "uk", "UK DAQI",
        "UK Department for Environment, Food and Rural Affairs (Defra), COMEAP "
        "recommendations, 2011; 24-hour running means",
        # The bands are printed in whole µg/m³ (0-11, 12-23, ...): a band runs from
        # its lower bound up to the next band's, so 11.6 is still index 1.
        "lower",
        [
            _row("Low", 1, 1, ("0", "11"), ("0", "16"), "#9cff9c"),
            _row("Low", 2, 2, ("12", "23"), ("17", "33"), "#31ff00"),
            _row("Low", 3, 3, ("24", "35"), ("34", "50"), "#31cf00"),
            _row("Moderate", 4, 4, ("36", "41"), ("51", "58"), "#ffff00"),
            _row("Moderate", 5, 5, ("42", "47"), ("59", "66"), "#ffcf00"),
            _row("Moderate", 6, 6, ("48", "53"), ("67", "75"), "#ff9a00"),
            _row("High", 7, 7, ("54", "58"), ("76", "83"), "#ff6464"),
            _row("High", 8, 8, ("59", "64"), ("84", "91"), "#ff0000"),
            _row("High", 9, 9, ("65", "70"), ("92", "100"), "#990000"),
            _row("Very High", 10, 10, ("71", None), ("101", None), "#ce30ff"),
        ],
    ),
    "eu": Scale(
        "eu", "European AQI",
        "European Environment Agency, the index's bands as published 2017-2023",
        # Each band's upper bound belongs to the band: 10 is Good, 10.1 Fair.
        "upper",
        [
            _row("Good", None, None, ("0", "10"), ("0", "20"), "#50f0e6"),
            _row("Fair", None, None, ("10", "20"), ("20", "40"), "#50ccaa"),
            _row("Moderate", None, None, ("20", "25"), ("40", "50"), "#f0e641"),
            _row("Poor", None, None, ("25", "50"), ("50", "100"), "#ff5050"),
            _row("Very poor", None, None, ("50", "75"), ("100", "150"), "#960032"),
            _row("Extremely poor", None, None, ("75", "800"), ("150", "1200"), "#7d2181"),
        ],
    ),
}


class Level:
    """Where a concentration falls on a scale: the band's name, its rank (0 for the
    first band; len(rows) beyond the last), and the index number when the scale
    has one (None for the European bands and beyond the scale)."""

    def __init__(self, scale: Scale, band: str, rank: int, index: int | None) -> None:
        self.scale = scale
        self.band = band
        self.rank = rank
        self.index = index

    def text(self) -> str:
        return self.band if self.index is None else f"{self.index} {self.band}"

    def __repr__(self) -> str:
        return f"Level({self.scale.key!r}, {self.band!r}, {self.rank}, {self.index})"


def _decimal(value: float) -> Decimal:
    # repr() gives the shortest text that reads back as the same float, so 9.1
    # stays 9.1 and is not truncated to 9.0 through its binary approximation.
    return Decimal(repr(float(value)))


def _bound(text: str | None) -> Decimal | None:
    return None if text is None else Decimal(text)


def classify(scale_key: str, pollutant: str, value: Any) -> Level | None:
    """The Level of `value` (µg/m³ of `pollutant`, "pm_2p5" or "pm_10") on the scale
    "us", "uk" or "eu"; None when value is None, negative or not a finite number
    (or not a number at all).
    KeyError for an unknown scale or pollutant."""
    scale = SCALES[scale_key]
    if pollutant not in POLLUTANTS:
        raise KeyError(pollutant)
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    if not math.isfinite(number) or number < 0:
        return None
    c = _decimal(number)
    step = scale.precision.get(pollutant)
    if step is not None:
        c = c.quantize(step, rounding=decimal.ROUND_DOWN)
    rows = scale.rows
    if scale.rule == "lower":
        # Every band of such a scale has a lower bound, the first one 0.
        rank = 0
        for k, (_, _, _, bounds, _) in enumerate(rows):
            low_bound = _bound(bounds[pollutant][0])
            assert low_bound is not None
            if c >= low_bound:
                rank = k
        top = _bound(rows[-1][3][pollutant][1])
        if top is not None and c > top:
            return Level(scale, BEYOND, len(rows), None)
        band, low, _, _, _ = rows[rank]
        return Level(scale, band, rank, low)
    for k, (band, i_low, i_high, bounds, _) in enumerate(rows):
        c_low, c_high = (_bound(b) for b in bounds[pollutant])
        # The other rules' scales close every band.
        assert c_low is not None and c_high is not None
        if c > c_high:
            continue
        if scale.rule == "upper":
            return Level(scale, band, k, None)
        assert i_low is not None and i_high is not None
        index = (Decimal(i_high - i_low) / (c_high - c_low) * (c - c_low) + i_low).quantize(
            Decimal(1), rounding=decimal.ROUND_HALF_UP)
        return Level(scale, band, k, int(index))
    return Level(scale, BEYOND, len(rows), None)


def worst(levels: Iterable[Level | None]) -> Level | None:
    """The highest of the given Levels (None entries ignored), or None."""
    found = [level for level in levels if level is not None]
    return max(found, key=lambda level: (level.rank, level.index or 0)) if found else None


def worst_of(scale_key: str, values: Mapping[str, Any]) -> tuple[Level | None, list[str]]:
    """The worse Level of PM2.5 and PM10 on a scale from `values`, {pollutant:
    concentration} (a pollutant missing or classified as None left out), and the
    names of the pollutants it comes from: ["PM2.5"], ["PM10"] or both when they
    reach the same level. (None, []) when neither gives a level."""
    levels = []
    for pollutant in POLLUTANTS:
        level = classify(scale_key, pollutant, values.get(pollutant))
        if level is not None:
            levels.append((level, pollutant))
    found = worst([level for level, _ in levels])
    if found is None:
        return None, []
    return found, [POLLUTANT_NAMES[p] for level, p in levels
                   if (level.rank, level.index) == (found.rank, found.index)]


# The sensor's members a day's index is taken from, per pollutant: its 24-hour
# averages (the daily indexes), or its NowCasts (the current US index).
DAY_AVERAGES = {"pm_2p5": "pm_2p5_last_24_hours", "pm_10": "pm_10_last_24_hours"}
NOWCASTS = {"pm_2p5": "pm_2p5_nowcast", "pm_10": "pm_10_nowcast"}


class DayLevel:
    """A day's place on a scale: the worse Level of PM2.5 and PM10 (None when the
    day has no reading of either) and which of them it comes from ("PM2.5",
    "PM10" or "PM2.5, PM10"); rank: the Level's, -1 without one."""

    def __init__(self, level: Level | None, by: str) -> None:
        self.level = level
        self.by = by
        self.rank = level.rank if level is not None else -1

    def text(self) -> str:
        """"51 Moderate (PM2.5)", or "no 24-hour average" without a level."""
        if self.level is None:
            return "no 24-hour average"
        return f"{self.level.text()} ({self.by})"


class DayHighest:
    """The highest reading of each pollutant over one day (values: {pollutant:
    µg/m³}), and the day's level on a scale from them: the day's index."""

    __slots__ = ("values",)

    def __init__(self) -> None:
        self.values: dict[str, float] = {}

    def add(self, pollutant: str, value: float) -> None:
        """Counts a reading of `pollutant` (a number) in the day."""
        if value > self.values.get(pollutant, -math.inf):
            self.values[pollutant] = value

    def level(self, scale_key: str) -> DayLevel:
        """The day's DayLevel on the scale "us", "uk" or "eu"."""
        found, by = worst_of(scale_key, self.values)
        return DayLevel(found, ", ".join(by))


def shading(scale_key: str, pollutant: str) -> list[tuple[str, float, float | None, str]]:
    """The bands of a scale as concentration ranges, for shading a plot:
    (band text, low, high, colour) in rising order, each band reaching up to the
    next one's lower bound; the last one's high is None when the scale has no top."""
    scale = SCALES[scale_key]
    out: list[tuple[str, float, float | None, str]] = []
    rows = scale.rows
    for k, (band, i_low, _, bounds, colour) in enumerate(rows):
        low, high = bounds[pollutant]
        assert low is not None  # every band has a lower bound
        if k + 1 < len(rows) and scale.rule != "upper":
            high = rows[k + 1][3][pollutant][0]
        text = f"{i_low} {band}" if scale.rule == "lower" else band
        out.append((text, float(low), None if high is None else float(high), colour))
    return out
