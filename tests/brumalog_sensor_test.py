#!/usr/bin/env python3
"""Tests of tools/brumalog_tools/sensor.py, the tools' judgement of a sensor's
answer (brumalog-find and brumalog-check use it), held against the program's own
probe on the same bodies and the same scripted answers: the tools must never call
a sensor recordable that the first start would refuse, and must agree with it on
every standard JSON document.

The program's verdicts come from tests/programs/probe_verdict, built with the
program's own sensor code, whose path ctest gives in BRUMALOG_PROBE_VERDICT.
"""

import os
import socket
import subprocess
import sys
import threading
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.dont_write_bytecode = True
from brumalog_tools import sensor  # noqa: E402


def probe_verdict() -> str:
    path = os.environ.get("BRUMALOG_PROBE_VERDICT", "")
    if not os.access(path, os.X_OK):
        raise AssertionError("BRUMALOG_PROBE_VERDICT names tests/programs/probe_verdict as built "
                             "(ctest sets it)")
    return path


def program_judges(bodies: list[bytes]) -> list[bool]:
    """The program's AnswersLikeSensor of each body."""
    done = subprocess.run([probe_verdict(), "bodies"],
                          input="".join(b.hex() + "\n" for b in bodies).encode(),
                          capture_output=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"probe_verdict failed: {done.stderr!r}")
    return [line == b"1" for line in done.stdout.split()]


def program_asks(port: int) -> bool:
    """The program's first-run probe, TEST_IP, of 127.0.0.1:`port`."""
    done = subprocess.run([probe_verdict(), "ask", f"127.0.0.1:{port}"], capture_output=True,
                          timeout=60)
    if done.returncode != 0 or done.stdout not in (b"0\n", b"1\n"):
        raise AssertionError(f"probe_verdict failed: {done.stdout!r} {done.stderr!r}")
    return done.stdout == b"1\n"


def document(record: bytes, data_extra: bytes = b"") -> bytes:
    """A document shaped like the sensor's, with `record` as the members of the
    first record and `data_extra` added to the "data" object."""
    return (b'{"data":{"did":"001D0A71573C","name":"Salon","ts":1700000000,' + data_extra
            + b'"conditions":[{"lsid":1,' + record + b',"temp":68.2}]},"error":null}')


def typed(value: bytes, extra: bytes = b"") -> bytes:
    return document(b'"data_structure_type":' + value + extra)


LONG_NAME = b"n" * 255

# (name, body, stricter): stricter marks a form the program reads beyond
# standard JSON, which the tools refuse.
BODIES: list[tuple[str, bytes, bool]] = [
    ("type 6", typed(b"6"), False),
    ("type 5", typed(b"5"), False),
    ("type 7", typed(b"7"), False),
    ("6.4 rounds to 6", typed(b"6.4"), False),
    ("6.5 rounds to even 6", typed(b"6.5"), False),
    ("5.5 rounds to even 6", typed(b"5.5"), False),
    ("7.5 rounds to even 8", typed(b"7.5"), False),
    ("6e0", typed(b"6e0"), False),
    ("string 6", typed(b'"6"'), False),
    ("string +6", typed(b'"+6"'), False),
    ("string 06", typed(b'"06"'), False),
    ("string 6 escaped", typed(b'"\\u0036"'), False),
    ("string 6.0", typed(b'"6.0"'), False),
    ("string with a blank", typed(b'" 6"'), False),
    ("string of a full-width 6", typed(b'"\\uff16"'), False),
    ("true", typed(b"true"), False),
    ("null", typed(b"null"), False),
    ("list", typed(b"[6]"), False),
    ("object", typed(b'{"a":6}'), False),
    ("missing", document(b'"type":6'), False),
    # Integers are read by their low 32 bits.
    ("2^32 + 6", typed(b"4294967302"), False),
    ("2^63 + 6", typed(b"9223372036854775814"), False),
    ("6 - 2^32", typed(b"-4294967290"), False),
    ("2^31 + 6", typed(b"2147483654"), False),
    ("beyond 64 bits, a real number", typed(b"18446744073709551622"), False),
    ("2^32 + 6 as a real number", typed(b"4294967302.0"), False),
    ("2^63 as a real number", typed(b"9223372036854775808.0"), False),
    ("beyond a double elsewhere", typed(b"6", b',"x":1e400'), False),
    ("integer beyond a double elsewhere", typed(b"6", b',"x":1' + b"0" * 400), False),
    ("too small a number elsewhere", typed(b"6", b',"x":1e-400'), False),
    ("NaN elsewhere", typed(b"6", b',"x":NaN'), False),
    ("Infinity elsewhere", typed(b"6", b',"x":-Infinity'), False),
    # The document's frame.
    ("text after the root object", typed(b"6") + b"garbage ]}", False),
    ("blank lines before it", b"\r\n\t \n" + typed(b"6"), False),
    ("empty body", b"", False),
    ("blanks only", b" \r\n\t", False),
    ("byte-order mark", b"\xef\xbb\xbf" + typed(b"6"), False),
    ("root a list", b"[" + typed(b"6") + b"]", False),
    ("no data", b'{"error":null}', False),
    ("data not an object", b'{"data":[1]}', False),
    ("no conditions", b'{"data":{"ts":1}}', False),
    ("conditions empty", b'{"data":{"conditions":[]}}', False),
    ("conditions a number", b'{"data":{"conditions":6}}', False),
    ("conditions an object", b'{"data":{"conditions":{"x":{"data_structure_type":6}}}}', False),
    ("conditions an empty object", b'{"data":{"conditions":{}}}', False),
    ("record a list", b'{"data":{"conditions":[[{"data_structure_type":6}]]}}', False),
    ("record a number", b'{"data":{"conditions":[6]}}', False),
    ("second record only", b'{"data":{"conditions":[{},{"data_structure_type":6}]}}', False),
    # Names and strings.
    ("a member twice in the record", typed(b"6", b',"data_structure_type":6'), False),
    ("a member twice elsewhere",
     document(b'"data_structure_type":6', b'"x":{"a":1,"a":2},'), False),
    ("names alike in their first 255 bytes",
     typed(b"6", b',"' + LONG_NAME + b'a":1,"' + LONG_NAME + b'b":2'), False),
    ("names alike in their first 254 bytes",
     typed(b"6", b',"' + LONG_NAME[1:] + b'a":1,"' + LONG_NAME[1:] + b'b":2'), False),
    ("two lone surrogates as names", typed(b"6", b',"\\ud800":1,"\\udc00":2'), False),
    ("a surrogate pair and a lone one", typed(b"6", b',"\\ud83d\\ude00":1,"\\ud83d":2'), False),
    ("a tab inside a string", typed(b"6", b',"x":"a\tb"'), False),
    ("a line feed inside a string", typed(b"6", b',"x":"a\nb"'), False),
    ("a carriage return inside a string", typed(b"6", b',"x":"a\rb"'), False),
    ("an escaped line feed", typed(b"6", b',"x":"a\\nb\\""'), False),
    ("code-page bytes in a string", typed(b"6", b',"x":"\xe9\x81\x9d"'), False),
    ("a bad escape", typed(b"6", b',"x":"\\q"'), False),
    ("a comment", typed(b"6 /* six */"), False),
    ("a comma before }", typed(b"6,"), False),
    ("a value cut short", typed(b"6")[:60], False),
    # Forms the program reads beyond standard JSON: the tools refuse them.
    ("single quotes", document(b"'data_structure_type':6"), True),
    ("an unquoted name", document(b"data_structure_type:6"), True),
    ("a leading zero", typed(b"06"), True),
    ("a number starting with a dot", typed(b"6", b',"x":.5'), True),
    ("TRUE in capitals", typed(b"6", b',"x":TRUE'), True),
    ("nested deeper than Python recurses", typed(b"6", b',"x":' + b"[" * 20000 + b"]" * 20000),
     True),
]


class ScriptedPeer:
    """Listens on 127.0.0.1 (a free port) and answers every connection with the
    same bytes: it reads the request up to its empty line (or the client's end),
    sends `response`, and closes. `requests` holds each request's bytes."""

    def __init__(self, response: bytes) -> None:
        self.response = response
        self.requests: list[bytes] = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self) -> None:
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(10)
                request = b""
                try:
                    while b"\r\n\r\n" not in request:
                        piece = connection.recv(4096)
                        if not piece:
                            break
                        request += piece
                    self.requests.append(request)
                    connection.sendall(self.response)
                    connection.shutdown(socket.SHUT_WR)
                    while connection.recv(4096):
                        pass
                except OSError:
                    pass

    def close(self) -> None:
        # Shutting the socket down wakes the thread waiting in accept().
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join(10)


def http_response(status: bytes, headers: list[bytes], body: bytes) -> bytes:
    return b"HTTP/1.1 " + status + b"\r\n" + b"".join(h + b"\r\n" for h in headers) + b"\r\n" + body


def ok_response(body: bytes) -> bytes:
    return http_response(b"200 OK", [b"Content-Length: %d" % len(body)], body)


def chunked(body: bytes) -> bytes:
    pieces = [body[at:at + 100] for at in range(0, len(body), 100)]
    return b"".join(b"%x\r\n" % len(p) + p + b"\r\n" for p in pieces) + b"0\r\n\r\n"


class JudgementTest(unittest.TestCase):
    def test_judges_answers_as_the_programs_probe_does(self) -> None:
        program = program_judges([body for _, body, _ in BODIES])
        self.assertEqual(len(program), len(BODIES))
        for (name, body, stricter), accepted in zip(BODIES, program):
            with self.subTest(name):
                tool = sensor.judge(body).recordable
                if stricter:
                    self.assertTrue(accepted, "not a form the program reads")
                    self.assertFalse(tool)
                else:
                    self.assertEqual(tool, accepted)
        # The table holds both answers in number, or it would show little.
        self.assertGreaterEqual(program.count(True), 15)
        self.assertGreaterEqual(program.count(False), 15)

    def test_judgement_names_the_sensor_and_the_reason(self) -> None:
        cases = [
            (typed(b"6"), True, "", "001D0A71573C", "Salon"),
            (typed(b"5"), False,
             "sends records of data_structure_type 5; Brumalog records type 6", "001D0A71573C",
             "Salon"),
            (document(b'"type":6'), False,
             "sends a record without a readable data_structure_type", "001D0A71573C", "Salon"),
            (b'{"data":{"conditions":[]}}', False, "answers with no current-conditions record",
             None, None),
            (b'{"error":null}', False, 'answers with a document that has no "data" object', None,
             None),
            (b"<html>", False, "answers with something that is not a JSON document", None, None),
        ]
        for body, recordable, reason, did, name in cases:
            with self.subTest(body=body[:40]):
                j = sensor.judge(body)
                self.assertEqual((j.recordable, j.reason, j.did, j.name),
                                 (recordable, reason, did, name))


class AskTest(unittest.TestCase):
    """The same scripted answers to the program's probe and to the tools: the same
    request bytes, and the same verdict but where the tools read less of HTTP
    than the program does."""

    def test_asks_and_reads_the_answer_as_the_programs_probe_does(self) -> None:
        doc = typed(b"6")
        length = b"Content-Length: %d" % len(doc)
        # (name, response, stricter): stricter is HTTP the program reads and the
        # tools do not.
        cases = [
            ("framed by its length", ok_response(doc), False),
            ("HTTP/1.0, ended by the close", b"HTTP/1.0 200 OK\r\n\r\n" + doc, False),
            ("chunked", http_response(b"200 OK", [b"Transfer-Encoding: chunked"], chunked(doc)),
             False),
            ("chunked, cut short",
             http_response(b"200 OK", [b"Transfer-Encoding: chunked"], chunked(doc)[:60]), False),
            ("a length beyond what comes",
             http_response(b"200 OK", [b"Content-Length: 100000"], doc), False),
            ("bytes after the length", http_response(b"200 OK", [length], doc + b'{"more":1}'),
             False),
            ("type 5", ok_response(typed(b"5")), False),
            ("status 404", http_response(b"404 Not Found", [length], doc), False),
            ("status 301",
             http_response(b"301 Moved Permanently", [b"Location: /v1/x", length], doc), False),
            ("status 0", b"HTTP/1.1 0 Zero\r\n" + length + b"\r\n\r\n" + doc, False),
            ("nothing", b"", False),
            ("not HTTP", b"SSH-2.0-OpenSSH_9.2\r\n", False),
            ("the status line in lower case",
             b"http/1.1 200 OK\r\n" + length + b"\r\n\r\n" + doc, True),
        ]
        for name, response, stricter in cases:
            with self.subTest(name):
                peer = ScriptedPeer(response)
                self.addCleanup(peer.close)
                program = program_asks(peer.port)
                tool = sensor.ask("127.0.0.1", port=peer.port).recordable
                if stricter:
                    self.assertTrue(program, "not HTTP the program reads")
                    self.assertFalse(tool)
                else:
                    self.assertEqual(tool, program)
                self.assertEqual(len(peer.requests), 2)
                self.assertEqual(peer.requests[1], peer.requests[0])

    def test_nothing_listening_is_a_reason_not_an_error(self) -> None:
        with socket.create_server(("127.0.0.1", 0)) as s:
            port = s.getsockname()[1]
        j = sensor.ask("127.0.0.1", port=port)
        self.assertEqual((j.recordable, j.reason), (False, "refuses the connection"))


if __name__ == "__main__":
    unittest.main()
