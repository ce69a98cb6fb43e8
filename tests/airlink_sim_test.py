#!/usr/bin/env python3
"""Tests of tools/airlink-sim, the stand-in sensor: the program is started on a
free loopback port and spoken to over a plain socket, so these tests see the
bytes a client sees."""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from typing import Any

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
SIM = os.path.join(TOP, "tools", "airlink-sim")
PATH = "/v1/current_conditions"
# The simulator runs in the locale C.UTF-8, whatever the test's own.
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")


class Simulator:
    """airlink-sim on 127.0.0.1 (a free port) with the given options, started
    when made; the constructor returns once it listens. Killed by close()."""

    def __init__(self, options: list[str]) -> None:
        self.process = subprocess.Popen(
            [sys.executable, SIM, "--host", "127.0.0.1", "--port", "0"] + options,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        assert self.process.stdout is not None
        line = self.process.stdout.readline().decode()
        found = re.fullmatch(r"listening on 127\.0\.0\.1:(\d{1,5})\n", line)
        if not found:
            self.close()
            raise AssertionError(f"no 'listening on' line, got {line!r}")
        self.port = int(found.group(1))
        self.out = b""
        self.err = b""

    def wait_exit(self, seconds: float) -> int | None:
        """The exit code once the program ends by itself within `seconds`, or
        None while it still runs."""
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def outputs(self) -> tuple[str, str]:
        """What it wrote on standard output after the "listening on" line, and
        on standard error; once it has ended."""
        out, err = self.process.communicate(timeout=10)
        self.out += out
        self.err += err
        return self.out.decode(), self.err.decode()

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()


class Response:
    def __init__(self, raw: bytes) -> None:
        end = raw.find(b"\r\n\r\n")
        if end < 0:
            raise AssertionError(f"no end of header block in {raw!r}")
        lines = raw[:end].decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        self.headers = lines[1:]
        self.body = raw[end + 4:]  # as framed on the wire (chunked bodies not decoded)

    def header(self, name: str) -> list[str]:
        """The values of every header named `name` (any letter case)."""
        values = []
        for h in self.headers:
            key, colon, value = h.partition(":")
            if colon and key.lower() == name.lower():
                values.append(value.lstrip(" "))
        return values


def fetch(port: int, path: str = PATH) -> Response:
    """One GET as Brumalog sends it, read until the server closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:80\r\nConnection: close\r\n\r\n"
                  .encode())
        raw = b""
        while piece := s.recv(4096):
            raw += piece
    return Response(raw)


def unchunk(wire: bytes) -> tuple[bytes, list[int]]:
    """The body of chunked framing and its chunk sizes; AssertionError on any flaw."""
    body, at = b"", 0
    sizes: list[int] = []
    while True:
        eol = wire.find(b"\r\n", at)
        if eol < 0:
            raise AssertionError(f"chunk size line not ended at {at}")
        text = wire[at:eol]
        if not re.fullmatch(rb"[0-9a-fA-F]+", text):
            raise AssertionError(f"bad chunk size line {text!r}")
        size = int(text, 16)
        at = eol + 2
        if size == 0:
            if wire[at:] != b"\r\n":
                raise AssertionError(f"after the last chunk: {wire[at:]!r}")
            return body, sizes
        sizes.append(size)
        if wire[at + size:at + size + 2] != b"\r\n":
            raise AssertionError(f"chunk data of {size} bytes not followed by CR LF")
        body += wire[at:at + size]
        at += size + 2


class _Object(list[tuple[str, Any]]):
    pass


class _Number:
    def __init__(self, kind: str, text: str) -> None:
        self.kind, self.text = kind, text


def _kind(value: Any) -> tuple[str, str]:
    if isinstance(value, _Number):
        return value.kind, value.text
    if value is None:
        return "null", ""
    if isinstance(value, bool):
        return "bool", ""
    if isinstance(value, str):
        return "str", ""
    return ("object" if isinstance(value, _Object) else "list"), ""


def inspect(body: bytes) -> list[tuple[str, str, str]]:
    """The members of a JSON body read by Python's strict parser, in document
    order: (path, kind, number text). Numbers keep the text they had in the
    body, so integers and decimals can be told apart."""
    doc = json.loads(body.decode("utf-8"), object_pairs_hook=_Object,
                     parse_int=lambda s: _Number("int", s),
                     parse_float=lambda s: _Number("float", s),
                     parse_constant=lambda s: _Number("constant", s))
    if not isinstance(doc, _Object):
        raise AssertionError("root is not an object")
    fields = []

    def dump(prefix: str, obj: _Object) -> None:
        for key, value in obj:
            fields.append((prefix + key, *_kind(value)))

    dump("", doc)
    data = dict(doc).get("data")
    if isinstance(data, _Object):
        dump("data.", data)
        conditions = dict(data).get("conditions")
        for i, item in enumerate(conditions if isinstance(conditions, list) else []):
            if isinstance(item, _Object):
                dump(f"data.conditions[{i}].", item)
    return fields


def find(fields: list[tuple[str, str, str]], path: str) -> tuple[str, str, str] | None:
    return next((f for f in fields if f[0] == path), None)


def value(fields: list[tuple[str, str, str]], name: str) -> float:
    """The number `name` of the first record; AssertionError when absent."""
    f = find(fields, "data.conditions[0]." + name)
    if f is None or not f[2]:
        raise AssertionError(f"no number {name}")
    return float(f[2])


def integer_at(fields: list[tuple[str, str, str]], path: str) -> int:
    f = find(fields, path)
    if f is None or f[1] != "int":
        raise AssertionError(f"no integer {path}")
    return int(f[2])


# The catalogue's member names, in its order, with the kind letter of each.
CATALOGUE = [
    ("temp", "F"), ("hum", "R"), ("dew_point", "F"), ("wet_bulb", "F"), ("heat_index", "F"),
    ("pm_1_last", "R"), ("pm_2p5_last", "R"), ("pm_10_last", "R"), ("pm_1", "R"),
    ("pm_2p5", "R"), ("pm_2p5_last_1_hour", "R"), ("pm_2p5_last_3_hours", "R"),
    ("pm_2p5_last_24_hours", "R"), ("pm_2p5_nowcast", "R"), ("pm_10", "R"),
    ("pm_10_last_1_hour", "R"), ("pm_10_last_3_hours", "R"), ("pm_10_last_24_hours", "R"),
    ("pm_10_nowcast", "R"), ("last_report_time", "T"), ("pct_pm_data_last_1_hour", "I"),
    ("pct_pm_data_last_3_hours", "I"), ("pct_pm_data_nowcast", "I"),
    ("pct_pm_data_last_24_hours", "I"),
]


class AirlinkSimTest(unittest.TestCase):
    def start(self, options: list[str]) -> Simulator:
        sim = Simulator(options)
        self.addCleanup(sim.close)
        return sim

    def expect_sensor_document(self, body: bytes) -> list[tuple[str, str, str]]:
        """Checks the whole document shape: member names, order and kinds, number
        forms, and that the readings hang together. Returns the fields."""
        fields = inspect(body)
        expected = ["data object", "error null", "data.did str", "data.name str", "data.ts int",
                    "data.conditions list", "data.conditions[0].lsid int",
                    "data.conditions[0].data_structure_type int"]
        expected += [f"data.conditions[0].{name} " + ("float" if letter in "FR" else "int")
                     for name, letter in CATALOGUE]
        self.assertEqual([f"{p} {k}" for p, k, _ in fields], expected, body)
        self.assertEqual(value(fields, "data_structure_type"), 6)
        for path, kind, text in fields:
            if kind == "float":
                self.assertRegex(text, r"^-?[0-9]+\.[0-9]{1,2}$", path)
            elif kind == "int":
                self.assertRegex(text, r"^-?[0-9]+$", path)
        lag = integer_at(fields, "data.ts") - integer_at(fields,
                                                         "data.conditions[0].last_report_time")
        self.assertGreaterEqual(lag, 1, "last_report_time is not before ts")
        self.assertLessEqual(lag, 10, "last_report_time is more than a few seconds before ts")
        temp, hum = value(fields, "temp"), value(fields, "hum")
        self.assertTrue(-40 < temp < 120, temp)
        self.assertTrue(0 < hum <= 100, hum)
        self.assertLessEqual(value(fields, "dew_point"), value(fields, "wet_bulb"))
        self.assertLessEqual(value(fields, "wet_bulb"), temp)
        self.assertTrue(temp - 10 < value(fields, "heat_index") < temp + 20)
        # Every particle smaller than 1 µm is smaller than 2.5 µm, and so on.
        for suffix in ("_last", ""):
            self.assertGreaterEqual(value(fields, "pm_1" + suffix), 0, suffix)
            self.assertLessEqual(value(fields, "pm_1" + suffix), value(fields, "pm_2p5" + suffix),
                                 suffix)
        for suffix in ("_last", "", "_last_1_hour", "_last_3_hours", "_last_24_hours",
                       "_nowcast"):
            self.assertGreaterEqual(value(fields, "pm_2p5" + suffix), 0, suffix)
            self.assertLessEqual(value(fields, "pm_2p5" + suffix),
                                 value(fields, "pm_10" + suffix), suffix)
        for pct in ("pct_pm_data_last_1_hour", "pct_pm_data_last_3_hours", "pct_pm_data_nowcast",
                    "pct_pm_data_last_24_hours"):
            self.assertTrue(0 <= value(fields, pct) <= 100, pct)
        return fields

    def expect_content_length_framing(self, r: Response) -> None:
        self.assertEqual(r.header("Content-Length"), [str(len(r.body))])
        self.assertEqual(r.header("Transfer-Encoding"), [])
        self.assertEqual(r.header("Connection"), ["close"])

    def test_serves_the_sensor_document_framed_by_content_length(self) -> None:
        sim = self.start([])
        before = time.time()
        r = fetch(sim.port)
        after = time.time()
        self.assertEqual(r.status_line, "HTTP/1.1 200 OK")
        self.expect_content_length_framing(r)
        self.assertEqual(r.header("Content-Type"), ["application/json"])
        ts = integer_at(self.expect_sensor_document(r.body), "data.ts")
        self.assertTrue(int(before) - 1 <= ts <= int(after) + 1, (before, ts, after))

    def test_values_change_from_one_request_to_the_next(self) -> None:
        sim = self.start(["--seed", "7"])
        documents = [self.expect_sensor_document(fetch(sim.port).body) for _ in range(3)]
        for i in (1, 2):
            changed = sum(value(documents[i], n) != value(documents[i - 1], n)
                          for n in ("temp", "hum", "pm_2p5_last", "pm_2p5", "pm_10"))
            self.assertGreaterEqual(changed, 3, f"request {i}")

    def test_seed_and_time_stamp_make_the_answers_reproducible(self) -> None:
        bodies = []
        for seed in ("3", "3", "4"):
            sim = self.start(["--seed", seed, "--ts", "1700000000"])
            bodies.append([fetch(sim.port).body for _ in range(2)])
        self.assertEqual(bodies[0], bodies[1])
        self.assertNotEqual(bodies[0], bodies[2])
        self.assertNotEqual(bodies[0][0], bodies[0][1])
        for body in bodies[0]:
            self.assertEqual(integer_at(self.expect_sensor_document(body), "data.ts"), 1700000000)

    def test_step_advances_the_time_stamp_with_gaps_and_nulls(self) -> None:
        # Five-minute steps from 1736899200, 40 minutes more before the fourth answer
        # (7 readings lost), the second answer's temperature and PM2.5 sent as null.
        sim = self.start(["--seed", "1", "--ts", "1736899200", "--step", "300", "--gap",
                          "4:2400", "--null", "2:temp", "--null", "2:pm_2p5"])
        expected_ts = [1736899200, 1736899500, 1736899800, 1736902500, 1736902800]
        for i, expected in enumerate(expected_ts):
            with self.subTest(answer=i + 1):
                body = fetch(sim.port).body
                # The whole shape is checked where no member is null.
                fields = inspect(body) if i == 1 else self.expect_sensor_document(body)
                ts = integer_at(fields, "data.ts")
                self.assertEqual(ts, expected)
                # The record follows the stamp, not the clock.
                lag = ts - integer_at(fields, "data.conditions[0].last_report_time")
                self.assertTrue(1 <= lag <= 10, lag)
                for member in ("temp", "pm_2p5"):
                    f = find(fields, "data.conditions[0]." + member)
                    assert f is not None, member
                    self.assertEqual(f[1] == "null", i == 1, f)
                hum = find(fields, "data.conditions[0].hum")
                self.assertTrue(hum is not None and hum[1] != "null")

    def test_status_and_document_options(self) -> None:
        # (options, path, status line, the body expected exactly or None, the
        # document's top-level members when the body is not given)
        cases: list[tuple[list[str], str, str, bytes | None, list[str]]] = [
            ([], "/v1/other", "HTTP/1.1 404 Not Found", b"Not Found\n", []),
            ([], "/", "HTTP/1.1 404 Not Found", b"Not Found\n", []),
            (["--status", "404"], PATH, "HTTP/1.1 404 Not Found", None, ["data", "error"]),
            (["--status", "503"], PATH, "HTTP/1.1 503 Service Unavailable", None,
             ["data", "error"]),
            (["--status", "301"], PATH, "HTTP/1.1 301 Moved Permanently", None, ["data", "error"]),
            (["--status", "299"], PATH, "HTTP/1.1 299 ", None, ["data", "error"]),
            (["--no-data"], PATH, "HTTP/1.1 200 OK", None, ["error"]),
            (["--no-data", "--status", "500"], PATH, "HTTP/1.1 500 Internal Server Error", None,
             ["error"]),
        ]
        for options, path, status_line, body, document in cases:
            with self.subTest(options=options, path=path):
                sim = self.start(options)
                r = fetch(sim.port, path)
                self.assertEqual(r.status_line, status_line)
                self.expect_content_length_framing(r)
                if body is not None:
                    self.assertEqual(r.body, body)
                    continue
                self.assertEqual([p for p, _, _ in inspect(r.body) if "." not in p], document)
                if len(document) == 2:
                    self.expect_sensor_document(r.body)

    def test_chunked_framing_carries_the_document_in_several_chunks(self) -> None:
        r = fetch(self.start(["--chunked"]).port)
        self.assertEqual(r.status_line, "HTTP/1.1 200 OK")
        self.assertEqual(r.header("Transfer-Encoding"), ["chunked"])
        self.assertEqual(r.header("Content-Length"), [])
        body, sizes = unchunk(r.body)
        self.expect_sensor_document(body)
        self.assertGreaterEqual(len(sizes), 2)

    # Several simulated sensors side by side, each with its own identity, and one
    # that sends another kind of record than the one Brumalog records.
    def test_identity_options_make_another_sensor(self) -> None:
        plain = fetch(self.start([]).port).body
        shape = [(p, k) for p, k, _ in inspect(plain)]
        sim = self.start(["--did", "001D0A100005", "--name", 'Salon "nord" é',
                          "--data-structure-type", "5"])
        body = fetch(sim.port).body
        fields = inspect(body)
        self.assertEqual([(p, k) for p, k, _ in fields], shape, body)
        self.assertEqual(integer_at(fields, "data.conditions[0].data_structure_type"), 5)
        self.assertIn(b'"did":"001D0A100005",', body)
        self.assertIn(b'"name":"Salon \\"nord\\" \\u00e9",', body)
        self.assertIn(b'"did":"001D0A71573C","name":"Brumalog simulator",', plain)

    def test_body_file_is_served_byte_for_byte(self) -> None:
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        # (options, content, the chunk sizes expected with --chunked)
        cases: list[tuple[list[str], bytes, list[int]]] = [
            ([], b'{"data":\xff\r\n\0 x', []),
            ([], b"", []),
            ([], b'{"data":{"ts":1,"conditions":[{"temp":68}]}}', []),
            (["--chunked", "--chunk-size", "100"], b"a" * 250, [100, 100, 50]),
            (["--chunked", "--chunk-size", "7"], b"0123456789abcd", [7, 7]),
            (["--chunked"], b"", []),
        ]
        for n, (options, content, chunks) in enumerate(cases):
            with self.subTest(n):
                path = os.path.join(folder.name, f"body{n}")
                with open(path, "wb") as f:
                    f.write(content)
                r = fetch(self.start(options + ["--body-file", path]).port)
                self.assertEqual(r.status_line, "HTTP/1.1 200 OK")
                if "--chunked" in options:
                    self.assertEqual(unchunk(r.body), (content, chunks))
                else:
                    self.expect_content_length_framing(r)
                    self.assertEqual(r.body, content)

    def test_delay_holds_back_the_answer(self) -> None:
        sim = self.start(["--delay", "0.6"])
        start = time.monotonic()
        r = fetch(sim.port)
        self.assertGreaterEqual(time.monotonic() - start, 0.6)
        self.assertEqual(r.status_line, "HTTP/1.1 200 OK")
        self.expect_sensor_document(r.body)

    # Each answer waits a second: served one after the other, fifty clients would
    # take fifty seconds.
    def test_fifty_clients_at_once_are_served_together(self) -> None:
        sim = self.start(["--delay", "1", "--count", "50"])
        results: list[Response | BaseException | None] = [None] * 50

        def client(i: int) -> None:
            try:
                results[i] = fetch(sim.port)
            except BaseException as e:  # told in the main thread
                results[i] = e

        start = time.monotonic()
        clients = [threading.Thread(target=client, args=(i,)) for i in range(50)]
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        self.assertLess(time.monotonic() - start, 10)
        for r in results:
            self.assertIsInstance(r, Response)
            assert isinstance(r, Response)
            self.assertEqual(r.status_line, "HTTP/1.1 200 OK")
            self.expect_content_length_framing(r)
        self.assertEqual(sim.wait_exit(10), 0)

    def test_once_and_count_end_the_program_quietly(self) -> None:
        for options, requests in ((["--once"], 1), (["--count", "3"], 3)):
            with self.subTest(requests=requests):
                sim = self.start(options)
                for i in range(1, requests + 1):
                    self.assertIsNone(sim.wait_exit(0.2), f"ended before request {i}")
                    # Any path counts, not only the document's.
                    r = fetch(sim.port, "/elsewhere" if i == 1 else PATH)
                    self.assertEqual(r.status_line,
                                     "HTTP/1.1 404 Not Found" if i == 1 else "HTTP/1.1 200 OK")
                self.assertEqual(sim.wait_exit(10), 0)
                self.assertEqual(sim.outputs(), ("", ""))

    def test_verbose_logs_one_line_per_request(self) -> None:
        sim = self.start(["--verbose", "--count", "2"])
        fetch(sim.port)
        fetch(sim.port, "/nothing")
        self.assertEqual(sim.wait_exit(10), 0)
        self.assertEqual(sim.outputs()[1], '127.0.0.1 - "GET /v1/current_conditions HTTP/1.1" '
                         '200 -\n127.0.0.1 - "GET /nothing HTTP/1.1" 404 -\n')

    def test_start_failures_are_reported(self) -> None:
        port = str(self.start([]).port)
        cases = [
            (["--port", port], 1,
             f"airlink-sim: cannot listen on 127.0.0.1:{port}: Address already in use"),
            (["--body-file", "/nonexistent/body"], 1,
             "airlink-sim: cannot read /nonexistent/body: No such file or directory"),
            (["--count", "0"], 2, "airlink-sim: error: --count must be at least 1"),
            (["--delay", "-1"], 2, "airlink-sim: error: --delay must not be negative"),
            (["--port", "65536"], 2, "airlink-sim: error: --port must be between 0 and 65535"),
            (["--chunk-size", "0"], 2, "airlink-sim: error: --chunk-size must be at least 1"),
            (["--gap", "3:600"], 2, "airlink-sim: error: --gap needs --step"),
            (["--step", "300", "--gap", "0:600"], 2,
             "airlink-sim: error: --gap expects N:SECONDS with N at least 1, not '0:600'"),
            (["--null", "temp"], 2,
             "airlink-sim: error: --null expects N:MEMBER with N at least 1, not 'temp'"),
            (["--status", "abc"], 2,
             "airlink-sim: error: argument --status: invalid int value: 'abc'"),
        ]
        for options, code, last_line in cases:
            with self.subTest(options=options):
                argv = [sys.executable, SIM, "--host", "127.0.0.1", "--port", "0"] + options
                done = subprocess.run(argv, capture_output=True, text=True, env=ENV, timeout=20)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertTrue(done.stderr.endswith("\n"), done.stderr)
                self.assertEqual(done.stderr.splitlines()[-1], last_line)

    def test_help_documents_every_option(self) -> None:
        self.assertTrue(os.access(SIM, os.X_OK), "not executable")
        with open(SIM) as f:
            self.assertEqual(f.readline(), "#!/usr/bin/env python3\n")
        done = subprocess.run([sys.executable, SIM, "--help"], capture_output=True, text=True,
                              env=ENV, timeout=20)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr, "")
        # The help is wrapped to the terminal's width: compare with blanks collapsed.
        help_text = " ".join(done.stdout.split())
        for option in ("--host", "--port", "--status", "--delay", "--chunked", "--chunk-size",
                       "--no-data", "--body-file", "--ts", "--step", "--gap", "--null", "--did",
                       "--name", "--data-structure-type", "--seed", "--once", "--count",
                       "--verbose", "listening on HOST:PORT"):
            self.assertIn(option, help_text)


if __name__ == "__main__":
    unittest.main()
