"""brumalog-alarm: alarms on the readings of Brumalog folders, sent once per episode.

See DESCRIPTION, RULES and EPILOG below, which --help prints. The rules of a
folder are read from its brumalog-alarm.rules (or --rules, --rule, --notify);
each run judges the rows it has not judged before, in order, and keeps what it
judged, the open episodes and the notices not yet delivered in
brumalog-alarm.state beside the month files, written whole under a lock.
"""

from __future__ import annotations

import argparse
import base64
import datetime
import email.message
import email.policy
import email.utils
import fcntl
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import Any, Sequence

from . import aqi, check, durable, times
from . import folder as brumalog_folder
from . import month as bm

PROG = "brumalog-alarm"
RULES_NAME = "brumalog-alarm.rules"
STATE_NAME = "brumalog-alarm.state"
LOCK_NAME = "brumalog-alarm.lock"
STATE_VERSION = 1

OK, UNDELIVERED, USAGE, UNJUDGED = 0, 1, 2, 3

DEFAULT_TIMEOUT = 30.0
AHEAD = datetime.timedelta(days=1)
DEFAULT_LOCK_WAIT = 120.0
SENDMAIL = "/usr/sbin/sendmail"

DESCRIPTION = """\
Ring an alarm when the air of a Brumalog folder turns bad, once per episode.

Each FOLDER is a recorder's folder (the one that holds the month files). The
run reads the rows of its month files that it has not judged yet, in order,
and judges each rule on them: when a rule's condition has held for its hold
time, one notice says that the episode started; when the value comes back past
the clear-level, one notice says that it ended, how long it lasted and its
peak. In between nothing is sent, however the value hovers. An episode that
started and ended between two runs (the computer slept) gives one notice that
tells both. Times are French local time, UTC+1 in winter and UTC+2 in summer,
as the rows are written.

What was judged, the open episodes and the notices not yet delivered are kept
in FOLDER/brumalog-alarm.state, written whole (a new file, synced, renamed)
under a lock (FOLDER/brumalog-alarm.lock), so that a crash, a missed run or two
runs at once neither repeat nor lose a notice. A notice that a channel could
not take is kept and tried again at the next run, until it is delivered once;
the channels are tried in order, and the notices of one channel in the order
they were made."""

RULES = """\
rules file (FOLDER/brumalog-alarm.rules, or --rules FILE; --rule and --notify
take one line each, without its first word): one line each, words separated
by blanks, "double quotes" around a word with blanks, # to the end of the line
a comment.

  alarm NAME COLUMN above|below NUMBER [for DURATION] [clear NUMBER]
      COLUMN: a numeric column of the month files, by its member name
      (pm_2p5_nowcast, hum, temp, pm_10_last_24_hours...) or its header
      labels ("pm_2p5 nowcast"). The episode starts when the value has been
      above (below) NUMBER for DURATION (default 0: at the first row) and ends
      when it is at or below (at or above) the clear NUMBER, by default the
      threshold itself.
  alarm NAME us|uk|eu [pm_2p5|pm_10] reaches LEVEL [for DURATION] [clear LEVEL]
      The index category of the row: us the US AQI from the nowcasts, LEVEL a
      category name ("Unhealthy for Sensitive Groups"); uk the UK DAQI band 1
      to 10 from the 24-hour means; eu the European AQI level ("Poor") from the
      24-hour means. The worse of PM2.5 and PM10 unless one is named. The
      episode ends when the category is back at the clear LEVEL or better, by
      default the one below LEVEL.
  alarm NAME stale [after DURATION]
      The watchdog's judgement (brumalog-check): no reading for longer than
      DURATION (default: three times the usual interval between rows), or no
      readable row in the month file. A gap in the rows longer than that,
      found between two runs, is an episode that started and ended.
  notify command PROGRAM [ARGUMENT...] [timeout DURATION]
      Runs PROGRAM (no shell; ~ is the home folder) with the message on its
      standard input and BRUMALOG_FOLDER, BRUMALOG_RULE, BRUMALOG_EVENT (start,
      end, episode), BRUMALOG_VALUE, BRUMALOG_TIME, BRUMALOG_CATEGORY,
      BRUMALOG_SUBJECT and BRUMALOG_MESSAGE in its environment. Delivered when
      it exits with status 0.
  notify post URL [json|text] [auth FILE] [timeout DURATION]
      An HTTP or HTTPS POST: json (the default) sends an object with the
      members folder, rule, event, subject, message, value, time, category;
      text sends the message as the body with the subject as the Title header,
      as ntfy takes it. auth FILE: the file's first line is user:password
      (basic authentication) or a token (bearer); credentials are never taken
      from the URL. Delivered on a 2xx status.
  notify mail ADDRESS... [from ADDRESS] [timeout DURATION]
      E-mail through the system's sendmail (--sendmail).

DURATION: a number with h, min or s, joined: 15min, 1h30min, 90s, 0. Without
a notify line the notices are printed on standard output. A rule that cannot
be read is refused with its file, line and column, and nothing is sent. A rule
whose line changes starts afresh, its open episode forgotten; a new rule
judges the rows of its hold time before the last one, not the month's past.

  # brumalog-alarm.rules of ~/brumalog
  alarm smoke pm_2p5_nowcast above 35.4 for 15min clear 25
  alarm sensitive us reaches "Unhealthy for Sensitive Groups" clear Moderate
  alarm band4 uk reaches 4
  alarm poor eu pm_2p5 reaches Poor for 1h
  alarm dry hum below 30 for 30min clear 35
  alarm quiet stale after 30min
  notify command ~/bin/tell-me
  notify post https://ntfy.example/brumalog text auth ~/.config/brumalog/ntfy-token"""

EPILOG = """\
exit status:
  0  every folder judged, every notice due delivered (or none due)
  1  a notice could not be delivered: it is kept and tried at the next run
  2  wrong use, or a rule that cannot be read: nothing judged, nothing sent
  3  a folder could not be judged: no such folder, a month file or the state
     file cannot be read, the state file cannot be written, or the lock was
     not had in time; its notices already kept are still tried
  The highest status of all the folders. Rows that cannot be read, and rows
  dated more than a day ahead of this computer's clock (a sensor's clock gone
  wrong), are named on standard error and not judged; they leave the status
  as it is.

examples:
  brumalog-alarm ~/brumalog
  brumalog-alarm ~/brumalog/indoor ~/brumalog/outdoor
  brumalog-alarm --rule 'smoke pm_2p5 above 35.4' --notify 'mail me@example.org' ~/brumalog"""


class Failure(Exception):
    """Ends the judgement of one folder: one line, exit status UNJUDGED."""


class RuleError(Exception):
    """A rule or notify line that cannot be read: str() is 'SOURCE:LINE:COLUMN: why'."""

    def __init__(self, source: str, line: int, column: int, why: str) -> None:
        super().__init__(f"{source}:{line}:{column}: {why}")


class DeliveryError(Exception):
    """A channel did not take a notice: str() is the reason, one line."""


# ---------------------------------------------------------------- words


@dataclass
class Word:
    text: str
    column: int  # counted from 1, in characters


def split_words(line: str, where: tuple[str, int]) -> list[Word]:
    """The words of a rules line: blanks separate them, "..." holds blanks, #
    outside a quoted word starts a comment. RuleError for an unended quote."""
    words: list[Word] = []
    k = 0
    while k < len(line):
        c = line[k]
        if c in " \t\r":
            k += 1
        elif c == "#":
            break
        elif c == '"':
            end = line.find('"', k + 1)
            if end < 0:
                raise RuleError(where[0], where[1], k + 1, "a quote that does not end")
            words.append(Word(line[k + 1:end], k + 1))
            k = end + 1
        else:
            start = k
            while k < len(line) and line[k] not in " \t\r":
                k += 1
            words.append(Word(line[start:k], start + 1))
    return words


_DURATION = re.compile(r"(?:([0-9]+)h)?(?:([0-9]+)min)?(?:([0-9]+)s)?\Z")


def parse_duration(text: str) -> datetime.timedelta | None:
    """"1h30min", "15min", "90s", "0" as a timedelta; None when not one."""
    if text == "0":
        return datetime.timedelta()
    found = _DURATION.match(text)
    if not text or found is None or not any(found.groups()):
        return None
    hours, minutes, seconds = (int(g or 0) for g in found.groups())
    if hours > 24 * 366:
        return None
    return datetime.timedelta(hours=hours, minutes=minutes, seconds=seconds)


_NUMBER = re.compile(r"-?[0-9]+(\.[0-9]+)?\Z")


def clean_text(text: str) -> str:
    """`text` (a folder name, say) with each control character written as \\xNN
    and bytes that are not UTF-8 as \\xNN too: one line, safe in a mail header,
    an environment variable, JSON, a terminal."""
    raw = os.fsencode(text) if isinstance(text, str) else text
    return bm.terminal_text(raw.decode("utf-8", "backslashreplace"))


# ---------------------------------------------------------------- readings


@dataclass
class Reading:
    """What a rule sees in one row. key: the figure compared (the value, or for an
    index its level's rank * RANK + its index or concentration); text: it in
    words with its unit; category: the index category in words, "" when none;
    band: what "back to ..." names."""
    key: float
    text: str
    category: str
    band: str


SUMMARY_NAMES = {"pm_2p5": "PM2.5", "pm_10": "PM10", "pm_1": "PM1", "hum": "humidity",
                 "temp": "temperature", "1_h": "1 h", "3_h": "3 h", "24_h": "24 h",
                 "pct_pm": "PM data share"}


def column_title(column: bm.Column) -> str:
    """A column's header labels in words: "PM2.5 nowcast", "humidity"."""
    return " ".join(SUMMARY_NAMES.get(w, w) for w in (column.label or column.name).split())


def with_unit(text: str, unit: str) -> str:
    return f"{text} {unit}" if unit else text


class Columns:
    """The columns of one month file, by member name."""

    def __init__(self, columns: Sequence[bm.Column]) -> None:
        self.by_name = {c.name: c for c in columns}


def us_category(member: str, value: float) -> str:
    """The US AQI category of a PM2.5 or PM10 concentration column's value, ""
    for another column."""
    pollutant = "pm_2p5" if member.startswith("pm_2p5") else (
        "pm_10" if member.startswith("pm_10") else None)
    if pollutant is None:
        return ""
    level = aqi.classify("us", pollutant, value)
    return "" if level is None else level.band


# ---------------------------------------------------------------- rules


@dataclass
class Rule:
    name: str
    definition: str  # the rule's words as read: a changed rule starts afresh
    hold: datetime.timedelta

    def reading(self, row: bm.Row, columns: Columns) -> Reading | None:
        raise NotImplementedError

    def triggered(self, reading: Reading) -> bool:
        raise NotImplementedError

    def cleared(self, reading: Reading) -> bool:
        raise NotImplementedError

    def worse(self, a: Reading, b: Reading) -> bool:
        """Whether `a` is worse than `b`: the peak of an episode."""
        return a.key > b.key

    def condition(self) -> str:
        raise NotImplementedError


@dataclass
class ColumnRule(Rule):
    member: str
    title: str
    above: bool
    threshold: float
    threshold_text: str
    clear: float
    unit: str = ""

    def reading(self, row: bm.Row, columns: Columns) -> Reading | None:
        column = columns.by_name.get(self.member)
        if column is None:
            return None
        value = row.number(column.index)
        if value is None:
            return None
        self.unit = column.unit
        text = with_unit(row.cells[column.index] or "", column.unit)
        category = us_category(self.member, value)
        return Reading(value, text, category, category or text)

    def triggered(self, reading: Reading) -> bool:
        return reading.key > self.threshold if self.above else reading.key < self.threshold

    def cleared(self, reading: Reading) -> bool:
        return reading.key <= self.clear if self.above else reading.key >= self.clear

    def worse(self, a: Reading, b: Reading) -> bool:
        return a.key > b.key if self.above else a.key < b.key

    def condition(self) -> str:
        return (f"{self.title} {'above' if self.above else 'below'} "
                f"{with_unit(self.threshold_text, self.unit)}")


INDEX_SOURCES = {"us": ("pm_2p5_nowcast", "pm_10_nowcast"),
                 "uk": ("pm_2p5_last_24_hours", "pm_10_last_24_hours"),
                 "eu": ("pm_2p5_last_24_hours", "pm_10_last_24_hours")}
INDEX_SOURCE_WORDS = {"us": "nowcast", "uk": "24 h", "eu": "24 h"}
# Readings of an index rule compare by level first: the level's rank times this,
# plus a figure within the level far below it.
RANK = 1_000_000


@dataclass
class IndexRule(Rule):
    scale: str
    pollutants: tuple[str, ...]
    reach: int  # rank of the level that starts an episode
    clear_rank: int  # the episode ends at this rank or below

    def level_name(self, rank: int) -> str:
        rows = aqi.SCALES[self.scale].rows
        if rank >= len(rows):
            return aqi.BEYOND
        band, low = rows[rank][0], rows[rank][1]
        return f"band {low} {band}" if self.scale == "uk" else band

    def reading(self, row: bm.Row, columns: Columns) -> Reading | None:
        values: dict[str, float] = {}
        cells: dict[str, str] = {}
        for pollutant, member in zip(aqi.POLLUTANTS, INDEX_SOURCES[self.scale]):
            column = columns.by_name.get(member)
            if pollutant not in self.pollutants or column is None:
                continue
            value = row.number(column.index)
            if value is not None:
                values[pollutant] = value
                cells[pollutant] = with_unit(row.cells[column.index] or "", column.unit)
        level, by = aqi.worst_of(self.scale, values)
        if level is None:
            return None
        scale = aqi.SCALES[self.scale]
        pollutant = next(p for p in aqi.POLLUTANTS if aqi.POLLUTANT_NAMES[p] == by[0])
        words = self.level_name(level.rank)
        if self.scale == "us" and level.index is not None:
            words = f"{level.index} {level.band}"
        source = f"{aqi.POLLUTANT_NAMES[pollutant]} {INDEX_SOURCE_WORDS[self.scale]}"
        text = f"{scale.name} {words} ({source} {cells[pollutant]})"
        # Within a level the peak is the highest index, or concentration where the
        # scale gives no index number of its own.
        within = level.index if self.scale == "us" and level.index is not None else (
            values[pollutant])
        key = level.rank * RANK + within
        band = self.level_name(level.rank)
        return Reading(key, text, band, band)

    def triggered(self, reading: Reading) -> bool:
        return reading.key // RANK >= self.reach

    def cleared(self, reading: Reading) -> bool:
        return reading.key // RANK <= self.clear_rank

    def condition(self) -> str:
        return f"{aqi.SCALES[self.scale].name} at {self.level_name(self.reach)} or worse"


@dataclass
class StaleRule(Rule):
    max_age: datetime.timedelta | None

    def condition(self) -> str:
        return "no reading" if self.max_age is None else (
            f"no reading for {bm.duration_text(self.max_age)}")


def index_rank(scale: str, word: Word, where: tuple[str, int]) -> int:
    rows = aqi.SCALES[scale].rows
    if scale == "uk":
        if word.text.isdigit() and 1 <= int(word.text) <= len(rows):
            return int(word.text) - 1
        raise RuleError(*where, word.column, f"expected a UK DAQI band 1 to {len(rows)}, "
                                             f"not {word.text!r}")
    names = [r[0] for r in rows]
    for rank, name in enumerate(names):
        if name.lower() == word.text.lower():
            return rank
    raise RuleError(*where, word.column, f"expected a {aqi.SCALES[scale].name} level ("
                                         + ", ".join(f'"{n}"' for n in names)
                                         + f"), not {word.text!r}")


NUMERIC_MEMBERS = {member: label for member, kind, label in bm.CATALOGUE
                   if kind in ("F", "R", "I")}


def parse_alarm(words: list[Word], where: tuple[str, int], end: int) -> Rule:
    """An alarm line's words after "alarm"; `end`: the column after the line."""

    def need(k: int, what: str) -> Word:
        if k >= len(words):
            raise RuleError(*where, end, f"expected {what}")
        return words[k]

    name = need(0, "the alarm's name")
    definition = " ".join(w.text for w in words[1:])
    subject = need(1, "what the alarm watches: a column, us, uk, eu or stale")
    options: dict[str, Word] = {}

    def read_options(k: int, allowed: tuple[str, ...]) -> None:
        while k < len(words):
            key = words[k]
            if key.text not in allowed:
                raise RuleError(*where, key.column, "expected " + " or ".join(allowed)
                                + f", not {key.text!r}")
            if key.text in options:
                raise RuleError(*where, key.column, f"{key.text} given twice")
            options[key.text] = need(k + 1, f"a value after {key.text}")
            k += 2

    def duration(key: str) -> datetime.timedelta | None:
        if key not in options:
            return None
        found = parse_duration(options[key].text)
        if found is None:
            raise RuleError(*where, options[key].column,
                            f"expected a duration such as 15min, 1h30min or 90s, "
                            f"not {options[key].text!r}")
        return found

    if subject.text == "stale":
        read_options(2, ("after",))
        max_age = duration("after")
        if max_age is not None and not max_age > datetime.timedelta():
            raise RuleError(*where, options["after"].column, "expected a duration above 0")
        return StaleRule(name.text, definition, datetime.timedelta(), max_age)

    if subject.text in INDEX_SOURCES:
        scale = subject.text
        k = 2
        pollutants: tuple[str, ...] = aqi.POLLUTANTS
        if k < len(words) and words[k].text in aqi.POLLUTANTS:
            pollutants = (words[k].text,)
            k += 1
        verb = need(k, "reaches")
        if verb.text != "reaches":
            raise RuleError(*where, verb.column, f"expected reaches, not {verb.text!r}")
        reach = index_rank(scale, need(k + 1, "a level"), where)
        read_options(k + 2, ("for", "clear"))
        clear_rank = reach - 1
        if "clear" in options:
            clear_rank = index_rank(scale, options["clear"], where)
            if clear_rank >= reach:
                raise RuleError(*where, options["clear"].column,
                                "the clear level must be below the level reached")
        if reach == 0:
            raise RuleError(*where, words[k + 1].column,
                            "the lowest level is always reached: name a higher one")
        return IndexRule(name.text, definition, duration("for") or datetime.timedelta(), scale,
                         pollutants, reach, clear_rank)

    member = subject.text
    if member not in NUMERIC_MEMBERS:
        by_label = {label: m for m, label in NUMERIC_MEMBERS.items()}
        if member in by_label:
            member = by_label[member]
        else:
            raise RuleError(*where, subject.column,
                            f"{subject.text!r} is no numeric column of the month files, nor "
                            f"us, uk, eu or stale (columns: {', '.join(NUMERIC_MEMBERS)})")
    verb = need(2, "above or below")
    if verb.text not in ("above", "below"):
        raise RuleError(*where, verb.column, f"expected above or below, not {verb.text!r}")
    value = need(3, "a number")
    if not _NUMBER.match(value.text):
        raise RuleError(*where, value.column, f"expected a number, not {value.text!r}")
    threshold = float(value.text)
    read_options(4, ("for", "clear"))
    clear = threshold
    if "clear" in options:
        word = options["clear"]
        if not _NUMBER.match(word.text):
            raise RuleError(*where, word.column, f"expected a number, not {word.text!r}")
        clear = float(word.text)
        if (clear > threshold) if verb.text == "above" else (clear < threshold):
            raise RuleError(*where, word.column, f"the clear level must not be "
                            f"{'above' if verb.text == 'above' else 'below'} the threshold")
    column = bm.Column(0, NUMERIC_MEMBERS[member], "")
    return ColumnRule(name.text, definition, duration("for") or datetime.timedelta(), member,
                      column_title(column), verb.text == "above", threshold, value.text, clear)


# ---------------------------------------------------------------- channels


@dataclass
class Notice:
    """One notice to deliver, as kept in the state file."""
    folder: str
    rule: str
    event: str  # "start", "end" or "episode"
    subject: str
    message: str
    value: str
    time: str
    category: str
    pending: list[str] = field(default_factory=list)  # keys of the channels still to take it

    def as_json(self) -> dict[str, Any]:
        return dict(self.__dict__)

    @staticmethod
    def from_json(data: dict[str, Any]) -> Notice:
        return Notice(**{k: data[k] for k in Notice.__dataclass_fields__})


class Channel:
    key: str
    timeout: float

    def deliver(self, notice: Notice, settings: Settings) -> None:
        """DeliveryError when the channel did not take the notice."""
        raise NotImplementedError


@dataclass
class Settings:
    sendmail: str = SENDMAIL


class PrintChannel(Channel):
    key = "print"
    timeout = 0.0

    def deliver(self, notice: Notice, settings: Settings) -> None:
        print(bm.terminal_text(notice.message), flush=True)


@dataclass
class CommandChannel(Channel):
    key: str
    argv: list[str]
    timeout: float

    def deliver(self, notice: Notice, settings: Settings) -> None:
        env = dict(os.environ)
        env.update({"BRUMALOG_FOLDER": notice.folder, "BRUMALOG_RULE": notice.rule,
                    "BRUMALOG_EVENT": notice.event, "BRUMALOG_VALUE": notice.value,
                    "BRUMALOG_TIME": notice.time, "BRUMALOG_CATEGORY": notice.category,
                    "BRUMALOG_SUBJECT": notice.subject, "BRUMALOG_MESSAGE": notice.message})
        run_program(self.argv, (notice.message + "\n").encode("utf-8"), env, self.timeout)


def run_program(argv: list[str], data: bytes, env: dict[str, str] | None,
                timeout: float) -> None:
    """Runs argv with `data` on its standard input; DeliveryError unless it exits
    with 0 within `timeout` seconds (its process group is then killed)."""
    try:
        process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, env=env, start_new_session=True)
    except OSError as e:
        raise DeliveryError(f"cannot run {argv[0]}: {e.strerror or e}") from None
    try:
        _, err = process.communicate(data, timeout=timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
        process.communicate()
        raise DeliveryError(f"{argv[0]} gave no answer within {timeout:g} s") from None
    if process.returncode != 0:
        said = err.decode("utf-8", "replace").strip().splitlines()
        why = (f"exit status {process.returncode}" if process.returncode > 0
               else f"killed by signal {-process.returncode}")
        raise DeliveryError(f"{argv[0]}: {why}" + (f": {said[-1]}" if said else ""))


@dataclass
class PostChannel(Channel):
    key: str
    url: str
    text: bool
    auth: str | None
    timeout: float

    def authorization(self) -> str | None:
        if self.auth is None:
            return None
        try:
            with open(self.auth, encoding="utf-8") as f:
                secret = f.readline().strip()
        except (OSError, UnicodeDecodeError) as e:
            raise DeliveryError(f"cannot read the auth file {self.auth}: "
                                f"{getattr(e, 'strerror', None) or e}") from None
        if not secret or any(c < " " or c == "\x7f" for c in secret):
            raise DeliveryError(f"the auth file {self.auth} holds no user:password nor token "
                                f"on its first line")
        if ":" in secret:
            return "Basic " + base64.b64encode(secret.encode("utf-8")).decode("ascii")
        return "Bearer " + secret

    def deliver(self, notice: Notice, settings: Settings) -> None:
        headers = {"User-Agent": PROG}
        if self.text:
            body = notice.message.encode("utf-8")
            headers["Content-Type"] = "text/plain; charset=utf-8"
            headers["Title"] = header_text(notice.subject)
            if notice.event == "start":
                headers["Tags"] = "warning"
        else:
            body = json.dumps({"folder": notice.folder, "rule": notice.rule,
                               "event": notice.event, "subject": notice.subject,
                               "message": notice.message, "value": notice.value,
                               "time": notice.time, "category": notice.category},
                              ensure_ascii=False).encode("utf-8")
            headers["Content-Type"] = "application/json"
        authorization = self.authorization()
        if authorization is not None:
            headers["Authorization"] = authorization
        parts = urllib.parse.urlsplit(self.url)
        kind = (http.client.HTTPSConnection if parts.scheme == "https"
                else http.client.HTTPConnection)
        target = (parts.path or "/") + (f"?{parts.query}" if parts.query else "")
        where = f"{parts.scheme}://{parts.netloc}{parts.path}"
        connection = kind(parts.hostname or "", parts.port, timeout=self.timeout)
        try:
            connection.request("POST", target, body=body, headers=headers)
            response = connection.getresponse()
            response.read(1 << 16)
        except TimeoutError:
            raise DeliveryError(f"{where}: no answer within {self.timeout:g} s") from None
        except (OSError, http.client.HTTPException) as e:
            raise DeliveryError(f"{where}: {getattr(e, 'strerror', None) or e}") from None
        finally:
            connection.close()
        if not 200 <= response.status < 300:
            raise DeliveryError(f"{where}: HTTP {response.status} "
                                f"{bm.terminal_text(response.reason or '')}".rstrip())


def header_text(text: str) -> str:
    """`text` for an HTTP header: ASCII as is, otherwise as an RFC 2047 word,
    which ntfy decodes. The text has no control character (clean_text)."""
    if text.isascii():
        return text
    return "=?UTF-8?B?" + base64.b64encode(text.encode("utf-8")).decode("ascii") + "?="


@dataclass
class MailChannel(Channel):
    key: str
    to: list[str]
    sender: str | None
    timeout: float

    def deliver(self, notice: Notice, settings: Settings) -> None:
        mail = email.message.EmailMessage(policy=email.policy.SMTP)
        mail["Subject"] = notice.subject
        mail["To"] = ", ".join(self.to)
        if self.sender:
            mail["From"] = self.sender
        mail["Date"] = email.utils.formatdate(localtime=False)
        mail["Message-ID"] = email.utils.make_msgid("brumalog-alarm")
        mail["X-Brumalog-Event"] = notice.event
        mail.set_content(notice.message + "\n")
        argv = [settings.sendmail, "-i"]
        if self.sender:
            argv += ["-f", self.sender]
        # The recipients come from here, never from the message's headers (no -t).
        run_program(argv + self.to, mail.as_bytes(), None, self.timeout)


_ADDRESS = re.compile(r"[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9.-]+\Z")


def parse_notify(words: list[Word], where: tuple[str, int], end: int) -> Channel:
    if not words:
        raise RuleError(*where, end, "expected command, post or mail")
    kind = words[0]
    key = " ".join(w.text for w in words)
    timeout = DEFAULT_TIMEOUT
    rest = words[1:]
    if len(rest) >= 2 and rest[-2].text == "timeout":
        found = parse_duration(rest[-1].text)
        if found is None or not found > datetime.timedelta():
            raise RuleError(*where, rest[-1].column, "expected a time-out such as 30s or 2min")
        timeout = found.total_seconds()
        rest = rest[:-2]
    if kind.text == "command":
        if not rest:
            raise RuleError(*where, end, "expected the program to run")
        return CommandChannel(key, [os.path.expanduser(rest[0].text)] + [w.text for w in rest[1:]],
                              timeout)
    if kind.text == "post":
        if not rest:
            raise RuleError(*where, end, "expected the URL to post to")
        url = rest[0]
        parts = urllib.parse.urlsplit(url.text)
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise RuleError(*where, url.column, f"expected an http:// or https:// URL, "
                                                f"not {url.text!r}")
        if parts.username is not None or parts.password is not None:
            raise RuleError(*where, url.column, "no credentials in the URL: put them in a file "
                                                "and name it with auth FILE")
        try:
            parts.port
        except ValueError:
            raise RuleError(*where, url.column, f"a port that is no port in {url.text!r}") from None
        text, auth = False, None
        k = 1
        while k < len(rest):
            w = rest[k]
            if w.text in ("json", "text"):
                text = w.text == "text"
                k += 1
            elif w.text == "auth":
                if k + 1 >= len(rest):
                    raise RuleError(*where, end, "expected the file after auth")
                auth = os.path.expanduser(rest[k + 1].text)
                k += 2
            else:
                raise RuleError(*where, w.column, f"expected json, text, auth or timeout, "
                                                  f"not {w.text!r}")
        return PostChannel(key, url.text, text, auth, timeout)
    if kind.text == "mail":
        to: list[str] = []
        sender = None
        k = 0
        while k < len(rest):
            w = rest[k]
            if w.text == "from":
                if k + 1 >= len(rest):
                    raise RuleError(*where, end, "expected the sender's address after from")
                w = rest[k + 1]
                if not _ADDRESS.match(w.text):
                    raise RuleError(*where, w.column, f"expected an address, not {w.text!r}")
                sender = w.text
                k += 2
                continue
            if not _ADDRESS.match(w.text) or w.text.startswith("-"):
                raise RuleError(*where, w.column, f"expected an address such as "
                                                  f"me@example.org, not {w.text!r}")
            to.append(w.text)
            k += 1
        if not to:
            raise RuleError(*where, end, "expected an address to mail to")
        return MailChannel(key, to, sender, timeout)
    raise RuleError(*where, kind.column, f"expected command, post or mail, not {kind.text!r}")


@dataclass
class Setup:
    """A folder's rules and channels."""
    rules: list[Rule] = field(default_factory=list)
    channels: list[Channel] = field(default_factory=list)


def parse_line(line: str, where: tuple[str, int], setup: Setup, first: str | None = None) -> None:
    """Adds the rule or channel of one line to `setup`; `first` stands for the
    line's first word (--rule, --notify)."""
    words = split_words(line, where)
    if first is not None and words:
        words.insert(0, Word(first, 0))
    if not words:
        return
    end = len(line.rstrip("\r\n")) + 1
    head = words[0]
    if head.text == "alarm":
        rule = parse_alarm(words[1:], where, end)
        if any(r.name == rule.name for r in setup.rules):
            raise RuleError(*where, words[1].column, f"a second alarm named {rule.name!r}")
        setup.rules.append(rule)
    elif head.text == "notify":
        channel = parse_notify(words[1:], where, end)
        if all(c.key != channel.key for c in setup.channels):
            setup.channels.append(channel)
    else:
        raise RuleError(*where, head.column, f"expected alarm or notify, not {head.text!r}")


def parse_rules(text: str, source: str, setup: Setup) -> None:
    for number, line in enumerate(text.split("\n"), 1):
        parse_line(line, (source, number), setup)


# ---------------------------------------------------------------- state


class State:
    """The state file of a folder: per rule what was judged, and the notices kept."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.rules: dict[str, dict[str, Any]] = {}
        self.notices: list[Notice] = []
        try:
            with open(path, "rb") as f:
                raw = f.read()
        except FileNotFoundError:
            return
        except OSError as e:
            raise Failure(f"cannot read {STATE_NAME}: {e.strerror or e}") from None
        try:
            data = json.loads(raw.decode("utf-8"))
            if data.get("version") != STATE_VERSION:
                raise ValueError("another version")
            self.rules = dict(data["rules"])
            self.notices = [Notice.from_json(n) for n in data["notices"]]
        except (ValueError, KeyError, TypeError, AttributeError) as e:
            raise Failure(f"{STATE_NAME} cannot be read ({e}): it is left as it is; remove it "
                          f"to start afresh, which forgets the open episodes and the notices "
                          f"not delivered") from None

    def save(self) -> None:
        data = {"version": STATE_VERSION, "rules": self.rules,
                "notices": [n.as_json() for n in self.notices]}
        try:
            durable.write(self.path, (json.dumps(data, ensure_ascii=False, indent=1,
                                                 sort_keys=True) + "\n").encode("utf-8"),
                          mode=0o600)
        except OSError as e:
            raise Failure(f"cannot write {STATE_NAME}: {e.strerror or e}") from None


class Lock:
    """An exclusive lock on the folder's lock file, waited for up to `wait` seconds."""

    def __init__(self, folder: str, wait: float) -> None:
        path = os.path.join(folder, LOCK_NAME)
        try:
            self.fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        except OSError as e:
            raise Failure(f"cannot open {LOCK_NAME}: {e.strerror or e}") from None
        deadline = time.monotonic() + wait
        while True:
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                if time.monotonic() >= deadline:
                    os.close(self.fd)
                    raise Failure(f"another run holds {LOCK_NAME} for longer than "
                                  f"{wait:g} s") from None
                time.sleep(0.05)

    def release(self) -> None:
        os.close(self.fd)


# ---------------------------------------------------------------- judging


@dataclass
class Seen:
    """A row of the month files with the columns of its file."""
    row: bm.Row
    columns: Columns


def local_text(local: datetime.datetime, offset: str) -> str:
    return f"{bm.stamp_text(local)} French time ({offset})"


def point(row: bm.Row) -> dict[str, Any]:
    """A row's instant and its French time, as the state keeps them."""
    return {"utc": row.timestamp(), "local": bm.stamp_text(row.local),
            "offset": bm.offset_text(row)}


def point_text(p: dict[str, Any]) -> str:
    return f"{p['local']} French time ({p['offset']})"


def short_time(p: dict[str, Any], beside: dict[str, Any]) -> str:
    """The time of `p`, its date left out when it is that of `beside`."""
    return p["local"][11:] if p["local"][:10] == beside["local"][:10] else p["local"]


def month_before(year: int, month: int) -> tuple[int, int]:
    return (year - 1, 12) if month == 1 else (year, month - 1)


def read_rows(folder: str, since: int | None, now: datetime.datetime,
              warnings: list[str]) -> list[Seen]:
    """The readable rows of the month files from the month before that of `since`
    (UTC seconds; None: the previous month) to the month of `now` (this
    computer's clock, as the recorder names the files), in file order. Failure
    when a month file cannot be read; a line in `warnings` for the rows skipped
    after `since`."""
    local_now = datetime.datetime.fromtimestamp(now.timestamp())
    last = (local_now.year, local_now.month)
    if since is None:
        first = month_before(*last)
    else:
        at = datetime.datetime.fromtimestamp(since, datetime.timezone.utc)
        first = month_before(at.year, at.month)
    months = []
    ym = last
    while ym >= first:
        months.append(ym)
        ym = month_before(*ym)
    out: list[Seen] = []
    # A row from a clock gone far ahead would pass for the latest one, and every
    # row after it for one judged already.
    ahead = int((now + AHEAD).timestamp())
    resolver = bm.InstantResolver()
    for year, month in reversed(months):
        name = bm.month_file_name(year, month)
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        try:
            with bm.MonthFile(path, resolver) as f:
                columns = Columns(f.columns)
                future = []
                for row in f:
                    if since is not None and row.timestamp() <= since:
                        # Rows skipped before what was judged were told of then.
                        f.forget_skipped()
                    elif row.timestamp() > ahead:
                        future.append(row.line_number)
                        continue
                    out.append(Seen(row, columns))
                if f.skipped_count:
                    warnings.append(f"{name}: {f.describe_skipped()}")
                if future:
                    more = len(future) > f.SHOWN_SKIPPED
                    warnings.append(
                        f"{name}: {bm.plural(len(future), 'row')} dated more than a day ahead "
                        f"of this computer's clock not judged "
                        f"({bm.lines_text(future[:f.SHOWN_SKIPPED], more)})")
        except bm.MonthFileError as e:
            raise Failure(f"{name} cannot be read: {e}; nothing judged") from None
    return out


@dataclass
class Event:
    kind: str  # "start" or "end"
    rule: Rule
    reading: Reading
    at: dict[str, Any]
    episode: dict[str, Any]


def judge_rule(rule: Rule, state: dict[str, Any], rows: list[Seen]) -> list[Event]:
    """Steps `rule` through the rows after state["seen"], in order, updating
    `state`; the starts and ends of episodes found."""
    seen = state.get("seen")
    if seen is None and rows:
        # A new rule judges the rows of its hold time before the last one: the air
        # as it is now, not the month's past episodes.
        first = rows[-1].row.timestamp() - int(rule.hold.total_seconds())
        todo = [s for s in rows if s.row.timestamp() >= first]
    else:
        todo = [s for s in rows if seen is None or s.row.timestamp() > seen]
    events: list[Event] = []
    hold = rule.hold.total_seconds()
    for s in todo:
        state["seen"] = max(s.row.timestamp(), state.get("seen") or 0)
        reading = rule.reading(s.row, s.columns)
        if reading is None:
            continue  # a null cell, or a file without the column: no judgement
        here = point(s.row)
        here["text"], here["key"] = reading.text, reading.key
        active = state.get("active")
        if active is None:
            pending = state.get("pending")
            if not rule.triggered(reading):
                state["pending"] = None
                continue
            if pending is None:
                pending = state["pending"] = {"since": here, "peak": here}
            elif rule.worse(reading, Reading(pending["peak"]["key"], "", "", "")):
                pending["peak"] = here
            if here["utc"] - pending["since"]["utc"] >= hold:
                state["active"] = active = {"since": pending["since"], "peak": pending["peak"],
                                            "started": here}
                state["pending"] = None
                events.append(Event("start", rule, reading, here, active))
        else:
            if rule.worse(reading, Reading(active["peak"]["key"], "", "", "")):
                active["peak"] = here
            if rule.cleared(reading):
                state["active"] = None
                events.append(Event("end", rule, reading, here, active))
    return events


def notices_of(folder_name: str, events: list[Event]) -> list[Notice]:
    """The notices of the events of one run: a start and its end both found in
    this run make one notice of the whole episode."""
    out: list[Notice] = []
    starts: dict[str, tuple[int, Event]] = {}
    for event in events:
        rule = event.rule
        if event.kind == "start":
            starts[rule.name] = (len(out), event)
            out.append(start_notice(folder_name, event))
        else:
            began = starts.pop(rule.name, None)
            notice = end_notice(folder_name, event, began is not None)
            if began is not None:
                out[began[0]] = notice
            else:
                out.append(notice)
    return out


def start_notice(folder: str, event: Event) -> Notice:
    rule, at, since = event.rule, event.at, event.episode["since"]
    held = "" if since["utc"] == at["utc"] else f", since {short_time(since, at)}"
    category = event.reading.category
    words = f" ({category})" if category and category not in event.reading.text else ""
    message = (f"{folder}: alarm {rule.name} started: {rule.condition()}: "
               f"{event.reading.text}{words} at {point_text(at)}{held}")
    return Notice(folder, rule.name, "start", f"Brumalog {folder}: {rule.condition()}", message,
                  event.reading.text, point_text(at), category)


def end_notice(folder: str, event: Event, whole: bool) -> Notice:
    rule, at, episode = event.rule, event.at, event.episode
    since, peak = episode["since"], episode["peak"]
    lasted = bm.duration_text(datetime.timedelta(seconds=at["utc"] - since["utc"]))
    worst = "lowest" if isinstance(rule, ColumnRule) and not rule.above else "peak"
    tail = (f"back to {event.reading.band} after {lasted}, {worst} {peak['text']} at "
            f"{short_time(peak, at)}; {event.reading.text} at {point_text(at)}")
    if whole:
        message = (f"{folder}: alarm {rule.name} rang and ended between two runs: "
                   f"{rule.condition()} from {point_text(since)}; {tail}")
        event_kind = "episode"
    else:
        message = f"{folder}: alarm {rule.name} ended: {tail}"
        event_kind = "end"
    return Notice(folder, rule.name, event_kind,
                  f"Brumalog {folder}: back to {event.reading.band}", message,
                  event.reading.text, point_text(at), event.reading.category)


def judge_stale(rule: StaleRule, state: dict[str, Any], rows: list[Seen], folder: str,
                folder_name: str, now: datetime.datetime) -> list[Notice]:
    """The stale rule: gaps in the rows after state["seen"], then the watchdog's
    verdict at `now`."""
    seen = state.get("seen")
    if seen is None:
        # A new rule: the gaps of the past are not its episodes.
        todo = [s.row for s in rows[-1:]]
    else:
        todo = [s.row for s in rows if s.row.timestamp() > seen]
    limit = check.stale_limit([s.row for s in rows], rule.max_age)
    notices: list[Notice] = []
    last = state.get("last")
    for row in todo:
        here = point(row)
        if last is not None and row.timestamp() - last["utc"] > limit.total_seconds():
            gap = bm.duration_text(datetime.timedelta(seconds=row.timestamp() - last["utc"]))
            active = state.get("active")
            if active is not None:
                message = (f"{folder_name}: alarm {rule.name} ended: readings back after "
                           f"{gap} without one (last before {point_text(last)}); next "
                           f"{point_text(here)}")
                kind = "end"
            else:
                message = (f"{folder_name}: alarm {rule.name} rang and ended between two runs: "
                           f"no reading for {gap}, from {point_text(last)} to "
                           f"{point_text(here)} (limit {bm.duration_text(limit)})")
                kind = "episode"
            notices.append(Notice(folder_name, rule.name, kind,
                                  f"Brumalog {folder_name}: readings back", message, "",
                                  point_text(here), ""))
            state["active"] = None
        elif state.get("active") is not None:
            # A row within the limit after one counted stale: the readings came back.
            notices.append(Notice(folder_name, rule.name, "end",
                                  f"Brumalog {folder_name}: readings back",
                                  f"{folder_name}: alarm {rule.name} ended: readings back at "
                                  f"{point_text(here)}", "", point_text(here), ""))
            state["active"] = None
        last = state["last"] = here
        state["seen"] = row.timestamp()
    verdict = check.judge(folder, now, rule.max_age)
    if verdict.code in (check.STALE, check.NO_READING) and state.get("active") is None:
        state["active"] = {"since": last}
        notices.append(Notice(folder_name, rule.name, "start",
                              f"Brumalog {folder_name}: readings stopped",
                              f"{folder_name}: alarm {rule.name} started: {verdict.text}", "",
                              point_text(last) if last else "", ""))
    return notices


# ---------------------------------------------------------------- a folder


@dataclass
class Outcome:
    code: int = OK
    lines: list[str] = field(default_factory=list)


def judge_folder(folder: str, name: str, setup: Setup, now: datetime.datetime, state: State,
                 outcome: Outcome) -> None:
    """Judges the rules of `folder` on its new rows, adding their notices to
    `state` (for every channel) and saving it; `name`: the folder's name in
    them. Failure when a month file cannot be read: `state` then unchanged."""
    folder_name = clean_text(name)
    kept: dict[str, dict[str, Any]] = {}
    for rule in setup.rules:
        old = state.rules.get(rule.name)
        kind = type(rule).__name__
        if old is not None and old.get("definition") == rule.definition and old.get("kind") == kind:
            kept[rule.name] = json.loads(json.dumps(old))
        else:
            kept[rule.name] = {"definition": rule.definition, "kind": kind, "seen": None}
    seens = [kept[r.name]["seen"] for r in setup.rules]
    since = None if any(s is None for s in seens) else min(seens)
    warnings: list[str] = []
    rows = read_rows(folder, since, now, warnings)
    for line in warnings:
        outcome.lines.append(f"{folder}: {line}")
    events: list[Event] = []
    new: list[Notice] = []
    for rule in setup.rules:
        if isinstance(rule, StaleRule):
            new.extend(judge_stale(rule, kept[rule.name], rows, folder, folder_name, now))
        else:
            events.extend(judge_rule(rule, kept[rule.name], rows))
    new = notices_of(folder_name, events) + new
    keys = [c.key for c in setup.channels]
    for notice in new:
        notice.pending = list(keys)
    state.rules = kept
    state.notices.extend(new)
    state.save()


def deliver(folder: str, setup: Setup, state: State, settings: Settings, outcome: Outcome) -> None:
    """Delivers the kept notices, channel by channel in order, saving the state
    after each delivery. A channel that fails keeps the rest of its notices."""
    channels = {c.key: c for c in setup.channels}
    for notice in state.notices:
        gone = [k for k in notice.pending if k not in channels]
        for key in gone:
            outcome.lines.append(f"{folder}: a notice for {key!r}, no longer a channel, "
                                 f"is dropped: {notice.message}")
            notice.pending.remove(key)
    failed: set[str] = set()
    for notice in list(state.notices):
        for key in list(notice.pending):
            if key in failed:
                continue
            try:
                channels[key].deliver(notice, settings)
            except DeliveryError as e:
                failed.add(key)
                outcome.lines.append(f"{folder}: notify {key}: {e}; the notice is kept for the "
                                     f"next run")
                outcome.code = max(outcome.code, UNDELIVERED)
                continue
            notice.pending.remove(key)
            if not notice.pending:
                state.notices.remove(notice)
            state.save()
    state.notices = [n for n in state.notices if n.pending]
    state.save()


def run_folder(folder: str, name: str, setup: Setup, now: datetime.datetime,
               settings: Settings, lock_wait: float) -> Outcome:
    outcome = Outcome()
    if not os.path.isdir(folder):
        outcome.lines.append(f"{folder}: not a folder" if os.path.exists(folder)
                             else f"{folder}: there is no such folder")
        outcome.code = UNJUDGED
        return outcome
    if not setup.channels:
        setup.channels = [PrintChannel()]
    try:
        lock = Lock(folder, lock_wait)
    except Failure as e:
        outcome.lines.append(f"{folder}: {e}")
        outcome.code = UNJUDGED
        return outcome
    try:
        state = State(os.path.join(folder, STATE_NAME))
        try:
            judge_folder(folder, name, setup, now, state, outcome)
        except Failure as e:
            outcome.lines.append(f"{folder}: {e}")
            outcome.code = UNJUDGED
            state = State(os.path.join(folder, STATE_NAME))
        deliver(folder, setup, state, settings, outcome)
    except Failure as e:
        outcome.lines.append(f"{folder}: {e}")
        outcome.code = UNJUDGED
    finally:
        lock.release()
    return outcome


# ---------------------------------------------------------------- main


def setups(args: argparse.Namespace) -> list[Setup]:
    """The rules and channels of each folder. RuleError, or OSError for a rules
    file that cannot be read."""
    common = Setup()
    for k, text in enumerate(args.rule, 1):
        parse_line(text, (f"--rule {k}", 1), common, "alarm")
    for k, text in enumerate(args.notify, 1):
        parse_line(text, (f"--notify {k}", 1), common, "notify")
    shared_file = None
    if args.rules is not None:
        shared_file = read_text(args.rules)
    out = []
    for folder in args.folder:
        setup = Setup(list(common.rules), list(common.channels))
        path, text = args.rules, shared_file
        if text is None:
            path = os.path.join(folder, RULES_NAME)
            text = read_text(path) if os.path.exists(path) else None
        if text is not None:
            more = Setup()
            parse_rules(text, path, more)
            for rule in more.rules:
                if any(r.name == rule.name for r in setup.rules):
                    raise RuleError(path, 1, 1, f"alarm {rule.name!r} also given by --rule")
                setup.rules.append(rule)
            setup.channels += [c for c in more.channels
                               if all(c.key != d.key for d in setup.channels)]
        if not setup.rules:
            raise RuleError(os.path.join(folder, RULES_NAME), 1, 1,
                            "no alarm: write this file (see --help) or give --rule")
        out.append(setup)
    return out


def read_text(path: str) -> str:
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise RuleError(path, 0, 0, f"cannot be read: {e.strerror or e}") from None
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError as e:
        line = raw[:e.start].count(b"\n") + 1
        column = e.start - (raw.rfind(b"\n", 0, e.start) + 1) + 1
        raise RuleError(path, line, column, "not UTF-8 text") from None


def build_parser() -> argparse.ArgumentParser:
    """The command's options (its --help and its manual page)."""
    parser = argparse.ArgumentParser(
        prog=PROG, formatter_class=argparse.RawDescriptionHelpFormatter,
        description=DESCRIPTION, epilog=RULES + "\n\n" + EPILOG + "\n\n" + times.help_table([
            ("--at TIME", "judge as at TIME instead of now (for a copied folder): the month "
             "files this computer's clock names then, the stale rule's verdict at TIME"),
        ]))
    parser.add_argument("--rules", metavar="FILE",
                        help=f"the rules for every FOLDER, in place of each one's {RULES_NAME}")
    parser.add_argument("--rule", action="append", default=[], metavar="TEXT",
                        help="one more alarm line, without the word alarm (repeatable)")
    parser.add_argument("--notify", action="append", default=[], metavar="TEXT",
                        help="one more notify line, without the word notify (repeatable)")
    parser.add_argument("--sendmail", default=SENDMAIL, metavar="PROGRAM",
                        help=f"the sendmail program of the mail channels (default {SENDMAIL})")
    parser.add_argument("--lock-wait", type=float, default=DEFAULT_LOCK_WAIT, metavar="SECONDS",
                        help="how long to wait for another run's lock on a folder "
                             f"(default {DEFAULT_LOCK_WAIT:g})")
    parser.add_argument("--at", type=times.start_time, metavar="TIME",
                        help="judge as at this time instead of now (for a copied folder; see "
                        "the table below)")
    parser.add_argument("folder", nargs="+", metavar="FOLDER",
                        help="a recorder's folder, which holds the month files")
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        per_folder = setups(args)
    except RuleError as e:
        print(bm.terminal_text(f"{PROG}: {e}; nothing judged, nothing sent"), file=sys.stderr)
        return USAGE
    now = args.at or datetime.datetime.fromtimestamp(time.time(), datetime.timezone.utc)
    settings = Settings(sendmail=args.sendmail)
    code = OK
    names = brumalog_folder.display_names(args.folder)
    for folder, name, setup in zip(args.folder, names, per_folder):
        outcome = run_folder(folder, name, setup, now, settings, args.lock_wait)
        for line in outcome.lines:
            print(bm.terminal_text(f"{PROG}: {line}"), file=sys.stderr, flush=True)
        code = max(code, outcome.code)
    return code

