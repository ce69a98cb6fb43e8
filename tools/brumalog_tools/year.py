"""The report's year pages, yyyy.html: the daily rhythm of a year.

Each sensor's PM2.5 of the year as a heat map (chart.HeatMap, drawn here as
inline SVG): the days of the year from left to right, the French hours of the
day from 00:00 at the top, each cell the mean of its hour's readings in the
colour of the category that mean would have on the report's index scale; an
hour without a reading is hatched, never a colour of clean air. Below, the
month's means, each with its category and a bar, and, for readers who cannot
tell the colours, the same rhythm as a table: the mean of each hour of the day,
month by month, with its category's code.

A year page is made from the manifest's entries of its months alone (what
month_entry() gives for a month's readings, kept with the month file's entry),
so a page is made again only when one of its months changed, or what it leads
to did (year_steps()), and no month file is read for it.
"""

import datetime
from typing import Any

from . import aqi as brumalog_aqi
from . import chart as brumalog_chart
from . import report
from .month import plural

POLLUTANT = "pm_2p5"
POLLUTANT_TITLE = "PM2.5"
# A cell of a month's "hours" text: the rank of its mean's category as a digit
# of RANKS, NO_READING without a reading, NO_LEVEL for a mean no scale ranks.
RANKS = "0123456789abcdefghijklmnopqrstuvwxyz"
NO_READING, NO_LEVEL = "-", "?"
SHORT_MONTHS = ["", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
                "Dec"]


def page_name(year: int) -> str:
    return f"{year:04d}.html"


def _rank(scale_key: str, value: float) -> int:
    level = brumalog_aqi.classify(scale_key, POLLUTANT, value)
    return level.rank if level is not None else -1


def _ranked(scale_key: str, found: tuple[float, int] | None) -> list[Any] | None:
    """[rank, the mean as the pages write it, readings] of (mean, readings)."""
    if found is None:
        return None
    mean, count = found
    return [_rank(scale_key, mean), report.figure(mean), count]


def month_entry(hours: brumalog_chart.HourMeans, scale_key: str, unit: str) -> dict[str, Any]:
    """What a year page needs of one sensor's month, from its PM2.5 hourly means,
    for the month file's manifest entry: "hours", one character per cell (day
    after day, hours 0 to 23), "rhythm", the month's mean of each hour of the
    day, "mean", the month's mean of every reading (each [rank, text, readings]
    or None), and the readings' unit."""
    cells = []
    for mean in hours.means():
        if mean is None:
            cells.append(NO_READING)
            continue
        rank = _rank(scale_key, mean)
        cells.append(RANKS[rank] if 0 <= rank < len(RANKS) else NO_LEVEL)
    return {"hours": "".join(cells),
            "rhythm": [_ranked(scale_key, found) for found in hours.hour_of_day()],
            "mean": _ranked(scale_key, hours.overall()), "unit": unit}


class YearSteps:
    """What a year page leads to besides itself: the years recorded before and
    after it (or None) and its months recorded, (year, month) sorted."""

    def __init__(self, before: int | None, after: int | None,
                 months: list[tuple[int, int]]) -> None:
        self.before, self.after, self.months = before, after, months

    def key(self) -> list[Any]:
        """What the manifest keeps of them: the page is made again when it changes."""
        return [self.before, self.after, [report.page_name(*m) for m in self.months]]


def year_steps(months: list[tuple[int, int]]) -> dict[int, YearSteps]:
    """{year: YearSteps} of the sorted recorded `months`."""
    years = sorted({y for y, _ in months})
    return {year: YearSteps(years[k - 1] if k else None,
                            years[k + 1] if k + 1 < len(years) else None,
                            [key for key in months if key[0] == year])
            for k, year in enumerate(years)}


def _entry(summaries: "report.Summaries", k: int, year: int, month: int) -> dict[str, Any] | None:
    """The year page's part of a month file's manifest entry, None without one."""
    entry = summaries.get((k, year, month))
    found = entry.get("year") if entry else None
    return found if isinstance(found, dict) else None


def heat_map(year: int, k: int, summaries: "report.Summaries",
             scheme: "report.Scheme") -> brumalog_chart.HeatMap[str]:
    """Sensor `k`'s heat map of `year` from its months' entries: each cell the CSS
    class of its category (scheme.of_rank)."""
    first = datetime.date(year, 1, 1)
    days = brumalog_chart.year_days(year)
    looks: list[str | None] = [None] * (days * brumalog_chart.HOURS)
    for month in range(1, 13):
        found = _entry(summaries, k, year, month)
        if found is None:
            continue
        start = (datetime.date(year, month, 1) - first).days * brumalog_chart.HOURS
        cells = found.get("hours")
        for offset, cell in enumerate(cells if isinstance(cells, str) else ""):
            if cell == NO_READING or start + offset >= len(looks):
                continue
            rank = RANKS.find(cell)  # NO_LEVEL gives -1, no index
            looks[start + offset] = scheme.of_rank(rank).key
    return brumalog_chart.HeatMap(first, days, looks)


def heat_svg(model: brumalog_chart.HeatMap[str], scheme: "report.Scheme", label: str,
             described_by: str) -> str:
    """The heat map as HTML: hour labels, the SVG (one path per look, the blanks
    without a reading left to the hatched background), month labels."""
    colours = {c.key: c.colour for c in scheme.shown() + [scheme.beyond]}
    paths: dict[str, list[str]] = {}
    for run in model.runs():
        if run.look is brumalog_chart.Blank.NO_READING:
            continue
        look = "skip" if run.look is brumalog_chart.Blank.NO_HOUR else str(run.look)
        paths.setdefault(look, []).append(f"M{run.day} {run.hour}h{run.length}v1h-{run.length}z")
    svg = []
    for look, parts in sorted(paths.items()):
        fill = f' fill="{colours[look]}"' if look in colours else ""
        svg.append(f'<path class="{look}"{fill} d="{"".join(parts)}"/>')
    marks = model.months()
    grid = " ".join(f"M0 {hour}H{model.days}" for hour in model.HOUR_TICKS[1:-1])
    bounds = " ".join(f"M{mark.day} 0V{brumalog_chart.HOURS}" for mark in marks[1:])
    svg.append(f'<path class="grid" d="{grid}" vector-effect="non-scaling-stroke"/>')
    svg.append(f'<path class="bound" d="{bounds}" vector-effect="non-scaling-stroke"/>')
    hours = "".join(f'<span style="top:{report.pct(hour / brumalog_chart.HOURS * 100)}">{hour:02d}:00'
                    "</span>" for hour in model.HOUR_TICKS)
    names = "".join(
        f'<span style="left:{report.pct((mark.day + mark.days / 2) / model.days * 100)}" '
        f'data-month="{mark.month}" class="o f">{SHORT_MONTHS[mark.month]}</span>'
        for mark in marks)
    return (f'<div class="plot heat" style="--h:var(--heat)">'
            f'<div class="ya">{hours}</div>'
            f'<div class="area"><svg viewBox="0 0 {model.days} {brumalog_chart.HOURS}" '
            f'preserveAspectRatio="none" shape-rendering="crispEdges" role="img" '
            f'aria-label="{report.h(label)}" aria-describedby="{described_by}" '
            f'data-days="{model.days}">{"".join(svg)}</svg></div>'
            f'<div class="yb"></div><div class="xa">{names}</div></div>')


def _tag(scheme: "report.Scheme", rank: int) -> str:
    c = scheme.of_rank(rank)
    return f'<span class="tag {c.key} {c.pattern}" title="{report.h(c.name)}">{report.h(c.code)}</span>'


def means_table(year: int, sensors: "list[report.Sensor]", summaries: "report.Summaries",
                scheme: "report.Scheme", recorded: set[tuple[int, int]]) -> str:
    """Each month's mean of each sensor, with its category and a bar on one scale."""
    means: dict[tuple[int, int], list[Any]] = {}
    for k in range(1, len(sensors) + 1):
        for month in range(1, 13):
            found = _entry(summaries, k, year, month)
            if found and found.get("mean"):
                means[(k, month)] = found["mean"]
    top = max((float(m[1]) for m in means.values()), default=0.0)
    top = max(top, 1.0)
    head = ['<th scope="col">Month</th>']
    for k, s in enumerate(sensors, 1):
        who = f"{s.name}: " if len(sensors) > 1 else ""
        unit = next((found.get("unit", "") for m in range(1, 13)
                     for found in [_entry(summaries, k, year, m)] if found and found.get("unit")),
                    "")
        head.append(f'<th scope="col" colspan="2">{report.h(who)}mean {POLLUTANT_TITLE}'
                    f"{report.h(f' ({unit})' if unit else '')}</th>")
    rows = []
    for month in range(1, 13):
        name = report.MONTH_NAMES[month]
        assert name is not None
        title = (f'<a href="{report.page_name(year, month)}">{name}</a>'
                 if (year, month) in recorded else name)
        cells = [f'<th scope="row">{title}</th>']
        for k in range(1, len(sensors) + 1):
            shown = means.get((k, month))
            if shown is None:
                cells.append('<td class="num">\u2013</td><td class="barcell"></td>')
                continue
            rank, text, readings = shown
            c = scheme.of_rank(rank)
            width = report.pct(max(0.0, min(100.0, float(text) / top * 100)))
            cells.append(f'<td class="num" title="{plural(readings, "reading")}">'
                         f"{_tag(scheme, rank)} {report.h(text)}</td>"
                         f'<td class="barcell"><span class="bar {c.key} {c.pattern}" '
                         f'style="width:{width}"></span></td>')
        rows.append(f'<tr data-month="{month}">{"".join(cells)}</tr>')
    return (f'<div class="scroll"><table class="means"><thead><tr>{"".join(head)}</tr></thead>'
            f'<tbody>{"".join(rows)}</tbody></table></div>')


def rhythm_table(year: int, k: int, summaries: "report.Summaries", scheme: "report.Scheme",
                 table_id: str) -> str:
    """The heat map as text: the mean of each hour of the day, month by month."""
    rhythms = {}
    for month in range(1, 13):
        found = _entry(summaries, k, year, month)
        if found and isinstance(found.get("rhythm"), list):
            rhythms[month] = found["rhythm"]
    head = '<th scope="col">Hour</th>' + "".join(
        f'<th scope="col">{SHORT_MONTHS[m]}</th>' for m in range(1, 13))
    rows = []
    for hour in range(brumalog_chart.HOURS):
        cells = [f'<th scope="row">{hour:02d}:00</th>']
        for month in range(1, 13):
            rhythm = rhythms.get(month)
            found = rhythm[hour] if rhythm and hour < len(rhythm) else None
            if not found:
                cells.append("<td>\u2013</td>")
                continue
            rank, text, _ = found
            cells.append(f"<td>{_tag(scheme, rank)} {report.h(text)}</td>")
        rows.append(f'<tr>{"".join(cells)}</tr>')
    return (f'<details><summary>The same as a table: the mean of each hour of the day, month by '
            f'month</summary><div class="scroll"><table class="rhythm" id="{table_id}">'
            f"<thead><tr>{head}</tr></thead><tbody>{''.join(rows)}</tbody></table></div>"
            "</details>")


YEAR_STYLE = """
:root{--heat:15rem}
.plot.heat{grid-template-columns:3.2rem 1fr .6rem}
.heat .area{background:repeating-linear-gradient(45deg,#bdbdbd 0 1px,#fff 1px 5px);
-webkit-print-color-adjust:exact;print-color-adjust:exact}
.heat .area svg{overflow:hidden}
.heat .skip{fill:#fff}
.heat .grid{stroke-opacity:.25}
.heat .bound{fill:none;stroke:#000;stroke-opacity:.75;stroke-width:1px}
.heat .xa span{white-space:nowrap}
.blanks{list-style:none;display:flex;flex-wrap:wrap;gap:.3rem 1rem;padding:0;margin:.2rem 0 .6rem;
font-size:.9rem}
.blanks span{display:inline-block;width:2.2em;height:1.1em;vertical-align:middle;
border:1px solid rgba(0,0,0,.35);margin-right:.3rem;
-webkit-print-color-adjust:exact;print-color-adjust:exact}
.blanks .missing{background:repeating-linear-gradient(45deg,#bdbdbd 0 1px,#fff 1px 5px)}
.blanks .skip{background:#fff}
table.means,table.rhythm{border-collapse:collapse;font-size:.85rem;
font-variant-numeric:tabular-nums;white-space:nowrap;margin:.3rem 0 1rem}
table.means th,table.means td,table.rhythm th,table.rhythm td{padding:.15rem .45rem;
border-bottom:1px solid #e1e1e1;text-align:right}
table.means th[scope=row],table.rhythm th[scope=row]{text-align:left}
table.means td.barcell{width:12rem;text-align:left}
.bar{display:inline-block;height:.9em;min-width:1px;vertical-align:middle;
border:1px solid rgba(0,0,0,.35);-webkit-print-color-adjust:exact;print-color-adjust:exact}
@media (max-width:40rem){:root{--heat:12rem}.plot.heat{grid-template-columns:2.8rem 1fr .4rem}
table.means td.barcell{width:6rem}}
@media print{.heat,table.means tr{break-inside:avoid}}
"""


def year_page(year: int, sensors: "list[report.Sensor]", summaries: "report.Summaries",
              scheme: "report.Scheme", steps: YearSteps) -> str:
    """The page of `year`: summaries[(k, year, month)], the manifest entries of
    sensor k's month files (k from 1)."""
    show_names = len(sensors) > 1
    recorded = set(steps.months)
    scale = scheme.scale.name
    links = []
    if steps.before is not None:
        links.append(f'<a href="{page_name(steps.before)}" rel="prev">\u2190 {steps.before}</a>')
    links.append(f'<a href="{report.INDEX}#y{year}">All years</a>')
    if steps.after is not None:
        links.append(f'<a href="{page_name(steps.after)}" rel="next">{steps.after} \u2192</a>')
    months_nav = "".join(f'<a href="{report.page_name(y, m)}">{report.MONTH_NAMES[m]}</a>'
                         for y, m in steps.months)
    out = [f'<nav class="steps" aria-label="Years">{"".join(links)}</nav>',
           f"<header><h1>{year}: the daily rhythm</h1>",
           f'<nav class="months" aria-label="Months">{months_nav}</nav>',
           f'<p class="lead">Each cell of a map is one hour of one day: the days of {year} from '
           f"left to right, the hours of the day from 00:00 at the top. Its colour is the "
           f"{report.h(scale)} category of the hour's mean {POLLUTANT_TITLE}, taken as a 24-hour "
           f"mean would be: the colours show the rhythm of the days, not a day's index. "
           f"{report.h(report.TIME_NOTE)} The hour from 01:00 on the last Sunday of March does "
           "not exist; that of the last Sunday of October holds the readings of both of its "
           "clock hours.</p></header>"]
    for k, s in enumerate(sensors, 1):
        for month in range(1, 13):
            entry = summaries.get((k, year, month))
            if entry and entry.get("error"):
                who = f"{s.name}: " if show_names else ""
                out.append(f'<p class="note bad">{report.h(who)}'
                           f"{report.h(report.brumalog_month.month_file_name(year, month))} "
                           f'cannot be read: {report.h(entry["error"])}.</p>')
    out.append(f"<section><h2>{POLLUTANT_TITLE}, hour by hour</h2>")
    out.append(report.legend(scheme))
    out.append('<ul class="blanks"><li><span class="missing"></span>no reading that hour</li>'
               '<li><span class="skip"></span>no such hour (the clocks go forward)</li></ul>')
    for k, s in enumerate(sensors, 1):
        if show_names:
            out.append(f'<h3 id="s{k}">{report.h(s.name)}</h3>')
        label = f"{POLLUTANT_TITLE} hour by hour in {year}" + (f", {s.name}" if show_names else "")
        table_id = f"r{k}"
        out.append(f'<figure class="chart heatmap" data-sensor="{k}">'
                   f"{heat_svg(heat_map(year, k, summaries, scheme), scheme, label, table_id)}"
                   "</figure>")
        out.append(rhythm_table(year, k, summaries, scheme, table_id))
    out.append("</section>")
    out.append(f"<section><h2>Months</h2><p class=\"lead\">The mean of every {POLLUTANT_TITLE} "
               f"reading of each month, with its {report.h(scale)} category as a 24-hour "
               "average would have it.</p>")
    out.append(means_table(year, sensors, summaries, scheme, recorded))
    out.append("</section>")
    folders = report.words([s.folder_name + report.shown_as(s) for s in sensors])
    out.append(f"<footer>{report.h(f'Made by {report.PROG} from the month files of {year} of ')}"
               f"{'the folders' if show_names else 'the folder'} {report.h(folders)}.</footer>")
    return report.page(f"{year}: Brumalog report", "\n".join(out), scheme, style=YEAR_STYLE)
