#!/usr/bin/python3
"""Properties of tools/brumalog_tools/month.py, the month-file reader every tool stands on,
over files made at random with Debian's python3-hypothesis (so run by /usr/bin/python3):

- whatever bytes a file holds, reading it gives either rows, every line after the
  header read or counted as unreadable, or the refusal that it has no header block;
  no other exception escapes;
- a month written from known readings, as the recorder writes them, reads back to
  those readings and their instants;
- a row cut at any byte, with the next run's row written after it on the same line,
  counts as one unreadable row, and the next row is read whole.

The examples are the same at every run (derandomized), so that the suite's result
does not change from one run to the next; BRUMALOG_HYPOTHESIS_EXAMPLES=N asks for N
examples per property instead of the default, and BRUMALOG_HYPOTHESIS_RANDOM=1 for
new random ones.
"""

import atexit
import datetime
import io
import os
import shutil
import sys
import tempfile
import unittest

# Hypothesis keeps caches in a folder of its own, by default in the current one:
# a temporary one here, so that the tree and the build stay as they were.
_STORAGE = tempfile.mkdtemp(prefix="brumalog-hypothesis.")
atexit.register(shutil.rmtree, _STORAGE, True)
os.environ["HYPOTHESIS_STORAGE_DIRECTORY"] = _STORAGE

from hypothesis import HealthCheck, assume, given, settings, strategies as st  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.dont_write_bytecode = True
from brumalog_tools import month as bm  # noqa: E402
import month_fixture as mf  # noqa: E402

UTC = datetime.timezone.utc

settings.register_profile(
    "suite",
    max_examples=int(os.environ.get("BRUMALOG_HYPOTHESIS_EXAMPLES", "200")),
    derandomize=not os.environ.get("BRUMALOG_HYPOTHESIS_RANDOM"),
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
settings.load_profile("suite")

# ---------------------------------------------------------------- the recorder's time


EPOCH = datetime.datetime(1970, 1, 1)


def last_sunday(year, month):
    """The day of the last Sunday of March or October (31 days)."""
    return 31 - (datetime.date(year, month, 31).weekday() + 1) % 7


def offset(instant):
    """What the recorder adds to a UTC instant: summer time (2 h) from the last
    Sunday of March to the day before the last Sunday of October, by UTC days."""
    utc = EPOCH + datetime.timedelta(seconds=instant)
    summer = 3 < utc.month < 10
    if utc.month == 3:
        summer = utc.day >= last_sunday(utc.year, 3)
    if utc.month == 10:
        summer = utc.day < last_sunday(utc.year, 10)
    return 7200 if summer else 3600


def local_fields(instant):
    """(year, month, day, hour, minute) of the local time written for an instant."""
    local = EPOCH + datetime.timedelta(seconds=instant + offset(instant))
    return local.year, local.month, local.day, local.hour, local.minute


def written_twice(instant):
    """Whether the local time of this instant is one of the hour written twice at the
    change to winter time (the file cannot tell its two instants apart)."""
    return offset(instant) != offset(instant + 3600) or offset(instant) != offset(instant - 3600)


def stamp(instant, date_sep, time_sep):
    year, month, day, hour, minute = local_fields(instant)
    return f"{day:02d}{date_sep}{month:02d}{date_sep}{year:04d} {hour:02d}{time_sep}{minute:02d}"


# ---------------------------------------------------------------- made-up months

# The separators a locale may give: one printable character, never the field end.
separators = st.sampled_from([c for c in map(chr, range(0x21, 0x7F)) if c != ";"])
# From 2000 to the last stamp whose local time the recorder can write.
instants = st.integers(946684800, 2147480047)
# Texts a sensor may send in place of a number: letters and blanks inside, no digit
# (a text is never taken for a time stamp), never the null cell's dashes.
texts = st.text(st.sampled_from("abcdefghijklmnopqrstuvwxyz ABCXYZ_-./\u00e9\u00e8\u00e0\u00b5"
                                "\u20ac\u00ff"), min_size=1, max_size=20).map(str.strip).filter(
                                    lambda t: t and t != bm.NULL_CELL)


@st.composite
def cell_texts(draw, kind):
    """The text of one cell the recorder writes for a column of `kind`, or None for null."""
    choice = draw(st.integers(0, 9))
    if choice == 0:
        return None
    if choice == 1:
        return draw(texts)
    if kind == "F":
        return f"{draw(st.integers(-600, 600)) / 10:.1f}"
    if kind == "R":
        return f"{draw(st.integers(0, 9999)) / 10:.1f}"
    if kind == "I":
        return str(draw(st.integers(0, 100)))
    day = datetime.date(2000, 1, 1) + datetime.timedelta(days=draw(st.integers(0, 36524)))
    return f"{day.day:02d}{day.month:02d}{day.year % 100:02d}"


@st.composite
def months(draw, min_rows=0):
    """(columns, date separator, time separator, readings): readings sorted by instant,
    each (instant, [cell text or None per column])."""
    columns = draw(st.integers(0, 24))
    kinds = mf.KINDS[:columns]
    chosen = draw(st.lists(instants, min_size=min_rows, max_size=12))
    readings = [(instant, [draw(cell_texts(kind)) for kind in kinds]) for instant in sorted(chosen)]
    return columns, draw(separators), draw(separators), readings


def row_text(instant, cells, date_sep, time_sep):
    return stamp(instant, date_sep, time_sep) + ";" + "".join(mf.cell(t) for t in cells)


def file_bytes(columns, lines):
    """A month file: the header block for `columns` (UTF-8), then the rows (Windows-1252)."""
    header = "".join(line + "\r\n" for line in mf.header(columns)).encode("utf-8")
    return header + b"".join(line.encode("cp1252") + b"\r\n" for line in lines)


# ---------------------------------------------------------------- any bytes

digits = st.text("0123456789", min_size=1, max_size=5)


@st.composite
def row_like_lines(draw, columns):
    """Bytes that look more or less like a row: a time stamp of any digits and
    separators, then fields of number-like, blank or arbitrary bytes, as many as the
    header's columns or any number."""
    two = st.integers(0, 99).map("{:02d}".format)
    four = st.integers(0, 9999).map("{:04d}".format)
    sep = st.one_of(separators, st.sampled_from([" ", ";", "\t", "", "//"]))
    if draw(st.booleans()):
        stamp_text = (draw(two) + draw(sep) + draw(two) + draw(sep) + draw(four) +
                      draw(st.sampled_from([" ", " ", "", "  "])) + draw(two) + draw(sep) +
                      draw(two))
    else:  # any date and time of the calendar, its first and last days among them
        d = draw(st.one_of(
            st.datetimes(),
            st.integers(0, 2 * 1440).map(lambda m: datetime.datetime.min + datetime.timedelta(
                minutes=m)),
            st.integers(0, 2 * 1440).map(lambda m: datetime.datetime.max - datetime.timedelta(
                minutes=m))))
        s1, s2 = draw(separators), draw(separators)
        stamp_text = f"{d.day:02d}{s1}{d.month:02d}{s1}{d.year:04d} {d.hour:02d}{s2}{d.minute:02d}"
    field = st.one_of(digits.map(lambda d: d[:-1] + "." + d[-1:]), digits, st.just(" ---- "),
                      st.just("       "), st.text(max_size=9))
    count = draw(st.one_of(st.just(columns), st.integers(0, 26)))
    fields = draw(st.lists(field, min_size=count, max_size=count))
    line = (stamp_text + ";" + "".join(f + ";" for f in fields)).encode("utf-8")
    cut = draw(st.integers(0, len(line)))
    return line[:cut] + draw(st.binary(max_size=12)) if draw(st.booleans()) else line


@st.composite
def damaged_files(draw):
    """A header block (sometimes damaged), then lines of rows, row-like bytes and any
    bytes, ended by CR LF, LF, CR or nothing."""
    columns = draw(st.integers(0, 24))
    header = "".join(line + "\r\n" for line in mf.header(columns)).encode("utf-8")
    if draw(st.integers(0, 9)) == 0:
        at = draw(st.integers(0, len(header)))
        header = header[:at] + draw(st.binary(max_size=8)) + header[at + draw(st.integers(0, 4)):]
    _, date_sep, time_sep, readings = draw(months())
    pieces = [row_text(i, cells[:columns] + [None] * (columns - len(cells)), date_sep,
                       time_sep).encode("cp1252") for i, cells in readings]
    pieces += draw(st.lists(st.one_of(row_like_lines(columns), st.binary(max_size=80)),
                            max_size=8))
    pieces = draw(st.permutations(pieces))
    ends = st.sampled_from([b"\r\n", b"\r\n", b"\n", b"\r", b""])
    return header + b"".join(p + draw(ends) for p in pieces)


def physical_lines(content):
    """The lines of a file as a reader of lines finds them: each ends after a LF."""
    stream = io.BytesIO(content)
    return [line for line in iter(stream.readline, b"")]


class MonthFileTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="brumalog-month-property-test.")
        self.addCleanup(shutil.rmtree, self.folder)
        self.path = os.path.join(self.folder, "AL_2024-05.txt")

    def read(self, content):
        """(columns, rows, skipped count, description) of a file of `content`, or the
        MonthFileError it gives."""
        with open(self.path, "wb") as f:
            f.write(content)
        try:
            month = bm.MonthFile(self.path)
        except bm.MonthFileError as refusal:
            return refusal
        with month:
            rows = list(month)
            return month.columns, rows, month.skipped_count, month.describe_skipped()


class AnyBytesTest(MonthFileTestCase):
    def check(self, content):
        got = self.read(content)
        if isinstance(got, bm.MonthFileError):
            self.assertEqual(str(got), bm.NO_HEADER)
            return
        columns, rows, skipped, described = got
        lines = physical_lines(content)
        data_lines = len(lines) - 6
        self.assertGreaterEqual(data_lines, 0)
        numbers = [row.line_number for row in rows]
        self.assertEqual(numbers, sorted(numbers))
        self.assertTrue(all(7 <= n <= 6 + data_lines for n in numbers))
        # Every line gives a row or is counted, and no line is counted twice.
        self.assertLessEqual(skipped, data_lines)
        self.assertGreaterEqual(skipped, data_lines - len(set(numbers)))
        if skipped:
            self.assertTrue(described.startswith(f"{skipped} unreadable row"), described)
        else:
            self.assertEqual(described, "")
        # A line that parse_row reads as one row gives that row and no other,
        # whether the reader took it in a block of lines or alone.
        at_line = {}
        for row in rows:
            at_line.setdefault(row.line_number, []).append((row.local, row.cells))
        for number, raw in enumerate(lines[6:], 7):
            alone = bm.parse_row(bm.row_text(raw), number, len(columns))
            if alone is not None:
                self.assertEqual(at_line.get(number), [(alone.local, alone.cells)])
        for row in rows:
            self.assertEqual(len(row.cells), len(columns))
            self.assertEqual(row.utc.tzinfo, UTC)
            # One of the instants written so, or winter time for a local time never
            # written.
            self.assertIn(row.utc, bm.utc_candidates(row.local) or
                          [row.local.replace(tzinfo=UTC) - datetime.timedelta(hours=1)])
            self.assertIsInstance(row.timestamp(), int)
            for j, column in enumerate(columns):
                value = row.number(j)
                self.assertTrue(value is None or isinstance(value, float))
                if column.kind == "T":
                    bm.parse_date_cell(row.cells[j])

    @given(st.binary(max_size=400))
    def test_any_bytes(self, content):
        self.check(content)

    @given(damaged_files())
    def test_damaged_months(self, content):
        self.check(content)


class RoundTripTest(MonthFileTestCase):
    @given(months())
    def test_readings_read_back(self, month):
        columns, date_sep, time_sep, readings = month
        assume(not any(written_twice(instant) for instant, _ in readings))
        lines = [row_text(instant, cells, date_sep, time_sep) for instant, cells in readings]
        got_columns, rows, skipped, _ = self.read(file_bytes(columns, lines))
        self.assertEqual([c.member for c in got_columns], mf.MEMBERS[:columns])
        self.assertEqual(skipped, 0)
        self.assertEqual(len(rows), len(readings))
        for line_number, (row, (instant, cells)) in enumerate(zip(rows, readings), start=7):
            self.assertEqual(row.line_number, line_number)
            self.assertEqual(row.local, datetime.datetime(*local_fields(instant)))
            self.assertEqual(row.timestamp(), instant - instant % 60)
            self.assertEqual(row.cells, cells)
            for j, (kind, text) in enumerate(zip(mf.KINDS, cells)):
                # The cells written from numbers, dates included, read as numbers;
                # the texts (which hold no digit) and nulls do not.
                is_number = text is not None and any(c.isdigit() for c in text)
                self.assertEqual(row.number(j), float(text) if is_number else None)
                if kind == "T" and is_number:  # written from a date of 2000 to 2099
                    self.assertEqual(bm.parse_date_cell(text),
                                     datetime.date(2000 + int(text[4:]), int(text[2:4]),
                                                   int(text[:2])))


class TornRowTest(MonthFileTestCase):
    @given(months(min_rows=2), st.data())
    def test_cut_row_counted_and_next_row_read(self, month, data):
        columns, date_sep, time_sep, readings = month
        assume(not any(written_twice(instant) for instant, _ in readings))
        lines = [row_text(instant, cells, date_sep, time_sep) for instant, cells in readings]
        k = data.draw(st.integers(0, len(lines) - 2), label="cut row")
        cut = data.draw(st.integers(1, len(lines[k])), label="bytes kept")
        torn = lines[:k] + [lines[k][:cut] + lines[k + 1]] + lines[k + 2:]
        _, rows, skipped, described = self.read(file_bytes(columns, torn))
        whole = cut == len(lines[k])  # only its line end was lost
        expected = readings if whole else readings[:k] + readings[k + 1:]
        self.assertEqual(skipped, 0 if whole else 1)
        if not whole:
            self.assertEqual(described, f"1 unreadable row skipped (line {7 + k})")
        # Rows keep their lines; the torn line is line 7 + k, and the lines after it
        # come one earlier than the rows were written.
        lines_of = [7 + i if i <= k else 6 + i for i in range(len(readings))]
        if not whole:
            del lines_of[k]
        self.assertEqual([(row.line_number, row.timestamp(), row.cells) for row in rows],
                         [(line, instant - instant % 60, cells)
                          for line, (instant, cells) in zip(lines_of, expected)])


class CalendarTest(unittest.TestCase):
    """The time computation of these tests, against dates known by heart."""

    def test_known_instants(self):
        cases = [
            # instant, local fields the recorder writes
            (0, (1970, 1, 1, 1, 0)),
            (951782400, (2000, 2, 29, 1, 0)),
            (1711843199, (2024, 3, 31, 0, 59)),  # 23:59 UTC on the Saturday
            (1711843200, (2024, 3, 31, 2, 0)),  # the last Sunday of March, 00:00 UTC
            (1729987199, (2024, 10, 27, 1, 59)),
            (1729987200, (2024, 10, 27, 1, 0)),  # the last Sunday of October
            (4102444800, (2100, 1, 1, 1, 0)),
        ]
        for instant, fields in cases:
            with self.subTest(instant=instant):
                self.assertEqual(local_fields(instant), fields)


if __name__ == "__main__":
    unittest.main()
