"""Month files written as the recorder writes them, with the readings they hold,
for the tests and the benchmark of the export tool.

The recorder writes French local time, UTC+1 in winter and UTC+2 in summer,
changing at 00:00 UTC of the last Sunday of March and of October. The fixtures
take the instants of those changes from the table below, not from a rule.
"""

import calendar
import datetime

# The sensor's member names of the 24 columns, in the recorder's order, and
# their kinds: F temperature, R real, I integer, T date.
MEMBERS = [
    "temp", "hum", "dew_point", "wet_bulb", "heat_index", "pm_1_last", "pm_2p5_last",
    "pm_10_last", "pm_1", "pm_2p5", "pm_2p5_last_1_hour", "pm_2p5_last_3_hours",
    "pm_2p5_last_24_hours", "pm_2p5_nowcast", "pm_10", "pm_10_last_1_hour",
    "pm_10_last_3_hours", "pm_10_last_24_hours", "pm_10_nowcast", "last_report_time",
    "pct_pm_data_last_1_hour", "pct_pm_data_last_3_hours", "pct_pm_data_nowcast",
    "pct_pm_data_last_24_hours",
]
KINDS = "FRFFFRRRRRRRRRRRRRRTIIII"

# The header block of a file made from a full record (24 label columns).
HEADER = [
    "----------------;" + "-------;" * 24,
    "   Date/Heure   ;  temp ;  hum  ;  dew  ;  wet  ;  heat ;  pm_1 ; pm_2p5; pm_10 ;  pm_1 ;"
    " pm_2p5; pm_2p5; pm_2p5; pm_2p5; pm_2p5; pm_10 ; pm_10 ; pm_10 ; pm_10 ; pm_10 ;  last ;"
    " pct_pm; pct_pm; pct_pm; pct_pm;",
    "                ;       ;       ; point ;  bulb ; index ;  last ;  last ;  last ;       ;"
    "       ;  last ;  last ;  last ;nowcast;       ;  last ;  last ;  last ;nowcast; report;"
    "  last ;  last ;  data ;  data ;",
    "                ;       ;       ;       ;       ;       ;       ;       ;       ;       ;"
    "       ;  1_h  ;  3_h  ;  24_h ;       ;       ;  1_h  ;  3_h  ;  24_h ;       ;  time ;"
    "  1_h  ;  3_h  ;nowcast;  24_h ;",
    "                ;  °C   ;    %  ;  °C   ;  °C   ;  °C   ; µg/m³ ; µg/m³ ; µg/m³ ; µg/m³ ;"
    " µg/m³ ; µg/m³ ; µg/m³ ; µg/m³ ; µg/m³ ; µg/m³ ; µg/m³ ; µg/m³ ; µg/m³ ; µg/m³ ;       ;"
    "    %  ;    %  ;    %  ;    %  ;",
    "----------------;" + "-------;" * 24,
]


def utc(text):
    """Seconds since 1970 of "YYYY-MM-DD HH:MM" UTC."""
    return calendar.timegm(datetime.datetime.fromisoformat(text).timetuple())


# Summer time as the recorder writes it: [start, end) in UTC seconds.
SUMMER = {
    2014: (utc("2014-03-30 00:00"), utc("2014-10-26 00:00")),
    2015: (utc("2015-03-29 00:00"), utc("2015-10-25 00:00")),
    2016: (utc("2016-03-27 00:00"), utc("2016-10-30 00:00")),
    2017: (utc("2017-03-26 00:00"), utc("2017-10-29 00:00")),
    2018: (utc("2018-03-25 00:00"), utc("2018-10-28 00:00")),
    2019: (utc("2019-03-31 00:00"), utc("2019-10-27 00:00")),
    2020: (utc("2020-03-29 00:00"), utc("2020-10-25 00:00")),
    2021: (utc("2021-03-28 00:00"), utc("2021-10-31 00:00")),
    2022: (utc("2022-03-27 00:00"), utc("2022-10-30 00:00")),
    2023: (utc("2023-03-26 00:00"), utc("2023-10-29 00:00")),
    2024: (utc("2024-03-31 00:00"), utc("2024-10-27 00:00")),
    2025: (utc("2025-03-30 00:00"), utc("2025-10-26 00:00")),
    2026: (utc("2026-03-29 00:00"), utc("2026-10-25 00:00")),
}


def local_of(instant):
    """The naive local datetime the recorder writes for a UTC instant."""
    start, end = SUMMER[datetime.datetime.utcfromtimestamp(instant).year]
    offset = 7200 if start <= instant < end else 3600
    return datetime.datetime.utcfromtimestamp(instant + offset)


def stamp(instant, date_sep="/", time_sep=":"):
    local = local_of(instant)
    return (f"{local.day:02d}{date_sep}{local.month:02d}{date_sep}{local.year} "
            f"{local.hour:02d}{time_sep}{local.minute:02d}")


def cell(text):
    """A cell as the recorder writes it: centred in 7 bytes (" ---- " for null), then ';'."""
    if text is None:
        return " ---- ;"
    if len(text) >= 7:
        return text + ";"
    left = (8 - len(text)) // 2
    return " " * left + text + " " * (7 - len(text) - left) + ";"


def header(columns):
    """The header block of a file of `columns` label columns (catalogue order)."""
    return [";".join(line.split(";")[: columns + 1]) + ";" for line in HEADER]


def cell_text(kind, i, k, local):
    """The deterministic reading of row i, column k, as the cell's text, or None."""
    if (i + 5 * k) % 47 == 0:
        return None
    if kind == "F":
        return f"{((i * 37 + k * 101) % 800 - 200) / 10:.1f}"
    if kind == "R":
        return f"{((i * 53 + k * 29) % 5000) / 10:.1f}"
    if kind == "I":
        return str((i * 7 + k) % 101)
    day = local.date() - datetime.timedelta(days=i % 2)
    return f"{day.day:02d}{day.month:02d}{day.year % 100:02d}"


def expected_value(kind, text):
    """What an engine should hold for a cell: a float, an ISO date text, or None."""
    if text is None:
        return None
    try:
        if kind == "T":
            return datetime.datetime.strptime(text, "%d%m%y").date().isoformat()
        return float(text)
    except ValueError:
        return None  # a text in a number or date column is no reading


class Month:
    """A month file being written: its lines, and the readings it holds as
    (UTC seconds, {member: value or None}) in file order."""

    def __init__(self, columns=24, lines=None):
        self.columns = columns
        self.members = MEMBERS[:columns]
        self.kinds = KINDS[:columns]
        self.lines = header(columns) if lines is None else list(lines)
        self.readings = []
        self.unreadable = []  # line numbers of the rows that cannot be read
        self.not_readings = []  # line numbers of texts in number or date columns

    def row_text(self, instant, texts):
        return stamp(instant) + ";" + "".join(cell(t) for t in texts)

    def add(self, instant, texts, glued_after=None):
        """A row of cell texts (None for null). glued_after: a cut-off row written
        before it on the same line."""
        line = self.row_text(instant, texts)
        if glued_after is not None:
            line = glued_after + line
            self.unreadable.append(len(self.lines) + 1)
        self.lines.append(line)
        values = {m: expected_value(kind, t) for m, kind, t in zip(self.members, self.kinds, texts)}
        for kind, t in zip(self.kinds, texts):
            if t is not None and expected_value(kind, t) is None:
                self.not_readings.append(len(self.lines))
        self.readings.append((instant, values))

    def add_unreadable(self, line):
        self.lines.append(line)
        self.unreadable.append(len(self.lines))

    def texts(self, i, instant):
        local = local_of(instant)
        return [cell_text(kind, i, k, local) for k, kind in enumerate(self.kinds)]

    def fill(self, first, last, step, faults=False):
        """Rows every `step` seconds from `first` to `last` UTC. With faults: a cut-off
        row, a row with an extra cell, a cut-off row with the next row glued to it,
        a 32nd day, a row of nulls, "-0.0" and texts in a number and the date column."""
        i = 0
        for instant in range(first, last + 1, step):
            texts = self.texts(i, instant)
            if faults and i == 100:
                self.add_unreadable(self.row_text(instant - 60, texts)[:40])
            if faults and i == 200:
                self.add_unreadable(self.row_text(instant - 60, texts + ["1.0"]))
            if faults and i == 350:
                self.add_unreadable("32" + self.row_text(instant - 60, texts)[2:])
            if faults and i == 400:
                texts = [None] * self.columns
            if faults and i == 500:
                texts[0] = "-0.0"
                texts[-1] = "n/a"
                texts[min(19, self.columns - 1)] = "n/a"  # the date column when there is one
            if faults and i == 300:
                self.add(instant, texts, glued_after=self.row_text(instant - 60, texts)[:75])
            else:
                self.add(instant, texts)
            i += 1

    def content(self):
        """The file's bytes: UTF-8 header, CR LF line ends."""
        return "".join(line + "\r\n" for line in self.lines).encode("utf-8")

    def write(self, path):
        with open(path, "wb") as f:
            f.write(self.content())
        return path


# The fixtures start some days before the end of the month, as for a recorder
# installed then: promtool's block making reads its whole input once per two
# hours of time covered, so a whole month would make its test slow.


def october_2024():
    """October 2024 from the 24th, every five minutes, across the change to winter
    time on the 27th (local 01:00-01:59 written twice), 24 columns, with faults."""
    month = Month(24)
    month.fill(utc("2024-10-23 22:00"), utc("2024-10-31 22:55"), 300, faults=True)
    return month


def march_2024():
    """March 2024 from the 26th, every five minutes, across the change to summer time
    on the 31st (local 02:00 follows 00:55), from a record of 16 members (14 columns),
    with faults."""
    month = Month(14)
    month.fill(utc("2024-03-25 23:00"), utc("2024-03-31 21:55"), 300, faults=True)
    return month


# Month files written by hand, a few rows at a time, for the tests of the tools:
# any columns, any stamps, any cell bytes.

# Unit texts of a header column, as the recorder writes them.
CELSIUS = "  °C   "
PERCENT = "   %  "
MICROGRAMS = " µg/m³ "


def byte_cell(text: str | bytes | None) -> bytes:
    """`cell` as bytes: a str is written in UTF-8, bytes (of any code page) stay
    as they are, centred by their own length."""
    if isinstance(text, bytes):
        return cell(text.decode("latin-1")).encode("latin-1")
    return cell(text).encode("utf-8")


def hand_header(columns: list[tuple[str, str, str, str]]) -> bytes:
    """The six header lines (CR LF ended) naming `columns`, each given by its
    three label lines and its unit text."""
    dashes = b"----------------;" + b"-------;" * len(columns)
    lines = [dashes, b"   Date/Heure   ;" + b"".join(byte_cell(c[0]) for c in columns)]
    for k in (1, 2, 3):
        lines.append(b" " * 16 + b";" + b"".join(byte_cell(c[k]) for c in columns))
    lines.append(dashes)
    return b"".join(line + b"\r\n" for line in lines)


def hand_row(at: str, texts: list[str | bytes | None]) -> bytes:
    """A data row: its stamp as written ("dd/mm/yyyy hh:nn" or another locale's
    separators) and one cell per text, None giving the null cell; CR LF ended."""
    return at.encode() + b";" + b"".join(byte_cell(t) for t in texts) + b"\r\n"
