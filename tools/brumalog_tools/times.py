"""The times and durations of the tools' options: one rule for every tool.

A time given without a zone is French time as the rows are written: UTC+1 in
winter, UTC+2 in summer, the change taking effect at 00:00 UTC of the last
Sunday of March and of October (month.winter_time). A time with a zone is
that instant, whatever the rows' clock:

  2026-12-21             that day at 00:00 French time (as an end: the end of
                         that day, 00:00 of the next)
  2026-12-21 11:00       that minute, French time (also 2026-12-21T11:00)
  2026-12-21T10:00Z      an ISO 8601 instant in UTC (seconds may follow)
  2026-12-21 11:00+01:00 an ISO 8601 instant at that offset from UTC

By that rule the French times 01:00-01:59 of the last Sunday of March do not
exist (the rows go from 00:59 to 02:00), and those of the last Sunday of
October are written twice, first at UTC+2 and then at UTC+1: a time of that
hour is refused without a zone, and its offset says which is meant
(2026-10-25 01:30+02:00 is the first, 2026-10-25 01:30+01:00 the second).

Durations (--last): a whole number above 0 and a unit, 90m (or 90min), 12h,
7d, 2w.

Errors: BadTime (an argparse.ArgumentTypeError, so that an option's type
function ends the run with argparse's one line and exit status 2) with the
reason; nothing else is raised.
"""

import argparse
import datetime
import re
import textwrap
import typing

from . import month as brumalog_month

UTC = datetime.timezone.utc
_DAY = datetime.timedelta(days=1)
_HOUR = datetime.timedelta(hours=1)

# A French time: a date, and a time of day in hours and minutes, as the rows
# hold them.
_FRENCH = re.compile(r"([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[ T]([0-9]{2}):([0-9]{2}))?\Z")
# An ISO 8601 stamp that names its zone: Z, or an offset from UTC.
_ZONED = re.compile(r".*[0-9](?:Z|[+-][0-9]{2}(?::?[0-9]{2})?)\Z")
_DURATION = re.compile(r"([0-9]+)(min|m|h|d|w)\Z")
_MINUTES = {"min": 1, "m": 1, "h": 60, "d": 1440, "w": 10080}

TIME_FORMS = ("'yyyy-mm-dd' or 'yyyy-mm-dd hh:mm' (French time), or an instant with its "
              "zone such as 2024-10-27T00:00Z or 2024-10-27T02:00+02:00")


class BadTime(argparse.ArgumentTypeError):
    """An option's text that is no time, or a French time that does not exist or
    exists twice; the message says why and what to write."""


class Moment(typing.NamedTuple):
    """A time of an option: its instant (aware, UTC) and whether it was given as
    French time (without a zone)."""

    instant: datetime.datetime
    french: bool


def utc_text(instant: datetime.datetime) -> str:
    """An instant as "yyyy-mm-dd hh:mm UTC"."""
    return instant.astimezone(UTC).strftime("%Y-%m-%d %H:%M UTC")


def french_local(instant: datetime.datetime) -> datetime.datetime:
    """The French time (naive) that the rows give to an aware instant; its fold is 1
    for the second instant of a time written twice (as datetime's own fold)."""
    utc = instant.astimezone(UTC).replace(tzinfo=None)
    local = utc + (_HOUR if brumalog_month.winter_time(utc.date()) else 2 * _HOUR)
    candidates = brumalog_month.utc_candidates(local)
    return local.replace(fold=1) if len(candidates) == 2 and instant > candidates[0] else local


def local_instant(local: datetime.datetime) -> datetime.datetime:
    """The instant (aware, UTC) of a French time (naive): of a time written twice,
    the first, or the second when its fold is 1; a time that does not exist is
    taken as UTC+1 (month.local_to_utc)."""
    candidates = brumalog_month.utc_candidates(local)
    if len(candidates) == 2 and local.fold == 1:
        return candidates[1]
    return brumalog_month.local_to_utc(local)


def _french_instant(local: datetime.datetime, text: str) -> datetime.datetime:
    """The one instant of a French time; BadTime for the hour that is skipped or
    written twice."""
    candidates = brumalog_month.utc_candidates(local)
    if len(candidates) == 1:
        return candidates[0]
    day = local.strftime("%Y-%m-%d")
    if not candidates:
        raise BadTime(f"{text!r} does not exist in French time: on {day} the rows go from "
                      f"00:59 to 02:00 (the change to summer time)")
    first, second = candidates
    shown = local.strftime("%Y-%m-%d %H:%M")
    raise BadTime(f"{text!r} is twice in French time on {day} (the change to winter time): "
                  f"write '{shown}+02:00' for the first ({utc_text(first)}) or "
                  f"'{shown}+01:00' for the second ({utc_text(second)})")


def parse(text: str, end_of_day: bool = False) -> Moment:
    """The Moment of an option's text (see the module's rule). end_of_day: a date
    alone stands for the end of that day (00:00 of the next), as for --to."""
    found = _FRENCH.match(text)
    if found is not None:
        year, month, day, hour, minute = found.groups()
        try:
            local = datetime.datetime(int(year), int(month), int(day), int(hour or 0),
                                      int(minute or 0))
            if hour is None and end_of_day:
                local += _DAY
        except (ValueError, OverflowError):
            raise BadTime(f"{text!r} is not a time: {TIME_FORMS}") from None
        return Moment(_french_instant(local, text), True)
    if _ZONED.match(text):
        try:
            instant = datetime.datetime.fromisoformat(text)
        except ValueError:
            instant = None
        if instant is not None and instant.tzinfo is not None:
            return Moment(instant.astimezone(UTC), False)
    raise BadTime(f"{text!r} is not a time: {TIME_FORMS}")


def start_time(text: str) -> datetime.datetime:
    """The instant of a --from text (argparse type)."""
    return parse(text).instant


def end_time(text: str) -> datetime.datetime:
    """The instant of a --to text, a date alone being the end of that day (argparse
    type)."""
    return parse(text, end_of_day=True).instant


def duration(text: str) -> datetime.timedelta:
    """A --last text such as 90m, 12h, 7d or 2w (argparse type)."""
    found = _DURATION.match(text.strip())
    if found is None or int(found.group(1)) == 0:
        raise BadTime(f"{text!r} is not a duration such as 90m, 12h, 7d or 2w")
    try:
        return datetime.timedelta(minutes=int(found.group(1)) * _MINUTES[found.group(2)])
    except OverflowError:
        raise BadTime(f"{text!r} is longer than any duration this tool can take") from None


_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)
_SECOND = datetime.timedelta(seconds=1)


def seconds(instant: datetime.datetime) -> int:
    """Whole seconds since 1970-01-01 00:00:00 UTC of an aware instant, rounded down."""
    return (instant - _EPOCH) // _SECOND


def seconds_instant(whole: int) -> datetime.datetime:
    """The instant (aware, UTC) of whole seconds since 1970-01-01 00:00:00 UTC."""
    return _EPOCH + whole * _SECOND


# ---------------------------------------------------------------- help

RULE_HELP = """\
times (every tool reads them alike):
  2026-12-21              that day at 00:00 French time; as an end (--to),
                          the end of that day
  2026-12-21 11:00        that minute, French time (also 2026-12-21T11:00)
  2026-12-21T10:00Z       that instant in UTC (ISO 8601; seconds may follow)
  2026-12-21 11:00+01:00  that instant at that offset from UTC
French time is the rows' own: UTC+1 in winter, UTC+2 in summer, changing at
00:00 UTC of the last Sunday of March and of October. 01:00-01:59 of the last
Sunday of March does not exist then (refused); 01:00-01:59 of the last Sunday
of October is written twice: give +02:00 for the first, +01:00 for the second."""

DURATION_HELP = "durations: 90m (or 90min), 12h, 7d, 2w"


def help_table(options: typing.Sequence[tuple[str, str]], durations: bool = False) -> str:
    """An epilog part: a tool's time options with what each means, then the rule
    (and the durations). options: (option and its value, meaning) pairs."""
    width = max(len(name) for name, _ in options) + 4
    lines = ["time options:"]
    for name, meaning in options:
        lines += textwrap.wrap(meaning, 79, initial_indent=f"  {name}".ljust(width),
                               subsequent_indent=" " * width)
    lines += ["", RULE_HELP]
    if durations:
        lines.append(DURATION_HELP)
    return "\n".join(lines)
