"""Stand-in for an AirLink air-quality sensor, for trying Brumalog without one.

Serves GET /v1/current_conditions with a current-conditions document shaped like
the sensor's, with plausible readings that change from one request to the next.
Every other path answers 404. Options make it misbehave in the ways that matter
to a client: another status code, a slow answer, chunked framing, a document
without "data", or any body read from a file; and make it another sensor: its
own device id and name, or another kind of record.

Only the Python standard library is used.
"""

import argparse
import http
import http.server
import json
import math
import random
import sys
import textwrap
import threading
import time
import typing

from . import times

PATH = "/v1/current_conditions"
DEVICE_ID = "001D0A71573C"
DEVICE_NAME = "Brumalog simulator"
SENSOR_ID = 349506
# The kind of record Brumalog records; other sensors of the family send others.
DATA_STRUCTURE_TYPE = 6

# Particulate levels are modelled as a slow curve for PM2.5 plus fixed ratios
# for PM1 and PM10, so that PM1 <= PM2.5 <= PM10 holds for every reading and
# every average, as it does for real particle counts.
PM1_RATIO = 0.68
PM10_RATIO = 1.45


def pm25_level(t):
    """Smooth PM2.5 concentration (ug/m3) at unix time t: a daily swell
    (evening peak) with a few slower and faster waves on top."""
    day = 2 * math.pi * t / 86400
    return (9.0 + 4.0 * math.sin(day - 2.2) + 1.5 * math.sin(day * 5.3 + 0.7) +
            0.8 * math.sin(day * 23.0 + 1.9))


def window_mean(f, end, seconds, steps=48):
    """Mean of f over [end - seconds, end], by the midpoint rule."""
    width = seconds / steps
    return sum(f(end - seconds + (i + 0.5) * width) for i in range(steps)) / steps


def nowcast(mean, end):
    """The EPA NowCast of the last 12 hourly means (most recent first), mean(end,
    seconds) giving the mean over [end - seconds, end]."""
    hours = [mean(end - 3600 * i, 3600) for i in range(12)]
    low, high = min(hours), max(hours)
    weight = max(low / high, 0.5) if high > 0 else 1.0
    num = sum(c * weight**i for i, c in enumerate(hours))
    den = sum(weight**i for i in range(len(hours)))
    return num / den


def f_to_c(f):
    return (f - 32) / 1.8


def c_to_f(c):
    return c * 1.8 + 32


def dew_point_f(temp_f, hum):
    # Magnus formula.
    t = f_to_c(temp_f)
    g = math.log(max(hum, 1.0) / 100) + 17.62 * t / (243.12 + t)
    return c_to_f(243.12 * g / (17.62 - g))


def wet_bulb_f(temp_f, hum):
    # Stull (2011), good to about 1 degree C for ordinary weather.
    t = f_to_c(temp_f)
    rh = max(hum, 5.0)
    tw = (t * math.atan(0.151977 * math.sqrt(rh + 8.313659)) + math.atan(t + rh) -
          math.atan(rh - 1.676331) + 0.00391838 * rh**1.5 * math.atan(0.023101 * rh) -
          4.686035)
    return c_to_f(tw)


def heat_index_f(temp_f, hum):
    # The US National Weather Service's formula (simple form below 80 F).
    simple = 0.5 * (temp_f + 61.0 + (temp_f - 68.0) * 1.2 + hum * 0.094)
    if (simple + temp_f) / 2 < 80:
        return simple
    t, r = temp_f, hum
    return (-42.379 + 2.04901523 * t + 10.14333127 * r - 0.22475541 * t * r -
            0.00683783 * t * t - 0.05481717 * r * r + 0.00122874 * t * t * r +
            0.00085282 * t * r * r - 0.00000199 * t * t * r * r)


class Smoke:
    """PM2.5 added to the curve for a while: `amount` ug/m3 from `start` (unix time,
    or None for the first document's stamp plus `after` seconds) for `seconds`
    (None: for ever). PM1 and PM10 follow by their ratios, and every average and
    the nowcast see it, as they would see smoke reaching a real sensor."""

    def __init__(self, amount, start=None, after=0, seconds=None):
        self.amount = amount
        self.start = start
        self.after = after
        self.seconds = seconds

    def begin(self, first_ts):
        if self.start is None:
            self.start = first_ts + self.after

    def __call__(self, t):
        if self.start is None or t < self.start:
            return 0.0
        if self.seconds is not None and t >= self.start + self.seconds:
            return 0.0
        return self.amount

    def mean(self, end, seconds):
        """The mean of the smoke over [end - seconds, end], exactly: a midpoint rule
        would miss a short while of it in a long window."""
        if self.start is None:
            return 0.0
        stop = end if self.seconds is None else min(end, self.start + self.seconds)
        overlap = stop - max(end - seconds, self.start)
        return self.amount * overlap / seconds if overlap > 0 else 0.0


class Readings:
    """Makes one current-conditions record per call; thread-safe.

    fixed_ts: the time stamp of every document, or None for the clock.
    did, name: the sensor's identity in every document ("did", "name" of "data");
    structure_type: the record's "data_structure_type".
    step: when not None, the first document is stamped fixed_ts (or the clock at
    the first call) and each following one `step` seconds later, so that a day of
    readings can be served in seconds. gaps: {document number: extra seconds the
    stamp jumps before it}. nulls: {document number: members sent as null}.
    Documents are numbered from 1. smoke: a Smoke added to the PM2.5 curve, or None."""

    def __init__(self, seed, fixed_ts, step=None, gaps=None, nulls=None, did=DEVICE_ID,
                 name=DEVICE_NAME, structure_type=DATA_STRUCTURE_TYPE, smoke=None):
        self._random = random.Random(seed)
        self._did = did
        self._name = name
        self._structure_type = structure_type
        self._fixed_ts = fixed_ts
        self._step = step
        self._gaps = gaps or {}
        self._nulls = nulls or {}
        self._served = 0
        self._next_ts = fixed_ts
        self._smoke = smoke
        self._lock = threading.Lock()

    def document(self):
        with self._lock:
            self._served += 1
            if self._step is None:
                ts = self._fixed_ts if self._fixed_ts is not None else int(time.time())
            else:
                if self._next_ts is None:
                    self._next_ts = int(time.time())
                ts = self._next_ts + self._gaps.get(self._served, 0)
                self._next_ts = ts + self._step
            if self._smoke is not None:
                self._smoke.begin(ts)
            document = self._document(self._random, ts)
            record = document["data"]["conditions"][0]
            for member in self._nulls.get(self._served, ()):
                record[member] = None
            return document

    def _document(self, rnd, ts):
        local = time.localtime(ts)
        hour = local.tm_hour + local.tm_min / 60 + local.tm_sec / 3600
        # Coolest near 05:00, warmest near 15:00 local time.
        curve = math.cos(2 * math.pi * (hour - 15) / 24)
        temp = 57.0 + 9.0 * curve + rnd.gauss(0, 0.3)
        hum = min(98.0, max(15.0, 62.0 - 18.0 * curve + rnd.gauss(0, 1.0)))
        dew = min(dew_point_f(temp, hum), temp)
        wet = min(max(wet_bulb_f(temp, hum), dew), temp)

        smoke = self._smoke

        def level(t):
            return pm25_level(t) + (smoke(t) if smoke is not None else 0.0)

        def mean(end, seconds, steps=48):
            extra = smoke.mean(end, seconds) if smoke is not None else 0.0
            return window_mean(pm25_level, end, seconds, steps) + extra

        def pm25_sample(spread):
            return max(0.0, level(ts) * (1 + rnd.gauss(0, spread)))

        # "_last" readings are single samples (noisier); the plain ones are the
        # last minute's average (closer to the curve).
        last25 = pm25_sample(0.08)
        avg25 = pm25_sample(0.03)
        mean1h = mean(ts, 3600)
        mean3h = mean(ts, 3 * 3600)
        mean24h = mean(ts, 24 * 3600)
        now25 = nowcast(lambda end, seconds: mean(end, seconds, 12), ts)

        def pct():
            return rnd.choice((100, 100, 100, 100, 99, 98, 97, 95))

        def r1(x):
            return round(x, 1)

        def r2(x):
            return round(x, 2)

        record = {
            "lsid": SENSOR_ID,
            "data_structure_type": self._structure_type,
            "temp": r1(temp),
            "hum": r1(hum),
            "dew_point": r1(dew),
            "wet_bulb": r1(wet),
            "heat_index": r1(heat_index_f(temp, hum)),
            "pm_1_last": r2(last25 * PM1_RATIO),
            "pm_2p5_last": r2(last25),
            "pm_10_last": r2(last25 * PM10_RATIO),
            "pm_1": r2(avg25 * PM1_RATIO),
            "pm_2p5": r2(avg25),
            "pm_2p5_last_1_hour": r2(mean1h),
            "pm_2p5_last_3_hours": r2(mean3h),
            "pm_2p5_last_24_hours": r2(mean24h),
            "pm_2p5_nowcast": r2(now25),
            "pm_10": r2(avg25 * PM10_RATIO),
            "pm_10_last_1_hour": r2(mean1h * PM10_RATIO),
            "pm_10_last_3_hours": r2(mean3h * PM10_RATIO),
            "pm_10_last_24_hours": r2(mean24h * PM10_RATIO),
            "pm_10_nowcast": r2(now25 * PM10_RATIO),
            "last_report_time": ts - rnd.randint(1, 8),
            "pct_pm_data_last_1_hour": pct(),
            "pct_pm_data_last_3_hours": pct(),
            "pct_pm_data_nowcast": pct(),
            "pct_pm_data_last_24_hours": pct(),
        }
        return {
            "data": {
                "did": self._did,
                "name": self._name,
                "ts": ts,
                "conditions": [record],
            },
            "error": None,
        }


def encode(document):
    return json.dumps(document, separators=(",", ":")).encode("ascii")


NO_DATA_DOCUMENT = {"error": {"code": 503, "message": "current conditions not available"}}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "airlink-sim"

    def do_GET(self):
        options = self.server.options
        if options.delay > 0:
            time.sleep(options.delay)
        if self.path.split("?", 1)[0] != PATH:
            self._answer(404, b"Not Found\n", "text/plain", False)
        elif options.body is not None:
            self._answer(options.status, options.body, "application/json", options.chunked)
        elif options.no_data:
            self._answer(options.status, encode(NO_DATA_DOCUMENT), "application/json",
                         options.chunked)
        else:
            body = encode(self.server.readings.document())
            self._answer(options.status, body, "application/json", options.chunked)
        self.server.answered()

    def _answer(self, status, body, content_type, chunked):
        self.close_connection = True
        try:
            phrase = http.HTTPStatus(status).phrase
        except ValueError:
            phrase = ""
        self.send_response(status, phrase)
        self.send_header("Content-Type", content_type)
        self.send_header("Connection", "close")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(chunk(body, self.server.options.chunk_size))
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        self.wfile.flush()

    def log_message(self, format, *args):
        if self.server.options.verbose:
            sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))
            sys.stderr.flush()


def chunk(body, size):
    """The body in chunked transfer coding, in chunks of `size` bytes."""
    out = bytearray()
    for start in range(0, len(body), size):
        piece = body[start:start + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    out += b"0\r\n\r\n"
    return bytes(out)


class Server(http.server.ThreadingHTTPServer):
    # Fifty clients arriving at once must all get in without SYN retries.
    request_queue_size = 128

    def __init__(self, address, options):
        self.options = options
        self.readings = Readings(options.seed, options.ts, options.step, options.gaps,
                                 options.nulls, options.did, options.name,
                                 options.data_structure_type, options.smoke_curve)
        self.done = threading.Event()
        self._count_lock = threading.Lock()
        self._answered = 0
        super().__init__(address, Handler)

    def answered(self):
        with self._count_lock:
            self._answered += 1
            if self.options.count is not None and self._answered >= self.options.count:
                self.done.set()

    def handle_error(self, request, client_address):
        # A client that goes away early is not worth a traceback.
        if self.options.verbose:
            super().handle_error(request, client_address)


def time_stamp(text: str) -> int:
    """--ts: whole Unix seconds as the sensor sends them, or a time by the tools'
    rule (argparse type)."""
    try:
        return int(text)
    except ValueError:
        return times.seconds(times.start_time(text))


def build_parser() -> argparse.ArgumentParser:
    """The command's options (its --help and its manual page)."""
    parser = argparse.ArgumentParser(
        prog="airlink-sim", formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=times.help_table([
            ("--ts TIME", "the time stamp of the (first) document: Unix seconds such as "
             "1797847200, or a time below, such as '2026-12-21 11:00'"),
            ("--smoke-start TIME", "when the smoke arrives: +SECONDS after the first "
             "document's stamp, or as --ts"),
        ]),
        description=textwrap.fill(
            "Serve a simulated AirLink current-conditions document on "
            "GET " + PATH + " (every other path answers 404). Prints "
            "'listening on HOST:PORT' on standard output once it accepts "
            "connections; otherwise quiet unless --verbose. Stop it with Ctrl+C "
            "or SIGTERM, or let --once / --count end it.", 79))
    parser.add_argument("--host", default="127.0.0.1",
                        help="IPv4 address to listen on (default: %(default)s)")
    parser.add_argument("--port", type=int, default=80,
                        help="TCP port; 0 picks a free one, shown in the "
                        "'listening on' line (default: %(default)s)")
    parser.add_argument("--status", type=int, default=200, metavar="CODE",
                        help="answer " + PATH + " with this status code instead of "
                        "200, with the usual body")
    parser.add_argument("--delay", type=float, default=0.0, metavar="SECONDS",
                        help="wait this long before answering each request")
    parser.add_argument("--chunked", action="store_true",
                        help="send the body with chunked transfer coding instead "
                        "of Content-Length")
    parser.add_argument("--chunk-size", type=int, default=100, metavar="BYTES",
                        help="size of the chunks with --chunked (default: %(default)s)")
    parser.add_argument("--no-data", action="store_true",
                        help="serve a document that has no \"data\" member")
    parser.add_argument("--body-file", metavar="FILE",
                        help="serve the bytes of FILE, read at start, as the body")
    parser.add_argument("--ts", type=time_stamp, metavar="TIME",
                        help="use TIME as the time stamp \"ts\" instead of the clock: "
                        "Unix seconds, or a time as every Brumalog tool reads it (see "
                        "the table below)")
    parser.add_argument("--step", type=int, metavar="SECONDS",
                        help="stamp each document SECONDS after the one before, starting "
                        "from --ts or the clock: a day of five-minute readings (--step 300) "
                        "in as many requests")
    parser.add_argument("--gap", action="append", default=[], metavar="N:SECONDS",
                        help="with --step, jump SECONDS further before the N-th document "
                        "(counted from 1), as if readings were lost; may be repeated")
    parser.add_argument("--null", action="append", default=[], metavar="N:MEMBER",
                        help="send MEMBER of the N-th document's record as null; may be "
                        "repeated")
    parser.add_argument("--did", default=DEVICE_ID, metavar="TEXT",
                        help="the sensor's device id, \"did\" in \"data\" (default: "
                        "%(default)s); give each simulated sensor its own")
    parser.add_argument("--name", default=DEVICE_NAME, metavar="TEXT",
                        help="the sensor's name, \"name\" in \"data\" (default: %(default)s)")
    parser.add_argument("--data-structure-type", type=int, default=DATA_STRUCTURE_TYPE,
                        metavar="N",
                        help="the record's \"data_structure_type\" (default: %(default)s, the "
                        "kind Brumalog records)")
    parser.add_argument("--smoke", type=float, metavar="UG",
                        help="add UG ug/m3 of PM2.5 (PM1 and PM10 in proportion, every "
                        "average and the nowcast too), as smoke would: from --smoke-start "
                        "for --smoke-for seconds, by default at once and for ever")
    parser.add_argument("--smoke-start", metavar="TIME",
                        help="when the smoke arrives, on the documents' time stamps: "
                        "+SECONDS after the first document's stamp, or as --ts")
    parser.add_argument("--smoke-for", type=int, metavar="SECONDS",
                        help="how long the smoke stays (default: until the simulator stops)")
    parser.add_argument("--seed", type=int, metavar="N",
                        help="seed the noise, for reproducible values")
    parser.add_argument("--once", action="store_true",
                        help="exit after answering one request (same as --count 1)")
    parser.add_argument("--count", type=int, metavar="N",
                        help="exit after answering N requests (any path)")
    parser.add_argument("--verbose", action="store_true",
                        help="log one line per request on standard error")
    return parser


def parse_arguments(argv):
    parser = build_parser()
    options = parser.parse_args(argv)
    if not 0 <= options.port <= 65535:
        parser.error("--port must be between 0 and 65535")
    if options.delay < 0:
        parser.error("--delay must not be negative")
    if options.chunk_size < 1:
        parser.error("--chunk-size must be at least 1")
    if options.once:
        if options.count is not None and options.count != 1:
            parser.error("--once and --count disagree")
        options.count = 1
    if options.count is not None and options.count < 1:
        parser.error("--count must be at least 1")
    if options.step is not None and options.step < 0:
        parser.error("--step must not be negative")
    if options.gap and options.step is None:
        parser.error("--gap needs --step")
    options.gaps = {}
    for text in options.gap:
        number, seconds = numbered(parser, "--gap", text, int)
        if seconds < 0:
            parser.error("--gap: SECONDS must not be negative")
        options.gaps[number] = options.gaps.get(number, 0) + seconds
    options.smoke_curve = None
    if options.smoke is None:
        if options.smoke_start is not None or options.smoke_for is not None:
            parser.error("--smoke-start and --smoke-for need --smoke")
    else:
        if not (options.smoke >= 0 and math.isfinite(options.smoke)):
            parser.error("--smoke must be a number of ug/m3, 0 or more")
        if options.smoke_for is not None and options.smoke_for < 1:
            parser.error("--smoke-for must be at least 1")
        start, after = None, 0
        text = options.smoke_start
        try:
            if text is not None and text.startswith("+"):
                after = int(text[1:])
            elif text is not None:
                start = time_stamp(text)
        except (ValueError, times.BadTime):
            parser.error("--smoke-start expects +SECONDS, Unix seconds or a time (see below), "
                         "not %r" % text)
        options.smoke_curve = Smoke(options.smoke, start, after, options.smoke_for)
    options.nulls = {}
    for text in options.null:
        number, member = numbered(parser, "--null", text, str)
        if not member:
            parser.error("--null: MEMBER is empty")
        options.nulls.setdefault(number, []).append(member)
    return options


def numbered(parser, option, text, kind):
    """(N, value) of an "N:VALUE" option argument, N at least 1."""
    number, sep, value = text.partition(":")
    try:
        n = int(number)
        value = kind(value)
    except ValueError:
        n = 0
    if not sep or n < 1:
        parser.error("%s expects N:%s with N at least 1, not %r"
                     % (option, "SECONDS" if kind is int else "MEMBER", text))
    return n, value


def fail(message):
    sys.stderr.write("airlink-sim: %s\n" % message)
    sys.exit(1)


def main(argv: list[str] | None = None) -> int:
    options = parse_arguments(argv)
    options.body = None
    if options.body_file is not None:
        try:
            with open(options.body_file, "rb") as f:
                options.body = f.read()
        except OSError as e:
            fail("cannot read %s: %s" % (options.body_file, e.strerror))
    try:
        server = Server((options.host, options.port), options)
    except (OSError, OverflowError) as e:
        reason = getattr(e, "strerror", None) or str(e)
        fail("cannot listen on %s:%d: %s" % (options.host, options.port, reason))
    host, port = typing.cast(tuple[str, int], server.server_address)[:2]
    print("listening on %s:%d" % (host, port), flush=True)
    try:
        if options.count is None:
            server.serve_forever()
        else:
            thread = threading.Thread(target=server.serve_forever, daemon=True)
            thread.start()
            server.done.wait()
            server.shutdown()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0

