"""Exports Brumalog month files (AL_yyyy-mm.txt) for time-series engines.

  brumalog-export --format influx|csv|openmetrics [--measurement NAME]
                  [--tag KEY=VALUE]... [--from TIME] [--state FILE] [--jobs N] MONTHFILE...
  brumalog-export --post URL --database NAME [--credentials FILE] [--timeout SECONDS]
                  [--batch POINTS] [--connections N] [--measurement NAME]
                  [--tag KEY=VALUE]... [--from TIME] [--state FILE] [--jobs N] MONTHFILE...
  brumalog-export --commit-state FILE

writes every readable row of the files, read in the order given, to standard
output, each at its UTC instant. A folder stands for its month files
(AL_yyyy-mm.txt, oldest first; never AL_Config.txt):

  influx       InfluxDB line protocol, nanosecond time stamps
  csv          RFC 4180 with a header line "time,<tags>,<columns>", for
               PostgreSQL's COPY ... WITH (FORMAT csv, HEADER true) and pandas
  openmetrics  one gauge family per number column, for
               promtool tsdb create-blocks-from openmetrics

Columns are named by the sensor's member names, found by the labels of each
file's own header. Rows that cannot be read are skipped and counted on
standard error; so are rows not later than the row before them (a repeated
reading or a clock set back), which no engine could keep as a separate point,
and cells that hold no reading (a text in a number column or the date column).

--post sends the line protocol to an InfluxDB 1.x server itself (its /write
endpoint, in batches, several at once), reading the user and password, when
the server wants them, from --credentials FILE (lines "user NAME" and
"password SECRET", a file only its owner may read) or from INFLUX_USERNAME and
INFLUX_PASSWORD.

--state FILE keeps a bookmark: the last row the destination confirmed. A run
with it sends only the rows after that one. With --post the server's answer
confirms each batch, and the bookmark moves after it; on standard output
nothing can tell whether the rows arrived, so the bookmark moves only when
`--commit-state FILE` is run after the reader of the output succeeded.

--jobs N reads and formats the files in up to N processes at once (default:
one per processor), the output of each file kept in a temporary file until
its turn: the output, the messages and the bookmark are those of one process.

Exit status: 0 done; 1 the export could not be made (a file, the bookmark, an
option); 2 wrong use; 3 the server did not confirm the rows (it refused them,
could not be reached or did not answer in time): the bookmark keeps the last
row it confirmed, and the next run sends the rest.
"""

import argparse
import datetime
import itertools
import operator
import os
import re
import stat
import sys
import tempfile
import typing
from collections.abc import Callable, Iterable, Sequence

from . import durable
from . import jobs as brumalog_jobs
from . import month as brumalog_month
from . import times
from .month import label_value, lines_text, plural, terminal_text

if typing.TYPE_CHECKING:
    import http.client

PROG = "brumalog-export"
METRIC_NAME = re.compile(r"[a-zA-Z_:][a-zA-Z0-9_:]*\Z")
LABEL_NAME = re.compile(r"[a-zA-Z_][a-zA-Z0-9_]*\Z")
SHOWN = 5
IS_NUMBER = brumalog_month.NUMBER.match
BATCH_POINTS = 5000
BATCH_BYTES = 4 << 20  # well below InfluxDB's limit on a request's body (25 MB)
TIMEOUT = 30.0
CONNECTIONS = 4
DESTINATION_FAILED = 3


class Failure(Exception):
    """Ends the run with one line on standard error and exit status 1."""

    status = 1


class DestinationFailure(Failure):
    """The server did not confirm rows: exit status 3, the bookmark kept."""

    status = DESTINATION_FAILED


# ---------------------------------------------------------------- values


class Field:
    """One exported column, the same for every file that has it.

    A numeric field carries the cell's number as the recorder wrote it (such as
    20.5, -0.0, 100 or 1.5E17: a decimal text that every engine reads as the same
    float); the date column an ISO date, from its ddmmyy cells; a column the
    recorder does not write carries its cells' texts as they are."""

    def __init__(self, column: brumalog_month.Column) -> None:
        self.name = column.name
        self.numeric = column.numeric
        self.date = column.kind == "T"

    def value(self, text: str) -> str | None:
        """The exported text of a cell that is not null, or None when it holds no
        reading: a text in a number column, or in the date column a text that is
        not a date (a database column of dates could not take it)."""
        if self.numeric:
            return text if IS_NUMBER(text) else None
        if self.date:
            day = brumalog_month.parse_date_cell(text)
            return day.isoformat() if day is not None else None
        return text


class NotReading(Exception):
    """A cell that holds no reading, met by a Values lookup."""


class Values(dict[str, str]):
    """The exported text of each cell of a field, by the cell as written (blanks
    kept), "" for a null cell: looked up by a row block's whole column at once.
    A cell seen once is known after; a cell that holds no reading raises
    NotReading each time, to be counted where it is. One Values serves all the
    number columns: their texts do not depend on the column.

    quote: what a writer makes of a text (not for numbers)."""

    LIMIT = 1 << 16  # cells kept; beyond, a cell is made afresh each time

    def __init__(self, field: Field, quote: Callable[[str], str] | None = None) -> None:
        super().__init__()
        self.field = field
        self.quote = quote

    def __missing__(self, cell: str) -> str:
        text = cell.strip(" ")
        if text == brumalog_month.NULL_CELL:
            value = ""
        else:
            found = self.field.value(text)
            if found is None:
                raise NotReading
            value = found
            if not self.field.numeric:
                assert self.quote is not None  # given with every field of texts
                value = self.quote(value)
        if len(self) < self.LIMIT:
            self[cell] = value
        return value


NUMBER_FIELD = Field(brumalog_month.Column(0, "temp", ""))


def plan_of(fields: Iterable[Field], quote: Callable[[str], str]) -> dict[str, Values]:
    """{name: Values} for the fields: one Values for all the number columns."""
    numbers = Values(NUMBER_FIELD)
    return {field.name: numbers if field.numeric else Values(field, quote) for field in fields}


def column_values(block: brumalog_month.RowBlock, kept: list[int] | None,
                  plan: Sequence[Values], counts: "FileCounts") -> list[list[str]]:
    """The values of the kept rows of a block (all when `kept` is None), one list
    per column of `plan` (each column's Values), counting the cells that are not
    readings in row order."""
    misses = []
    pick: Callable[[Sequence[str]], Sequence[str]] | None
    if kept is None:
        pick = None
    elif len(kept) == 1:
        only = kept[0]

        def pick(cells: Sequence[str]) -> Sequence[str]:
            return [cells[only]]
    else:
        pick = operator.itemgetter(*kept)
    columns = []
    for j, values in enumerate(plan):
        cells: Sequence[str] = block.column(j)
        if pick is not None:
            cells = pick(cells)
        try:
            columns.append(list(map(values.__getitem__, cells)))
        except NotReading:
            found = []
            for k, cell in enumerate(cells):
                try:
                    found.append(values[cell])
                except NotReading:
                    found.append("")
                    misses.append((k, j))
            columns.append(found)
    if misses:
        lines = block.line_numbers if kept is None else [block.line_numbers[k] for k in kept]
        for k, _ in sorted(misses):
            counts.not_readings.add(lines[k])
    return columns


def nulls(values: list[str]) -> list[int]:
    """The positions of the null cells ("") in a column's values, in order."""
    found = []
    if "" in values:
        k = -1
        try:
            while True:
                k = values.index("", k + 1)
                found.append(k)
        except ValueError:
            pass
    return found


# ---------------------------------------------------------------- formats


def influx_escape(text: str, specials: str) -> str:
    for c in specials:
        text = text.replace(c, "\\" + c)
    return text


def influx_name(text: str, what: str, key: bool = False, literal_backslash: bool = False) -> None:
    """Checks a measurement, tag or field name or tag value for the line protocol.

    key: a tag or field key, which may not be "time" (InfluxDB drops a point with
    such a tag, and such a field of every point).
    literal_backslash: a measurement or field key, where InfluxDB takes a backslash
    before ',', ' ' or '=' as an escape whatever precedes it, so that it cannot
    be written (a field key so written makes the whole request fail)."""
    if not text:
        raise Failure(f"{what} is empty, which the line protocol cannot carry")
    if "\n" in text or "\r" in text:
        raise Failure(f"{what} {text!r} holds a line break, which the line protocol cannot carry")
    if text.endswith("\\"):
        raise Failure(f"{what} {text!r} ends with a backslash, which the line protocol cannot carry")
    if literal_backslash and re.search(r"\\[, =]", text):
        raise Failure(f"{what} {text!r} holds a backslash before ',', ' ' or '=', which the line "
                      "protocol cannot carry")
    if key and text == "time":
        raise Failure(f"{what} is 'time', which InfluxDB keeps for the time of each point")


_AFTER_FIRST = slice(1, None)
_PART = typing.cast(Callable[[str, slice], str], operator.getitem)


def kept_instants(block: brumalog_month.RowBlock, kept: list[int] | None) -> list[int]:
    return block.instants if kept is None else [block.instants[k] for k in kept]


class Output(typing.Protocol):
    """What a writer writes its text to: the run's standard output, a Batch of
    --post, or a worker's Sink."""

    def write(self, text: str, /) -> object: ...


def output_file(out: Output) -> typing.TextIO:
    """The output of a writer that copies a worker's file or its spools into it:
    only the run's standard output is asked to."""
    return typing.cast(typing.TextIO, out)


class InfluxWriter:
    """Points of the line protocol; `scale` turns seconds into the stamps' unit
    (10**9 for nanoseconds)."""

    def __init__(self, out: Output, measurement: str, tags: Iterable[tuple[str, str]],
                 fields: Sequence[Field], scale: int = 1_000_000_000) -> None:
        influx_name(measurement, "the measurement", literal_backslash=True)
        if measurement.startswith("#"):
            raise Failure("the measurement may not start with '#' (a comment in the line protocol)")
        head = influx_escape(measurement, ", ")
        for key, value in sorted(tags):
            influx_name(key, "the tag key", key=True)
            influx_name(value, f"the value of tag {key}")
            head += f",{influx_escape(key, ', =')}={influx_escape(value, ', =')}"
        self.head = head + " "
        self.out = out
        self.write = out.write
        self.scale = scale
        self.keys: dict[str, str] = {}
        # a plain name, whose values hold no comma: numbers and dates
        self.plain: dict[str, bool] = {}
        for field in fields:
            influx_name(field.name, "the column name", key=True, literal_backslash=True)
            self.keys[field.name] = "," + influx_escape(field.name, ", =") + "="
            self.plain[field.name] = (re.fullmatch(r"[A-Za-z0-9_]+", field.name) is not None
                                      and (field.numeric or field.date))
        self.plan = plan_of(fields, lambda text: '"{}"'.format(
            text.replace("\\", "\\\\").replace('"', '\\"')))

    def block(self, block: brumalog_month.RowBlock, kept: list[int] | None,
              plan: Sequence[Values], counts: "FileCounts", names: Sequence[str]) -> int:
        """Writes the points of the kept rows of `block`, whose columns are `names`
        and their Values `plan`; returns how many. A row of null cells gives none:
        a point needs a field."""
        columns = column_values(block, kept, plan, counts)
        instants = kept_instants(block, kept)
        keys = [self.keys[name] for name in names]
        if columns and all(self.plain[name] for name in names):
            bodies = self.plain_bodies(keys, columns)
        else:
            parts = []
            for key, values in zip(keys, columns):
                found = list(map(operator.add, itertools.repeat(key), values))
                for k in nulls(values):
                    found[k] = ""
                parts.append(found)
            bodies = list(map("".join, zip(*parts))) if parts else []
        if "" in bodies or len(bodies) != len(instants):
            pairs = [(body, instant) for body, instant in zip(bodies, instants) if body]
            bodies = [body for body, _ in pairs]
            instants = [instant for _, instant in pairs]
        if bodies:
            self.write("".join(itertools.chain.from_iterable(zip(
                itertools.repeat(self.head),
                map(_PART, bodies, itertools.repeat(_AFTER_FIRST)),
                map(" {}\n".format, map(operator.mul, instants, itertools.repeat(self.scale)))))))
        return len(bodies)

    @staticmethod
    def plain_bodies(keys: list[str], columns: list[list[str]]) -> list[str]:
        """",key=value..." of each row, its null cells' keys taken out after: the
        keys are plain names and no value holds a comma, so the only ",key=," of a
        row is that of its null cell."""
        interleaved: list[Iterable[str]] = []
        for key, values in zip(keys, columns):
            interleaved += (itertools.repeat(key), values)
        bodies = list(map("".join, zip(*interleaved)))
        rows: dict[int, list[int]] = {}
        for j, values in enumerate(columns):
            for k in nulls(values):
                rows.setdefault(k, []).append(j)
        last = len(keys) - 1
        for k, found in rows.items():
            body = bodies[k]
            for j in found:
                if j == last:
                    body = body[:-len(keys[j])]
                else:
                    body = body.replace(keys[j] + ",", ",", 1)
            bodies[k] = body
        return bodies

    def copy(self, fd: int, offset: int, size: int) -> None:
        """Writes `size` bytes of the file open as `fd` from `offset`: points made
        by a worker."""
        out = output_file(self.out)
        out.flush()
        copy_file(fd, out.fileno(), offset, size)

    def finish(self) -> None:
        pass


def csv_text(value: str) -> str:
    """A CSV field: quoted when it must be; the empty text is quoted so that it
    differs from the empty field of a null."""
    if value == "" or any(c in value for c in ',"\r\n') or value != value.strip():
        return '"' + value.replace('"', '""') + '"'
    return value


class UtcTexts(dict[int, str]):
    """"yyyy-mm-ddT" of a UTC day, by the day's number since 1970."""

    def __missing__(self, day: int) -> str:
        stamp = datetime.datetime.fromtimestamp(day * 86400, datetime.timezone.utc)
        text = self[day] = f"{stamp:%Y-%m-%dT}"
        return text


# "hh:mm:00Z" of each minute of a day: the rows' instants are whole minutes.
MINUTE_TEXTS = [f"{m // 60:02d}:{m % 60:02d}:00Z" for m in range(24 * 60)]


class CsvWriter:
    """The --tag keys are columns after the time, holding their value on every row."""

    def __init__(self, out: Output, tags: Sequence[tuple[str, str]],
                 fields: Sequence[Field]) -> None:
        names = [key for key, _ in tags] + [field.name for field in fields]
        for key, _ in tags:
            if key == "time" or key in names[len(tags):]:
                raise Failure(f"the tag {key} would be a second column of that name")
        self.out = out
        self.write = out.write
        self.position = {field.name: i for i, field in enumerate(fields)}
        self.header = "time," + ",".join(csv_text(name) for name in names) + "\r\n"
        self.start = "".join(f",{csv_text(value)}" for _, value in tags)
        self.width = len(fields)
        self.days = UtcTexts()
        self.plan = plan_of(fields, csv_text)

    def stamps(self, instants: Iterable[int]) -> list[str]:
        """"yyyy-mm-ddThh:mm:ssZ" of each instant (whole minutes)."""
        days = map(operator.floordiv, instants, itertools.repeat(86400))
        minutes = map(operator.floordiv, map(operator.mod, instants, itertools.repeat(86400)),
                      itertools.repeat(60))
        return list(map(operator.add, map(self.days.__getitem__, days),
                        map(MINUTE_TEXTS.__getitem__, minutes)))

    def block(self, block: brumalog_month.RowBlock, kept: list[int] | None,
              plan: Sequence[Values], counts: "FileCounts", names: Sequence[str]) -> int:
        columns = column_values(block, kept, plan, counts)
        stamps = self.stamps(kept_instants(block, kept))
        positions = [self.position[name] for name in names]
        if columns and positions == list(range(len(positions))):
            # The file's columns are the first ones of the export, in order.
            commas = itertools.repeat(",")
            cells = map("".join, zip(*itertools.chain.from_iterable(
                (commas, values) for values in columns)))
            tail = "," * (self.width - len(columns)) + "\r\n"
            text = "".join(itertools.chain.from_iterable(zip(
                stamps, itertools.repeat(self.start), cells, itertools.repeat(tail))))
        else:
            lines = []
            for k, stamp in enumerate(stamps):
                row = [""] * self.width
                for position, values in zip(positions, columns):
                    row[position] = values[k]
                lines.append(f"{stamp}{self.start},{','.join(row)}\r\n")
            text = "".join(lines)
        self.write(self.header + text)
        self.header = ""
        return len(stamps)

    def copy(self, fd: int, offset: int, size: int) -> None:
        """Writes `size` bytes of the file open as `fd` from `offset`: lines made by
        a worker, after the header when none was written yet."""
        self.write(self.header)
        self.header = ""
        out = output_file(self.out)
        out.flush()
        copy_file(fd, out.fileno(), offset, size)

    def finish(self) -> None:
        # A run with no new row still writes a valid file: the header alone.
        self.write(self.header)


# An OpenMetrics family being written: [its metric name (str), the start of its
# samples (str), its spool (a binary file, or None before its first sample)].
Family = list[typing.Any]


class OpenMetricsWriter:
    """Samples of one family must stand together: each family's lines are kept in a
    temporary file of its own while the rows stream, then written out in turn."""

    def __init__(self, out: Output, measurement: str, tags: Sequence[tuple[str, str]],
                 fields: Sequence[Field]) -> None:
        if not METRIC_NAME.match(measurement):
            raise Failure(f"the measurement {measurement!r} cannot start an OpenMetrics metric name "
                          "(letters, digits, '_' and ':', not starting with a digit)")
        for key, _ in tags:
            if not LABEL_NAME.match(key) or key.startswith("__"):
                raise Failure(f"the tag key {key!r} is not an OpenMetrics label name "
                              "(letters, digits and '_', not starting with a digit or '__')")
        labels = ",".join(f'{key}="{label_value(value)}"' for key, value in sorted(tags))
        suffix = "{" + labels + "} " if labels else " "
        self.out = out
        # name: [metric name, the start of its samples, spool or None]
        self.families: dict[str, Family] = {
            field.name: [f"{measurement}_{field.name}", f"{measurement}_{field.name}{suffix}", None]
            for field in fields if field.numeric}
        self.plan = plan_of(fields, lambda text: "")  # texts read for the counts alone

    def block(self, block: brumalog_month.RowBlock, kept: list[int] | None,
              plan: Sequence[Values], counts: "FileCounts", names: Sequence[str]) -> int:
        columns = column_values(block, kept, plan, counts)
        stamps = list(map(" {}\n".format, kept_instants(block, kept)))
        for name, values in zip(names, columns):
            family = self.families.get(name)
            if family is None:
                continue
            head = itertools.repeat(family[1])
            texts = []
            start = 0
            for end in nulls(values) + [len(values)]:
                texts.append("".join(itertools.chain.from_iterable(zip(
                    head, values[start:end], stamps[start:end]))))
                start = end + 1
            text = "".join(texts)
            if text:
                self.spool(family).write(text.encode("utf-8"))
        return len(stamps)

    @staticmethod
    def spool(family: Family) -> typing.IO[bytes]:
        if family[2] is None:
            family[2] = tempfile.TemporaryFile("w+b", buffering=1 << 16,
                                               prefix="brumalog-export.")
        return typing.cast(typing.IO[bytes], family[2])

    def hand_over(self, out: typing.IO[bytes]) -> list[tuple[str, int, int]]:
        """Appends each family's samples so far to the binary file `out` (a
        worker's output); [(field name, offset, size)] of them, in order."""
        found = []
        out.flush()
        offset = os.fstat(out.fileno()).st_size
        for key, (_, _, spool) in self.families.items():
            if spool is None:
                continue
            spool.flush()
            size = os.fstat(spool.fileno()).st_size
            copy_file(spool.fileno(), out.fileno(), 0, size)
            spool.close()
            found.append((key, offset, size))
            offset += size
        return found

    def take_family(self, key: str, fd: int, offset: int, size: int) -> None:
        """Appends `size` bytes of the file open as `fd` from `offset`, samples of
        the family of field `key` made by a worker."""
        spool = self.spool(self.families[key])
        spool.flush()
        copy_file(fd, spool.fileno(), offset, size)
        spool.seek(0, os.SEEK_END)  # its position as the kernel moved it

    def finish(self) -> None:
        out = output_file(self.out)
        for name, _, spool in self.families.values():
            if spool is None:
                continue
            out.write(f"# TYPE {name} gauge\n")
            spool.flush()
            out.flush()
            copy_file(spool.fileno(), out.fileno(), 0, os.fstat(spool.fileno()).st_size)
            spool.close()
        out.write("# EOF\n")


Writer = InfluxWriter | CsvWriter | OpenMetricsWriter


def copy_file(source: int, target: int, offset: int, size: int) -> None:
    """Copies `size` bytes from `offset` of the file open as `source` to the file or
    pipe `target` (at its position), in the kernel where it can."""
    end = offset + size
    start = offset
    try:
        while offset < end:
            sent = os.sendfile(target, source, offset, end - offset)
            if sent == 0:
                return
            offset += sent
        return
    except OSError as e:
        if offset != start or isinstance(e, BrokenPipeError):
            raise
    while offset < end:
        data = os.pread(source, min(1 << 20, end - offset), offset)
        if not data:
            return
        offset += len(data)
        view = memoryview(data)
        while view:
            view = view[os.write(target, view):]


# ---------------------------------------------------------------- the server


class InfluxServer:
    """POSTs batches of line protocol (second stamps) to an InfluxDB 1.x /write."""

    def __init__(self, url: str, database: str, credentials: tuple[str, str] | None,
                 timeout: float) -> None:
        # The modules that only sending needs are read here: a run that does not
        # send keeps their memory.
        import base64
        import urllib.parse
        parts = urllib.parse.urlsplit(url)
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise Failure(f"--post {terminal_text(url)!r} is not an http:// or https:// URL")
        if parts.username is not None or parts.password is not None:
            raise Failure("--post: give the user and password in a file (--credentials) or in "
                          "INFLUX_USERNAME and INFLUX_PASSWORD, not in the URL")
        if parts.query or parts.fragment or "?" in url or "#" in url:
            raise Failure("--post takes the server's address alone (such as "
                          "http://127.0.0.1:8086): the tool writes the /write query itself")
        if re.search(r"[\x00-\x20\x7f-\x9f]", url):
            raise Failure(f"--post {terminal_text(url)!r} holds a blank or a control character")
        try:
            port = parts.port
        except ValueError:
            raise Failure(f"--post {terminal_text(url)!r} has no valid port") from None
        self.url = url.rstrip("/")
        self.https = parts.scheme == "https"
        self.host = parts.hostname
        self.port = port
        query = urllib.parse.urlencode([("db", database), ("precision", "s")],
                                       quote_via=urllib.parse.quote)
        self.target = parts.path.rstrip("/") + "/write?" + query
        self.description = f"InfluxDB {self.url}/write?{query}"
        self.timeout = timeout
        self.headers = {"Content-Type": "text/plain; charset=utf-8",
                        "User-Agent": "brumalog-export"}
        if credentials is not None:
            user, password = credentials
            token = base64.b64encode(f"{user}:{password}".encode("utf-8")).decode("ascii")
            self.headers["Authorization"] = "Basic " + token
        self.connection: "http.client.HTTPConnection | None" = None

    def copy(self) -> "InfluxServer":
        """The same server, over a connection of its own."""
        twin = object.__new__(InfluxServer)
        twin.__dict__.update(self.__dict__, connection=None)
        return twin

    def connect(self) -> "http.client.HTTPConnection":
        import http.client
        if self.https:
            import ssl
            return http.client.HTTPSConnection(self.host, self.port, timeout=self.timeout,
                                               context=ssl.create_default_context())
        return http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)

    def post(self, body: bytes) -> None:
        """Sends one batch; DestinationFailure(cause) unless the server answered 2xx."""
        import http.client
        for attempt in (1, 2):
            reused = self.connection is not None
            if self.connection is None:
                self.connection = self.connect()
            try:
                self.connection.request("POST", self.target, body, self.headers)
                response = self.connection.getresponse()
                detail = response.read(1 << 16)
                if response.will_close or not response.isclosed():
                    self.close()
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError) as e:
                self.close()
                if reused and attempt == 1:
                    continue  # a kept connection the server had closed: once more on a new one
                raise DestinationFailure(f"{self.url} closed the connection "
                                         f"({e.strerror or 'without an answer'})") from None
            except TimeoutError:
                self.close()
                raise DestinationFailure(f"{self.url} did not answer within "
                                         f"{self.timeout:g} s") from None
            except ConnectionRefusedError:
                self.close()
                raise DestinationFailure(f"{self.url} refused the connection") from None
            except (OSError, http.client.HTTPException) as e:
                self.close()
                reason = getattr(e, "strerror", None) or getattr(e, "reason", None) or str(e) \
                    or type(e).__name__
                raise DestinationFailure(f"{self.url} could not be reached "
                                         f"({terminal_text(str(reason))})") from None
            if 200 <= response.status < 300:
                return
            raise DestinationFailure(f"{self.url} answered {response.status} "
                                     f"{terminal_text(response.reason or '')}".rstrip()
                                     + answer_detail(detail))

    def close(self) -> None:
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def answer_detail(body: bytes) -> str:
    """": <the server's error text>" from the body of an answer, or ""."""
    import json
    text = body.decode("utf-8", "replace").strip()
    try:
        error = json.loads(text).get("error")
        if isinstance(error, str):
            text = error
    except (ValueError, AttributeError):
        pass
    text = " ".join(text.split())
    if len(text) > 300:
        text = text[:300] + "..."
    return f": {terminal_text(text)}" if text else ""


def read_credentials(path: str | None) -> tuple[str, str] | None:
    """(user, password) from --credentials FILE, or from INFLUX_USERNAME and
    INFLUX_PASSWORD; None when neither gives a user."""
    if path is None:
        user = os.environ.get("INFLUX_USERNAME")
        if not user:
            return None
        return checked_user(user, "INFLUX_USERNAME"), os.environ.get("INFLUX_PASSWORD", "")
    shown = terminal_text(path)
    try:
        with open(path, "rb") as f:
            mode = os.fstat(f.fileno()).st_mode
            if not stat.S_ISREG(mode):
                raise Failure(f"{shown}: not a file")
            if mode & 0o077:
                raise Failure(f"{shown}: other users may read or change this file of "
                              f"credentials: make it yours alone (chmod 600 {shown})")
            data = f.read(1 << 16)
    except OSError as e:
        raise Failure(f"{shown}: {e.strerror or e}") from None
    found: dict[str, str] = {}
    for number, line in enumerate(data.decode("utf-8", "replace").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        key, _, value = line.partition(" ")
        if key not in ("user", "password") or key in found:
            raise Failure(f"{shown}: line {number} is not 'user NAME' or 'password SECRET', "
                          "each once")
        found[key] = value
    if not found.get("user"):
        raise Failure(f"{shown}: no line 'user NAME'")
    return checked_user(found["user"], shown), found.get("password", "")


def checked_user(user: str, where: str) -> str:
    if ":" in user:
        raise Failure(f"{where}: the user name holds ':', which HTTP's basic authentication "
                      "cannot carry")
    return user


class Sender:
    """Posts the batches over `connections` connections at once, while the next
    batches are being made: InfluxDB takes several at once faster than one after
    the other. Once the server took a batch and every batch before it, the
    bookmark (when there is one) moves to the place that came with it. The
    first failure stops the sending (the batches already on their way finish);
    send() or finish() then raises the failure of the earliest batch that
    failed, whose first row is the first row not confirmed."""

    def __init__(self, server: InfluxServer, bookmark: "Bookmark | None",
                 identity: list[tuple[str, str]] | None, connections: int) -> None:
        import queue
        import threading
        self.bookmark = bookmark
        self.identity = identity
        # a batch waits while the others are on their way
        self.queue: "queue.Queue[Parcel | None]" = queue.Queue(maxsize=1)
        self.lock = threading.Lock()
        self.sent = 0  # batches queued
        self.next = 0  # the first batch not taken by the server yet
        # batch number: its place, for the batches taken after one not yet
        self.taken: dict[int, Place | None] = {}
        self.failures: dict[int, Exception] = {}  # batch number: failure
        self.stopped = False
        self.threads = [threading.Thread(target=self.run, args=(server.copy(),),
                                         name=f"sender {n}", daemon=True)
                        for n in range(connections)]
        for thread in self.threads:
            thread.start()

    def send(self, body: bytes, place: "Place | None", unsent: str | None) -> None:
        """Queues a batch (b"" to move the bookmark alone); `unsent` names its first
        row for the line of a failure."""
        self.check()
        self.queue.put((self.sent, body, place, unsent))
        self.sent += 1

    def finish(self) -> None:
        """Waits for the batches queued; the failure of one of them, if any."""
        for _ in self.threads:
            self.queue.put(None)
        for thread in self.threads:
            thread.join()
        self.check()

    def abandon(self) -> None:
        self.stopped = True

    def check(self) -> None:
        with self.lock:
            if self.failures:
                raise self.failures[min(self.failures)]

    def run(self, server: InfluxServer) -> None:
        try:
            while True:
                item = self.queue.get()
                if item is None:
                    return
                number, body, place, unsent = item
                if self.failures or self.stopped:
                    continue
                try:
                    if body:
                        server.post(body)
                    self.taken_by_server(number, place)
                except DestinationFailure as e:
                    self.failed(number, DestinationFailure(
                        f"{e}; not sent: {unsent} and the rows after it, left for the next run"))
                except Exception as e:  # given to the main thread, which ends the run with it
                    self.failed(number, e)
        finally:
            server.close()

    def failed(self, number: int, failure: Exception) -> None:
        with self.lock:
            self.failures[number] = failure

    def taken_by_server(self, number: int, place: "Place | None") -> None:
        with self.lock:
            self.taken[number] = place
            moved = None
            while self.next in self.taken:
                moved = self.taken.pop(self.next) or moved
                self.next += 1
            if moved is not None and self.bookmark is not None:
                assert self.identity is not None  # given with the bookmark
                self.bookmark.confirmed = moved
                self.bookmark.save(self.identity)


# A batch for a sender's thread: its number, its body, the place the bookmark
# moves to once the server took it, and the text that names its first row.
Parcel = tuple[int, bytes, "Place | None", "str | None"]


class Batch:
    """The points of the next request."""

    def __init__(self) -> None:
        self.texts: list[str] = []
        self.size = 0

    def write(self, text: str) -> None:
        self.texts.append(text)
        self.size += len(text)

    def body(self) -> bytes:
        return "".join(self.texts).encode("utf-8")

    def clear(self) -> None:
        self.texts = []
        self.size = 0


# ---------------------------------------------------------------- the bookmark


BOOKMARK_NOTE = """\
# brumalog-export's bookmark of one feed: what it sends where, and the last
# row the destination confirmed. A run with --state and this file sends only
# the rows after that one. Remove the file to send every row again (a row sent
# again changes nothing at the destination).
"""
IDENTITY = ("source", "destination", "format", "measurement", "tag")
PLACE = ("line", "bytes", "row", "instant", "latest")


def escaped(text: str) -> str:
    """A text on one line of the bookmark: backslash and control characters as
    \\\\ and \\xNN."""
    return re.sub(r"[\\\x00-\x1f\x7f-\x9f]",
                  lambda m: "\\\\" if m.group() == "\\" else f"\\x{ord(m.group()):02x}", text)


def unescaped(text: str) -> str:
    return re.sub(r"\\(\\|x[0-9a-f]{2})",
                  lambda m: "\\" if m.group(1) == "\\" else chr(int(m.group(1)[1:], 16)), text)


def iso(instant: int) -> str:
    return datetime.datetime.fromtimestamp(instant, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


class Place:
    """A row of a month file: where it lies, what it says, its instant, and the
    latest instant the export had met up to it (the same unless rows went back)."""

    def __init__(self, path: str, line: int, start: int, end: int, stamp: str, instant: int,
                 latest: int) -> None:
        self.path = path
        self.line = line
        self.start = start
        self.end = end
        self.stamp = stamp
        self.instant = instant
        self.latest = latest

    def lines(self, name: str) -> list[str]:
        return [f"{name} {escaped(self.path)}",
                f"{name}-line {self.line}",
                f"{name}-bytes {self.start} {self.end}",
                f"{name}-row {escaped(self.stamp)}",
                f"{name}-instant {iso(self.instant)}",
                f"{name}-latest {iso(self.latest)}"]

    @classmethod
    def read(cls, values: dict[str, str], name: str,
             fail: Callable[[str], typing.NoReturn]) -> "Place | None":
        """The Place named `name` in the bookmark's `values`, None when absent."""
        if name not in values:
            if any(f"{name}-{key}" in values for key in PLACE):
                fail(f"'{name}' is missing")
            return None
        try:
            start, end = (int(n) for n in values[f"{name}-bytes"].split(" "))
            line = int(values[f"{name}-line"])
            instant, latest = (utc_seconds(values[f"{name}-{key}"])
                               for key in ("instant", "latest"))
        except KeyError as e:
            fail(f"'{e.args[0]}' is missing")
        except ValueError:
            fail(f"the place of '{name}' is not one the tool writes")
        if not 0 <= start < end or line < 1 or latest < instant:
            fail(f"the place of '{name}' is not one the tool writes")
        return cls(unescaped(values[name]), line, start, end, unescaped(values[f"{name}-row"]),
                   instant, latest)


def utc_seconds(text: str) -> int:
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
    return int(moment.replace(tzinfo=datetime.timezone.utc).timestamp())


class Bookmark:
    """The --state file: the feed it belongs to (the identity lines), the last row
    the destination confirmed, and the row an export to standard output reached,
    waiting for --commit-state."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.shown = terminal_text(path)
        # [(key, value)], None for a new bookmark
        self.identity: list[tuple[str, str]] | None = None
        self.confirmed: Place | None = None
        self.pending: Place | None = None
        try:
            with open(path, "rb") as f:
                if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                    raise Failure(f"{self.shown}: the bookmark is not a file")
                data = f.read(1 << 16)
        except FileNotFoundError:
            data = b""
        except OSError as e:
            raise Failure(f"{self.shown}: {e.strerror or e}") from None
        if data.strip():
            self.parse(data)

    def fail(self, why: str) -> typing.NoReturn:
        raise Failure(f"{self.shown} is not a bookmark this tool can use ({why}); give "
                      "--state a file of its own")

    def parse(self, data: bytes) -> None:
        # Paths that are not UTF-8 are written as their bytes, and read back so.
        text = data.decode("utf-8", "surrogateescape")
        lines = [line for line in text.splitlines() if line and not line.startswith("#")]
        if not lines or lines[0] != "feed 1":
            self.fail("it does not start with 'feed 1'")
        identity: list[tuple[str, str]] = []
        values: dict[str, str] = {}
        for line in lines[1:]:
            key, _, value = line.partition(" ")
            if key in IDENTITY:
                identity.append((key, unescaped(value)))
            elif (key in ("confirmed", "pending") or key.partition("-")[0] in ("confirmed", "pending")
                  and key.partition("-")[2] in PLACE) and key not in values:
                values[key] = value
            else:
                self.fail(f"the line {terminal_text(line[:40])!r}")
        self.identity = identity
        self.confirmed = Place.read(values, "confirmed", self.fail)
        self.pending = Place.read(values, "pending", self.fail)

    def check(self, identity: list[tuple[str, str]]) -> None:
        """Failure unless this bookmark is new or belongs to the feed `identity`."""
        if self.identity is None or self.identity == identity:
            return
        theirs = ["; ".join(v for k, v in self.identity if k == key) for key in IDENTITY]
        ours = ["; ".join(v for k, v in identity if k == key) for key in IDENTITY]
        for key, a, b in zip(IDENTITY, theirs, ours):
            if a != b:
                raise Failure(
                    f"{self.shown} is the bookmark of another feed: its {key} is "
                    f"{terminal_text(a or 'none')!r}, this run's {terminal_text(b or 'none')!r}. "
                    "Give each feed a bookmark of its own, or remove the file to send every row "
                    "again")

    def save(self, identity: list[tuple[str, str]]) -> None:
        """Writes the bookmark whole beside itself and renames it into place, so a
        crash or a full disk leaves the former one."""
        lines = [BOOKMARK_NOTE + "feed 1"]
        lines += [f"{key} {escaped(value)}" for key, value in identity]
        if self.confirmed is not None:
            lines += self.confirmed.lines("confirmed")
        if self.pending is not None:
            lines += ["# Sent to standard output, to be confirmed by --commit-state:"]
            lines += self.pending.lines("pending")
        text = "\n".join(lines) + "\n"
        try:
            # Readable by its owner alone, as it has always been.
            durable.write(self.path, text.encode("utf-8", "surrogateescape"), mode=0o600)
        except OSError as e:
            raise Failure(f"cannot write the bookmark {self.shown}: {e.strerror or e}") from None
        self.identity = identity


def commit(path: str) -> None:
    bookmark = Bookmark(path)
    if bookmark.pending is None or bookmark.identity is None:
        raise Failure(f"{bookmark.shown}: no export waits for confirmation: the last export "
                      "with this bookmark failed, or was confirmed already (the next export "
                      "sends the rows after the confirmed row)")
    bookmark.confirmed, bookmark.pending = bookmark.pending, None
    bookmark.save(bookmark.identity)


def row_at(month: brumalog_month.MonthFile, place: Place) -> bool:
    """Whether `place` still holds its row in the month file (before it is read)."""
    text = month.row_text(place.start, place.end)
    return (text is not None and text.split(";", 1)[0] == place.stamp
            and brumalog_month.parse_row(text, place.line, len(month.columns)) is not None)


# ---------------------------------------------------------------- export


class FileCounts:
    """What one file gave, for the messages on standard error: counts, and the
    first line numbers (each once) where they were found."""

    def __init__(self) -> None:
        self.not_later = Tally()
        self.not_readings = Tally()


class Tally:
    def __init__(self) -> None:
        self.count = 0
        self.lines: list[int] = []
        self.more_lines = False

    def add(self, line_number: int) -> None:
        self.count += 1
        if self.lines and self.lines[-1] == line_number:
            return
        if len(self.lines) < SHOWN:
            self.lines.append(line_number)
        else:
            self.more_lines = True

    def where(self) -> str:
        return lines_text(self.lines, self.more_lines)


def open_all(paths: Iterable[str]) -> list[brumalog_month.MonthFile]:
    """Every file opened and its header read before anything is written."""
    months: list[brumalog_month.MonthFile] = []
    resolver = brumalog_month.InstantResolver()
    try:
        for path in paths:
            try:
                month = brumalog_month.MonthFile(path, resolver)
            except brumalog_month.MonthFileError as e:
                raise Failure(f"{path}: {e}") from None
            months.append(month)
            names = [column.name for column in month.columns]
            twice = sorted({name for name in names if names.count(name) > 1})
            if twice:
                raise Failure(f"{path}: the header names the column {twice[0]!r} twice")
    except BaseException:
        for month in months:
            month.close()
        raise
    return months


def all_fields(months: Iterable[brumalog_month.MonthFile]) -> list[Field]:
    """The columns of all the files, each name once, in order of first appearance."""
    fields: dict[str, Field] = {}
    for month in months:
        for column in month.columns:
            if column.name not in fields:
                fields[column.name] = Field(column)
            elif fields[column.name].numeric != column.numeric:
                raise Failure(f"{month.path}: the column {column.name!r} holds numbers in one "
                              "file and texts in another")
    return list(fields.values())


class RowRef:
    """A row of a month file as the bookmark and the messages name it: row k of a
    block being read, or its values alone (whole()), as a worker hands them over."""

    __slots__ = ("path", "block", "k", "values")

    def __init__(self, path: str, block: brumalog_month.RowBlock | None, k: int,
                 values: tuple[int, int, int, str, int] | None = None) -> None:
        self.path = path
        self.block = block
        self.k = k
        self.values = values  # (line, start, end, stamp, instant) once taken from the block

    def whole(self) -> "RowRef":
        """The same row, holding its values instead of its block."""
        if self.values is not None:
            return self
        block, k = self.block, self.k
        assert block is not None
        start, end = block.place(k)
        return RowRef(self.path, None, 0, (block.line_numbers[k], start, end, block.stamp(k),
                                           block.instants[k]))

    def line_stamp_instant(self) -> tuple[int, str, int]:
        if self.values is not None:
            return self.values[0], self.values[3], self.values[4]
        block, k = self.block, self.k
        assert block is not None
        return block.line_numbers[k], block.stamp(k), block.instants[k]


class Progress:
    """Where an export stands: the last row read, and the first row kept since the
    last confirmation (the first row not sent, should the next one fail)."""

    def __init__(self) -> None:
        self.end: RowRef | None = None
        self.latest: int | None = None
        self.unsent: RowRef | None = None
        self.blocks = 0  # blocks read so far

    def place(self) -> "Place | None":
        if self.end is None:
            return None
        line, start, end, stamp, instant = typing.cast(
            tuple[int, int, int, str, int], self.end.whole().values)
        assert self.latest is not None
        return Place(os.path.realpath(self.end.path), line, start, end, stamp, instant,
                     self.latest)

    def unsent_text(self) -> str:
        assert self.unsent is not None
        line, stamp, instant = self.unsent.line_stamp_instant()
        return (f"{terminal_text(self.unsent.path)} line {line} "
                f"({terminal_text(stamp)} local time, {iso(instant)})")


class Reading:
    """What carries from one file to the next: the instant a row must pass to be
    exported (the latest kept, or --since), and the latest instant met."""

    def __init__(self, threshold: int, last: int | None) -> None:
        self.threshold = threshold
        self.last = last


FLOOR = -(1 << 62)  # the threshold before any row and without --since

# on_block(block, first kept row or None, points written, latest instant)
OnBlock = typing.Callable[[brumalog_month.RowBlock, "int | None", int, "int | None"], None]


def read_month(month: brumalog_month.MonthFile, writer: Writer, since: int | None,
               state: Reading, on_block: OnBlock) -> "FileCounts":
    """Writes the rows of one file later than `state.threshold` (moving it on),
    calling on_block after each block; the file's counts for its messages.
    Failure when the file cannot be read on."""
    counts = FileCounts()
    names = [column.name for column in month.columns]
    plan = [writer.plan[name] for name in names]
    threshold, last = state.threshold, state.last
    lower = operator.lt
    try:
        for block in month.blocks():
            instants = block.instants
            kept: list[int] | None
            if instants[0] > threshold and all(map(lower, instants,
                                                   itertools.islice(instants, 1, None))):
                kept = None
                last = threshold = instants[-1]
            else:
                kept = []
                for k, instant in enumerate(instants):
                    if instant > threshold:
                        kept.append(k)
                        last = threshold = instant
                    elif since is not None and instant <= since:
                        # What lies before a row older than --since is old news: a
                        # timer run would otherwise repeat it all month.
                        month.forget_skipped()
                        last = instant if last is None else max(last, instant)
                    else:
                        counts.not_later.add(block.line_numbers[k])
            points = 0
            first = None
            if kept is None or kept:
                first = 0 if kept is None else kept[0]
                points = writer.block(block, kept, plan, counts, names)
            state.threshold, state.last = threshold, last
            on_block(block, first, points, last)
    except brumalog_month.MonthFileError as e:
        raise Failure(f"{month.path}: {e}") from None
    return counts


# feed(progress, points written): called after each block of an export.
Feed = Callable[[Progress, int], None]


def export(months: list[brumalog_month.MonthFile], fields: list[Field], writer: Writer,
           since: int | None, start: Place | None = None, feed: Feed | None = None,
           workers: brumalog_jobs.Workers | None = None,
           plan: "WriterPlan | None" = None) -> tuple[int, Progress]:
    """Streams the rows of the files to the writer; returns the readable rows read
    and the Progress.

    start: the Place of a row in the first file, read after it (its latest
    instant as the last one exported); feed: called after each block with the
    Progress and the points just written. workers: the Workers that read the
    files, plan: the WriterPlan a worker makes its writer from (the files are
    read here when either is None). The output is the same either way."""
    last = None
    if start is not None:
        months[0].read_after(start.end, start.line)
        months[0].resolver.seconds = start.instant
        last = start.latest
    state = Reading(max(FLOOR if since is None else since, FLOOR if last is None else last), last)
    progress = Progress()

    def here(month: brumalog_month.MonthFile) -> int:
        """Reads `month` in this process, straight into the writer."""
        def on_block(block: brumalog_month.RowBlock, first: int | None, points: int,
                     latest: int | None) -> None:
            if first is not None and progress.unsent is None:
                progress.unsent = RowRef(month.path, block, first)
            progress.end = RowRef(month.path, block, block.size - 1)
            progress.latest = latest
            progress.blocks += 1
            if feed is not None:
                feed(progress, points)

        counts = read_month(month, writer, since, state, on_block)
        print_notes(file_notes(month, counts))
        return month.rows_read

    if plan is None or workers is None or workers.pool is None or len(months) < 2:
        return sum(map(here, months)), progress
    import shutil
    readable = 0
    folder = tempfile.mkdtemp(prefix="brumalog-export.")
    try:
        first_task = FileTask(months[0].path, months[0].columns, plan, since, state.threshold,
                              state.last, months[0].resolver.seconds, start,
                              os.path.join(folder, "0"))
        later = [FileTask(month.path, month.columns, plan, since, FLOOR if since is None else since,
                          None, None, None, os.path.join(folder, str(i)))
                 for i, month in enumerate(months[1:], 1)]
        resolved = first_task.resolver_seconds
        results = workers.ordered(export_file, [first_task] + later)
        for i, (month, result) in enumerate(zip(months, results)):
            # A worker but the first read its file as if no row came before: right
            # when its first row is later than every row before (files in order).
            if result.changed or (i > 0 and result.first_instant is not None
                                  and state.threshold >= result.first_instant):
                result.remove()
                month.resolver.seconds = resolved
                readable += here(month)
                resolved = month.resolver.seconds
                continue
            try:
                take(result, month, writer, progress, feed)
            finally:
                result.remove()
            if result.error is not None:
                raise Failure(result.error)
            if result.first_instant is not None:
                state.threshold, state.last = result.threshold, result.last
                resolved = result.resolver_seconds
            readable += result.rows_read
            print_notes(result.notes)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return readable, progress


class WriterPlan:
    """What a worker makes its writer from: the format and the writer's options."""

    def __init__(self, form: str, measurement: str, tags: list[tuple[str, str]],
                 fields: list[Field], scale: int = 1_000_000_000) -> None:
        self.form = form
        self.measurement = measurement
        self.tags = tags
        self.fields = fields
        self.scale = scale

    def writer(self, out: Output) -> Writer:
        """The writer of this format writing to `out`."""
        if self.form == "influx":
            return InfluxWriter(out, self.measurement, self.tags, self.fields, scale=self.scale)
        if self.form == "csv":
            return CsvWriter(out, self.tags, self.fields)
        return OpenMetricsWriter(out, self.measurement, self.tags, self.fields)


class FileTask:
    """One file for a worker: where to read it from and what came before it."""

    def __init__(self, path: str, columns: list[brumalog_month.Column], plan: WriterPlan,
                 since: int | None, threshold: int, last: int | None,
                 resolver_seconds: int | None, start: "Place | None", out: str) -> None:
        self.path = path
        self.columns = [(c.name, c.numeric) for c in columns]
        self.plan = plan
        self.since = since
        self.threshold = threshold
        self.last = last
        self.resolver_seconds = resolver_seconds
        self.start = start
        self.out = out  # the file the worker writes its output to


class Note:
    """What a worker's block gave: its output's length in bytes, its points, its
    first row kept (or None) and last row, and the latest instant after it."""

    __slots__ = ("size", "points", "first", "end", "latest")

    def __init__(self, size: int, points: int, first: RowRef | None, end: RowRef,
                 latest: int | None) -> None:
        self.size = size
        self.points = points
        self.first = first
        self.end = end
        self.latest = latest

    def __getstate__(self) -> tuple[object, ...]:
        return tuple(getattr(self, name) for name in self.__slots__)

    def __setstate__(self, state: tuple[object, ...]) -> None:
        for name, value in zip(self.__slots__, state):
            setattr(self, name, value)


class FileResult:
    """A worker's file: its output (in the file `out`), block by block, and the state
    the export is in after it."""

    def __init__(self, out: str) -> None:
        self.out = out
        self.changed = False  # the file is not the one the run opened: read it again here
        self.blocks: list[Note] = []
        self.first_instant: int | None = None  # of its first readable row
        self.threshold = FLOOR
        self.last: int | None = None
        self.resolver_seconds: int | None = None
        self.rows_read = 0
        self.notes: list[str] = []  # the file's messages
        self.error: str | None = None  # the Failure that ended the reading
        self.families: list[tuple[str, int, int]] = []  # OpenMetrics: name, offset, size

    def remove(self) -> None:
        try:
            os.unlink(self.out)
        except FileNotFoundError:
            pass


class Sink:
    """Gathers what a writer writes, to be taken a block at a time."""

    def __init__(self) -> None:
        self.texts: list[str] = []

    def write(self, text: str) -> None:
        self.texts.append(text)

    def take(self) -> bytes:
        data = "".join(self.texts).encode("utf-8")
        self.texts = []
        return data


def export_file(task: FileTask) -> FileResult:
    """A worker's reading of one file, its output written to task.out."""
    result = FileResult(task.out)
    resolver = brumalog_month.InstantResolver()
    resolver.seconds = task.resolver_seconds
    try:
        month = brumalog_month.MonthFile(task.path, resolver)
    except brumalog_month.MonthFileError:
        result.changed = True
        return result
    with month, open(task.out, "wb") as out:
        if [(c.name, c.numeric) for c in month.columns] != task.columns:
            result.changed = True
            return result
        if task.start is not None:
            month.read_after(task.start.end, task.start.line)
        sink = Sink()
        writer = task.plan.writer(sink)
        if isinstance(writer, CsvWriter):
            writer.header = ""  # written once, by the run
        state = Reading(task.threshold, task.last)

        def on_block(block: brumalog_month.RowBlock, first: int | None, points: int,
                     latest: int | None) -> None:
            data = sink.take()
            out.write(data)
            if result.first_instant is None:
                result.first_instant = block.instants[0]
            result.blocks.append(Note(
                len(data), points,
                RowRef(task.path, block, first).whole() if first is not None else None,
                RowRef(task.path, block, block.size - 1).whole(), latest))

        try:
            counts = read_month(month, writer, task.since, state, on_block)
            result.notes = file_notes(month, counts)
        except Failure as e:
            result.error = str(e)
        if isinstance(writer, OpenMetricsWriter):
            result.families = writer.hand_over(out)
        result.threshold, result.last = state.threshold, state.last
        result.resolver_seconds = resolver.seconds
        result.rows_read = month.rows_read
    return result


def take(result: FileResult, month: brumalog_month.MonthFile, writer: Writer,
         progress: Progress, feed: Feed | None) -> None:
    """Writes a worker's output as if its file had been read here: block after
    block to the writer's destination, the progress and feed as they would be."""
    # A worker's blocks carry lines of influx or csv (OpenMetrics samples come by
    # family), taken as texts by --post's writer alone.
    with open(result.out, "rb") as spool:
        fd = spool.fileno()
        if feed is None:
            size = sum(note.size for note in result.blocks)
            if size:
                typing.cast(InfluxWriter | CsvWriter, writer).copy(fd, 0, size)
        offset = 0
        for note in result.blocks:
            if feed is not None and note.size:
                typing.cast(InfluxWriter, writer).write(
                    os.pread(fd, note.size, offset).decode("utf-8"))
            offset += note.size
            if note.first is not None and progress.unsent is None:
                progress.unsent = note.first
            progress.end = note.end
            progress.latest = note.latest
            progress.blocks += 1
            if feed is not None:
                feed(progress, note.points)
        for name, start, size in result.families:
            typing.cast(OpenMetricsWriter, writer).take_family(name, fd, start, size)


def file_notes(month: brumalog_month.MonthFile, counts: FileCounts) -> list[str]:
    """The messages of one file: its rows skipped and cells left out."""
    notes = []
    if month.skipped_count:
        notes.append(month.describe_skipped())
    if counts.not_later.count:
        notes.append(f"{plural(counts.not_later.count, 'row')} not later than the row before "
                     f"left out ({counts.not_later.where()})")
    if counts.not_readings.count:
        n = counts.not_readings.count
        notes.append(f"{plural(n, 'cell')} that {'is' if n == 1 else 'are'} not a reading "
                     f"left out ({counts.not_readings.where()})")
    return [f"{PROG}: {month.path}: {note}" for note in notes]


def print_notes(notes: Iterable[str]) -> None:
    for note in notes:
        print(terminal_text(note), file=sys.stderr)



def resume(months: list[brumalog_month.MonthFile], bookmark: Bookmark | None
           ) -> tuple[list[brumalog_month.MonthFile], Place | None, int | None]:
    """(the files to read, the Place to read the first after, or None, and the
    instant up to which rows are old news): after the bookmark's row when it is
    still where it was, else every file with the rows up to its latest instant
    left out."""
    if bookmark is None or bookmark.confirmed is None:
        return months, None, None
    place = bookmark.confirmed
    for i, month in enumerate(months):
        if os.path.realpath(month.path) == place.path:
            if row_at(month, place):
                for old in months[:i]:
                    old.close()
                return months[i:], place, None
            break
    print(terminal_text(f"{PROG}: {bookmark.path}: the bookmark's row ({place.path} line "
                        f"{place.line}) is not where it was: reading every file again, sending "
                        f"the rows after {iso(place.latest)}"), file=sys.stderr)
    return months, None, place.latest


def identity_of(args: argparse.Namespace, paths: Iterable[str],
                destination: str) -> list[tuple[str, str]]:
    folders: list[str] = []
    for path in paths:
        folder = os.path.dirname(os.path.realpath(path))
        if folder not in folders:
            folders.append(folder)
    identity = [("source", folder) for folder in folders]
    identity.append(("destination", destination))
    identity.append(("format", args.format))
    if args.format != "csv":
        identity.append(("measurement", args.measurement))
    identity += [("tag", f"{key}={value}") for key, value in args.tag]
    return identity


def later_than(start: datetime.datetime | None, after: datetime.datetime | None) -> int | None:
    """The instant (whole seconds) that rows must be later than: that of --from
    (the rows from it on: the rows' instants are whole seconds), of --since (the
    rows later than it), or None for every row."""
    if start is not None:
        whole = times.seconds(start)
        return whole - 1 if start == times.seconds_instant(whole) else whole
    return None if after is None else times.seconds(after)


def parse_tag(text: str) -> tuple[str, str]:
    key, sep, value = text.partition("=")
    if not sep or not key:
        raise argparse.ArgumentTypeError(f"{text!r} is not KEY=VALUE")
    return key, value


Number = typing.TypeVar("Number", int, float)


def positive(kind: Callable[[str], Number]) -> Callable[[str], Number]:
    def parse(text: str) -> Number:
        try:
            value = kind(text)
        except ValueError:
            value = 0
        if not value > 0 or value != value or value == float("inf"):
            raise argparse.ArgumentTypeError(f"{text!r} is not a number above 0")
        return value
    return parse


def build_parser() -> argparse.ArgumentParser:
    """The command's options (its --help and its manual page)."""
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Export Brumalog month files for InfluxDB, PostgreSQL or Prometheus.",
        formatter_class=argparse.RawDescriptionHelpFormatter, epilog=times.help_table([
            ("--from TIME", "the rows from TIME on"),
            ("--since TIME", "the rows later than TIME, not at it (the older option, for a "
             "feed that gives the last instant it holds)"),
        ]) + "\n\nWith --state, only the rows after the bookmark's row, too.")
    parser.add_argument("--format", choices=["influx", "csv", "openmetrics"])
    parser.add_argument("--measurement", default="airlink",
                        help="InfluxDB measurement, prefix of the OpenMetrics names (default airlink)")
    parser.add_argument("--tag", action="append", default=[], type=parse_tag, metavar="KEY=VALUE",
                        help="tag of every InfluxDB point, label of every OpenMetrics sample")
    parser.add_argument("--from", dest="from_time", type=times.start_time, metavar="TIME",
                        help="only the rows from this time on (see the table below)")
    parser.add_argument("--since", type=times.start_time, metavar="TIME",
                        help="only the rows later than this time")
    parser.add_argument("--state", metavar="FILE",
                        help="bookmark: send only the rows after the last one the destination "
                        "confirmed, and keep the new last one here")
    parser.add_argument("--post", metavar="URL",
                        help="send the points to this InfluxDB 1.x server (such as "
                        "http://127.0.0.1:8086) instead of standard output")
    parser.add_argument("--database", metavar="NAME", help="the InfluxDB database of --post")
    parser.add_argument("--credentials", metavar="FILE",
                        help="for --post: the lines 'user NAME' and 'password SECRET' "
                        "(default: INFLUX_USERNAME and INFLUX_PASSWORD, when set)")
    parser.add_argument("--timeout", type=positive(float), default=TIMEOUT, metavar="SECONDS",
                        help=f"for --post: longest wait for the server, each time (default {TIMEOUT:g})")
    parser.add_argument("--batch", type=positive(int), default=BATCH_POINTS, metavar="POINTS",
                        help=f"for --post: points per request, about (default {BATCH_POINTS})")
    parser.add_argument("--connections", type=positive(int), default=CONNECTIONS, metavar="N",
                        help=f"for --post: requests on their way at once (default {CONNECTIONS})")
    parser.add_argument("--commit-state", metavar="FILE",
                        help="confirm the rows the last export with --state FILE wrote to "
                        "standard output: run it once their reader succeeded")
    brumalog_jobs.add_option(parser)
    parser.add_argument("monthfiles", nargs="*", metavar="MONTHFILE",
                        help="a month file, or a folder: its month files (AL_yyyy-mm.txt), "
                        "oldest first")
    return parser


class Waiting(typing.TypedDict):
    """What --post's batch holds: its points, and the number of blocks read when
    the last batch was sent (None before the first)."""

    points: int
    saved: int | None


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.commit_state is not None:
        alone = parser.parse_args(["--commit-state", args.commit_state])
        if vars(args) != vars(alone):
            parser.error("--commit-state FILE goes alone")
        try:
            commit(args.commit_state)
        except Failure as e:
            print(terminal_text(f"{PROG}: {e}"), file=sys.stderr)
            return e.status
        return 0
    if args.post is not None:
        if args.format not in (None, "influx"):
            parser.error("--post sends the line protocol: --format influx, or no --format")
        args.format = "influx"
        if not args.database:
            parser.error("--post needs --database NAME")
    elif args.format is None:
        parser.error("the following arguments are required: --format (or --post)")
    else:
        for option in ("database", "credentials"):
            if getattr(args, option) is not None:
                parser.error(f"--{option} goes with --post")
    if not args.monthfiles:
        parser.error("the following arguments are required: MONTHFILE")
    if args.from_time is not None and args.since is not None:
        parser.error("--from and --since say the same: give one")
    keys = [key for key, _ in args.tag]
    if len(set(keys)) != len(keys):
        parser.error("each --tag key may be given once")
    if args.format == "csv" and args.measurement != "airlink":
        parser.error("--measurement does not apply to csv (name the table in the COPY command)")

    out: typing.TextIO | None = None
    months: list[brumalog_month.MonthFile] = []
    server: InfluxServer | None = None
    workers: brumalog_jobs.Workers | None = None
    try:
        try:
            paths = brumalog_month.month_files(args.monthfiles)
        except brumalog_month.MonthFileError as e:
            raise Failure(str(e)) from None
        bookmark = Bookmark(args.state) if args.state is not None else None
        if args.post is not None:
            server = InfluxServer(args.post, args.database, read_credentials(args.credentials),
                                  args.timeout)
            destination = server.description
        else:
            destination = "standard output"
        if bookmark is not None:
            identity = identity_of(args, paths, destination)
            bookmark.check(identity)
            if not os.path.isdir(os.path.dirname(os.path.abspath(args.state))):
                raise Failure(f"cannot write the bookmark {bookmark.shown}: its folder does not "
                              "exist")
            if server is None and bookmark.pending is not None:
                # Whatever reads this export's output, the rows of the export before
                # are no longer to be confirmed by it.
                bookmark.pending = None
                bookmark.save(identity)
        months = open_all(paths)
        fields = all_fields(months)
        reading, start, old_news = resume(months, bookmark)
        since = later_than(args.from_time, args.since)
        if old_news is not None:
            since = old_news if since is None else max(since, old_news)
        writer: InfluxWriter | CsvWriter | OpenMetricsWriter
        # Before the sender's threads: the workers are forked.
        workers = brumalog_jobs.Workers(args.jobs, len(reading))
        if server is not None:
            batch = Batch()
            plan = WriterPlan("influx", args.measurement, args.tag, fields, scale=1)
            writer = plan.writer(batch)
            sender = Sender(server, bookmark, identity if bookmark is not None else None,
                            args.connections)
            waiting: Waiting = {"points": 0, "saved": None}

            def send(progress: Progress) -> None:
                """Hands the batch to the sender, with the place the bookmark moves to
                once the server took it."""
                place = progress.place() if bookmark is not None else None
                unsent = progress.unsent_text() if progress.unsent is not None else None
                sender.send(batch.body() if batch.texts else b"", place, unsent)
                batch.clear()
                waiting["points"] = 0
                waiting["saved"] = progress.blocks
                progress.unsent = None

            def feed(progress: Progress, points: int) -> None:
                waiting["points"] += points
                if waiting["points"] >= args.batch or batch.size >= BATCH_BYTES:
                    send(progress)

            try:
                readable, progress = export(reading, fields, writer, since, start, feed,
                                            workers, plan)
                if not readable and start is None:
                    raise Failure("no readable row in " + ", ".join(args.monthfiles))
                if batch.texts or (bookmark is not None and progress.end is not None
                                   and progress.blocks != waiting["saved"]):
                    send(progress)
                sender.finish()
            finally:
                sender.abandon()
        else:
            out = open(sys.stdout.fileno(), "w", encoding="utf-8", newline="",
                       buffering=1 << 16, closefd=False)
            plan = WriterPlan(args.format, args.measurement, args.tag, fields)
            writer = plan.writer(out)
            readable, progress = export(reading, fields, writer, since, start, None, workers,
                                        plan)
            if not readable and start is None:
                raise Failure("no readable row in " + ", ".join(args.monthfiles))
            writer.finish()
            out.flush()
            if bookmark is not None:
                bookmark.pending = progress.place() or bookmark.confirmed
                bookmark.save(identity)
    except Failure as e:
        print(terminal_text(f"{PROG}: {e}"), file=sys.stderr)
        return e.status
    except brumalog_month.MonthFileError as e:
        print(terminal_text(f"{PROG}: {e}"), file=sys.stderr)
        return 1
    except brumalog_jobs.WorkerLost as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        # The reader went away: what it got is all it wanted.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except OSError as e:
        print(f"{PROG}: cannot write the export: {e.strerror or e}", file=sys.stderr)
        return 1
    finally:
        if workers is not None:
            workers.close()
        for month in months:
            month.close()
        if server is not None:
            server.close()
    return 0

