#!/usr/bin/env python3
"""The manual's recipes, run as written.

  tests/readme_test.py [--keep] [PAGE...]

Runs the command blocks of the manual's pages that are marked for it (see
tests/readme_blocks.py and CONTRIBUTING.md): README.md, whose quick start comes
first, then the pages of docs/ in the order of PAGES (the order in which a
reader builds on what the pages before made), then any other page of docs/ by
name, then contrib/systemd/README.md. The blocks of each page run in document
order; PAGE... runs only the pages named, in the order given (a page that uses
what the quick start made needs README.md before it). The test fails when a
block fails, when a block is marked wrongly or not at all, or when a page
PAGES lists is missing, or when a page links to a file or a heading that is
not there (a page moved, a heading renamed). Each failure is told with the
page, its line number and what the block wrote. A file-name pattern in any block that would match
AL_Config.txt as well as the month files is a fault too.

Everything happens in one sandbox that the pages share, in that order: a new,
empty HOME, a git repository made from the tree under test as it is on disk
(the block's "<repository>"), and a private user and network namespace
(tests/netns) where the sensor simulator tools/airlink-sim answers at
192.168.1.50:80 and, as a second sensor, at 192.168.1.51:80, and influxd at
127.0.0.1:8086, for the recipes that feed it. No packet leaves the machine.
--keep leaves the sandbox in place and says where it is.
"""

import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests"))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
import readme_blocks  # noqa: E402
from influx_server import Influx  # noqa: E402

SENSORS = [("192.168.1.50", 1), ("192.168.1.51", 2)]  # (address, simulator seed)
BLOCK_SECONDS = 900
# A new user's PATH on Debian, and the one cron gives its jobs.
USER_PATH = "/usr/local/bin:/usr/bin:/bin"
CRON_PATH = "/usr/bin:/bin"

# The sandbox's nproc: the jobs the suite may use when BRUMALOG_JOBS says so, so
# that a recipe's `make -j "$(nproc)"` shares the machine with the other tests.
NPROC = """#!/bin/sh
if [ -n "${BRUMALOG_JOBS:-}" ]; then echo "$BRUMALOG_JOBS"; else exec /usr/bin/nproc "$@"; fi
"""


class Failure(Exception):
    """Ends the test before any block runs."""


def say(text=""):
    print(text, flush=True)


def indented(output):
    text = output.decode("utf-8", errors="replace").rstrip("\n")
    return "\n".join("    | " + line for line in text.split("\n")) if text else "    (no output)"


# ---------------------------------------------------------------- the sandbox


def tree_files(top):
    """The tree's files as git sees them on disk: tracked (unless deleted) and
    untracked but not ignored. None when `top` is not a git work tree."""
    try:
        done = subprocess.run(["git", "-C", top, "ls-files", "-z", "--cached", "--others",
                               "--exclude-standard"], capture_output=True)
    except FileNotFoundError:
        raise Failure("git is not installed (Debian package git): the install recipe clones "
                      "the sources with it") from None
    if done.returncode != 0:
        return None
    names = sorted(set(n for n in done.stdout.decode().split("\0") if n))
    return [n for n in names if os.path.lexists(os.path.join(top, n))]


def make_repository(top, dest, env):
    """A git repository at `dest` whose one commit holds the tree under test as it
    is on disk: in a clean clone that is its HEAD, in a working tree its edits too.
    Outside git, the tree's files but its .git and build folders."""
    os.makedirs(dest)
    names = tree_files(top)
    if names is None:
        def ignore(folder, entries):
            if os.path.samefile(folder, top):
                return [e for e in entries if e == ".git" or e.startswith("build")]
            return []
        shutil.copytree(top, dest, symlinks=True, ignore=ignore, dirs_exist_ok=True)
    else:
        for name in names:
            source, target = os.path.join(top, name), os.path.join(dest, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if os.path.islink(source):
                os.symlink(os.readlink(source), target)
            elif os.path.isfile(source):
                shutil.copy2(source, target)
    git = ["git", "-C", dest, "-c", "user.name=README test", "-c", "user.email=readme@test",
           "-c", "commit.gpgsign=false"]
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "The tree under test"]):
        done = subprocess.run(git + command, env=env, capture_output=True)
        if done.returncode != 0:
            raise Failure(f"git {command[0]} of the tree under test failed:\n"
                          f"{indented(done.stdout + done.stderr)}")


def start_sensors(folder):
    """The simulators, one per address of SENSORS, once they listen."""
    running = []
    for address, seed in SENSORS:
        try:
            done = subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"],
                                  capture_output=True)
        except FileNotFoundError:
            raise Failure("ip is not installed (Debian package iproute2)") from None
        if done.returncode != 0:
            raise Failure(f"cannot give lo the address {address}: "
                          f"{done.stderr.decode(errors='replace').strip()}")
        log = os.path.join(folder, f"sensor-{address}.log")
        with open(log, "wb") as out:
            process = subprocess.Popen(
                [sys.executable, os.path.join(TOP, "tools", "airlink-sim"), "--host", address,
                 "--port", "80", "--seed", str(seed)],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        running.append(process)
        deadline = time.monotonic() + 20
        while True:
            with open(log, "rb") as f:
                text = f.read()
            if b"listening on" in text:
                break
            if process.poll() is not None or time.monotonic() > deadline:
                raise Failure(f"the simulator at {address}:80 did not start:\n{indented(text)}")
            time.sleep(0.05)
    return running


class InfluxFolder:
    def __init__(self, root):
        self.path = os.path.join(root, "influxdb")
        os.mkdir(self.path)

    def file(self, name):
        return os.path.join(self.path, name)


def start_influx(root):
    """influxd at 127.0.0.1:8086 of the namespace, with its files in the sandbox."""
    try:
        return Influx(InfluxFolder(root))
    except AssertionError as e:
        raise Failure(str(e)) from None


class Sandbox:
    def __init__(self, root, top):
        self.root = root
        self.home = os.path.join(root, "home")
        self.bin = os.path.join(root, "bin")
        self.tmp = os.path.join(root, "tmp")
        self.scripts = os.path.join(root, "blocks")
        self.repository = os.path.join(root, "repository")
        for folder in (self.home, self.bin, self.tmp, self.scripts):
            os.makedirs(folder)
        with open(os.path.join(self.bin, "nproc"), "w") as f:
            f.write(NPROC)
        os.chmod(os.path.join(self.bin, "nproc"), 0o755)
        user = os.environ.get("USER") or os.environ.get("LOGNAME") or "root"
        self.env = {"HOME": self.home, "USER": user, "LOGNAME": user, "SHELL": "/bin/sh",
                    "PATH": f"{self.bin}:{USER_PATH}", "LANG": "C.UTF-8", "TMPDIR": self.tmp}
        # The suite's locale runs (scripts/test-locales) reach the blocks: a recipe
        # must work for a user whose dates read 26.12.2026 as well.
        for name in ("BRUMALOG_JOBS", "LC_ALL", "LOCPATH"):
            if os.environ.get(name):
                self.env[name] = os.environ[name]
        self.cron_env = {"HOME": self.home, "LOGNAME": user, "SHELL": "/bin/sh",
                         "PATH": CRON_PATH}
        make_repository(top, self.repository, self.env)

    def expand(self, text):
        return text.replace("<repository>", shlex.quote(self.repository))


def run(argv, env, stdin, seconds):
    """(exit status or None when it did not end in time, output, seconds taken).
    The command gets a session of its own, with no terminal; what it leaves running
    in its process group is stopped after it."""
    start = time.monotonic()
    process = subprocess.Popen(argv, cwd=env["HOME"], env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        output, _ = process.communicate(stdin, timeout=seconds)
        status = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        status = None
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    return status, output, time.monotonic() - start


# ---------------------------------------------------------------- the blocks


def run_blocks(name, blocks, sandbox):
    """Runs the marked blocks; returns the number of failures."""
    failures = 0
    for block in blocks:
        where = f"{name}:{block.line}"
        if block.mode == "skip":
            say(f"{where}: skip: {block.reason}")
            continue
        if block.mode == "run":
            script = os.path.join(sandbox.scripts, f"block-{block.line}.sh")
            with open(script, "w") as f:
                f.write(sandbox.expand(block.text))
            status, output, seconds = run(["/bin/sh", "-e", script], sandbox.env, b"",
                                          BLOCK_SECONDS)
            if status == 0:
                say(f"{where}: ok ({seconds:.1f} s)")
                continue
            failures += 1
            why = (f"did not end within {BLOCK_SECONDS} s" if status is None
                   else f"exit status {status}")
            say(f"{where}: FAILED ({why}); the block:\n{indented(block.text.encode())}\n"
                f"  what it wrote:\n{indented(output)}")
        elif block.mode == "cron":
            try:
                jobs = readme_blocks.cron_jobs(block)
            except ValueError as e:
                failures += 1
                say(f"{name}:{e.args[0]}: FAILED: {e.args[1]}")
                continue
            for job in jobs:
                env = dict(sandbox.cron_env, **job.env)
                stdin = (job.stdin or "").encode()
                status, output, seconds = run(["/bin/sh", "-c", sandbox.expand(job.command)],
                                              env, stdin, BLOCK_SECONDS)
                where = f"{name}:{job.line}"
                if status == 0 and not output:
                    say(f"{where}: ok as a cron job ({seconds:.1f} s)")
                    continue
                failures += 1
                why = (f"did not end within {BLOCK_SECONDS} s" if status is None
                       else f"exit status {status}" if status != 0
                       else "it wrote something, which cron would mail")
                say(f"{where}: FAILED as a cron job ({why}): {job.command}\n"
                    f"  what it wrote:\n{indented(output)}")
    return failures


# The manual's pages, in the order their blocks run: each builds on what the
# ones before it made (the quick start installs ~/brumalog and records its
# first rows; recording makes the folders of two sensors that looking draws).
PAGES = ["README.md", "docs/installing.md", "docs/recording.md", "docs/looking.md",
         "docs/alarms.md", "docs/sending.md", "docs/troubleshooting.md", "docs/developing.md"]
LAST_PAGES = ["contrib/systemd/README.md"]


def manual_pages(top):
    """(pages in the order they run, the pages of PAGES and LAST_PAGES missing)."""
    listed = PAGES + LAST_PAGES
    docs = os.path.join(top, "docs")
    others = sorted(f"docs/{n}" for n in (os.listdir(docs) if os.path.isdir(docs) else [])
                    if n.endswith(".md") and f"docs/{n}" not in listed)
    pages = [p for p in PAGES + others + LAST_PAGES if os.path.isfile(os.path.join(top, p))]
    missing = [p for p in listed if not os.path.isfile(os.path.join(top, p))]
    return pages, missing


def broken_links(path, text):
    """(line, message) of each link of the page at `path` to a file that does not
    exist or to a heading that its page does not have."""
    broken = []
    for line, target in readme_blocks.links(text):
        file, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), file))
        if file and not os.path.exists(linked):
            broken.append((line, f"the link to {target}: there is no {file}"))
            continue
        if not anchor or (file and not linked.endswith(".md")):
            continue
        if file:
            with open(linked, encoding="utf-8") as f:
                headings = readme_blocks.anchors(f.read())
        else:
            headings = readme_blocks.anchors(text)
        if anchor not in headings:
            broken.append((line, f"the link to {target}: no heading there has the "
                                 f"anchor #{anchor}"))
    return broken


def read_page(path, name):
    """(blocks, faults as (name, line, message)) of one page."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    blocks, errors = readme_blocks.parse(text)
    for block in blocks:
        for line, pattern in readme_blocks.config_globs(block):
            errors.append((line, f"{pattern} matches AL_Config.txt too: name the month files "
                                 "(AL_????-??.txt) or their folder"))
    errors += broken_links(path, text)
    return blocks, [(name, line, message) for line, message in sorted(errors)]


def main(argv):
    parser = argparse.ArgumentParser(description="Run the manual's marked command blocks.")
    parser.add_argument("--keep", action="store_true", help="leave the sandbox in place")
    parser.add_argument("pages", nargs="*", metavar="PAGE",
                        help="pages to run, in this order (default: the whole manual)")
    args = parser.parse_args(argv)
    if os.environ.get("BRUMALOG_IN_NETNS") != "1":
        netns = os.path.join(TOP, "tests", "netns")
        return subprocess.call([netns, sys.executable, os.path.realpath(__file__)] + argv)

    errors = []
    if args.pages:
        paths = [(os.path.relpath(os.path.realpath(p), TOP) if os.path.realpath(p).startswith(TOP)
                  else p, p) for p in args.pages]
    else:
        pages, missing = manual_pages(TOP)
        paths = [(p, os.path.join(TOP, p)) for p in pages]
        errors += [(p, 0, "the page is missing: move its recipes, and PAGES in "
                          "tests/readme_test.py, with it") for p in missing]
    manual = []
    for name, path in paths:
        blocks, faults = read_page(path, name)
        manual.append((name, blocks))
        errors += faults
    for name, line, message in errors:
        say(f"{name}:{line}: {message}")
    root = tempfile.mkdtemp(prefix="brumalog-readme-")
    sensors = []
    influx = None
    failures = 0
    try:
        sandbox = Sandbox(root, TOP)
        sensors = start_sensors(root)
        influx = start_influx(root)
        say(f"HOME {sandbox.home}; <repository> {sandbox.repository}; sensors at "
            + ", ".join(f"{address}:80" for address, _ in SENSORS) + "; influxd at 127.0.0.1:8086")
        for name, blocks in manual:
            failures += run_blocks(name, blocks, sandbox)
    except Failure as e:
        say(f"readme_test: {e}")
        return 1
    finally:
        for process in sensors:
            process.kill()
            process.wait()
        if influx is not None:
            influx.stop()
        if args.keep:
            say(f"The sandbox is kept: {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    for name, blocks in manual:
        counts = {mode: sum(1 for b in blocks if b.mode == mode) for mode in ("run", "cron", "skip")}
        say(f"{name}: {counts['run']} blocks run, {counts['cron']} crontab blocks run, "
            f"{counts['skip']} skipped")
    say(f"{len(manual)} pages; {failures} failed, {len(errors)} faults in the blocks")
    return 1 if failures or errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
