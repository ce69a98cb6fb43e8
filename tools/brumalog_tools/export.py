"""Exports Brumalog month files (AL_yyyy-mm.txt) for time-series engines.

  brumalog-export --format influx|csv|openmetrics [--measurement NAME]
                  [--tag KEY=VALUE]... [--from TIME] [--state FILE] MONTHFILE...
  brumalog-export --post URL --database NAME [--credentials FILE] [--timeout SECONDS]
                  [--batch POINTS] [--connections N] [--measurement NAME]
                  [--tag KEY=VALUE]... [--from TIME] [--state FILE] MONTHFILE...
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

from . import durable
from . import month as brumalog_month
from . import times
from .month import label_value, lines_text, plural, terminal_text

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

    def __init__(self, column):
        self.name = column.name
        self.numeric = column.numeric
        self.date = column.kind == "T"

    def value(self, text):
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


class Values(dict):
    """The exported text of each cell of a field, by the cell as written (blanks
    kept), "" for a null cell: looked up by a row block's whole column at once.
    A cell seen once is known after; a cell that holds no reading raises
    NotReading each time, to be counted where it is. One Values serves all the
    number columns: their texts do not depend on the column.

    quote: what a writer makes of a text (not for numbers)."""

    LIMIT = 1 << 16  # cells kept; beyond, a cell is made afresh each time

    def __init__(self, field, quote=None):
        super().__init__()
        self.field = field
        self.quote = quote

    def __missing__(self, cell):
        text = cell.strip(" ")
        if text == brumalog_month.NULL_CELL:
            value = ""
        else:
            value = self.field.value(text)
            if value is None:
                raise NotReading
            if not self.field.numeric:
                value = self.quote(value)
        if len(self) < self.LIMIT:
            self[cell] = value
        return value


NUMBER_FIELD = Field(brumalog_month.Column(0, "temp", ""))


def plan_of(fields, quote):
    """{name: Values} for the fields: one Values for all the number columns."""
    numbers = Values(NUMBER_FIELD)
    return {field.name: numbers if field.numeric else Values(field, quote) for field in fields}


def column_values(block, kept, plan, counts):
    """The values of the kept rows of a block (all when `kept` is None), one list
    per column of `plan` (each column's Values), counting the cells that are not
    readings in row order."""
    misses = []
    if kept is None:
        pick = None
    elif len(kept) == 1:
        only = kept[0]

        def pick(cells):
            return [cells[only]]
    else:
        pick = operator.itemgetter(*kept)
    columns = []
    for j, values in enumerate(plan):
        cells = block.column(j)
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


def nulls(values):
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


def influx_escape(text, specials):
    for c in specials:
        text = text.replace(c, "\\" + c)
    return text


def influx_name(text, what, key=False, literal_backslash=False):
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


def kept_instants(block, kept):
    return block.instants if kept is None else [block.instants[k] for k in kept]


class InfluxWriter:
    """Points of the line protocol; `scale` turns seconds into the stamps' unit
    (10**9 for nanoseconds)."""

    def __init__(self, out, measurement, tags, fields, scale=1_000_000_000):
        influx_name(measurement, "the measurement", literal_backslash=True)
        if measurement.startswith("#"):
            raise Failure("the measurement may not start with '#' (a comment in the line protocol)")
        head = influx_escape(measurement, ", ")
        for key, value in sorted(tags):
            influx_name(key, "the tag key", key=True)
            influx_name(value, f"the value of tag {key}")
            head += f",{influx_escape(key, ', =')}={influx_escape(value, ', =')}"
        self.head = head + " "
        self.write = out.write
        self.scale = scale
        self.keys = {}
        self.plain = {}  # a plain name, whose values hold no comma: numbers and dates
        for field in fields:
            influx_name(field.name, "the column name", key=True, literal_backslash=True)
            self.keys[field.name] = "," + influx_escape(field.name, ", =") + "="
            self.plain[field.name] = (re.fullmatch(r"[A-Za-z0-9_]+", field.name) is not None
                                      and (field.numeric or field.date))
        self.plan = plan_of(fields, lambda text: '"{}"'.format(
            text.replace("\\", "\\\\").replace('"', '\\"')))

    def block(self, block, kept, plan, counts, names):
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
                map(operator.getitem, bodies, itertools.repeat(_AFTER_FIRST)),
                map(" {}\n".format, map(operator.mul, instants, itertools.repeat(self.scale)))))))
        return len(bodies)

    @staticmethod
    def plain_bodies(keys, columns):
        """",key=value..." of each row, its null cells' keys taken out after: the
        keys are plain names and no value holds a comma, so the only ",key=," of a
        row is that of its null cell."""
        interleaved = []
        for key, values in zip(keys, columns):
            interleaved += (itertools.repeat(key), values)
        bodies = list(map("".join, zip(*interleaved)))
        rows = {}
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

    def finish(self):
        pass


def csv_text(value):
    """A CSV field: quoted when it must be; the empty text is quoted so that it
    differs from the empty field of a null."""
    if value == "" or any(c in value for c in ',"\r\n') or value != value.strip():
        return '"' + value.replace('"', '""') + '"'
    return value


class UtcTexts(dict):
    """"yyyy-mm-ddT" of a UTC day, by the day's number since 1970."""

    def __missing__(self, day):
        stamp = datetime.datetime.fromtimestamp(day * 86400, datetime.timezone.utc)
        text = self[day] = f"{stamp:%Y-%m-%dT}"
        return text


# "hh:mm:00Z" of each minute of a day: the rows' instants are whole minutes.
MINUTE_TEXTS = [f"{m // 60:02d}:{m % 60:02d}:00Z" for m in range(24 * 60)]


class CsvWriter:
    """The --tag keys are columns after the time, holding their value on every row."""

    def __init__(self, out, tags, fields):
        names = [key for key, _ in tags] + [field.name for field in fields]
        for key, _ in tags:
            if key == "time" or key in names[len(tags):]:
                raise Failure(f"the tag {key} would be a second column of that name")
        self.write = out.write
        self.position = {field.name: i for i, field in enumerate(fields)}
        self.header = "time," + ",".join(csv_text(name) for name in names) + "\r\n"
        self.start = "".join(f",{csv_text(value)}" for _, value in tags)
        self.width = len(fields)
        self.days = UtcTexts()
        self.plan = plan_of(fields, csv_text)

    def stamps(self, instants):
        """"yyyy-mm-ddThh:mm:ssZ" of each instant (whole minutes)."""
        days = map(operator.floordiv, instants, itertools.repeat(86400))
        minutes = map(operator.floordiv, map(operator.mod, instants, itertools.repeat(86400)),
                      itertools.repeat(60))
        return list(map(operator.add, map(self.days.__getitem__, days),
                        map(MINUTE_TEXTS.__getitem__, minutes)))

    def block(self, block, kept, plan, counts, names):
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
                cells = [""] * self.width
                for position, values in zip(positions, columns):
                    cells[position] = values[k]
                lines.append(f"{stamp}{self.start},{','.join(cells)}\r\n")
            text = "".join(lines)
        self.write(self.header + text)
        self.header = ""
        return len(stamps)

    def finish(self):
        # A run with no new row still writes a valid file: the header alone.
        self.write(self.header)


class OpenMetricsWriter:
    """Samples of one family must stand together: each family's lines are kept in a
    temporary file of its own while the rows stream, then written out in turn."""

    def __init__(self, out, measurement, tags, fields):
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
        self.families = {field.name: [f"{measurement}_{field.name}",
                                      f"{measurement}_{field.name}{suffix}", None]
                         for field in fields if field.numeric}
        self.plan = plan_of(fields, lambda text: "")  # texts read for the counts alone

    def block(self, block, kept, plan, counts, names):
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
                if family[2] is None:
                    family[2] = tempfile.TemporaryFile("w+b", buffering=1 << 16,
                                                       prefix="brumalog-export.")
                family[2].write(text.encode("utf-8"))
        return len(stamps)

    def finish(self):
        for name, _, spool in self.families.values():
            if spool is None:
                continue
            self.out.write(f"# TYPE {name} gauge\n")
            spool.flush()
            self.out.flush()
            copy_file(spool.fileno(), self.out.fileno())
            spool.close()
        self.out.write("# EOF\n")


def copy_file(source, target):
    """Copies the whole file open as `source` to the file or pipe `target`, in the
    kernel where it can."""
    size = os.fstat(source).st_size
    offset = 0
    try:
        while offset < size:
            sent = os.sendfile(target, source, offset, size - offset)
            if sent == 0:
                break
            offset += sent
        return
    except OSError as e:
        if offset or isinstance(e, BrokenPipeError):
            raise
    os.lseek(source, 0, os.SEEK_SET)
    while True:
        data = os.read(source, 1 << 20)
        if not data:
            return
        view = memoryview(data)
        while view:
            view = view[os.write(target, view):]


# ---------------------------------------------------------------- the server


class InfluxServer:
    """POSTs batches of line protocol (second stamps) to an InfluxDB 1.x /write."""

    def __init__(self, url, database, credentials, timeout):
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
        self.connection = None

    def copy(self):
        """The same server, over a connection of its own."""
        twin = object.__new__(InfluxServer)
        twin.__dict__.update(self.__dict__, connection=None)
        return twin

    def connect(self):
        import http.client
        if self.https:
            import ssl
            return http.client.HTTPSConnection(self.host, self.port, timeout=self.timeout,
                                               context=ssl.create_default_context())
        return http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)

    def post(self, body):
        """Sends one batch; DestinationFailure(cause) unless the server answered 2xx."""
        import http.client
        for attempt in (1, 2):
            reused = self.connection is not None
            if not reused:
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

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def answer_detail(body):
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


def read_credentials(path):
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
    found = {}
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


def checked_user(user, where):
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

    def __init__(self, server, bookmark, identity, connections):
        import queue
        import threading
        self.bookmark = bookmark
        self.identity = identity
        self.queue = queue.Queue(maxsize=1)  # a batch waits while the others are on their way
        self.lock = threading.Lock()
        self.sent = 0  # batches queued
        self.next = 0  # the first batch not taken by the server yet
        self.taken = {}  # batch number: its place, for the batches taken after one not yet
        self.failures = {}  # batch number: failure
        self.stopped = False
        self.threads = [threading.Thread(target=self.run, args=(server.copy(),),
                                         name=f"sender {n}", daemon=True)
                        for n in range(connections)]
        for thread in self.threads:
            thread.start()

    def send(self, body, place, unsent):
        """Queues a batch (b"" to move the bookmark alone); `unsent` names its first
        row for the line of a failure."""
        self.check()
        self.queue.put((self.sent, body, place, unsent))
        self.sent += 1

    def finish(self):
        """Waits for the batches queued; the failure of one of them, if any."""
        for _ in self.threads:
            self.queue.put(None)
        for thread in self.threads:
            thread.join()
        self.check()

    def abandon(self):
        self.stopped = True

    def check(self):
        with self.lock:
            if self.failures:
                raise self.failures[min(self.failures)]

    def run(self, server):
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

    def failed(self, number, failure):
        with self.lock:
            self.failures[number] = failure

    def taken_by_server(self, number, place):
        with self.lock:
            self.taken[number] = place
            moved = None
            while self.next in self.taken:
                moved = self.taken.pop(self.next) or moved
                self.next += 1
            if moved is not None and self.bookmark is not None:
                self.bookmark.confirmed = moved
                self.bookmark.save(self.identity)


class Batch:
    """The points of the next request."""

    def __init__(self):
        self.texts = []
        self.size = 0

    def write(self, text):
        self.texts.append(text)
        self.size += len(text)

    def body(self):
        return "".join(self.texts).encode("utf-8")

    def clear(self):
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


def escaped(text):
    """A text on one line of the bookmark: backslash and control characters as
    \\\\ and \\xNN."""
    return re.sub(r"[\\\x00-\x1f\x7f-\x9f]",
                  lambda m: "\\\\" if m.group() == "\\" else f"\\x{ord(m.group()):02x}", text)


def unescaped(text):
    return re.sub(r"\\(\\|x[0-9a-f]{2})",
                  lambda m: "\\" if m.group(1) == "\\" else chr(int(m.group(1)[1:], 16)), text)


def iso(instant):
    return datetime.datetime.fromtimestamp(instant, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


class Place:
    """A row of a month file: where it lies, what it says, its instant, and the
    latest instant the export had met up to it (the same unless rows went back)."""

    def __init__(self, path, line, start, end, stamp, instant, latest):
        self.path = path
        self.line = line
        self.start = start
        self.end = end
        self.stamp = stamp
        self.instant = instant
        self.latest = latest

    def lines(self, name):
        return [f"{name} {escaped(self.path)}",
                f"{name}-line {self.line}",
                f"{name}-bytes {self.start} {self.end}",
                f"{name}-row {escaped(self.stamp)}",
                f"{name}-instant {iso(self.instant)}",
                f"{name}-latest {iso(self.latest)}"]

    @classmethod
    def read(cls, values, name, fail):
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


def utc_seconds(text):
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
    return int(moment.replace(tzinfo=datetime.timezone.utc).timestamp())


class Bookmark:
    """The --state file: the feed it belongs to (the identity lines), the last row
    the destination confirmed, and the row an export to standard output reached,
    waiting for --commit-state."""

    def __init__(self, path):
        self.path = path
        self.shown = terminal_text(path)
        self.identity = None  # [(key, value)], None for a new bookmark
        self.confirmed = None
        self.pending = None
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

    def fail(self, why):
        raise Failure(f"{self.shown} is not a bookmark this tool can use ({why}); give "
                      "--state a file of its own")

    def parse(self, data):
        # Paths that are not UTF-8 are written as their bytes, and read back so.
        text = data.decode("utf-8", "surrogateescape")
        lines = [line for line in text.splitlines() if line and not line.startswith("#")]
        if not lines or lines[0] != "feed 1":
            self.fail("it does not start with 'feed 1'")
        identity, values = [], {}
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

    def check(self, identity):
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


def commit(path):
    bookmark = Bookmark(path)
    if bookmark.pending is None:
        raise Failure(f"{bookmark.shown}: no export waits for confirmation: the last export "
                      "with this bookmark failed, or was confirmed already (the next export "
                      "sends the rows after the confirmed row)")
    bookmark.confirmed, bookmark.pending = bookmark.pending, None
    bookmark.save(bookmark.identity)


def row_at(month, place):
    """Whether `place` still holds its row in the month file (before it is read)."""
    text = month.row_text(place.start, place.end)
    return (text is not None and text.split(";", 1)[0] == place.stamp
            and brumalog_month.parse_row(text, place.line, len(month.columns)) is not None)


# ---------------------------------------------------------------- export


class FileCounts:
    """What one file gave, for the messages on standard error: counts, and the
    first line numbers (each once) where they were found."""

    def __init__(self):
        self.not_later = Tally()
        self.not_readings = Tally()


class Tally:
    def __init__(self):
        self.count = 0
        self.lines = []
        self.more_lines = False

    def add(self, line_number):
        self.count += 1
        if self.lines and self.lines[-1] == line_number:
            return
        if len(self.lines) < SHOWN:
            self.lines.append(line_number)
        else:
            self.more_lines = True

    def where(self):
        return lines_text(self.lines, self.more_lines)


def open_all(paths):
    """Every file opened and its header read before anything is written."""
    months = []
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


def all_fields(months):
    """The columns of all the files, each name once, in order of first appearance."""
    fields = {}
    for month in months:
        for column in month.columns:
            if column.name not in fields:
                fields[column.name] = Field(column)
            elif fields[column.name].numeric != column.numeric:
                raise Failure(f"{month.path}: the column {column.name!r} holds numbers in one "
                              "file and texts in another")
    return list(fields.values())


class Progress:
    """Where an export stands: the last row read, and the first row kept since the
    last confirmation (the first row not sent, should the next one fail)."""

    def __init__(self):
        self.month = None
        self.block = None
        self.latest = None
        self.unsent = None  # (month, block, k)

    def place(self):
        if self.block is None:
            return None
        k = self.block.size - 1
        start, end = self.block.place(k)
        return Place(os.path.realpath(self.month.path), self.block.line_numbers[k], start, end,
                     self.block.stamp(k), self.block.instants[k], self.latest)

    def unsent_text(self):
        month, block, k = self.unsent
        return (f"{terminal_text(month.path)} line {block.line_numbers[k]} "
                f"({terminal_text(block.stamp(k))} local time, {iso(block.instants[k])})")


def export(months, fields, writer, since, start=None, feed=None):
    """Streams the rows of the files to the writer; returns the readable rows read.

    start: the Place of a row in the first file, read after it (its latest
    instant as the last one exported); feed: called after each block with the
    Progress and the points just written."""
    readable = 0
    last = None
    if start is not None:
        months[0].read_after(start.end, start.line)
        months[0].resolver.seconds = start.instant
        last = start.latest
    floor = -(1 << 62)
    threshold = max(floor if since is None else since, floor if last is None else last)
    progress = Progress()
    lower = operator.lt
    for month in months:
        counts = FileCounts()
        names = [column.name for column in month.columns]
        plan = [writer.plan[name] for name in names]
        try:
            for block in month.blocks():
                instants = block.instants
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
                if kept is None or kept:
                    if progress.unsent is None:
                        progress.unsent = (month, block, 0 if kept is None else kept[0])
                    points = writer.block(block, kept, plan, counts, names)
                progress.month, progress.block, progress.latest = month, block, last
                if feed is not None:
                    feed(progress, points)
        except brumalog_month.MonthFileError as e:
            raise Failure(f"{month.path}: {e}") from None
        readable += month.rows_read
        report(month, counts)
    return readable, progress


def report(month, counts):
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
    for note in notes:
        print(terminal_text(f"{PROG}: {month.path}: {note}"), file=sys.stderr)


def resume(months, bookmark):
    """(the files to read, the Place to read the first after, or None, and the
    instant up to which rows are old news): after the bookmark's row when it is
    still where it was, else every file with the rows up to its latest instant
    left out."""
    place = bookmark.confirmed if bookmark is not None else None
    if place is None:
        return months, None, None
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


def identity_of(args, paths, destination):
    folders = []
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


def parse_tag(text):
    key, sep, value = text.partition("=")
    if not sep or not key:
        raise argparse.ArgumentTypeError(f"{text!r} is not KEY=VALUE")
    return key, value


def positive(kind):
    def parse(text):
        try:
            value = kind(text)
        except ValueError:
            value = 0
        if not value > 0 or value != value or value == float("inf"):
            raise argparse.ArgumentTypeError(f"{text!r} is not a number above 0")
        return value
    return parse


def main(argv: list[str] | None = None) -> int:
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
    parser.add_argument("monthfiles", nargs="*", metavar="MONTHFILE",
                        help="a month file, or a folder: its month files (AL_yyyy-mm.txt), "
                        "oldest first")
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

    out = None
    months = []
    server = None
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
        if server is not None:
            batch = Batch()
            writer = InfluxWriter(batch, args.measurement, args.tag, fields, scale=1)
            sender = Sender(server, bookmark, identity if bookmark is not None else None,
                            args.connections)
            waiting = {"points": 0, "saved": None}  # points in the batch; the block last sent

            def send(progress):
                """Hands the batch to the sender, with the place the bookmark moves to
                once the server took it."""
                place = progress.place() if bookmark is not None else None
                unsent = progress.unsent_text() if progress.unsent is not None else None
                sender.send(batch.body() if batch.texts else b"", place, unsent)
                batch.clear()
                waiting["points"] = 0
                waiting["saved"] = progress.block
                progress.unsent = None

            def feed(progress, points):
                waiting["points"] += points
                if waiting["points"] >= args.batch or batch.size >= BATCH_BYTES:
                    send(progress)

            try:
                readable, progress = export(reading, fields, writer, since, start, feed)
                if not readable and start is None:
                    raise Failure("no readable row in " + ", ".join(args.monthfiles))
                if batch.texts or (bookmark is not None and progress.block is not None
                                   and progress.block is not waiting["saved"]):
                    send(progress)
                sender.finish()
            finally:
                sender.abandon()
        else:
            out = open(sys.stdout.fileno(), "w", encoding="utf-8", newline="",
                       buffering=1 << 16, closefd=False)
            if args.format == "influx":
                writer = InfluxWriter(out, args.measurement, args.tag, fields)
            elif args.format == "csv":
                writer = CsvWriter(out, args.tag, fields)
            else:
                writer = OpenMetricsWriter(out, args.measurement, args.tag, fields)
            readable, progress = export(reading, fields, writer, since, start)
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
    except BrokenPipeError:
        # The reader went away: what it got is all it wanted.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except OSError as e:
        print(f"{PROG}: cannot write the export: {e.strerror or e}", file=sys.stderr)
        return 1
    finally:
        for month in months:
            month.close()
        if server is not None:
            server.close()
    return 0

