"""Reading Brumalog month files (AL_yyyy-mm.txt), shared by the companion tools.

The file's format (name, header block, columns, cells, row times, torn lines)
is described in docs/month-file.md, the one reference this reader follows.

Typical use, streaming one file with constant memory:

    from brumalog_tools import month as bm
    resolver = bm.InstantResolver()           # shared across the files of a series
    with bm.MonthFile(path, resolver) as month:
        for row in month:                     # readable rows only, in file order
            for column in month.columns:
                value = row.number(column.index)   # float, or None
            print(row.utc, row.local)
        print(month.skipped_count, month.skipped_lines)

A tool that reads many rows and needs only their cells as written and their
instants takes them a block at a time with month.blocks() (RowBlock), or one
by one with month.records(), which make no Row; read_after() starts after a
row's place, as a feed that goes on from the last row it sent does.

Errors: MonthFileError when the file cannot be opened or read, or has no
header block. Rows that cannot be read are not errors: they are skipped and
counted (skipped_count, first line numbers in skipped_lines,
describe_skipped() for the message). A row written right after the cut-off
end of another, on the same line, is still read; the cut-off part counts as
one unreadable row.

Time: each row holds its local (French) date and time as written, and its UTC
instant; the hour of the last Sunday of October that is written twice is told
apart by the order of the rows.
"""

import calendar
import codecs
import datetime
import functools
import itertools
import operator
import os
import re
import statistics
import typing
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import Protocol

NULL_CELL = "----"
_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_SECOND = datetime.timedelta(seconds=1)

# The sensor's member names of the recorder's columns, with their kind letter
# ("F" temperature, "R" real, "I" integer, "T" date written ddmmyy) and the
# header labels (non-empty label lines joined by one blank) that name them.
CATALOGUE = [
    ("temp", "F", "temp"),
    ("hum", "R", "hum"),
    ("dew_point", "F", "dew point"),
    ("wet_bulb", "F", "wet bulb"),
    ("heat_index", "F", "heat index"),
    ("pm_1_last", "R", "pm_1 last"),
    ("pm_2p5_last", "R", "pm_2p5 last"),
    ("pm_10_last", "R", "pm_10 last"),
    ("pm_1", "R", "pm_1"),
    ("pm_2p5", "R", "pm_2p5"),
    ("pm_2p5_last_1_hour", "R", "pm_2p5 last 1_h"),
    ("pm_2p5_last_3_hours", "R", "pm_2p5 last 3_h"),
    ("pm_2p5_last_24_hours", "R", "pm_2p5 last 24_h"),
    ("pm_2p5_nowcast", "R", "pm_2p5 nowcast"),
    ("pm_10", "R", "pm_10"),
    ("pm_10_last_1_hour", "R", "pm_10 last 1_h"),
    ("pm_10_last_3_hours", "R", "pm_10 last 3_h"),
    ("pm_10_last_24_hours", "R", "pm_10 last 24_h"),
    ("pm_10_nowcast", "R", "pm_10 nowcast"),
    ("last_report_time", "T", "last report time"),
    ("pct_pm_data_last_1_hour", "I", "pct_pm last 1_h"),
    ("pct_pm_data_last_3_hours", "I", "pct_pm last 3_h"),
    ("pct_pm_data_nowcast", "I", "pct_pm data nowcast"),
    ("pct_pm_data_last_24_hours", "I", "pct_pm data 24_h"),
]
_BY_LABEL = {label: (member, kind) for member, kind, label in CATALOGUE}

NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?(E-?[0-9]+)?\Z")
NO_HEADER = "no header block (the six lines that name the columns)"

# Longest line read whole: a row of 24 cells of 255-byte texts is about 6 KiB.
# A longer line is an unreadable row (or, in the header, no month file at all),
# and reading it never holds more than this much of it.
MAX_LINE = 1 << 16

# Windows-1252 for the cell bytes; the five bytes it leaves undefined stand for
# the code point of the same number, as the recorder reads them.
def _undefined_cp1252(error: UnicodeError) -> tuple[str, int]:
    assert isinstance(error, UnicodeDecodeError)  # the handler of a decoding only
    return error.object[error.start:error.end].decode("latin-1"), error.end


codecs.register_error("brumalog_tools.month.cp1252", _undefined_cp1252)


def _cp1252_text(raw: bytes) -> str:
    # Most month files are ASCII throughout, which decodes fastest as such.
    if raw.isascii():
        return raw.decode("ascii")
    return raw.decode("cp1252", "brumalog_tools.month.cp1252")


def cp1252_text(raw: bytes) -> str:
    """The text of `raw` (bytes) as the program reads what it receives and
    writes: Windows-1252, the five bytes that code page leaves undefined standing
    for the code point of the same number. Never raises."""
    return _cp1252_text(raw)


class MonthFileError(Exception):
    """The file cannot be read as a month file; str() is the reason, without the path."""


class Column:
    """One column of the header block.

    index:  position among the cells of a row (0 for the first cell after the time)
    label:  the header labels joined by a blank, e.g. "pm_2p5 last 1_h" ("" when none)
    unit:   the unit line's text, e.g. "µg/m³" ("" when none)
    member: the sensor's member name found by the label ("pm_2p5_last_1_hour"),
            or None for a label the recorder does not write
    kind:   the recorder's kind letter "F", "R", "I", "T", or None with member
    numeric: True for a column of quantities (kinds F, R, I)
    name:   member, or for an unknown label the label with '_' for blanks, or
            "column_<n>" (n counted from 1) when the label is empty
    """

    def __init__(self, index: int, label: str, unit: str) -> None:
        self.index = index
        self.label = label
        self.unit = unit
        found: tuple[str | None, str | None] = _BY_LABEL.get(label, (None, None))
        self.member, self.kind = found
        self.numeric = self.kind in ("F", "R", "I")
        if self.member is not None:
            self.name = self.member
        elif label:
            self.name = label.replace(" ", "_")
        else:
            self.name = f"column_{index + 1}"


class Row:
    """One readable row.

    line_number: its line in the file, counted from 1
    local: the date and time written in the row (naive datetime, French local time)
    utc:   its instant (aware datetime in UTC), see InstantResolver
    cells: one text per column, blanks trimmed, None for a null cell
    """

    __slots__ = ("line_number", "local", "utc", "cells")
    utc: datetime.datetime

    def __init__(self, line_number: int, local: datetime.datetime,
                 cells: list[str | None]) -> None:
        self.line_number = line_number
        self.local = local
        # Until whoever read the row resolves its instant.
        self.utc = None  # type: ignore[assignment]
        self.cells = cells

    def number(self, j: int) -> float | None:
        """The reading of column j as a float, or None for a null cell or a cell
        that is not a number (a member the sensor sent as a string)."""
        text = self.cells[j]
        return float(text) if text is not None and NUMBER.match(text) else None

    def timestamp(self) -> int:
        """The UTC instant as whole seconds since 1970-01-01 00:00:00 UTC."""
        return (self.utc - _EPOCH) // _SECOND


# ---------------------------------------------------------------- time


@functools.lru_cache(maxsize=256)
def last_sunday(year: int, month: int) -> int:
    """The day of the month of the last Sunday of that month."""
    day = calendar.monthrange(year, month)[1]
    return day - (datetime.date(year, month, day).weekday() + 1) % 7


def winter_time(utc_date: datetime.date) -> bool:
    """True when the recorder writes UTC+1 on that UTC date, False for UTC+2:
    winter time from the last Sunday of October to the Saturday before the last
    Sunday of March, whole UTC days."""
    if utc_date.month in (3, 10):
        after_change = utc_date.day >= last_sunday(utc_date.year, utc_date.month)
        return after_change if utc_date.month == 10 else not after_change
    return utc_date.month in (1, 2, 11, 12)


@functools.lru_cache(maxsize=1024)
def _offsets(local_hour: datetime.datetime) -> tuple[int, ...]:
    """The offsets in hours that the rule may give to the local times of this hour."""
    found = []
    for hours, winter in ((2, False), (1, True)):
        if winter_time((local_hour - datetime.timedelta(hours=hours)).date()) == winter:
            found.append(hours)
    return tuple(found)


def utc_candidates(local: datetime.datetime) -> list[datetime.datetime]:
    """The UTC instants (aware) that the recorder writes as this local time, earliest
    first: none (the hour skipped in March), one, or two (the hour written twice in
    October)."""
    base = local.replace(tzinfo=datetime.timezone.utc)
    return [base - datetime.timedelta(hours=hours)
            for hours in _offsets(local.replace(minute=0, second=0, microsecond=0))]


def local_to_utc(local: datetime.datetime,
                 previous: datetime.datetime | None = None) -> datetime.datetime:
    """The UTC instant (aware datetime) of a row's local date and time.

    previous: the instant of the row before in the same series, or None. Of the
    two instants of a local time written twice (the change to winter time), the
    earliest one not before `previous` is taken, so rows in file order keep
    their order. A local time the recorder never writes (the hour skipped at the
    change to summer time) is taken as winter time, UTC+1."""
    candidates = utc_candidates(local)
    if not candidates:
        return local.replace(tzinfo=datetime.timezone.utc) - datetime.timedelta(hours=1)
    if previous is not None:
        for candidate in candidates:
            if candidate >= previous:
                return candidate
    return candidates[0]


class InstantResolver:
    """Gives successive rows of one series their UTC instants with local_to_utc,
    remembering the previous instant. Share one across the files of a series read
    in order; MonthFile makes its own when given none.

    previous: the last instant given (aware datetime), or None; seconds: the
    same as whole seconds since 1970-01-01 00:00:00 UTC, or None."""

    def __init__(self) -> None:
        self.seconds: int | None = None

    @property
    def previous(self) -> datetime.datetime | None:
        return None if self.seconds is None else _EPOCH + datetime.timedelta(seconds=self.seconds)

    @previous.setter
    def previous(self, instant: datetime.datetime | None) -> None:
        self.seconds = None if instant is None else (instant - _EPOCH) // _SECOND

    def instant(self, local: datetime.datetime) -> datetime.datetime:
        found = local_to_utc(local, self.previous)
        self.previous = found
        return found


# The offsets (in seconds, earliest instant first) that the rule may give to each
# local hour, by the hour's number since 1970-01-01 00:00 local time: what
# utc_candidates finds, without building datetimes for every row.
_HOUR_OFFSETS: dict[int, tuple[int, ...]] = {}
_SINGLE_OFFSETS: dict[int, int] = {}  # the same, for the hours of one offset: the offset alone
_LOCAL_EPOCH = datetime.datetime(1970, 1, 1)
_CACHE_LIMIT = 1 << 16


def _hour_offsets(hour: int) -> tuple[int, ...]:
    found = _HOUR_OFFSETS.get(hour)
    if found is None:
        found = tuple(3600 * h for h in _offsets(_LOCAL_EPOCH + datetime.timedelta(hours=hour)))
        if len(_HOUR_OFFSETS) >= _CACHE_LIMIT:
            _HOUR_OFFSETS.clear()
            _SINGLE_OFFSETS.clear()
        _HOUR_OFFSETS[hour] = found
        if len(found) == 1:
            _SINGLE_OFFSETS[hour] = found[0]
    return found


def _instant_seconds(local: int, previous: int | None) -> int:
    """local_to_utc for a local time given as seconds since 1970-01-01 00:00 local
    time and a previous instant in UTC seconds (or None); returns UTC seconds."""
    offsets = _hour_offsets(local // 3600)
    if len(offsets) == 1:
        return local - offsets[0]
    if not offsets:
        return local - 3600
    if previous is not None:
        for offset in offsets:
            if local - offset >= previous:
                return local - offset
    return local - offsets[0]


# ---------------------------------------------------------------- cells


def parse_date_cell(text: str | None) -> datetime.date | None:
    """The date of a "ddmmyy" cell (years 2000 to 2099), or None."""
    if text is None or len(text) != 6 or not text.isdigit():
        return None
    try:
        return datetime.date(2000 + int(text[4:6]), int(text[2:4]), int(text[0:2]))
    except ValueError:
        return None


def split_fields(line: str) -> list[str] | None:
    """The fields of a line, each ended by ';'; None when the line does not end with one."""
    if not line.endswith(";"):
        return None
    return line[:-1].split(";")


def _is_dash_line(line: str) -> bool:
    fields = split_fields(line)
    return fields is not None and bool(fields) and all(f and set(f) == {"-"} for f in fields)


def parse_header(lines: Sequence[str]) -> list[Column]:
    """The columns named by the six header lines (texts without line ends).
    Raises MonthFileError when they are not a header block."""
    if len(lines) < 6 or not _is_dash_line(lines[0]) or not _is_dash_line(lines[5]):
        raise MonthFileError(NO_HEADER)
    label_lines = [split_fields(lines[i]) for i in range(1, 5)]
    if label_lines[0] is None or label_lines[0][0].strip() != "Date/Heure":
        raise MonthFileError(NO_HEADER)
    columns = []
    for j in range(1, len(label_lines[0])):
        parts = []
        for fields in label_lines[:3]:
            if fields is not None and j < len(fields) and fields[j].strip():
                parts.append(fields[j].strip())
        units = label_lines[3]
        unit = units[j].strip() if units is not None and j < len(units) else ""
        columns.append(Column(j - 1, " ".join(parts), unit))
    return columns


_STAMP = re.compile(r"([0-9]{2})[ -~]([0-9]{2})[ -~]([0-9]{4}) ([0-9]{2})[ -~]([0-9]{2})\Z")
# The earliest local time whose instants (an hour or two before it) the calendar holds.
_FIRST_LOCAL = datetime.datetime(1, 1, 1, 2, 0)


def parse_stamp(field: str) -> datetime.datetime | None:
    """The date and time of a row's first field, "dd/mm/yyyy hh:nn" with any
    single printable ASCII separators in place of '/' and ':' (they follow the
    recording user's locale); None when it is not one, or is too early for its
    instant to be told (before 01/01/0001 02:00)."""
    found = _STAMP.match(field)
    if found is None:
        return None
    day, month, year, hour, minute = map(int, found.groups())
    try:
        local = datetime.datetime(year, month, day, hour, minute)
    except ValueError:
        return None
    return local if local >= _FIRST_LOCAL else None


# The date and time halves of row stamps already read: "dd/mm/yyyy" to days since
# 1970-01-01, " hh:nn" to seconds since midnight. Each half is valid on its own,
# so any two found here make a valid stamp, as parse_stamp would read it: the
# dates kept are those after the first day of _FIRST_LOCAL, on which the hours
# before it are no time.
_DATE_DAYS: dict[str, int] = {}
_TIME_SECONDS: dict[str, int] = {}
_LINE_DATE_DAYS: dict[str, int] = {}  # the same dates after a CR LF
_DATE_PART = slice(0, 12)  # of a row's time after its CR LF
_TIME_PART = slice(12, None)
# A part of a text: operator.getitem, as mypy cannot tell which of its forms map() calls.
_PART = typing.cast(Callable[[str, slice], str], operator.getitem)
_EPOCH_ORDINAL = _LOCAL_EPOCH.toordinal()
_FIRST_DAY = _FIRST_LOCAL.toordinal() - _EPOCH_ORDINAL


def _stamp_seconds(field: str) -> int | None:
    """parse_stamp's local time as seconds since 1970-01-01 00:00, or None."""
    day = _DATE_DAYS.get(field[:10])
    seconds = _TIME_SECONDS.get(field[10:])
    if day is not None and seconds is not None:
        return day * 86400 + seconds
    local = parse_stamp(field)
    if local is None:
        return None
    if len(_DATE_DAYS) >= _CACHE_LIMIT:
        _DATE_DAYS.clear()
    if len(_TIME_SECONDS) >= _CACHE_LIMIT:
        _TIME_SECONDS.clear()
    day = local.toordinal() - _EPOCH_ORDINAL
    if day > _FIRST_DAY:
        _DATE_DAYS[field[:10]] = day
    seconds = _TIME_SECONDS[field[10:]] = local.hour * 3600 + local.minute * 60
    return day * 86400 + seconds


def _row_fields(text: str, width: int) -> tuple[list[str], int] | None:
    """The rule of a row, for a data line without its line end: (fields, local
    seconds) when it is a time and width - 2 cells, each ended by ';', fields
    being text.split(";") (the time, the cells as written, then ""); None
    otherwise. MonthFile._fast_block applies the same rule to many lines at once."""
    fields = text.split(";")
    if len(fields) != width or fields[-1]:
        return None
    local = _stamp_seconds(fields[0])
    return None if local is None else (fields, local)


_BLANKS = itertools.repeat(" ")


def _row(line_number: int, fields: Sequence[str], local: int) -> Row:
    """The Row of a row's fields as _row_fields gives them and its local time in
    seconds since 1970-01-01 00:00; its utc is left to the caller."""
    return Row(line_number, _LOCAL_EPOCH + datetime.timedelta(seconds=local),
               [None if text == NULL_CELL else text
                for text in map(str.strip, fields[1:-1], _BLANKS)])


def parse_row(line: str, line_number: int, column_count: int) -> Row | None:
    """The Row of a data line (text without its line end), or None when it is not
    exactly a time and column_count cells: the rule MonthFile reads rows by.
    The row's utc is left to the caller."""
    found = _row_fields(line, column_count + 2)
    return None if found is None else _row(line_number, *found)


_STAMP_AHEAD = re.compile(r"(?=[0-9]{2}[!-~][0-9]{2}[!-~][0-9]{4} [0-9]{2}[!-~][0-9]{2};)")


def _glued_split(
        line: str, width: int
) -> tuple[int, tuple[list[str], int] | None, tuple[list[str], int]] | None:
    """Where a row glued after a cut-off one starts in `line`, and what
    _row_fields reads of the parts before and from there: (start, head, tail),
    head None when what lies before is no row; None when no row starts after
    the line's first character. (When a recording run stopped in the middle of
    its row, the next run's row follows it on the same line.)"""
    for found in _STAMP_AHEAD.finditer(line, 1):
        start = found.start()
        tail = _row_fields(line[start:], width)
        if tail is not None:
            return start, _row_fields(line[:start], width), tail
    return None


def _line_text(raw: bytes, encoding: str) -> str:
    if raw.endswith(b"\n"):
        raw = raw[:-1]
    if raw.endswith(b"\r"):
        raw = raw[:-1]
    if encoding == "utf-8":
        return raw.decode("utf-8", errors="replace")
    return _cp1252_text(raw)


def row_text(raw: bytes) -> str:
    """The text of a row's bytes as the reader reads them (Windows-1252), without
    its line end."""
    return _line_text(raw, "cp1252")


# ---------------------------------------------------------------- files


_CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f]")


def terminal_text(text: str) -> str:
    """`text` with each control character (C0, DEL and C1) written as \\xNN: a text
    taken from a file or its name, once printed, cannot move the cursor, recolour,
    retitle or otherwise command the terminal. One line: print line ends apart."""
    return _CONTROL.sub(lambda found: f"\\x{ord(found.group()):02x}", text)


def label_value(text: str) -> str:
    """`text` as the inside of a quoted Prometheus / OpenMetrics label value:
    backslash, double quote and line feed escaped."""
    return text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


def lines_text(numbers: Sequence[int], more: bool = False) -> str:
    """"line a" or "lines a, b, c", with ", ..." after when `more`: the line numbers
    where something was found, the first few of them when `more`."""
    shown = ", ".join(str(n) for n in numbers) + (", ..." if more else "")
    return f"{'line' if len(numbers) == 1 and not more else 'lines'} {shown}"


def plural(count: int, word: str) -> str:
    return f"{count} {word}" + ("" if count == 1 else "s")


class RowBlock:
    """Consecutive readable rows of a month file, as MonthFile.blocks() gives them.

    size:    the number of rows
    stride:  the number of fields of each row: its time, then one per column
    fields:  the rows' fields one row after the other, size * stride texts: row k's
             time is fields[k * stride], preceded by CR LF, and its cell of column
             j (0 for the first) is fields[k * stride + 1 + j], as written (blanks
             kept, " ---- " for null); column(j) gives one column
    instants:     the rows' UTC instants, whole seconds since 1970
    line_numbers: the rows' line numbers
    """

    __slots__ = ("size", "stride", "fields", "instants", "line_numbers", "_text", "_start",
                 "_places")

    def __init__(self, stride: int, fields: list[str], instants: list[int],
                 line_numbers: Sequence[int], text: str | None = None, start: int | None = None,
                 places: list[tuple[int, int]] | None = None) -> None:
        self.size = len(instants)
        self.stride = stride
        self.fields = fields
        self.instants = instants
        self.line_numbers = line_numbers
        self._text = text  # whole lines holding exactly the rows, one per line
        self._start = start  # where they start in the file
        self._places = places  # or else each row's place

    def column(self, j: int) -> list[str]:
        """The cells of column j, one per row, as written."""
        return self.fields[1 + j::self.stride]

    def stamp(self, k: int) -> str:
        """Row k's time as written, "dd/mm/yyyy hh:nn"."""
        return self.fields[k * self.stride][2:]

    def place(self, k: int) -> tuple[int, int]:
        """(start, end): row k's place in the file, its line end included."""
        if self._places is not None:
            return self._places[k]
        assert self._text is not None and self._start is not None
        end = -1
        for _ in range(k + 1):
            end = self._text.find("\n", end + 1)
        return self._start + self._text.rfind("\n", 0, end) + 1, self._start + end + 1

    def places(self) -> list[tuple[int, int]]:
        """place(k) of every row, in order."""
        if self._places is not None:
            return self._places
        assert self._text is not None and self._start is not None
        found = []
        start = self._start
        end = -1
        for _ in range(self.size):
            end = self._text.find("\n", end + 1)
            found.append((start, self._start + end + 1))
            start = self._start + end + 1
        return found


class _RowList:
    """Rows read one by one, gathered into a RowBlock."""

    def __init__(self, stride: int) -> None:
        self.stride = stride
        self._reset()

    def _reset(self) -> None:
        self.size = 0
        self.fields: list[str] = []
        self.instants: list[int] = []
        self.line_numbers: list[int] = []
        self.places: list[tuple[int, int]] = []

    def add(self, fields: list[str], instant: int, line_number: int, start: int,
            end: int) -> None:
        fields[0] = "\r\n" + fields[0]
        self.fields.extend(fields[:-1])
        self.instants.append(instant)
        self.line_numbers.append(line_number)
        self.places.append((start, end))
        self.size += 1

    def block(self) -> RowBlock:
        block = RowBlock(self.stride, self.fields, self.instants, self.line_numbers,
                         places=self.places)
        self._reset()
        return block


class MonthFile:
    """One month file, read as a stream.

    MonthFile(path, resolver=None) opens the file and reads its header block:
    MonthFileError when it cannot be opened or read or has no header block.
    Iterating yields the readable rows in file order, each with its utc instant
    from `resolver` (an InstantResolver; a fresh one when None); it may be done
    once. Reading errors during the iteration raise MonthFileError too.
    records() yields the same rows in a leaner form, for a caller that reads
    many of them.

    columns:        the Column list of the header
    skipped_count:  rows found unreadable so far
    skipped_lines:  the line numbers of the first SHOWN_SKIPPED of them
    rows_read:      readable rows yielded so far
    Use as a context manager, or call close().
    """

    SHOWN_SKIPPED = 5
    _CHUNK = 1 << 15  # whole lines of fewer than MAX_LINE characters read at once

    def __init__(self, path: str, resolver: InstantResolver | None = None) -> None:
        self.path = path
        self.resolver = resolver if resolver is not None else InstantResolver()
        self.skipped_count = 0
        self.skipped_lines: list[int] = []
        self.rows_read = 0
        try:
            self._file = open(path, "rb")
        except OSError as e:
            raise MonthFileError(e.strerror or str(e)) from None
        try:
            header = []
            for _ in range(6):
                raw = self._readline()
                if not raw or len(raw) >= MAX_LINE:
                    raise MonthFileError(NO_HEADER)
                header.append(_line_text(raw, "utf-8"))
            self.columns = parse_header(header)
            self._position = self._file.tell()
        except BaseException:
            self._file.close()
            raise
        self._line_number = 6
        self._in_line = False

    def _readline(self) -> bytes:
        try:
            return self._file.readline(MAX_LINE)
        except OSError as e:
            raise MonthFileError(e.strerror or str(e)) from None

    def _read(self) -> bytes:
        try:
            return self._file.read(self._CHUNK)
        except OSError as e:
            raise MonthFileError(e.strerror or str(e)) from None

    def _skip(self, line_number: int) -> None:
        self.skipped_count += 1
        if len(self.skipped_lines) < self.SHOWN_SKIPPED:
            self.skipped_lines.append(line_number)

    def row_text(self, start: int, end: int) -> str | None:
        """The text of bytes `start` to `end` of the file without a line end at
        their end (as records() gives a row's place), or None when the file is
        shorter, `start` lies in the header or the bytes are too many for a
        row. Call it before iterating."""
        if not self._position <= start < end <= start + MAX_LINE + 2:
            return None  # not a row's place
        try:
            self._file.seek(start)
            raw = self._file.read(end - start)
        except OSError as e:
            raise MonthFileError(e.strerror or str(e)) from None
        return row_text(raw) if len(raw) == end - start else None

    def read_after(self, end: int, line_number: int) -> None:
        """Makes the iteration start after byte `end`, where a row of line
        `line_number` ends (as records() gives them): the rows that follow it, as
        if read from the start of the file. Call it before iterating; the resolver
        should hold the instant of that row. ValueError when `end` lies in the
        header."""
        if end < self._position:
            raise ValueError("the place lies in the header block")
        try:
            self._file.seek(end - 1)
            ended = self._file.read(1) == b"\n"
            self._file.seek(end)
        except OSError as e:
            raise MonthFileError(e.strerror or str(e)) from None
        self._position = end
        # Inside a line, what follows is read as the rest of that line.
        self._line_number = line_number if ended else line_number - 1
        self._in_line = not ended

    def __iter__(self) -> Iterator[Row]:
        for line_number, instant, fields, _, _ in self.records():
            seconds = _stamp_seconds(fields[0])
            assert seconds is not None  # the time of a row records() gives reads
            row = _row(line_number, fields, seconds)
            row.utc = _EPOCH + datetime.timedelta(seconds=instant)
            yield row

    def records(self) -> Iterator[tuple[int, int, list[str], int, int]]:
        """Yields (line_number, instant, fields, start, end) for each readable row,
        the rows iterating yields, in file order, with the same resolver and the
        same unreadable rows counted:

        instant: the UTC instant, whole seconds since 1970 (Row.timestamp())
        fields:  the row split at its ';': its time as written, then one text per
                 column as written, blanks kept (a null cell is " ---- "), then ""
        start, end: the row's place in the file, its line end included, as
                 read_after() and row_text() take them
        """
        for block in self.blocks():
            stride = block.stride
            for k, (start, end) in enumerate(block.places()):
                fields = block.fields[k * stride:(k + 1) * stride]
                fields[0] = fields[0][2:]
                fields.append("")
                yield block.line_numbers[k], block.instants[k], fields, start, end

    def blocks(self) -> Iterator[RowBlock]:
        """Yields the readable rows in file order as RowBlocks of consecutive rows,
        the rows records() yields: the fastest way through a file. An unreadable
        row is counted in skipped_count once the block before it has been yielded
        and before the block after it."""
        width = len(self.columns) + 2
        position = self._position  # where the next line starts
        line_number = self._line_number
        carry = ""  # the start of a line not ended yet
        passing = False  # passing over the rest of a line too long to be a row
        rows = _RowList(width - 1)  # rows read line by line, not yielded yet
        in_line = self._in_line
        while True:
            data = self._read()
            if not data:
                if carry:
                    for block in self._lines([carry], position, line_number, 0, rows, in_line):
                        yield block
                if rows.size:
                    yield self._counted(rows.block())
                return
            text = carry + _cp1252_text(data)
            if passing:
                cut = text.find("\n")
                if cut < 0:
                    position += len(text)
                    carry = ""
                    continue
                position += cut + 1
                text = text[cut + 1:]
                passing = False
            cut = text.rfind("\n") + 1
            lines, carry = text[:cut], text[cut:]
            if lines:
                count = lines.count("\n")
                fast = None
                if not in_line and cut < MAX_LINE:
                    fast = self._fast_block(lines, count, width, position, line_number)
                if fast is not None:
                    if rows.size:
                        yield self._counted(rows.block())
                    yield self._counted(fast)
                else:
                    for block in self._lines(lines.split("\n")[:-1], position, line_number, 1,
                                             rows, in_line):
                        yield block
                    in_line = False
                position += cut
                line_number += count
            if len(carry) >= MAX_LINE:
                # Too long to be a row, whatever follows: counted now, its rest passed over.
                if rows.size:
                    yield self._counted(rows.block())
                line_number += 1
                self._skip(line_number)
                position += len(carry)
                carry = ""
                passing = True

    def _counted(self, block: RowBlock) -> RowBlock:
        self.rows_read += block.size
        return block

    def _fast_block(self, lines: str, count: int, width: int, position: int,
                    line_number: int) -> RowBlock | None:
        """The RowBlock of `lines` (whole lines, count of them, of fewer than
        MAX_LINE characters in all) when each is a row as the recorder writes it,
        ended by CR LF; None otherwise, leaving the resolver as it was. The rule
        of _row_fields, applied to all the lines at once: the rows read are the
        same as line by line, only faster."""
        text = "\r\n" + lines
        fields = text.split(";")
        stride = width - 1
        if (len(fields) != count * stride + 1 or fields[-1] != "\r\n"
                or text.count("\r\n") != count + 1):
            return None
        # Each row's time follows the CR LF of the line before: there are as many
        # line ends as rows, and each is where a row starts. The dates are looked
        # up with the CR LF before them: a row's time found where a cell should be
        # (a row of other cells) is no time.
        stamps = fields[0:count * stride:stride]
        for attempt in (1, 2):
            days = list(map(_LINE_DATE_DAYS.get, map(_PART, stamps,
                                                     itertools.repeat(_DATE_PART))))
            seconds = list(map(_TIME_SECONDS.get, map(_PART, stamps,
                                                      itertools.repeat(_TIME_PART))))
            if None not in days and None not in seconds:
                break
            if attempt == 2:
                return None  # more new times than the caches keep
            for stamp in stamps:
                if stamp[:12] not in _LINE_DATE_DAYS or stamp[12:] not in _TIME_SECONDS:
                    local = _stamp_seconds(stamp[2:]) if stamp[:2] == "\r\n" else None
                    if local is None:
                        return None
                    if local // 86400 <= _FIRST_DAY:
                        return None  # read line by line, each time
                    if len(_LINE_DATE_DAYS) >= _CACHE_LIMIT:
                        _LINE_DATE_DAYS.clear()
                    _LINE_DATE_DAYS[stamp[:12]] = local // 86400
        # Neither holds None now.
        days_found = typing.cast(list[int], days)
        seconds_found = typing.cast(list[int], seconds)
        locals_ = list(map(operator.add, map(operator.mul, days_found, itertools.repeat(86400)),
                           seconds_found))
        hours = list(map(operator.floordiv, locals_, itertools.repeat(3600)))
        offsets = list(map(_SINGLE_OFFSETS.get, hours))
        if None in offsets:
            for hour in set(hours):
                _hour_offsets(hour)
            offsets = list(map(_SINGLE_OFFSETS.get, hours))
        if None in offsets:
            # An hour written twice or never: each row after the one before.
            previous = self.resolver.seconds
            instants: list[int] = []
            for row_local in locals_:
                previous = _instant_seconds(row_local, previous)
                instants.append(previous)
        else:
            instants = list(map(operator.sub, locals_, offsets))
        self.resolver.seconds = instants[-1]
        fields.pop()
        return RowBlock(stride, fields, instants, range(line_number + 1, line_number + 1 + count),
                        text=lines, start=position)

    def _lines(self, lines: list[str], position: int, line_number: int, line_end: int,
               rows: _RowList, in_line: bool) -> Iterator[RowBlock]:
        """Reads `lines` one by one into `rows`, yielding what it holds before each
        unreadable row is counted. line_end: the length of each line's end ("\n")."""
        width = rows.stride + 1
        resolver = self.resolver
        for line in lines:
            line_number += 1
            start = position
            position += len(line) + line_end
            if in_line:
                # The rest of a line whose rows were read: nothing more when empty.
                in_line = False
                if line == "" or line == "\r":
                    continue
            text = line[:-1] if line.endswith("\r") else line
            found = _row_fields(text, width) if len(line) < MAX_LINE else None
            if found is not None:
                parts = [(found, start, position)]
            else:
                split = _glued_split(text, width) if len(line) < MAX_LINE else None
                if split is None or split[1] is None:
                    if rows.size:
                        yield self._counted(rows.block())
                    self._skip(line_number)
                    if split is None:
                        continue
                cut, head, tail = split
                parts = [(head, start, start + cut)] if head is not None else []
                parts.append((tail, start + cut, position))
            for (fields, local), row_start, row_end in parts:
                instant = _instant_seconds(local, resolver.seconds)
                resolver.seconds = instant
                rows.add(fields, instant, line_number, row_start, row_end)

    def forget_skipped(self) -> None:
        """Clears skipped_count and skipped_lines: the unreadable rows met so far are
        of no concern (they lie before a row that the caller does not want)."""
        self.skipped_count = 0
        self.skipped_lines = []

    def column_named(self, name: str) -> Column | None:
        """The Column whose name (member name) is `name`, or None."""
        for column in self.columns:
            if column.name == name:
                return column
        return None

    def describe_skipped(self) -> str:
        """"N unreadable rows skipped (lines a, b, ...)", or "" when none was."""
        if not self.skipped_count:
            return ""
        more = self.skipped_count > len(self.skipped_lines)
        return (f"{plural(self.skipped_count, 'unreadable row')} skipped "
                f"({lines_text(self.skipped_lines, more)})")

    def close(self) -> None:
        self._file.close()

    def __enter__(self) -> "MonthFile":
        return self

    def __exit__(self, *exc: object) -> typing.Literal[False]:
        self.close()
        return False


# ---------------------------------------------------------------- intervals


class Timed(Protocol):
    """What the gap rules need of a reading: its UTC instant (a Row, or a
    caller's lighter record of one)."""

    @property
    def utc(self) -> datetime.datetime: ...


class Clocked(Timed, Protocol):
    """A reading whose local time is shown with its clock."""

    @property
    def local(self) -> datetime.datetime: ...


_Reading = typing.TypeVar("_Reading", bound=Timed)


def usual_interval(rows: Iterable[Timed]) -> datetime.timedelta | None:
    """Median of the positive intervals between rows in time order, or None."""
    instants = sorted(row.utc for row in rows)
    steps = [b - a for a, b in zip(instants, instants[1:]) if b > a]
    if not steps:
        return None
    return statistics.median_low(steps)


def is_gap(step: datetime.timedelta, interval: datetime.timedelta | None) -> bool:
    """Whether `step`, the time between two rows, is a gap: longer than twice the
    usual interval. Never when the usual interval is unknown (None)."""
    return interval is not None and step > 2 * interval


def gaps(rows: Iterable[_Reading],
         interval: datetime.timedelta | None) -> list[tuple[_Reading, _Reading]]:
    """(row before, row after) for every interval longer than twice the usual one."""
    if interval is None:
        return []
    ordered = sorted(rows, key=lambda r: r.utc)
    return [(a, b) for a, b in zip(ordered, ordered[1:]) if is_gap(b.utc - a.utc, interval)]


def gap_time(found: Iterable[tuple[Timed, Timed]]) -> datetime.timedelta:
    """The time spent in the gaps `found` (as gaps() gives them): a timedelta."""
    return sum((b.utc - a.utc for a, b in found), datetime.timedelta())


def duration_text(delta: datetime.timedelta) -> str:
    """A duration as "N min", "H h MM min" or "D d H h MM min", rounded down to the minute."""
    minutes = int(delta.total_seconds() // 60)
    days, minutes = divmod(minutes, 24 * 60)
    hours, minutes = divmod(minutes, 60)
    if days:
        return f"{days} d {hours} h {minutes:02d} min"
    if hours:
        return f"{hours} h {minutes:02d} min"
    return f"{minutes} min"


def month_file_name(year: int, month: int) -> str:
    """The recorder's name of the month file of `year`, `month`: "AL_yyyy-mm.txt"."""
    return f"AL_{year:04d}-{month:02d}.txt"


_MONTH_IN_NAME = re.compile(r"AL_([0-9]{4})-([0-9]{2})")


def is_month_file_name(name: str) -> bool:
    """Whether `name` (a file name, no folder) is the recorder's name of a month
    file, "AL_yyyy-mm.txt": never "AL_Config.txt"."""
    found = _MONTH_IN_NAME.match(name)
    return found is not None and name[found.end():] == ".txt"


def name_month(name: str) -> tuple[int, int] | None:
    """(year, month) that a file's name (no folder) gives: the first "AL_yyyy-mm"
    in it, as its digits say, so that the month may be 00 or 13 (the caller
    tells that it is no month); None when there is none. A month file's own
    name "AL_yyyy-mm.txt" always gives one."""
    found = _MONTH_IN_NAME.search(name)
    return None if found is None else (int(found.group(1)), int(found.group(2)))


def month_files(paths: Iterable[str]) -> list[str]:
    """The month files that command-line `paths` name, in order: a folder stands
    for its month files (AL_yyyy-mm.txt, oldest first), any other path for itself,
    so that a file that is not a month file is still read and refused by
    MonthFile with its reason. MonthFileError when a folder cannot be listed or
    holds no month file."""
    found = []
    for path in paths:
        if not os.path.isdir(path):
            found.append(path)
            continue
        try:
            names = sorted(n for n in os.listdir(path)
                           if is_month_file_name(n) and os.path.isfile(os.path.join(path, n)))
        except OSError as e:
            raise MonthFileError(f"{terminal_text(path)}: {e.strerror or e}") from None
        if not names:
            raise MonthFileError(f"{terminal_text(path)}: no month file (AL_yyyy-mm.txt) in this folder")
        found.extend(os.path.join(path, n) for n in names)
    return found


def month_span(year: int, month: int) -> tuple[datetime.datetime, datetime.datetime]:
    """The local first instant of the month and of the next one (naive datetimes)."""
    start = datetime.datetime(year, month, 1)
    days = calendar.monthrange(year, month)[1]
    return start, start + datetime.timedelta(days=days)


def stamp_text(local: datetime.datetime) -> str:
    """A local date and time as "yyyy-mm-dd hh:mm"."""
    return local.strftime("%Y-%m-%d %H:%M")


def offset_text(row: Clocked) -> str:
    """The offset of a row's local time from UTC as "UTC+1" or "UTC+2": the French
    clock the recorder wrote it in (whatever this computer's own zone)."""
    hours = round((row.local - row.utc.replace(tzinfo=None)).total_seconds() / 3600)
    return f"UTC{hours:+d}"


def french_time_text(row: Clocked) -> str:
    """A row's date and time with its clock: "yyyy-mm-dd hh:mm French time (UTC+1)"."""
    return f"{stamp_text(row.local)} French time ({offset_text(row)})"
