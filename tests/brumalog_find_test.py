#!/usr/bin/env python3
"""Tests of tools/brumalog-find against a real multicast DNS responder.

Each test builds a small local network of its own: this process's network
namespace (private, made by tests/netns) is the computer, joined by a veth pair
to a child namespace where avahi-daemon announces _airlink._tcp services
(service files and static host names of the test's own, in a mount namespace
where avahi finds them in its usual places) for simulated sensors
(tools/airlink-sim, each listening on port 80 of an address of its own). Nothing
is sent beyond the two namespaces. The recording program itself records from
the addresses the tool writes, and its first-run dialogue, typed in tmux, gives
the bytes --configure must write.

A missing avahi-daemon, python3-zeroconf or tmux fails the tests: CI installs
them. The tools run under /usr/bin/python3, whose packages the tool needs.
Run by ctest (BRUMALOG_BINARY set to the program), or by hand: the test enters
a private namespace itself.
"""

import datetime
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
NETNS = os.path.join(TOP, "tests", "netns")
TOOLS = os.path.join(TOP, "tools")
FIND = os.path.join(TOOLS, "brumalog-find")
CHECK = os.path.join(TOOLS, "brumalog-check")
SIM = os.path.join(TOOLS, "airlink-sim")
PYTHON = "/usr/bin/python3"
AVAHI = "/usr/sbin/avahi-daemon"
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from installed import install_build, left_behind  # noqa: E402

# The computer's side of the network and the sensors' side.
HERE, THERE = "10.77.0.1", "10.77.0.2"
BROWSE = ["--timeout", "2"]


def run(argv, timeout=60, **kwargs):
    return subprocess.run(argv, capture_output=True, encoding="utf-8", timeout=timeout, **kwargs)


def find(*args, timeout=60):
    return run([PYTHON, FIND, *args], timeout=timeout, env=dict(os.environ, LC_ALL="C.UTF-8"))


def need(path, package):
    if not os.access(path, os.X_OK):
        raise AssertionError(f"{path} is not installed (Debian package {package})")


def wait_for(what, done, seconds=20):
    deadline = time.monotonic() + seconds
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class Lan:
    """The computer (this namespace, HERE/24 on lan0) and the sensors' side (a
    child namespace, THERE/24 on lan1, where avahi-daemon runs)."""

    def __init__(self):
        need(AVAHI, "avahi-daemon")
        self.dir = tempfile.mkdtemp(prefix="brumalog-find-lan-")
        self.processes = []
        self.sensors = {}  # address -> Popen of its simulator
        self.services = {}  # instance -> (host name, port)
        self.hosts = {}  # host name -> address
        # avahi insists on a runtime folder owned by its own user: in the
        # namespaces, that user is the namespace's root, as is everything made here.
        with open("/etc/passwd") as f:
            passwd = re.sub(r"^avahi:x:[0-9]+:[0-9]+:", "avahi:x:0:0:", f.read(), flags=re.M)
        with open("/etc/group") as f:
            group = re.sub(r"^avahi:x:[0-9]+:", "avahi:x:0:", f.read(), flags=re.M)
        for name, text in (("passwd", passwd), ("group", group)):
            with open(self.file(name), "w") as f:
                f.write(text)
        self._avahi_files("sensors", "lan1", "responder")
        self._write_hosts()
        self.holder = subprocess.Popen(["unshare", "--net", "--mount", "sh", "-c",
                                        self._avahi_mounts("sensors") +
                                        " && echo ready && exec sleep 100000"],
                                       stdout=subprocess.PIPE, text=True)
        self.processes.append(self.holder)
        if self.holder.stdout.readline() != "ready\n":
            self.close()
            raise AssertionError("the sensors' namespace could not be made")
        pid = str(self.holder.pid)
        self.there = ["nsenter", "-t", pid, "-n"]
        for command in (["ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1",
                         "netns", pid],
                        ["ip", "addr", "add", HERE + "/24", "dev", "lan0"],
                        ["ip", "link", "set", "lan0", "up"],
                        self.there + ["ip", "link", "set", "lo", "up"],
                        self.there + ["ip", "addr", "add", THERE + "/24", "dev", "lan1"],
                        self.there + ["ip", "link", "set", "lan1", "up"]):
            self._must(command)
        self.log = self.file("sensors/avahi.log")
        self.avahi = self._start_avahi(["nsenter", "-t", pid, "-n", "-m"], "sensors")

    def _avahi_files(self, name, interface, host_name):
        os.makedirs(self.file(name + "/services"))
        with open(self.file(name + "/avahi.conf"), "w") as f:
            f.write(AVAHI_CONF.format(interface=interface, host_name=host_name))
        with open(self.file(name + "/hosts"), "w"):
            pass

    def _avahi_mounts(self, name):
        """Shell commands that put the files of the avahi-daemon `name` where it
        looks for them, in a mount namespace of its own."""
        return (f"mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon && "
                f"mount --bind {self.file('passwd')} /etc/passwd && "
                f"mount --bind {self.file('group')} /etc/group && "
                f"mount --bind {self.file(name + '/services')} /etc/avahi/services && "
                f"mount --bind {self.file(name + '/hosts')} /etc/avahi/hosts")

    def _start_avahi(self, prefix, name, shell=None):
        log_path = self.file(name + "/avahi.log")
        command = [AVAHI, "-f", self.file(name + "/avahi.conf"), "--no-drop-root", "--no-chroot",
                   "--no-rlimits", "--no-proc-title"]
        if shell:
            command = prefix + ["sh", "-c", shell + " && exec " + " ".join(command)]
        else:
            command = prefix + command
        with open(log_path, "w") as log:
            avahi = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        self.processes.insert(0, avahi)
        try:
            self._wait_log("Server startup complete", 0, log_path)
        except AssertionError:
            text = self._log(log_path)
            self.close()
            raise AssertionError("avahi-daemon did not start:\n" + text) from None
        return avahi

    def start_computers_avahi(self):
        """avahi-daemon on the computer too, as on Raspberry Pi OS: the tool
        shares multicast DNS's port with it."""
        self._avahi_files("computer", "lan0", "computer")
        self._start_avahi(["unshare", "--mount"], "computer", self._avahi_mounts("computer"))

    def file(self, name):
        return os.path.join(self.dir, name)

    def _must(self, command):
        r = run(command)
        if r.returncode != 0:
            self.close()
            raise AssertionError(f"{' '.join(command)}: {r.stderr}")

    def _log(self, path=None):
        with open(path or self.log, errors="replace") as f:
            return f.read()

    def _wait_log(self, text, start, path=None):
        wait_for(f"avahi-daemon to log {text!r}", lambda: text in self._log(path)[start:])

    def _write_hosts(self):
        with open(self.file("sensors/hosts"), "w") as f:
            for host, address in sorted(self.hosts.items()):
                f.write(f"{address} {host}\n")

    def add_address(self, address):
        r = run(self.there + ["ip", "-4", "-o", "addr", "show", "dev", "lan1"])
        if f" {address}/" not in r.stdout:
            self._must(self.there + ["ip", "addr", "add", address + "/24", "dev", "lan1"])

    def start_sensor(self, address, *options):
        """A simulated sensor answering on port 80 of `address`."""
        self.add_address(address)
        sim = subprocess.Popen(self.there + [PYTHON, SIM, "--host", address, "--port", "80",
                                             *options],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.processes.append(sim)
        line = sim.stdout.readline()
        if line != f"listening on {address}:80\n":
            raise AssertionError(f"airlink-sim at {address}: {line}{sim.stderr.read()}")
        self.sensors[address] = sim
        return sim

    def stop_sensor(self, address):
        sim = self.sensors.pop(address)
        sim.terminate()
        sim.wait(10)

    def announce(self, changes=(), hosts=(), removed=()):
        """Announces each (instance, host name, port) of `changes`, each
        (host name, address) of `hosts`, withdraws the instances `removed`, and
        waits until avahi has them established."""
        for instance in removed:
            del self.services[instance]
            os.unlink(self.file("sensors/services/" + service_file(instance)))
        for instance, host, port in changes:
            self.services[instance] = (host, port)
            with open(self.file("sensors/services/" + service_file(instance)), "w") as f:
                f.write(SERVICE_FILE.format(name=xml_text(instance), host=host, port=port))
        for host, address in hosts:
            self.hosts[host] = address
        self._write_hosts()
        start = len(self._log())
        self.avahi.send_signal(signal.SIGHUP)
        self._wait_log("Got SIGHUP, reloading.", start)
        for host, _ in hosts:
            self._wait_log(f'Static host name "{host}" successfully established', start)
        for instance, _, _ in changes:
            self._wait_log(f'Service "{instance}" (/etc/avahi/services/'
                           f'{service_file(instance)}) successfully established', start)
        # What was withdrawn or replaced has said goodbye by now.
        time.sleep(0.3)

    def close(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
            p.wait()
            for stream in (p.stdout, p.stderr):
                if stream:
                    stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        # The pair goes with the sensors' namespace, soon after its last process.
        wait_for("lan0 to go", lambda: run(["ip", "link", "show", "lan0"]).returncode != 0)


def service_file(instance):
    return re.sub("[^A-Za-z0-9]", "_", instance) + ".service"


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace("\t", "&#9;")


AVAHI_CONF = """[server]
host-name={host_name}
use-ipv4=yes
use-ipv6=no
allow-interfaces={interface}
enable-dbus=no
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=no
publish-hinfo=no
publish-workstation=no
"""

SERVICE_FILE = """<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>{name}</name>
  <service>
    <type>_airlink._tcp</type>
    <port>{port}</port>
    <host-name>{host}</host-name>
  </service>
</service-group>
"""

KITCHEN = ("001D0A100001", "Kitchen")
GARDEN = ("001D0A100002", "Garden")
OLD = ("001D0A100005", "Old hall")


def sensor_options(identity, structure_type=6, ts=None):
    did, name = identity
    options = ["--did", did, "--name", name, "--data-structure-type", str(structure_type)]
    return options + (["--ts", str(ts)] if ts is not None else [])


def tsv_rows(out):
    lines = out.splitlines()
    return lines[0].split("\t"), [line.split("\t") for line in lines[1:]]


class Folder:
    """A folder holding a copy of the program, as a user sets one up."""

    def __init__(self):
        binary = os.environ.get("BRUMALOG_BINARY")
        if not binary:
            raise AssertionError("BRUMALOG_BINARY names the program (ctest sets it)")
        self.path = tempfile.mkdtemp(prefix="brumalog-find-folder-")
        os.chmod(self.path, 0o755)
        self.program = os.path.join(self.path, "brumalog")
        shutil.copy(binary, self.program)

    def file(self, name):
        return os.path.join(self.path, name)

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.file(name), "wb") as f:
            f.write(data)

    def record(self):
        """One recording run, as a timer starts it: no terminal."""
        return subprocess.run([self.program], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60, start_new_session=True)

    def month_rows(self):
        """The rows of this month's file (after its header block of six lines)."""
        name = datetime.datetime.now().strftime("AL_%Y-%m.txt")
        if not os.path.exists(self.file(name)):
            return []
        return self.read(name).split(b"\r\n")[6:-1]

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


class LanTest(unittest.TestCase):
    def setUp(self):
        need(PYTHON, "python3")
        self.lan = Lan()
        self.addCleanup(self.lan.close)

    def folder(self):
        f = Folder()
        self.addCleanup(f.close)
        return f


class ListingTest(LanTest):
    def test_one_sensor(self):
        self.lan.start_sensor("10.77.0.10", *sensor_options(KITCHEN))
        self.lan.announce([("AirLink Kitchen", "kitchen.local", 80)], [("kitchen.local",
                                                                         "10.77.0.10")])
        r = find(*BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "AirLink Kitchen\n"
                                   "  host kitchen.local., address 10.77.0.10, port 80\n"
                                   "  did 001D0A100001, name \"Kitchen\": Brumalog can record it\n")
        self.assertEqual(r.stderr, "")

        r = find(*BROWSE, "--format", "tsv")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout,
                         "instance\thost\taddress\tport\tdid\tname\trecordable\treason\n"
                         "AirLink Kitchen\tkitchen.local.\t10.77.0.10\t80\t001D0A100001\t"
                         "Kitchen\tyes\t\n")

    def test_beside_the_computers_own_avahi_daemon(self):
        self.lan.start_computers_avahi()
        self.lan.start_sensor("10.77.0.10", *sensor_options(KITCHEN))
        self.lan.announce([("AirLink Kitchen", "kitchen.local", 80)], [("kitchen.local",
                                                                         "10.77.0.10")])
        r = find(*BROWSE, "--format", "tsv")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(tsv_rows(r.stdout)[1], [["AirLink Kitchen", "kitchen.local.",
                                                 "10.77.0.10", "80", *KITCHEN, "yes", ""]])

    def test_two_sensors_one_of_another_kind_and_one_that_does_not_answer(self):
        self.lan.start_sensor("10.77.0.10", *sensor_options(KITCHEN))
        self.lan.start_sensor("10.77.0.11", *sensor_options(GARDEN))
        self.lan.start_sensor("10.77.0.12", *sensor_options(OLD, structure_type=5))
        # Announced, but nothing there any more: the address went to nobody.
        self.lan.announce([("AirLink Kitchen", "kitchen.local", 80),
                           ("AirLink Garden", "garden.local", 80),
                           ("AirLink Old", "old.local", 80),
                           ("AirLink Gone", "gone.local", 80)],
                          [("kitchen.local", "10.77.0.10"), ("garden.local", "10.77.0.11"),
                           ("old.local", "10.77.0.12"), ("gone.local", "10.77.0.99")])
        r = find(*BROWSE, "--format", "tsv")
        self.assertEqual(r.returncode, 0, r.stderr)
        header, rows = tsv_rows(r.stdout)
        self.assertEqual(header, ["instance", "host", "address", "port", "did", "name",
                                  "recordable", "reason"])
        self.assertEqual([row[:7] for row in rows], [
            ["AirLink Garden", "garden.local.", "10.77.0.11", "80", *GARDEN, "yes"],
            ["AirLink Gone", "gone.local.", "10.77.0.99", "80", "", "", "no"],
            ["AirLink Kitchen", "kitchen.local.", "10.77.0.10", "80", *KITCHEN, "yes"],
            ["AirLink Old", "old.local.", "10.77.0.12", "80", *OLD, "no"],
        ])
        reasons = {row[0]: row[7] for row in rows}
        self.assertIn(reasons["AirLink Gone"], (
            "does not answer (nothing within 3 s)", "does not answer (No route to host)"))
        self.assertEqual(reasons["AirLink Old"],
                         "sends records of data_structure_type 5; Brumalog records type 6")

        r = find(*BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("AirLink Old\n  host old.local., address 10.77.0.12, port 80\n"
                      "  did 001D0A100005, name \"Old hall\": Brumalog cannot record it: it "
                      "sends records of data_structure_type 5; Brumalog records type 6\n",
                      r.stdout)
        self.assertIn("AirLink Gone\n  host gone.local., address 10.77.0.99, port 80\n"
                      "  Brumalog cannot record it: it does not answer (", r.stdout)

    def test_nothing_that_can_be_recorded(self):
        r = find(*BROWSE)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, "brumalog-find: no sensor found on the local network "
                                   "(_airlink._tcp.local. browsed for 2 s on lan0)\n")

        self.lan.start_sensor("10.77.0.12", *sensor_options(OLD, structure_type=5))
        self.lan.start_sensor("10.77.0.13", "--status", "404")
        self.lan.announce([("AirLink Old", "old.local", 80), ("Printer", "printer.local", 80)],
                          [("old.local", "10.77.0.12"), ("printer.local", "10.77.0.13")])
        r = find(*BROWSE, "--format", "tsv")
        self.assertEqual(r.returncode, 1)
        _, rows = tsv_rows(r.stdout)
        self.assertEqual([(row[0], row[6], row[7]) for row in rows], [
            ("AirLink Old", "no", "sends records of data_structure_type 5; Brumalog records "
                                  "type 6"),
            ("Printer", "no", "answers with HTTP status 404"),
        ])
        self.assertEqual(r.stderr, "brumalog-find: no sensor found that Brumalog can record\n")

    def test_an_address_off_the_local_network_is_not_asked(self):
        # A sensor that answers at 192.0.2.77, a network this computer reaches
        # only through a router: an announcement naming it is not followed there.
        self.lan.add_address("192.0.2.77")
        sim = self.lan.start_sensor("192.0.2.77", *sensor_options(KITCHEN), "--verbose")
        self._must_route()
        probe = run([PYTHON, "-c", "import socket; socket.create_connection(('192.0.2.77', "
                     "80), 3).close()"])
        self.assertEqual(probe.returncode, 0, "the router leads there: " + probe.stderr)
        self.lan.announce([("AirLink Far", "far.local", 80)], [("far.local", "192.0.2.77")])
        r = find(*BROWSE, "--format", "tsv")
        self.assertEqual(r.returncode, 1)
        _, rows = tsv_rows(r.stdout)
        self.assertEqual(rows, [["AirLink Far", "far.local.", "192.0.2.77", "80", "", "", "no",
                                 "is not on a local network of this computer; not asked"]])
        sim.terminate()
        self.assertNotIn("GET /v1/current_conditions", sim.communicate(timeout=10)[1])

    def _must_route(self):
        r = run(["ip", "route", "add", "192.0.2.0/24", "via", THERE])
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_texts_from_the_network_are_escaped(self):
        # A name that would recolour the terminal, a did that would end the did
        # file's line, instance names with a tab and with a backslash.
        did, name = "AB\r\nCD", "\x1b[31mred\u00e9"
        self.lan.start_sensor("10.77.0.10", "--did", did, "--name", name)
        self.lan.announce([("Air\tLink", "kitchen.local", 80),
                           ("AirLink \\ 1", "kitchen.local", 80)],
                          [("kitchen.local", "10.77.0.10")])
        r = find(*BROWSE)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("AirLink \\ 1\n"
                      "  host kitchen.local., address 10.77.0.10, port 80\n"
                      "  did AB\\x0d\\x0aCD, name \"\\x1b[31mred\u00e9\": Brumalog can record it\n",
                      r.stdout)
        self.assertIn("\nAir\\x09Link\n", "\n" + r.stdout)
        r = find(*BROWSE, "--format", "tsv")
        rows = r.stdout.splitlines()[1:]
        self.assertIn("AirLink \\\\ 1\tkitchen.local.\t10.77.0.10\t80\tAB\\x0d\\x0aCD\t"
                      "\\x1b[31mred\u00e9\tyes\t", rows)
        self.assertEqual([row.split("\t")[0] for row in rows if row.startswith("Air\\")],
                         ["Air\\x09Link"])
        for row in rows:
            self.assertEqual(len(row.split("\t")), 8, row)
        # What the terminal's character set cannot show comes escaped too.
        r = run([PYTHON, FIND, *BROWSE], env=dict(os.environ, PYTHONIOENCODING="ascii"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('name "\\x1b[31mred\\xe9": Brumalog can record it', r.stdout)

        folder = self.folder()
        r = find("--configure", folder.path, *BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(folder.read("AL_Config.txt"), b"10.77.0.10\r\n")
        self.assertFalse(os.path.exists(folder.file("brumalog-find.did")))
        self.assertTrue(r.stdout.endswith(
            f"brumalog-find: {folder.path}/AL_Config.txt now holds 10.77.0.10, the address of "
            "sensor AB\\x0d\\x0aCD (\"\\x1b[31mred\u00e9\"); it sends no did that can be kept, so "
            "--follow cannot follow it\n"), r.stdout)


def type_in_dialogue(folder, address):
    """Runs the folder's program in a terminal (tmux) and gives `address` to its
    first-run dialogue; returns once the program has ended."""
    tmux_binary = shutil.which("tmux")
    if not tmux_binary:
        raise AssertionError("tmux is not installed (Debian package tmux)")
    socket_dir = tempfile.mkdtemp(prefix="brumalog-find-tmux-")
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")

    def tmux(*args):
        return run([tmux_binary, "-u", "-f", "/dev/null", "-S", os.path.join(socket_dir, "s"),
                    *args], env=env)

    def screen():
        return tmux("capture-pane", "-p").stdout

    try:
        r = tmux("new-session", "-d", "-x", "100", "-y", "30", "-c", folder.path, "exec ./brumalog")
        assert r.returncode == 0, r.stderr
        wait_for("the prompt", lambda: "puis Valider :" in screen())
        tmux("send-keys", "-l", address)
        tmux("send-keys", "Enter")
        wait_for("the success line", lambda: "Tapez une touche pour terminer" in screen())
        tmux("send-keys", "x")
        wait_for("the program's end", lambda: tmux("has-session").returncode != 0)
    finally:
        tmux("kill-server")
        shutil.rmtree(socket_dir, ignore_errors=True)


class ConfigureTest(LanTest):
    def test_one_sensor_written_as_the_dialogue_writes_it(self):
        self.lan.start_sensor("10.77.0.10", *sensor_options(KITCHEN))
        self.lan.announce([("AirLink Kitchen", "kitchen.local", 80)],
                          [("kitchen.local", "10.77.0.10")])
        by_hand, by_tool = self.folder(), self.folder()
        type_in_dialogue(by_hand, "10.77.0.10")
        r = find("--configure", by_tool.path, *BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertTrue(r.stdout.endswith(
            f"brumalog-find: {by_tool.path}/AL_Config.txt now holds 10.77.0.10, the address of "
            f"sensor 001D0A100001 (\"Kitchen\")\n"), r.stdout)
        self.assertEqual(by_tool.read("AL_Config.txt"), by_hand.read("AL_Config.txt"))
        self.assertEqual(by_tool.read("AL_Config.txt"), b"10.77.0.10\r\n")
        mode = [stat.S_IMODE(os.stat(f.file("AL_Config.txt")).st_mode) for f in (by_hand, by_tool)]
        self.assertEqual(mode[0], mode[1])
        self.assertEqual(by_tool.read("brumalog-find.did"), b"001D0A100001\n")
        self.assertEqual(sorted(os.listdir(by_tool.path)),
                         ["AL_Config.txt", "brumalog", "brumalog-find.did"])
        # The program records from it, as from the dialogue's.
        self.assertEqual(by_tool.record().returncode, 0)
        self.assertEqual(len(by_tool.month_rows()), 1)

    def test_several_sensors_need_a_did(self):
        self.lan.start_sensor("10.77.0.10", *sensor_options(KITCHEN))
        self.lan.start_sensor("10.77.0.11", *sensor_options(GARDEN))
        self.lan.start_sensor("10.77.0.12", *sensor_options(OLD, structure_type=5))
        self.lan.announce([("AirLink Kitchen", "kitchen.local", 80),
                           ("AirLink Garden", "garden.local", 80),
                           ("AirLink Old", "old.local", 80)],
                          [("kitchen.local", "10.77.0.10"), ("garden.local", "10.77.0.11"),
                           ("old.local", "10.77.0.12")])
        folder = self.folder()
        r = find("--configure", folder.path, *BROWSE)
        self.assertEqual(r.returncode, 3)
        self.assertEqual(r.stderr, "brumalog-find: 2 sensors found that Brumalog can record: "
                                   "choose one with --did; nothing written\n")
        for sensor in ("AirLink Kitchen", "AirLink Garden", "AirLink Old"):
            self.assertIn(sensor + "\n", r.stdout)
        self.assertEqual(sorted(os.listdir(folder.path)), ["brumalog"])

        # The one of another kind is no choice.
        r = find("--configure", folder.path, "--did", OLD[0], *BROWSE)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "brumalog-find: no sensor with did 001D0A100005 found that "
                                   "Brumalog can record; nothing written\n")
        self.assertEqual(sorted(os.listdir(folder.path)), ["brumalog"])

        r = find("--configure", folder.path, "--did", GARDEN[0].lower(), *BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(folder.read("AL_Config.txt"), b"10.77.0.11\r\n")
        self.assertEqual(folder.read("brumalog-find.did"), b"001D0A100002\n")

        # Only one left that can be recorded: chosen without --did, but only
        # with --replace.
        self.lan.stop_sensor("10.77.0.10")
        r = find("--configure", folder.path, *BROWSE)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, f"brumalog-find: {folder.path}/AL_Config.txt exists: give "
                                   f"--replace to change it\n")
        self.assertEqual(r.stdout, "")
        self.assertEqual(folder.read("AL_Config.txt"), b"10.77.0.11\r\n")
        self.lan.start_sensor("10.77.0.10", *sensor_options(KITCHEN))
        self.lan.stop_sensor("10.77.0.11")
        r = find("--configure", folder.path, "--replace", *BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(folder.read("AL_Config.txt"), b"10.77.0.10\r\n")
        self.assertEqual(folder.read("brumalog-find.did"), b"001D0A100001\n")
        self.assertEqual(sorted(os.listdir(folder.path)),
                         ["AL_Config.txt", "brumalog", "brumalog-find.did"])


class FollowTest(LanTest):
    def setUp(self):
        super().setUp()
        self.lan.start_sensor("10.77.0.10", *sensor_options(KITCHEN))
        self.lan.announce([("AirLink Kitchen", "kitchen.local", 80)],
                          [("kitchen.local", "10.77.0.10")])
        self.home = self.folder()
        r = find("--configure", self.home.path, *BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.home.record().returncode, 0)
        self.assertEqual(len(self.home.month_rows()), 1)

    def move(self, old, new, identity=KITCHEN):
        """The sensor takes a new address, as after a router's restart."""
        self.lan.stop_sensor(old)
        self.lan.start_sensor(new, *sensor_options(identity))
        self.lan.announce(hosts=[("kitchen.local", new)])

    def files_but_config(self):
        return {name: self.home.read(name) for name in os.listdir(self.home.path)
                if name != "AL_Config.txt"}

    def test_a_sensor_that_moves_is_followed(self):
        r = find("--follow", self.home.path, *BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, f"brumalog-find: {self.home.path}: sensor 001D0A100001 "
                                   f"(\"Kitchen\") answers at 10.77.0.10\n")
        self.assertEqual(r.stderr, "")

        self.move("10.77.0.10", "10.77.0.20")
        self.assertEqual(self.home.record().returncode, 0)
        self.assertEqual(len(self.home.month_rows()), 1, "no reading while it is away")
        before = self.files_but_config()
        r = find("--follow", self.home.path, *BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, f"brumalog-find: {self.home.path}: sensor 001D0A100001 "
                                   f"(\"Kitchen\") moved from 10.77.0.10 to 10.77.0.20: "
                                   f"{self.home.path}/AL_Config.txt now holds 10.77.0.20 (at "
                                   f"10.77.0.10, it refuses the connection)\n")
        self.assertEqual(self.home.read("AL_Config.txt"), b"10.77.0.20\r\n")
        self.assertEqual(self.files_but_config(), before, "month files and did untouched")
        self.assertEqual(self.home.record().returncode, 0)
        self.assertEqual(len(self.home.month_rows()), 2)

        r = find("--follow", self.home.path, *BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertIn("answers at 10.77.0.20", r.stdout)

    def test_a_different_sensor_at_the_old_address_is_not_adopted(self):
        self.move("10.77.0.10", "10.77.0.20")
        # The old address went to another sensor, which is not announced.
        self.lan.start_sensor("10.77.0.10", *sensor_options(GARDEN))
        r = find("--follow", self.home.path, *BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, f"brumalog-find: {self.home.path}: sensor 001D0A100001 "
                                   f"(\"Kitchen\") moved from 10.77.0.10 to 10.77.0.20: "
                                   f"{self.home.path}/AL_Config.txt now holds 10.77.0.20 (at "
                                   f"10.77.0.10, a different sensor answers there, sensor "
                                   f"001D0A100002 (\"Garden\"))\n")
        self.assertEqual(self.home.read("AL_Config.txt"), b"10.77.0.20\r\n")

        # Gone from the network while the other one answers at its address:
        # nothing changes, and the failure says why.
        self.home.write("AL_Config.txt", b"10.77.0.10\r\n")
        self.lan.stop_sensor("10.77.0.20")
        self.lan.announce(removed=["AirLink Kitchen"])
        before = {name: self.home.read(name) for name in os.listdir(self.home.path)}
        r = find("--follow", self.home.path, *BROWSE)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, f"brumalog-find: {self.home.path}: 10.77.0.10 does not reach "
                                   f"sensor 001D0A100001: a different sensor answers there, "
                                   f"sensor 001D0A100002 (\"Garden\"); and the sensor was not "
                                   f"found on the local network (_airlink._tcp.local. browsed "
                                   f"for 2 s on lan0); AL_Config.txt left as it is\n")
        self.assertEqual({name: self.home.read(name) for name in os.listdir(self.home.path)},
                         before)

    def test_a_folder_set_up_by_the_dialogue_is_followed_from_its_first_check(self):
        os.unlink(self.home.file("brumalog-find.did"))
        r = find("--follow", self.home.path, *BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, f"brumalog-find: {self.home.path}: following sensor "
                                   f"001D0A100001 (\"Kitchen\") at 10.77.0.10; its did is kept "
                                   f"in {self.home.path}/brumalog-find.did\n")
        self.assertEqual(self.home.read("brumalog-find.did"), b"001D0A100001\n")
        self.move("10.77.0.10", "10.77.0.20")
        r = find("--follow", self.home.path, *BROWSE)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.home.read("AL_Config.txt"), b"10.77.0.20\r\n")

        # Without a did and without an answer, there is nothing to follow.
        os.unlink(self.home.file("brumalog-find.did"))
        self.home.write("AL_Config.txt", b"10.77.0.10\r\n")
        r = find("--follow", self.home.path, *BROWSE)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot tell which sensor to follow", r.stderr)
        self.assertEqual(self.home.read("AL_Config.txt"), b"10.77.0.10\r\n")
        self.assertFalse(os.path.exists(self.home.file("brumalog-find.did")))


class WatchdogHintTest(LanTest):
    def test_check_says_that_follow_can_repair_an_address_that_no_longer_answers(self):
        # Readings two hours old: stale.
        ts = int(time.time()) - 7200
        self.lan.start_sensor("10.77.0.10", *sensor_options(KITCHEN, ts=ts))
        folder = self.folder()
        folder.write("AL_Config.txt", b"10.77.0.10\r\n")
        self.assertEqual(folder.record().returncode, 0)

        def check():
            return run([PYTHON, CHECK, folder.path], env=dict(os.environ, TZ="Europe/Paris"))

        hint = (f"brumalog-check: {folder.path}: the sensor's address 10.77.0.10 "
                f"({folder.path}/AL_Config.txt) {{}}: if the sensor took a new address, "
                f"brumalog-find --follow {folder.path} can find it and repair AL_Config.txt\n")
        # Still answering as itself: the readings stopped for another reason.
        r = check()
        self.assertEqual(r.returncode, 1)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)

        self.lan.stop_sensor("10.77.0.10")
        r = check()
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.splitlines(keepends=True)
        self.assertEqual(len(lines), 2, r.stderr)
        self.assertIn("no reading for 2 h", lines[0])
        self.assertRegex(lines[1], "^" + re.escape(hint).replace(r"\{\}", "(.*)") + "$")
        self.assertIn("does not answer", lines[1])

        # Another sensor at the address the folder's sensor had.
        folder.write("brumalog-find.did", b"001D0A100001\n")
        self.lan.start_sensor("10.77.0.10", *sensor_options(GARDEN, ts=ts))
        r = check()
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.splitlines(keepends=True)[1],
                         hint.format("reaches another sensor, 001D0A100002 (\"Garden\")"))


class WithoutLanTest(unittest.TestCase):
    """What needs no network: wrong use, a missing package, no network at all."""

    def test_without_a_network_nothing_is_found(self):
        # Loopback only, even with multicast on it and a route for multicast
        # DNS: it leads nowhere but back here.
        for command in (["ip", "link", "set", "lo", "up"],
                        ["ip", "link", "set", "lo", "multicast", "on"],
                        ["ip", "route", "replace", "224.0.0.0/4", "dev", "lo"]):
            r = run(command)
            self.assertEqual(r.returncode, 0, r.stderr)
        r = find("--timeout", "1")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, "brumalog-find: no network interface for multicast DNS (one "
                                   "that is up, has multicast and an IPv4 address, loopback and "
                                   "point-to-point links left out); nothing found\n")

    def test_wrong_use_is_exit_code_two(self):
        folder = tempfile.mkdtemp(prefix="brumalog-find-")
        self.addCleanup(shutil.rmtree, folder)
        config = os.path.join(folder, "AL_Config.txt")
        cases = [
            (["--did", "X"], "--did and --replace go with --configure"),
            (["--replace"], "--did and --replace go with --configure"),
            (["--follow", folder, "--format", "tsv"], "--format goes with the listing alone"),
            (["--timeout", "0"], "expected a number of seconds above 0"),
            (["--timeout", "nan"], "expected a number of seconds above 0"),
            (["--configure", folder, "--follow", folder], "not allowed with argument"),
            (["--configure", os.path.join(folder, "none")], "none: not a folder"),
            (["--follow", folder], f"cannot read {config}: No such file or directory"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = find(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)
                self.assertEqual(os.listdir(folder), [])

        for content, message in [
            (b"kitchen.local\r\n", "holds 'kitchen.local', not an IPv4 address"),
            (b"192.168.1.50:80\r\n", "holds '192.168.1.50:80', not an IPv4 address"),
        ]:
            with self.subTest(content=content):
                with open(config, "wb") as f:
                    f.write(content)
                r = find("--follow", folder)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)

        with open(config, "wb") as f:
            f.write(b"10.0.0.1\r\n")
        with open(os.path.join(folder, "brumalog-find.did"), "wb") as f:
            f.write(b"two words\n")
        r = find("--follow", folder)
        self.assertEqual(r.returncode, 2)
        self.assertIn("brumalog-find.did does not hold a did", r.stderr)

        r = find("--configure", folder)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, f"brumalog-find: {config} exists: give --replace to change "
                                   f"it\n")
        with open(config, "rb") as f:
            self.assertEqual(f.read(), b"10.0.0.1\r\n")

    def test_help_tells_every_option_the_did_file_and_the_exit_statuses(self):
        with open(FIND) as f:
            self.assertEqual(f.readline(), "#!/usr/bin/env python3\n")
        self.assertTrue(os.access(FIND, os.X_OK))
        # Without zeroconf too: help needs none.
        r = run([PYTHON, "-S", FIND, "--help"])
        self.assertEqual(r.returncode, 0, r.stderr)
        help_text = " ".join(r.stdout.split())
        for part in ("--configure FOLDER", "--follow FOLDER", "--did DID", "--replace",
                     "--timeout SECONDS", "--format", "FOLDER/brumalog-find.did",
                     "python3-zeroconf", "0 a sensor Brumalog can record was found",
                     "1 none found", "2 wrong use", "3 --configure: several sensors found"):
            self.assertIn(part, help_text)

    def test_without_zeroconf_the_package_is_named(self):
        # -S leaves Debian's packages (site-packages, dist-packages) out.
        r = run([PYTHON, "-S", FIND, "--timeout", "1"])
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, "brumalog-find: needs the Python module zeroconf: install "
                                   "Debian's package python3-zeroconf (apt-get install "
                                   "python3-zeroconf)\n")


class InstallTest(unittest.TestCase):
    def test_installed_beside_the_program_and_runs_from_there(self):
        prefix = tempfile.mkdtemp(prefix="brumalog-find-install-")
        self.addCleanup(shutil.rmtree, prefix)
        install_build(self, prefix)
        for name in ("brumalog-find", "brumalog-check"):
            self.assertTrue(os.access(os.path.join(prefix, name), os.X_OK), name)
        self.assertIn("sensor.py", os.listdir(os.path.join(prefix, "brumalog_tools")))
        # Run from there, each tool finds the modules beside it.
        r = run([PYTHON, os.path.join(prefix, "brumalog-find"), "--follow", prefix])
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, f"brumalog-find: cannot read {prefix}/AL_Config.txt: No such "
                                   f"file or directory (set the folder up first: brumalog-find "
                                   f"--configure {prefix})\n")
        r = run([PYTHON, os.path.join(prefix, "brumalog-check"), prefix])
        self.assertEqual(r.returncode, 66, r.stderr)
        self.assertEqual(left_behind(prefix), [], "nothing left in the user's folder")


def main():
    if os.environ.get("BRUMALOG_IN_NETNS") != "1":
        # Never on the machine's own network.
        os.execv(NETNS, [NETNS, sys.executable, *sys.argv])
    unittest.main()


if __name__ == "__main__":
    main()
