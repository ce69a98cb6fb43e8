#!/usr/bin/env python3
"""Tests of the manual pages in BRUMALOG_BUILD_DIR/man: each renders without a
warning; each tool's page names every option its --help lists, written as
--help writes it; the program's page holds its exit codes, dialogue and lines
on standard error as the sources write them (the texts are read from the
code's tables, not copied here)."""

import os
import re
import subprocess
import sys
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
BUILD = os.environ.get("BRUMALOG_BUILD_DIR", os.path.join(TOP, "build"))
MAN_DIR = os.path.join(BUILD, "man")
sys.path.insert(0, os.path.join(TOP, "man"))
sys.dont_write_bytecode = True
from tool_page import TOOLS  # noqa: E402

PAGES = ["brumalog"] + TOOLS


def source(path: str) -> str:
    with open(os.path.join(TOP, path), encoding="utf-8") as f:
        return f.read()


def rendered(page: str) -> str:
    """The page as man shows it, on a terminal wide enough that few lines wrap."""
    env = dict(os.environ, LANG="C.UTF-8", MANWIDTH="250")
    env.pop("LC_ALL", None)
    run = subprocess.run(["man", "-l", os.path.join(MAN_DIR, page + ".1")], env=env,
                         capture_output=True, text=True, check=False)
    if run.returncode != 0 or run.stderr:
        raise AssertionError(f"man -l {page}.1: exit {run.returncode}: {run.stderr}")
    return run.stdout


def flat(text: str) -> str:
    return " ".join(text.split())


def section(text: str, name: str) -> list[str]:
    """The lines of section `name` (a heading at the left margin) of a rendered page."""
    lines = text.splitlines()
    start = lines.index(name) + 1
    end = next((i for i in range(start, len(lines)) if re.match(r"^[A-Z]", lines[i])),
               len(lines))
    return lines[start:end]


def literal_pieces(expression: str) -> list[str]:
    """The C++ string literals of `expression`, adjacent ones joined; a piece
    of code between two literals (a name, a call) cuts them apart."""
    pieces: list[str] = []
    gap = True
    for m in re.finditer(r'"((?:[^"\\]|\\.)*)"|([^"\s]+)', expression):
        if m.group(1) is not None:
            text = m.group(1).encode().decode("unicode_escape")
            if gap or not pieces:
                pieces.append(text)
            else:
                pieces[-1] += text
            gap = False
        else:
            gap = True
    return pieces


def pattern(pieces: list[str], prefix: str = "", exact: bool = False) -> re.Pattern[str]:
    """Matches the pieces in order with a word in each gap (a host, a name), in
    a flat text, or with every blank as it stands when `exact`."""
    def shown(text: str) -> str:
        return text if exact else re.sub(r"\s+", " ", text)
    parts = [re.escape(shown(p)) for p in pieces]
    return re.compile(re.escape(shown(prefix)) + r"\S+?".join(parts))


def calls(text: str, function: str) -> list[str]:
    """The argument text of each call of `function` in `text`."""
    found = []
    for m in re.finditer(re.escape(function) + r"\(", text):
        depth, i = 1, m.end()
        while depth:
            if text[i] == '"':
                i = re.compile(r'"(?:[^"\\]|\\.)*"').match(text, i).end()  # type: ignore
                continue
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        found.append(text[m.end():i - 1])
    return found


def constant(header: str, name: str) -> str:
    m = re.search(re.escape(name) + r"\s*=\s*((?:\s*\"(?:[^\"\\]|\\.)*\")+);", source(header))
    if m is None:
        raise AssertionError(f"{header}: no constant {name}")
    return "".join(literal_pieces(m.group(1)))


class RenderTest(unittest.TestCase):
    def test_every_page_is_built(self) -> None:
        self.assertEqual(sorted(PAGES), sorted(p[:-2] for p in os.listdir(MAN_DIR)))

    def test_pages_render_without_a_warning(self) -> None:
        for page in PAGES:
            with self.subTest(page=page):
                run = subprocess.run(["groff", "-man", "-ww", "-z",
                                      os.path.join(MAN_DIR, page + ".1")],
                                     capture_output=True, text=True, check=False)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                text = rendered(page)
                self.assertIn(page + " - ", section(text, "NAME")[0])


class ToolPageTest(unittest.TestCase):
    def test_each_option_of_the_help_is_on_the_page(self) -> None:
        for tool in TOOLS:
            with self.subTest(tool=tool):
                env = dict(os.environ, COLUMNS="200", LANG="C.UTF-8")
                run = subprocess.run(["/usr/bin/python3", os.path.join(TOP, "tools", tool),
                                      "--help"], env=env, capture_output=True, text=True,
                                     check=True)
                listed = []
                heading = ""
                for line in run.stdout.splitlines():
                    # A group of options is a heading, then its lines up to a blank one.
                    if not line:
                        heading = ""
                    elif line.endswith(":") and not line.startswith(" ") and not heading:
                        heading = line
                    elif heading in ("options:", "positional arguments:"):
                        m = re.match(r"^  (\S.*?)(?:\s{2,}|$)", line)
                        if m:
                            listed.append(m.group(1))
                self.assertIn("-h, --help", listed)
                options = [line.strip() for line in section(rendered(tool), "OPTIONS")]
                for invocation in listed:
                    self.assertTrue(any(line.startswith(invocation) for line in options),
                                    f"{tool}.1 does not list {invocation!r}")


class ProgramPageTest(unittest.TestCase):
    text: str
    flat: str

    @classmethod
    def setUpClass(cls) -> None:
        cls.text = rendered("brumalog")
        cls.flat = flat(cls.text)

    def assertSays(self, expected: re.Pattern[str] | str) -> None:
        if isinstance(expected, str):
            self.assertIn(flat(expected), self.flat)
        else:
            self.assertRegex(self.flat, expected)

    def test_exit_codes_are_the_programs(self) -> None:
        codes = set()
        for header in ("src/driver/report.h", "src/driver/run_sequence.h"):
            codes |= set(re.findall(r"constexpr int kExit\w+ = (\d+);", source(header)))
        # Each code is a tag: at the section's indent, before its text's.
        listed = {m.group(1) for line in section(self.text, "EXIT STATUS")
                  if (m := re.match(r"^ {7}(\d+)(?: {2,}|$)", line))}
        self.assertEqual(codes, listed)

    def test_see_also_names_every_tool(self) -> None:
        see_also = flat(" ".join(section(self.text, "SEE ALSO")))
        for tool in TOOLS:
            self.assertIn(tool + "(1)", see_also)

    def test_failure_kinds_and_messages(self) -> None:
        fixed = []
        variable = set()
        for path in ("src/base/failure.h", "src/driver/report.cpp"):
            fixed += re.findall(r'Failure\("(\w+)", "([^"]*)"\)', source(path))
            variable |= set(re.findall(r'Failure\("(\w+)", (?!")', source(path)))
        # The request's failures never reach the report: the recording turns
        # them into the "Erreur reseau" lines, tested below.
        variable.discard("HttpFailure")
        faults = re.findall(r'access_violation \? "([^"]+)" : "([^"]+)"',
                            source("src/platform/fault_handlers.cpp"))
        (messages, kinds) = faults
        fixed += list(zip(kinds, messages))
        self.assertGreater(len(fixed), 6)
        self.assertGreater(len(variable), 4)
        for kind, message in fixed:
            self.assertSays(f"{kind}: {message}")
        for kind in variable:
            self.assertSays(kind + ":")
        io_table = source("src/base/io_message.cpp")
        for message in re.findall(r'return "([^"]+)";', io_table):
            self.assertSays(message)
        unknown = re.search(r'"(Unknown Run-Time error : )%03d"', io_table)
        assert unknown is not None
        self.assertSays(unknown.group(1))

    def test_lines_on_standard_error(self) -> None:
        prefix = constant("src/log/recording.h", "kNetworkErrorPrefix")
        failures = calls(source("src/sensor/http_failures.cpp"), "HttpFailure")
        self.assertGreater(len(failures), 8)
        for expression in failures:
            self.assertSays(pattern(literal_pieces(expression), prefix))
        for name in ("kUnknownError", "kReadError"):
            self.assertSays(constant("src/log/recording.h", name))
        first_run = source("src/driver/first_run.cpp")
        no_terminal = calls(first_run, "ErrorLine")
        self.assertEqual(len(no_terminal), 2)
        for expression in no_terminal:
            self.assertSays(pattern(literal_pieces(expression)))

    def test_first_start_dialogue(self) -> None:
        for name in ("kBanner", "kPrompt", "kPleaseWait", "kPressToFinish", "kPressToLeave"):
            self.assertSays(constant("src/driver/first_run.h", name))
        results = [a for a in calls(source("src/driver/first_run.cpp"), "console.WriteLine")
                   if "Fin du test" in a]
        self.assertEqual(len(results), 2)
        for expression in results:
            # The two lines differ in their blanks before the colon too.
            self.assertRegex(self.text, pattern(literal_pieces(expression), exact=True))


if __name__ == "__main__":
    unittest.main()
