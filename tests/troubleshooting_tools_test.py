#!/usr/bin/env python3
"""Every failure and warning text of the tools has an entry in
docs/troubleshooting.md, under "## What the tools say".

The texts are read from the tools' sources (tools/brumalog_tools/*.py): the
first text argument of the reporting calls listed in REPORTING (the last one
for RuleError, whose first ones are the place), as written in a string, an
f-string, a concatenation or a %-format. Their variable parts, and on the page
the placeholders (words in capitals such as FOLDER or FILE, and "..."), are
compared as one wildcard, quoted or not. A text made of variable parts alone
passes on a text reported elsewhere and is left out."""

from __future__ import annotations

import ast
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
TOOLS = ROOT / "tools" / "brumalog_tools"
PAGE = ROOT / "docs" / "troubleshooting.md"
SECTION = "## What the tools say"

# The calls by which the tools report a failure or a warning: the exceptions
# their main() prints, argparse's parser.error(), airlink-sim's fail(),
# and print(..., file=...) and brumalog-find's say(..., sys.stderr).
REPORTING = {
    "Failure", "RuleError", "DeliveryError", "MonthFileError", "BadTime", "NoNetwork",
    "BadDidFile", "NoAnswer", "WorkerLost", "error", "fail",
}
# Calls that pass a text on unchanged but for its characters the terminal would
# act on.
WRAPPERS = {"terminal_text"}
WILD = "\0"
PLACEHOLDER = re.compile(r"\.\.\.|\b[A-Z][A-Z_]*\b")


def normal(text: str) -> str:
    """The text with each placeholder one WILD, quotes around it dropped, and
    runs of WILD (apart or not by blanks: "UK DAQI") one."""
    text = PLACEHOLDER.sub(WILD, text)
    text = re.sub(r"""(['"])\0\1""", WILD, text)
    return re.sub(r"\0(?: *\0)*", WILD, text)


def constants(tree: ast.Module, others: dict[str, dict[str, str]]) -> dict[str, str]:
    """The module's NAME = "text" assignments, and its NAME = module.NAME ones
    of a module in `others` (by the module's file name, "folder" for
    brumalog_folder)."""
    found = {}
    for node in tree.body:
        if not (isinstance(node, ast.Assign) and len(node.targets) == 1
                and isinstance(node.targets[0], ast.Name)):
            continue
        value = node.value
        if isinstance(value, ast.Constant) and isinstance(value.value, str):
            found[node.targets[0].id] = value.value
        elif isinstance(value, ast.Attribute) and isinstance(value.value, ast.Name):
            module = others.get(value.value.id.removeprefix("brumalog_"), {})
            if value.attr in module:
                found[node.targets[0].id] = module[value.attr]
    return found


def text_of(node: ast.expr, names: dict[str, str]) -> str:
    """The text `node` makes, WILD for each part known only when it runs."""
    if (isinstance(node, ast.Call) and node.args
            and getattr(node.func, "id", getattr(node.func, "attr", "")) in WRAPPERS):
        return text_of(node.args[0], names)
    if isinstance(node, ast.Constant) and isinstance(node.value, str):
        return node.value
    if isinstance(node, ast.Name) and node.id in names:
        return names[node.id]
    if isinstance(node, ast.JoinedStr):
        return "".join(v.value if isinstance(v, ast.Constant) and isinstance(v.value, str)
                       else names[v.value.id] if isinstance(v, ast.FormattedValue)
                       and isinstance(v.value, ast.Name) and v.value.id in names
                       and v.conversion == -1 else WILD for v in node.values)
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
        return text_of(node.left, names) + text_of(node.right, names)
    if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Mod):
        return re.sub(r"%[-0-9.]*[sdrf]", WILD, text_of(node.left, names))
    return WILD


def reported_texts() -> list[tuple[str, int, str]]:
    """(file, line, normal text) of each reporting call with a fixed part."""
    trees = {path: ast.parse(path.read_text(encoding="utf-8"))
             for path in sorted(TOOLS.glob("*.py"))}
    plain = {path.stem: constants(tree, {}) for path, tree in trees.items()}
    found = []
    for path, tree in trees.items():
        names = constants(tree, plain)
        for node in ast.walk(tree):
            if not isinstance(node, ast.Call) or not node.args:
                continue
            func = node.func
            name = (func.id if isinstance(func, ast.Name)
                    else func.attr if isinstance(func, ast.Attribute) else "")
            to_stream = (name == "print" and any(k.arg == "file" for k in node.keywords)
                         or name == "say" and len(node.args) > 1)
            if name not in REPORTING and not to_stream:
                continue
            argument = node.args[-1] if name == "RuleError" else node.args[0]
            text = normal(text_of(argument, names))
            # A tool's name before a text told elsewhere tells nothing itself.
            if re.search(r"[a-z]", re.sub(r"^[a-z-]+: ", "", text)):
                found.append((path.name, node.lineno, text))
    return found


def page_entries() -> list[str]:
    page = PAGE.read_text(encoding="utf-8")
    start = page.index(SECTION)
    after = page.find("\n## ", start + len(SECTION))
    section = page[start:after if after >= 0 else len(page)]
    return [normal(span) for span in re.findall(r"`([^`\n]+)`", section)]


class ToolLinesTest(unittest.TestCase):
    def test_the_scan_finds_the_known_texts(self) -> None:
        texts = {text for _, _, text in reported_texts()}
        # One of each kind of call, so that a scan gone blind fails here.
        for known in ("gnuplot not found (Debian package gnuplot-nox)",
                      normal("--from must come before --to"),
                      normal("the same folder is given twice"),
                      "brumalog-alarm: \0; nothing judged, nothing sent",
                      normal("another run holds brumalog-alarm.lock for longer than \0 s")):
            self.assertIn(known, texts)
        self.assertGreater(len(texts), 100)
        self.assertNotIn("brumalog-plot: \0: \0", texts)

    def test_every_text_has_an_entry(self) -> None:
        entries = page_entries()
        missing = [f"{name}:{line}: {text.replace(WILD, '...')}"
                   for name, line, text in reported_texts()
                   if not any(text in entry for entry in entries)]
        self.assertEqual(missing, [], "texts of the tools without an entry in "
                         f"{PAGE.relative_to(ROOT)}:\n" + "\n".join(missing))

    def test_placeholders_match_variable_parts_only(self) -> None:
        self.assertIn(normal("cannot write \0: \0"), normal("brumalog-plot: cannot write FILE: ..."))
        self.assertNotIn(normal("cannot write \0: \0"), normal("brumalog-plot: cannot read FILE: ..."))
        self.assertIn(normal("not \0"), normal("expected a level, not 'WORD'"))


if __name__ == "__main__":
    unittest.main()
