#!/usr/bin/env python3
"""Times tools/brumalog-export on a year of one-minute rows in each format, and
its push to InfluxDB.

  python3 bench/export_bench.py [--jobs N[,N...]] [RUNS]

Writes the twelve month files of 2023 (525,600 rows of the 24 columns, as the
recorder writes them) in a temporary folder, then exports all of them in one
command per format, RUNS times each (default 3), into a file in that folder,
and sends them RUNS times to influxd (started here, inside a private network
namespace) with --post and a new bookmark, each time into a new database.
Prints, per format and for the push, the median wall time, the rows per
second, the peak resident memory of the export (from wait4) and the size of
the export, then the SHA-256 of each export. The tool runs on the interpreter
that runs the benchmark. --jobs runs each export and push with each of the
process counts given (default: the tool's own, one per processor).
"""

import argparse
import hashlib
import os
import shutil
import statistics
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.dont_write_bytecode = True
import month_fixture as mf  # noqa: E402
from influx_server import NETNS, PORT, Influx  # noqa: E402
from peak_memory import run_measured  # noqa: E402

TOOL = os.path.join(TOP, "tools", "brumalog-export")


class Folder:
    def __init__(self, path):
        self.path = path

    def file(self, name):
        return os.path.join(self.path, name)


def write_year(folder):
    """The month files of 2023, every minute, named by the local month; one month
    in memory at a time."""
    def write(month, number):
        return month.write(os.path.join(folder, f"AL_2023-{number:02d}.txt"))

    paths, month, number = [], None, None
    instants = range(mf.utc("2022-12-31 23:00"), mf.utc("2023-12-31 23:00"), 60)
    for i, instant in enumerate(instants):
        local_month = mf.local_of(instant).month
        if local_month != number:
            if month is not None:
                paths.append(write(month, number))
            month, number = mf.Month(24), local_month
        month.add(instant, month.texts(i, instant))
    paths.append(write(month, number))
    return paths, len(instants)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def measured(argv, out_path, runs, before=None):
    """(median seconds, peak MiB) of RUNS runs of argv; before(run) first."""
    results = []
    for run in range(runs):
        if before is not None:
            argv = before(run)
        seconds, kib, status, err = run_measured(argv, out_path)
        if status != 0:
            raise SystemExit(f"{argv[2:4]}: exit status {status}: {err.decode()}")
        results.append((seconds, kib))
    return statistics.median(r[0] for r in results), max(r[1] for r in results) / 1024


def main():
    if os.environ.get("BRUMALOG_IN_NETNS") != "1":
        os.execv(NETNS, [NETNS, sys.executable] + sys.argv)
    parser = argparse.ArgumentParser(description="Times brumalog-export on a year of rows.")
    parser.add_argument("--jobs", type=lambda t: [int(n) for n in t.split(",")], default=[None],
                        help="the --jobs of the exports, several separated by commas")
    parser.add_argument("runs", nargs="?", type=int, default=3)
    args = parser.parse_args()
    runs = args.runs
    folder = tempfile.mkdtemp(prefix="export_bench.")
    influx = None
    try:
        paths, rows = write_year(folder)
        size = sum(os.path.getsize(p) for p in paths)
        print(f"{rows} rows in {len(paths)} month files, {size / 1e6:.1f} MB; "
              f"median of {runs} runs; Python {sys.version.split()[0]} ({sys.executable})")
        print(f"{'format':<12} {'jobs':>4} {'seconds':>8} {'rows/s':>8} {'peak MiB':>9} "
              f"{'output MB':>10}")
        out_path = os.path.join(folder, "export")
        digests = set()
        for jobs in args.jobs:
            option = [] if jobs is None else ["--jobs", str(jobs)]
            shown = "-" if jobs is None else jobs
            for form in ("influx", "csv", "openmetrics"):
                seconds, peak = measured([sys.executable, TOOL, "--format", form, "--tag",
                                          "site=home"] + option + paths, out_path, runs)
                print(f"{form:<12} {shown:>4} {seconds:>8.1f} {rows / seconds:>8.0f} {peak:>9.1f} "
                      f"{os.path.getsize(out_path) / 1e6:>10.0f}", flush=True)
                digests.add((form, sha256(out_path)))
                os.unlink(out_path)

        influx = Influx(Folder(folder))
        databases = iter(range(1 << 30))

        for jobs in args.jobs:
            option = [] if jobs is None else ["--jobs", str(jobs)]

            def new_database(run):
                database = f"bench{next(databases)}"
                influx.query("", f"CREATE DATABASE {database}")
                state = os.path.join(folder, f"{database}.state")
                return [sys.executable, TOOL, "--post", f"http://127.0.0.1:{PORT}", "--database",
                        database, "--tag", "site=home", "--state", state] + option + paths

            seconds, peak = measured(None, os.devnull, runs, before=new_database)
            shown = "-" if jobs is None else jobs
            print(f"{'--post':<12} {shown:>4} {seconds:>8.1f} {rows / seconds:>8.0f} {peak:>9.1f} "
                  f"{'-':>10}", flush=True)
        print("SHA-256 of the exports (each the same whatever the jobs):")
        for form, digest in sorted(digests):
            print(f"  {form:<12} {digest}")
    finally:
        if influx is not None:
            influx.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
