#!/usr/bin/python3
"""Lints the Python tools: pyflakes on the package tools/brumalog_tools and the
launchers beside it, then mypy on the package with tools/mypy.ini, which says
how strictly each module is checked.

  /usr/bin/python3 tests/tools_lint.py [TOOLS]

TOOLS is the tools folder (default: this repository's). Both checkers are
Debian's (python3-pyflakes, python3-mypy), hence Debian's interpreter. Prints
what they found; the exit status is 0 when both are satisfied, 1 when either
complains, 2 when one of them cannot be run.
"""

import argparse
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
PACKAGE = "brumalog_tools"


def launchers(tools: str) -> list[str]:
    """The executable files directly in `tools` that start as Python scripts."""
    found = []
    for name in sorted(os.listdir(tools)):
        path = os.path.join(tools, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            with open(path, "rb") as f:
                first = f.readline()
            if first.startswith(b"#!") and b"python3" in first:
                found.append(path)
    return found


def checker_missing(module: str) -> bool:
    done = subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True)
    return done.returncode != 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Lint the Python tools with pyflakes and mypy.")
    parser.add_argument("tools", nargs="?", default=os.path.join(TOP, "tools"),
                        help="the tools folder (default: this repository's)")
    args = parser.parse_args(argv)
    package = os.path.join(args.tools, PACKAGE)
    config = os.path.join(args.tools, "mypy.ini")
    for module, debian in (("pyflakes", "python3-pyflakes"), ("mypy", "python3-mypy")):
        if checker_missing(module):
            print(f"tools_lint: {sys.executable} cannot import {module} (Debian package {debian})",
                  file=sys.stderr)
            return 2
    if not os.path.isdir(package) or not os.path.isfile(config):
        print(f"tools_lint: {args.tools} holds no {PACKAGE}/ or no mypy.ini", file=sys.stderr)
        return 2
    scripts = launchers(args.tools)
    if not scripts:
        print(f"tools_lint: no launcher in {args.tools}", file=sys.stderr)
        return 2
    status = 0
    for argv_ in ([sys.executable, "-m", "pyflakes", package] + scripts,
                  [sys.executable, "-m", "mypy", "--config-file", config, package]):
        done = subprocess.run(argv_, cwd=args.tools)
        if done.returncode != 0:
            print(f"tools_lint: {argv_[2]} found faults (exit status {done.returncode})",
                  file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
