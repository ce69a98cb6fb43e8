#!/usr/bin/env python3
"""Times tools/brumalog-report on ten years of one-minute rows.

  python3 bench/report_bench.py [--jobs N] [YEARS]

Writes the month files of YEARS years (default 10, from January 2015) with a
reading every minute, as the recorder writes them (24 columns, plausible air:
tests/support/air_fixture.py), in a temporary folder, then runs the report on
them: a first run into an empty folder, a run with nothing changed, and a run
after one reading was appended to the last month, as a timer refreshes it.
Prints for each the wall time, the peak resident memory (from wait4) and the
pages written. --jobs N is the report's (default: its own, one per processor).
"""

import argparse
import os
import shutil
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.dont_write_bytecode = True
import air_fixture as af  # noqa: E402
import month_fixture as mf  # noqa: E402
from peak_memory import run_measured  # noqa: E402

TOOL = os.path.join(TOP, "tools", "brumalog-report")


def main():
    parser = argparse.ArgumentParser(description="Times brumalog-report on years of rows.")
    parser.add_argument("--jobs", type=int, help="the report's --jobs")
    parser.add_argument("years", nargs="?", type=int, default=10)
    args = parser.parse_args()
    years = args.years
    folder = tempfile.mkdtemp(prefix="report_bench.")
    try:
        sensor = os.path.join(folder, "home")
        os.mkdir(sensor)
        first, last = "2014-12-31 23:00", f"{2014 + years}-12-31 22:58"
        air = af.Air(60, 1)
        paths = sorted(af.write_months(sensor, first, last, step=60, air=air, keep=False))
        rows = (mf.utc(last) - mf.utc(first)) // 60 + 1
        size = sum(os.path.getsize(p) for p in paths)
        print(f"{rows} rows in {len(paths)} month files, {size / 1e6:.0f} MB")
        out = os.path.join(folder, "report")
        argv = [sys.executable, TOOL, sensor, "--out", out]
        if args.jobs is not None:
            argv += ["--jobs", str(args.jobs)]

        def measure(what):
            seconds, kib, status, err = run_measured(argv, os.path.join(folder, "stdout"))
            if status != 0:
                raise SystemExit(f"{what}: exit status {status}: {err.decode()}")
            with open(os.path.join(folder, "stdout")) as f:
                said = f.read().strip().rsplit(": ", 1)[-1]
            print(f"{what:<32} {seconds:>8.1f} s {kib / 1024:>8.1f} MiB   {said}")

        measure("first run")
        measure("nothing changed")
        instant = mf.utc(last) + 60
        with open(paths[-1], "ab") as f:
            f.write(mf.Month(24, lines=[]).row_text(instant, air.texts(instant)).encode() + b"\r\n")
        measure("one reading appended")
        pages = sum(os.path.getsize(os.path.join(out, n)) for n in os.listdir(out))
        print(f"report: {len(os.listdir(out))} files, {pages / 1e6:.1f} MB")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
