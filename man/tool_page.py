#!/usr/bin/env python3
"""Writes the manual page of one of the tools from its argparse definition.

The command's module in brumalog_tools has build_parser(), the parser its
main() uses, so the page names exactly the options --help lists. The page
holds: NAME (the first sentence of the description), SYNOPSIS (the usage),
DESCRIPTION, OPTIONS (each option with its help), then the epilog: a block
that starts with a heading line ("exit status:", "examples:") becomes a
section of that name, its indented lines kept as they stand (tables,
examples) and its other lines filled; a block without a heading goes to NOTES.
The roff is plain man(7) macros, ASCII only (other characters as groff's
\\[uXXXX] escapes), so that `groff -man -ww` has nothing to warn about.
"""

import argparse
import importlib
import re
import sys
import textwrap
from pathlib import Path

HEADING = re.compile(r"^[a-z][^:]*:$")


class PageError(Exception):
    """The module cannot give a page: no build_parser(), or an unusable parser."""


def escape(text: str) -> str:
    """`text` as roff prints it literally, inside a line."""
    out = []
    for c in text:
        if c == "\\":
            out.append("\\e")
        elif c == "-":
            out.append("\\-")
        elif ord(c) > 126:
            out.append(f"\\[u{ord(c):04X}]")
        else:
            out.append(c)
    return "".join(out)


def text_line(text: str) -> str:
    """One input line of text: a leading '.' or "'" would start a request."""
    line = escape(text)
    return "\\&" + line if line[:1] in (".", "'") else line


def filled(lines: list[str]) -> list[str]:
    """A paragraph that roff fills."""
    return [text_line(" ".join(line.strip() for line in lines))]


def kept(lines: list[str]) -> list[str]:
    """Lines kept as they stand (a table, examples), indented as a block."""
    body = textwrap.dedent("\n".join(lines)).splitlines()
    return [".nf"] + [text_line(line) for line in body] + [".fi"]


def block_lines(lines: list[str]) -> list[str]:
    """A block of help text: runs of indented lines kept, the others filled."""
    out: list[str] = []
    run: list[str] = []
    indented = False
    for line in lines + [""]:
        now = line.startswith(" ")
        if run and (line == "" or now != indented):
            out += [".PP"] + (kept(run) if indented else filled(run))
            run = []
        if line:
            run.append(line)
            indented = now
    return out


def blocks(text: str) -> list[list[str]]:
    """`text` cut at its blank lines."""
    return [b.splitlines() for b in re.split(r"\n\s*\n", text.strip("\n")) if b.strip()]


def invocation(action: argparse.Action) -> str:
    """How the option is written, as --help shows it (without the help)."""
    if action.metavar is not None:
        metavar = action.metavar if isinstance(action.metavar, str) else " ".join(action.metavar)
    elif action.choices is not None:
        metavar = "{" + ",".join(str(c) for c in action.choices) + "}"
    else:
        metavar = action.dest.upper()
    if not action.option_strings:
        return metavar
    if action.nargs == 0:
        return ", ".join(action.option_strings)
    return ", ".join(f"{o} {metavar}" for o in action.option_strings)


def help_of(action: argparse.Action, prog: str) -> str:
    if not action.help:
        return ""
    values = dict(vars(action), prog=prog)
    for name, value in list(values.items()):
        if hasattr(value, "__name__"):
            values[name] = value.__name__
    return action.help % values


def option_lines(parser: argparse.ArgumentParser) -> list[str]:
    out = [".SH OPTIONS"]
    for action in parser._actions:
        if action.help == argparse.SUPPRESS:
            continue
        out += [".TP", "\\fB" + escape(invocation(action)) + "\\fR"]
        help_text = help_of(action, parser.prog)
        if help_text:
            out.append(text_line(" ".join(help_text.split())))
    return out


def short_description(description: str) -> str:
    """The first sentence of the description, as NAME's line wants it."""
    flat = " ".join(description.split())
    first = re.split(r"(?<=[.:])\s", flat, maxsplit=1)[0].rstrip(".:")
    return first[:1].lower() + first[1:]


def page(parser: argparse.ArgumentParser, version: str) -> str:
    prog = parser.prog
    description = parser.description or ""
    if not description:
        raise PageError(f"{prog}: the parser has no description for the page's NAME line")
    usage = " ".join(parser.format_usage().split())
    usage = usage.removeprefix("usage: ").removeprefix(prog).strip()
    out = [
        f'.TH {prog.upper()} 1 "" "Brumalog {version}" "User Commands"',
        ".nh",
        ".SH NAME",
        f"{escape(prog)} \\- {escape(short_description(description))}",
        ".SH SYNOPSIS",
        f".B {escape(prog)}",
        text_line(usage),
        ".SH DESCRIPTION",
    ]
    for block in blocks(description):
        out += block_lines(block)
    out += option_lines(parser)
    notes: list[str] = []
    for block in blocks(parser.epilog or ""):
        if HEADING.match(block[0]) and len(block) > 1:
            out += [".SH " + escape(block[0].rstrip(":").upper())] + block_lines(block[1:])
        else:
            notes += block_lines(block)
    if notes:
        out += [".SH NOTES"] + notes
    others = ["brumalog"] + [name for name in TOOLS if name != prog]
    out += [".SH SEE ALSO", ",\n".join(f".BR {name} (1)" for name in others)]
    return "\n".join(out) + "\n"


# Every tool with a page, for SEE ALSO.
TOOLS = ["brumalog-plot", "brumalog-check", "brumalog-export", "brumalog-find",
         "brumalog-report", "brumalog-alarm", "airlink-sim"]


def main(argv: list[str] | None = None) -> int:
    arguments = argparse.ArgumentParser(
        description="Write the manual page of a Brumalog tool from its argparse definition.")
    arguments.add_argument("--tools", type=Path, required=True,
                           help="the folder that holds the package brumalog_tools")
    arguments.add_argument("--module", required=True,
                           help="the command's module in brumalog_tools, such as plot")
    arguments.add_argument("--version", required=True, help="the project's version")
    arguments.add_argument("--output", type=Path, required=True, help="the page to write")
    args = arguments.parse_args(argv)
    sys.dont_write_bytecode = True
    sys.path.insert(0, str(args.tools))
    try:
        module = importlib.import_module("brumalog_tools." + args.module)
        build = getattr(module, "build_parser", None)
        if build is None:
            raise PageError(f"brumalog_tools.{args.module} has no build_parser()")
        text = page(build(), args.version)
    except (ImportError, PageError) as e:
        print(f"tool_page.py: {e}", file=sys.stderr)
        return 1
    args.output.write_text(text, encoding="ascii")
    return 0


if __name__ == "__main__":
    sys.exit(main())
