"""What Brumalog asks of a sensor before it records it, for the tools that find
a sensor or check on one (the folder's AL_Config.txt and kept did are
folder.py's).

- ask(address): the first start's test of an address: a GET of
  /v1/current_conditions on port 80 with its time-outs, and its judgement of
  the answer (judge). The Answer says whether Brumalog can record that sensor,
  and gives the sensor's "did" and "name".
- judge(body): that judgement alone: the answer must hold a "data" object whose
  "conditions" start with a record of "data_structure_type" 6, read as the
  program reads it (6.4, 6.5 and "6" are 6; true, null and "6.0" are not).
- ipv4_literal(text): whether the address AL_Config.txt gives the program is
  one it uses without a name lookup.

Everything a sensor sends is untrusted: its texts are shown through
month.terminal_text, and nothing from it but an IPv4 address made
here from four numbers goes into a file. The standard library and the month
module only.
"""

import errno
import http.client
import json
import re
import socket
import time
from typing import Any

from . import month as brumalog_month

PATH = "/v1/current_conditions"
PORT = 80  # the program always asks on port 80
RECORDED_TYPE = 6

# The first start's probe waits at most 3 s to connect and 3 s for each send
# or receive. The program has no overall limit; a tool run by a timer does,
# and does not keep more of an answer than a sensor would ever send.
TIMEOUT_SECONDS = 3.0
ANSWER_SECONDS = 10.0
ANSWER_LIMIT = 1 << 20

_IPV4 = re.compile(r"([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})")


def ipv4_literal(text: str) -> str | None:
    """The dotted address (without leading zeros) of `text` when the program
    takes it as an IPv4 literal: digits and dots only, four groups of one to
    three digits, each 0 to 255. None for anything else, which the program
    would hand to the name resolver."""
    found = _IPV4.fullmatch(text)
    if not found or any(int(group) > 255 for group in found.groups()):
        return None
    return ".".join(str(int(group)) for group in found.groups())


# ---------------------------------------------------------------- judgement

_SURROGATE = re.compile("[\ud800-\udfff]")
_DECIMAL = re.compile(r"[+-]?[0-9]+")
_WHITESPACE = re.compile(r"[ \t\r\n]*")
NAME_LIMIT = 255  # bytes of a member name the program keeps


def _clean(text: str) -> str:
    # A surrogate escape left alone encodes no character: the program reads it
    # as U+FFFD.
    return _SURROGATE.sub("\ufffd", text)


def _narrowed(text: str) -> str:
    """The program's narrowing of a text to its code page: what it cannot hold
    becomes '?'."""
    return _clean(text).encode("cp1252", errors="replace").decode("cp1252")


class _Object(list[tuple[str, Any]]):
    """An object's members in document order, as (name, value) pairs."""

    def find(self, name: str) -> Any:
        for key, value in self:
            if key == name:
                return value
        return _MISSING


_MISSING = object()


class _Unreadable(Exception):
    """The program's probe would fail on this document: it answers false."""


def _pairs(pairs: list[tuple[str, Any]]) -> _Object:
    seen: set[bytes] = set()
    for name, _ in pairs:
        # Names are told apart by their first 255 bytes; the program refuses a
        # second member of the same name.
        kept = _clean(name).encode("utf-8")[:NAME_LIMIT]
        if kept in seen:
            raise _Unreadable("a member twice in one object")
        seen.add(kept)
    return _Object(pairs)


def _real(text: str) -> float:
    value = float(text)
    if value in (float("inf"), float("-inf")):
        raise _Unreadable("a number beyond the range of a double")
    return value


def _integer(text: str) -> int | float:
    value = int(text)
    # Integers are held in 64 bits, signed or unsigned; any other is read as
    # a real number.
    if -(1 << 63) <= value < 1 << 64:
        return value
    return _real(text)


def _constant(text: str) -> Any:
    raise _Unreadable(f"{text} is no JSON value")


def _strings_stay_on_their_line(text: str, start: int) -> bool:
    """False when a string of the document holds a raw CR or LF: the program
    reads a string that is not closed on its line as an error."""
    in_string = escaped = False
    for ch in text[start:]:
        if in_string:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_string = False
            elif ch in "\r\n":
                return False
        elif ch == '"':
            in_string = True
    return True


def _parse(body: bytes) -> Any:
    """The root value of the body, _MISSING when it holds none; raises
    _Unreadable or ValueError where the program's parse fails."""
    # The program reads the body as single-byte Windows-1252 text before it
    # parses it.
    text = brumalog_month.cp1252_text(body)
    blank = _WHITESPACE.match(text)
    assert blank is not None  # it matches every text, if only with no character
    start = blank.end()
    if start == len(text):
        return _MISSING
    if not _strings_stay_on_their_line(text, start):
        raise _Unreadable("a string not closed on its line")
    decoder = json.JSONDecoder(object_pairs_hook=_pairs, parse_float=_real, parse_int=_integer,
                               parse_constant=_constant, strict=False)
    # What follows the root value is not read.
    value, _ = decoder.raw_decode(text, start)
    return value


def _low32(value: int) -> int:
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def read_integer(value: Any) -> int | None:
    """The program's integer read of a member value, or None where it fails."""
    if value is True or value is False:
        return int(value)
    if isinstance(value, int):
        return _low32(value)
    if isinstance(value, float):
        rounded = round(value)  # to nearest, ties to even
        if not -(1 << 63) <= rounded < 1 << 63:
            return None
        return _low32(rounded)
    if isinstance(value, str):
        text = _narrowed(value)
        if not _DECIMAL.fullmatch(text):
            return None
        number = int(text)
        return number if -(1 << 31) <= number < 1 << 31 else None
    return None


class Judgement:
    """What the program's probe makes of an answer.

    recordable: True when the program's first start would accept the address.
    reason: why not ("" when recordable), a phrase that follows "it".
    did, name: the "did" and "name" strings of the "data" object, or None."""

    def __init__(self, recordable: bool, reason: str, did: str | None = None,
                 name: str | None = None) -> None:
        self.recordable = recordable
        self.reason = reason
        self.did = did
        self.name = name


def judge(body: bytes) -> Judgement:
    """The Judgement of the answer `body` (bytes). Never raises."""
    try:
        root = _parse(body)
    except (_Unreadable, ValueError, RecursionError):
        return Judgement(False, "answers with something that is not a JSON document")
    if not isinstance(root, _Object):
        return Judgement(False, "answers with a document that has no \"data\" object")
    data = root.find("data")
    if not isinstance(data, _Object):
        return Judgement(False, "answers with a document that has no \"data\" object")
    did, name = data.find("did"), data.find("name")
    did = _clean(did) if isinstance(did, str) else None
    name = _clean(name) if isinstance(name, str) else None
    conditions = data.find("conditions")
    record = _MISSING
    if isinstance(conditions, list) and conditions:
        # An object's first member counts as its first item.
        record = conditions[0][1] if isinstance(conditions, _Object) else conditions[0]
    if not isinstance(record, _Object):
        return Judgement(False, "answers with no current-conditions record", did, name)
    member = record.find("data_structure_type")
    structure_type = None if member is _MISSING else read_integer(member)
    if structure_type is None:
        return Judgement(False, "sends a record without a readable data_structure_type", did,
                         name)
    if structure_type != RECORDED_TYPE:
        return Judgement(False, f"sends records of data_structure_type {structure_type}; "
                                f"Brumalog records type {RECORDED_TYPE}", did, name)
    return Judgement(True, "", did, name)


# ---------------------------------------------------------------- request


class NoAnswer(Exception):
    """The request did not give a body; the message says why, as a phrase that
    follows "it" ("refuses the connection")."""


def fetch(address: str, timeout: float = TIMEOUT_SECONDS, port: int = PORT) -> bytes:
    """The body of GET /v1/current_conditions on port 80 (or `port`) of
    `address`, a dotted IPv4 address, sent as the program's probe sends it for
    the address typed as `address` (or `address:port`). Raises NoAnswer."""
    connection = http.client.HTTPConnection(address, port, timeout=timeout)
    step = "connect"
    try:
        connection.connect()
        step = "answer"
        connection.putrequest("GET", PATH, skip_accept_encoding=True)
        connection.putheader("Connection", "close")
        connection.endheaders()
        response = connection.getresponse()
        if response.status != 200:
            raise NoAnswer(f"answers with HTTP status {response.status}")
        deadline = time.monotonic() + ANSWER_SECONDS
        body = bytearray()
        while True:
            piece = response.read1(4096)
            if not piece:
                return bytes(body)
            body += piece
            if len(body) > ANSWER_LIMIT:
                raise NoAnswer(f"sends more than {ANSWER_LIMIT} bytes")
            if time.monotonic() > deadline:
                raise NoAnswer(f"takes more than {ANSWER_SECONDS:g} s to answer")
    except socket.timeout:
        if step == "connect":
            raise NoAnswer(f"does not answer (nothing within {timeout:g} s)") from None
        raise NoAnswer(f"stops answering (nothing for {timeout:g} s)") from None
    except ConnectionRefusedError:
        raise NoAnswer("refuses the connection") from None
    except http.client.RemoteDisconnected:
        raise NoAnswer("closes the connection without an answer") from None
    except http.client.HTTPException:
        raise NoAnswer("answers with something that is not HTTP") from None
    except OSError as e:
        if step == "connect" and e.errno in (errno.EHOSTUNREACH, errno.ENETUNREACH):
            raise NoAnswer("does not answer (" + (e.strerror or str(e)) + ")") from None
        raise NoAnswer("fails: " + (e.strerror or str(e))) from None
    finally:
        connection.close()


def ask(address: str, timeout: float = TIMEOUT_SECONDS, port: int = PORT) -> Judgement:
    """The Judgement of what answers at `address` (dotted IPv4; port 80 unless
    `port` says otherwise), a failed one whose reason tells why when nothing
    answers. Never raises."""
    try:
        return judge(fetch(address, timeout, port))
    except NoAnswer as e:
        return Judgement(False, str(e))

