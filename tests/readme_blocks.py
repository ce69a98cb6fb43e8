"""The command blocks of README.md and what the README test does with each.

A block is a fenced block (``` at the start of a line, up to three blanks
before it). The line directly before its opening fence may hold one marker:

  <!-- readme-test -->               run the block (its info string must be sh)
  <!-- readme-test: skip REASON -->  do not run it; REASON says why (not empty)
  <!-- readme-test: cron -->         a block of crontab lines (info string
                                     crontab): each line's command is run as
                                     cron runs it

Every block whose info string is sh or crontab must carry a marker; other
blocks (text, bat, ...) may carry skip. Anything else is an error with its
line: a marker not directly before a fence, a marker that is not one of the
three, a run or cron marker on a block of another kind, a fence never closed,
a crontab line without its five time fields.

parse(text) -> (blocks, errors): the Block list in document order and a list
of (line number, message), line numbers counted from 1.
cron_jobs(block) -> the CronJob list of a cron block (ValueError: line, message).
config_globs(block) -> the file-name patterns in a block that match AL_Config.txt
as well as the month files (a recipe must never hand the configuration file to
a tool that wants month files).
anchors(text) -> the anchors of a page's headings, as the forge names them.
links(text) -> (line, target) of each link of a page to a file or a heading,
outside fenced blocks; links to a web address are not included.
"""

import fnmatch
import re

MARKER = re.compile(r"<!--\s*readme-test\b(.*?)-->\s*\Z")
FENCE = re.compile(r" {0,3}(```+)\s*([^`\s]*)[^`]*\Z")
CHECKED = {"sh": "run", "crontab": "cron"}


class Block:
    """One fenced block.

    line:   the line of its opening fence
    info:   its info string ("sh", "crontab", "text", "" ...)
    text:   its lines, each ended by "\\n"
    first:  the line of its first line of text
    mode:   "run", "skip", "cron", or None without a marker
    reason: the reason of a skip
    """

    def __init__(self, line, info, text, first, mode, reason):
        self.line, self.info, self.text, self.first = line, info, text, first
        self.mode, self.reason = mode, reason


def read_marker(line):
    """(mode, reason) of a marker line, None when the line is no marker;
    ValueError with the message when it looks like one but is not."""
    found = MARKER.match(line.strip())
    if found is None:
        if "readme-test" in line and line.lstrip().startswith("<!--"):
            raise ValueError("a readme-test marker must be a whole line: <!-- readme-test -->, "
                             "<!-- readme-test: skip REASON --> or <!-- readme-test: cron -->")
        return None
    rest = found.group(1).strip()
    if rest == "":
        return "run", ""
    if not rest.startswith(":"):
        raise ValueError(f"unknown readme-test marker {line.strip()!r}")
    word, _, reason = rest[1:].strip().partition(" ")
    reason = reason.strip()
    if word == "skip":
        if not reason:
            raise ValueError("a skip marker must say why: <!-- readme-test: skip REASON -->")
        return "skip", reason
    if word == "cron" and not reason:
        return "cron", ""
    raise ValueError(f"unknown readme-test marker {line.strip()!r}")


def parse(text):
    lines = text.split("\n")
    blocks, errors = [], []
    pending = None  # (line number, mode, reason) of a marker waiting for its fence
    n = 0
    while n < len(lines):
        line = lines[n]
        number = n + 1
        fence = FENCE.match(line)
        if fence is None:
            if pending is not None:
                errors.append((pending[0], "the marker is not directly before a fence (```)"))
                pending = None
            try:
                marker = read_marker(line)
            except ValueError as e:
                errors.append((number, str(e)))
                marker = None
            if marker is not None:
                pending = (number,) + marker
            n += 1
            continue
        ticks, info = fence.group(1), fence.group(2)
        body = []
        end = n + 1
        while end < len(lines) and not re.match(r" {0,3}" + ticks + r"`*\s*\Z", lines[end]):
            body.append(lines[end] + "\n")
            end += 1
        if end == len(lines):
            errors.append((number, "the block is never closed"))
        mode, reason = (pending[1], pending[2]) if pending is not None else (None, "")
        if mode is None and info in CHECKED:
            errors.append((number, f"```{info} block without a readme-test marker: mark it "
                                   "<!-- readme-test -->, <!-- readme-test: cron --> or "
                                   "<!-- readme-test: skip REASON -->"))
        elif mode in ("run", "cron") and CHECKED.get(info) != mode:
            wanted = "sh" if mode == "run" else "crontab"
            errors.append((number, f"a {mode} marker belongs before a ```{wanted} block, "
                                   f"not ```{info}"))
            mode = "skip"
            reason = "marked wrongly"
        blocks.append(Block(number, info, "".join(body), number + 1, mode, reason))
        pending = None
        n = end + 1
    if pending is not None:
        errors.append((pending[0], "the marker is not directly before a fence (```)"))
    return blocks, errors


class CronJob:
    """One crontab line: its line in the README, the command as cron hands it to
    sh -c, the text cron sends on its standard input, and the variables set by
    the assignment lines before it."""

    def __init__(self, line, command, stdin, env):
        self.line, self.command, self.stdin, self.env = line, command, stdin, env


SPECIAL = {"@reboot", "@yearly", "@annually", "@monthly", "@weekly", "@daily", "@midnight",
           "@hourly"}
ASSIGNMENT = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*)\Z")


def cron_command(field):
    """(command, stdin) of a crontab line's command field: "\\%" stands for "%"; the
    first "%" alone ends the command, and the rest, each "%" read as a line end,
    is its standard input."""
    command, stdin = [], None
    k = 0
    while k < len(field):
        c = field[k]
        if c == "\\" and field[k + 1:k + 2] == "%":
            (command if stdin is None else stdin).append("%")
            k += 2
            continue
        if c == "%":
            if stdin is None:
                stdin = []
            else:
                stdin.append("\n")
        else:
            (command if stdin is None else stdin).append(c)
        k += 1
    return "".join(command), None if stdin is None else "".join(stdin)


def cron_jobs(block):
    jobs, env = [], {}
    for k, line in enumerate(block.text.split("\n")):
        number = block.first + k
        text = line.strip()
        if not text or text.startswith("#"):
            continue
        assignment = ASSIGNMENT.match(text)
        if assignment and not text.split()[0][:1].isdigit() and text[0] not in "*@":
            value = assignment.group(2)
            if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
                value = value[1:-1]
            env[assignment.group(1)] = value
            continue
        parts = text.split(None, 1 if text.startswith("@") else 5)
        wanted = 2 if text.startswith("@") else 6
        if len(parts) < wanted or (text.startswith("@") and parts[0] not in SPECIAL):
            raise ValueError(number, "not a crontab line: five time fields (or @daily ...) "
                                     "then the command")
        command, stdin = cron_command(parts[-1])
        jobs.append(CronJob(number, command, stdin, dict(env)))
    return jobs


CONFIG = "AL_Config.txt"
NAME_PATTERN = re.compile(r"AL_[^\s/;|&<>()]*")


def config_globs(block):
    """(line, pattern) of each pattern in the block, such as AL_*.txt, that the
    shell would expand to AL_Config.txt too."""
    found = []
    for k, line in enumerate(block.text.split("\n")):
        for word in NAME_PATTERN.findall(line):
            pattern = word.replace('"', "").replace("'", "")
            if any(c in pattern for c in "*?[") and fnmatch.fnmatchcase(CONFIG, pattern):
                found.append((block.first + k, pattern))
    return found


HEADING = re.compile(r"#{1,6}\s+(.*?)\s*#*\s*\Z")
LINK = re.compile(r"\]\(([^)\s]+)\)")


def outside_fences(text):
    """(line number, line) of the lines that are not in a fenced block."""
    fence = None
    for k, line in enumerate(text.split("\n")):
        opening = re.match(r" {0,3}(```+)", line)
        if fence is None and opening:
            fence = opening.group(1)
        elif fence is not None and re.match(r" {0,3}" + fence + r"`*\s*\Z", line):
            fence = None
        elif fence is None:
            yield k + 1, line


def anchors(text):
    """A heading's anchor is its text in lower case, without its punctuation
    (letters, digits, "_", "-" and blanks kept), each blank made "-"."""
    found = set()
    for _, line in outside_fences(text):
        heading = HEADING.match(line)
        if heading:
            words = re.sub(r"[^\w\- ]", "", heading.group(1).lower())
            found.add(words.replace(" ", "-"))
    return found


def links(text):
    found = []
    for number, line in outside_fences(text):
        for target in LINK.findall(line):
            if not re.match(r"[a-z]+:", target):
                found.append((number, target))
    return found
