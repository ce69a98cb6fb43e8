"""Finds the AirLink sensors on the local network by multicast DNS, sets up a
Brumalog folder with one, and follows a folder's sensor when its address
changes.

  brumalog-find [--timeout SECONDS] [--format text|tsv]
  brumalog-find --configure FOLDER [--did DID] [--replace] [--timeout SECONDS]
  brumalog-find --follow FOLDER [--timeout SECONDS]

See DESCRIPTION and EPILOG below, which --help prints.
"""

import argparse
import concurrent.futures
import fcntl
import io
import ipaddress
import logging
import os
import socket
import struct
import sys
import time
import typing

from . import folder as brumalog_folder
from . import sensor as brumalog_sensor
from .month import terminal_text

PROG = "brumalog-find"
SERVICE = "_airlink._tcp.local."
DID_FILE = brumalog_folder.DID_FILE
CONFIG = brumalog_folder.CONFIG_NAME

DESCRIPTION = """\
Find the AirLink sensors on the local network, set a Brumalog folder up with
one, or follow a folder's sensor to its new address.

Without --configure or --follow, it listens for a few seconds (--timeout) for
the sensors announcing the service _airlink._tcp by multicast DNS, and lists
each one: its instance name, host name, IPv4 address and port, then what it
answers to the question the program's first start asks (GET
/v1/current_conditions on port 80): its did (device id), its name, and whether
Brumalog can record it (a current-conditions record of data_structure_type 6).
--format tsv prints a header line, then one line per sensor and address, the
fields separated by tabs; a backslash, a tab or any other control character in
a field is written \\\\, \\x09 and so on; recordable is yes or no.

--configure FOLDER writes the address of the one sensor Brumalog can record (or
of the one whose did --did gives) into FOLDER/AL_Config.txt as the first
start's dialogue writes it: the address and CR LF, the whole file or nothing.
It keeps the sensor's did in FOLDER/brumalog-find.did, for --follow. A folder
that already has an AL_Config.txt is changed only with --replace.

--follow FOLDER, run by a timer or cron, asks the address in FOLDER's
AL_Config.txt whether the sensor there is still the one the folder was set up
with (the did in FOLDER/brumalog-find.did; without that file, the sensor
answering now is the one, and its did is kept there). When it is not, it looks
for that did on the local network and, found at a new address, rewrites
AL_Config.txt with it, saying so in one line on standard error. A different
sensor answering at the old address is never taken for it, and the month files
are never touched.

Multicast DNS goes only to the local networks (224.0.0.251 on each interface
that is up, has multicast and an IPv4 address, loopback and point-to-point
links left out), and a sensor is asked only at an address on one of them. It
needs Debian's python3-zeroconf."""

EPILOG = """\
exit status:
  0  a sensor Brumalog can record was found; --configure: its address was
     written; --follow: the sensor answers at the folder's address (after the
     repair, if one was made)
  1  none found (nor a network to look on); nothing was written
  2  wrong use, or the folder cannot be used
  3  --configure: several sensors found and no --did to choose one (they are
     listed; nothing was written)

examples:
  brumalog-find
  brumalog-find --format tsv --timeout 10
  brumalog-find --configure ~/brumalog
  brumalog-find --configure ~/brumalog/outdoor --did 001D0A71573C
  brumalog-find --follow ~/brumalog"""

FOUND, NONE, USAGE, SEVERAL = 0, 1, 2, 3

# struct ifreq of 40 bytes: the interface name, then its flags (SIOCGIFFLAGS,
# Linux).
IFREQ = "16sH22x"
SIOCGIFFLAGS = 0x8913
IFF_UP, IFF_LOOPBACK, IFF_POINTOPOINT, IFF_MULTICAST = 0x1, 0x8, 0x10, 0x1000
# Sensors asked at once.
WORKERS = 16


class Failure(Exception):
    """Ends the run with exit code 2 and one line on standard error."""


class NoNetwork(Exception):
    """Ends the run with exit code 1 (nothing found) and one line on standard
    error: there is no network to look on."""


def say(line, stream=sys.stdout):
    print(terminal_text(f"{PROG}: {line}"), file=stream, flush=True)


def quoted(text):
    return "-" if text is None else '"' + text + '"'


# ---------------------------------------------------------------- multicast DNS


def load_zeroconf():
    try:
        import zeroconf
    except ImportError:
        raise Failure("needs the Python module zeroconf: install Debian's package "
                      "python3-zeroconf (apt-get install python3-zeroconf)") from None
    # Its own warnings (a busy interface, a malformed packet from the network)
    # are not the user's business; what matters is told here.
    logging.getLogger("zeroconf").setLevel(logging.CRITICAL + 1)
    return zeroconf


class Interface:
    def __init__(self, name, ip, prefix):
        self.name, self.ip = name, ip
        self.network = ipaddress.ip_network(f"{ip}/{prefix}", strict=False)


def interface_flags(name):
    """The flags of interface `name`, or None where they cannot be read."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            request = struct.pack(IFREQ, name.encode()[:15], 0)
            return struct.unpack(IFREQ, fcntl.ioctl(s.fileno(), SIOCGIFFLAGS, request))[1]
    except (OSError, UnicodeError):
        return None


def mdns_interfaces():
    """The IPv4 addresses multicast DNS uses: those of the interfaces that are
    up and have multicast, without loopback and point-to-point links (a
    tunnel leads to a routed network, not to the sensor's)."""
    import ifaddr  # python3-zeroconf depends on it
    found = []
    for adapter in ifaddr.get_adapters():
        name = adapter.name.decode() if isinstance(adapter.name, bytes) else adapter.name
        flags = interface_flags(name)
        if flags is None or not flags & IFF_UP or not flags & IFF_MULTICAST:
            continue
        if flags & (IFF_LOOPBACK | IFF_POINTOPOINT):
            continue
        for ip in adapter.ips:
            if ip.is_IPv4 and not ipaddress.ip_address(ip.ip).is_loopback:
                found.append(Interface(name, ip.ip, ip.network_prefix))
    return found


class Announcement:
    """One service instance announced: its instance name, host name (the SRV
    target), port and IPv4 addresses (dotted texts), as received."""

    def __init__(self, instance, host, port, addresses):
        self.instance, self.host, self.port, self.addresses = instance, host, port, addresses


def browse(interfaces, seconds):
    """The Announcements of SERVICE heard within `seconds` on `interfaces`."""
    zeroconf = load_zeroconf()
    try:
        zc = zeroconf.Zeroconf(interfaces=[i.ip for i in interfaces],
                               ip_version=zeroconf.IPVersion.V4Only)
    except OSError as e:
        raise Failure(f"cannot use multicast DNS: {e.strerror or e}") from None
    try:
        names = {}

        def changed(zeroconf, service_type, name, state_change):
            names[name] = state_change

        # Questions asking for multicast answers: a unicast answer would reach
        # only one of the programs on this computer listening on port 5353.
        query = zeroconf.DNSQuestionType.QM
        browser = zeroconf.ServiceBrowser(zc, SERVICE, handlers=[changed], question_type=query)
        time.sleep(seconds)
        browser.cancel()
        found = []
        for name, state in sorted(names.items()):
            if state == zeroconf.ServiceStateChange.Removed:
                continue
            instance = name[:-len(SERVICE) - 1] if name.endswith("." + SERVICE) else name
            try:
                info = zeroconf.ServiceInfo(SERVICE, name)
                if not info.load_from_cache(zc):
                    info.request(zc, 1000, question_type=query)
            except (zeroconf.Error, ValueError):
                # A name the library refuses: listed, with nothing to ask.
                found.append(Announcement(instance, None, None, []))
                continue
            addresses = {socket.inet_ntoa(a) for a in
                         info.addresses_by_version(zeroconf.IPVersion.V4Only)}
            host = info.server if info.server != name else None
            found.append(Announcement(instance, host, info.port,
                                      sorted(addresses, key=socket.inet_aton)))
        return found
    finally:
        zc.close()
        # The library stops the event loop of its thread but leaves it open:
        # closed here, or its finaliser may run at exit after its sockets have
        # gone and print a traceback.
        loop = getattr(zc, "loop", None)
        if loop is not None and not loop.is_running() and not loop.is_closed():
            loop.close()


class Sensor:
    """One address of one announcement, and what answers there."""

    def __init__(self, announcement, address, judgement):
        self.announcement, self.address, self.judgement = announcement, address, judgement

    @property
    def recordable(self):
        return self.judgement.recordable


def survey(seconds):
    """Every announced sensor address with its Judgement, sorted by instance
    name and address; and the interfaces it browsed on."""
    load_zeroconf()
    interfaces = mdns_interfaces()
    if not interfaces:
        raise NoNetwork("no network interface for multicast DNS (one that is up, has multicast "
                        "and an IPv4 address, loopback and point-to-point links left out)")
    sensors = []
    for announcement in browse(interfaces, seconds):
        if not announcement.addresses:
            sensors.append(Sensor(announcement, None, brumalog_sensor.Judgement(
                False, "has no IPv4 address in its announcement")))
        for address in announcement.addresses:
            sensors.append(Sensor(announcement, address, None))

    def judge(sensor):
        if not any(ipaddress.ip_address(sensor.address) in i.network for i in interfaces):
            # Only what lies on the local networks is asked: an announcement
            # cannot send this computer's requests elsewhere.
            return brumalog_sensor.Judgement(False, "is not on a local network of this computer; "
                                                    "not asked")
        return brumalog_sensor.ask(sensor.address)

    asked = [s for s in sensors if s.judgement is None]
    if asked:
        with concurrent.futures.ThreadPoolExecutor(min(WORKERS, len(asked))) as pool:
            for sensor, judgement in zip(asked, pool.map(judge, asked)):
                sensor.judgement = judgement
    sensors.sort(key=lambda s: (s.announcement.instance, socket.inet_aton(s.address or "0.0.0.0")))
    return sensors, interfaces


def browsed_on(interfaces, seconds):
    names = sorted({i.name for i in interfaces})
    return f"{SERVICE} browsed for {seconds:g} s on {', '.join(names)}"


# ---------------------------------------------------------------- listing


def tsv_field(value):
    text = "" if value is None else str(value)
    return terminal_text(text.replace("\\", "\\\\"))


TSV_COLUMNS = ("instance", "host", "address", "port", "did", "name", "recordable", "reason")


def print_tsv(sensors):
    print("\t".join(TSV_COLUMNS))
    for s in sensors:
        a, j = s.announcement, s.judgement
        fields = (a.instance, a.host, s.address, a.port, j.did, j.name,
                  "yes" if j.recordable else "no", j.reason)
        print("\t".join(tsv_field(f) for f in fields))
    sys.stdout.flush()


def print_text(sensors):
    for s in sensors:
        a, j = s.announcement, s.judgement
        print(terminal_text(a.instance))
        where = [f"host {a.host}" if a.host else "no host name",
                 f"address {s.address}" if s.address else "no address",
                 f"port {a.port}" if a.port is not None else "no port"]
        print(terminal_text("  " + ", ".join(where)))
        if j.did is not None or j.name is not None:
            who = f"did {j.did if j.did is not None else '-'}, name {quoted(j.name)}: "
        else:
            who = ""
        if j.recordable:
            verdict = "Brumalog can record it"
        else:
            verdict = f"Brumalog cannot record it: it {j.reason}"
        print(terminal_text("  " + who + verdict))
    sys.stdout.flush()


def list_sensors(args):
    sensors, interfaces = survey(args.timeout)
    if args.format == "tsv":
        print_tsv(sensors)
    else:
        print_text(sensors)
    if not sensors:
        say(f"no sensor found on the local network ({browsed_on(interfaces, args.timeout)})",
            sys.stderr)
        return NONE
    if not any(s.recordable for s in sensors):
        say("no sensor found that Brumalog can record", sys.stderr)
        return NONE
    return FOUND


# ---------------------------------------------------------------- the folder


def folder_of(path: str) -> brumalog_folder.Folder:
    if not os.path.isdir(path):
        raise Failure(f"{path}: not a folder")
    return brumalog_folder.Folder(path)


def read_did(folder: brumalog_folder.Folder) -> str | None:
    try:
        return folder.kept_did()
    except brumalog_folder.BadDidFile as e:
        raise Failure(str(e)) from None
    except OSError as e:
        raise Failure(f"cannot read {folder.did_path}: {e.strerror or e}") from None


keepable = brumalog_folder.keepable_did


def keep_did(folder: brumalog_folder.Folder, did: str) -> None:
    try:
        folder.keep_did(did)
    except OSError as e:
        raise Failure(f"cannot write {folder.did_path}: {e.strerror or e}") from None


def write_config(folder: brumalog_folder.Folder, address: str) -> None:
    """AL_Config.txt as the first start's dialogue writes it. `address` is a
    dotted IPv4 address made by this tool."""
    if brumalog_sensor.ipv4_literal(address) != address:
        # Addresses are made here from the four bytes of an answer: never so.
        raise Failure(f"{address!r} is no IPv4 address; nothing written")
    try:
        folder.write_config(address)
    except OSError as e:
        raise Failure(f"cannot write {folder.config_path}: {e.strerror or e}") from None


def sensor_words(did, name):
    return f"sensor {did}" + (f" ({quoted(name)})" if name is not None else "")


# ---------------------------------------------------------------- --configure


def configure(args):
    place = folder_of(args.configure)
    config = place.config_path
    if os.path.lexists(config) and not args.replace:
        raise Failure(f"{config} exists: give --replace to change it")
    sensors, interfaces = survey(args.timeout)
    print_text(sensors)
    usable = [s for s in sensors if s.recordable]
    if args.did is not None:
        usable = [s for s in usable if s.judgement.did is not None
                  and s.judgement.did.casefold() == args.did.casefold()]
    if not usable:
        which = f" with did {args.did}" if args.did is not None else ""
        how = f" ({browsed_on(interfaces, args.timeout)})" if not sensors else ""
        say(f"no sensor{which} found that Brumalog can record{how}; nothing written",
            sys.stderr)
        return NONE
    # One sensor may answer at several addresses: any of them reaches it.
    dids = sorted({s.judgement.did or "" for s in usable})
    if len(dids) > 1 or (dids == [""] and len(usable) > 1):
        say(f"{len(usable)} sensors found that Brumalog can record: choose one with --did; "
            f"nothing written", sys.stderr)
        return SEVERAL
    chosen = usable[0]
    did, name = chosen.judgement.did, chosen.judgement.name
    # The did first: a folder left between the two writes follows the sensor
    # it was being set up with, and --follow then finds it.
    if keepable(did):
        keep_did(place, did)
        follow_note = ""
    else:
        try:
            place.forget_did()
        except OSError as e:
            raise Failure(f"cannot remove {place.did_path}: {e.strerror or e}") from None
        follow_note = "; it sends no did that can be kept, so --follow cannot follow it"
    write_config(place, chosen.address)
    who = sensor_words(did if did is not None else "-", name)
    say(f"{config} now holds {chosen.address}, the address of {who}{follow_note}")
    return FOUND


# ---------------------------------------------------------------- --follow


def follow(args):
    place = folder_of(args.follow)
    folder, config = place.path, place.config_path
    try:
        stored = place.config_address()
    except OSError as e:
        raise Failure(f"cannot read {config}: {e.strerror or e} (set the folder up first: "
                      f"{PROG} --configure {folder})") from None
    address = brumalog_sensor.ipv4_literal(stored)
    if address is None:
        raise Failure(f"{config} holds {stored!r}, not an IPv4 address that can be followed")
    did = read_did(place)
    here = brumalog_sensor.ask(address)

    if did is None:
        # Set up by the first start's dialogue: the sensor there now is the one.
        if not here.recordable:
            say(f"{folder}: cannot tell which sensor to follow: nothing Brumalog can record "
                f"answers at {stored} (it {here.reason}), and no did was kept in {DID_FILE}; "
                f"set the folder up again with {PROG} --configure {folder} --replace",
                sys.stderr)
            return NONE
        if not keepable(here.did):
            say(f"{folder}: the sensor at {stored} sends no did that can be kept; it cannot "
                f"be followed", sys.stderr)
            return NONE
        keep_did(place, here.did)
        say(f"{folder}: following {sensor_words(here.did, here.name)} at {stored}; its did is "
            f"kept in {place.did_path}")
        return FOUND

    if here.recordable and here.did == did:
        say(f"{folder}: {sensor_words(did, here.name)} answers at {stored}")
        return FOUND
    if here.did is not None and here.did != did:
        # Another sensor took the address: never recorded in this one's place.
        why = f"a different sensor answers there, {sensor_words(here.did, here.name)}"
    else:
        why = f"it {here.reason}"

    sensors, interfaces = survey(args.timeout)
    matches = [s for s in sensors if s.recordable and s.judgement.did == did]
    if not matches:
        say(f"{folder}: {stored} does not reach sensor {did}: {why}; and the sensor was not "
            f"found on the local network ({browsed_on(interfaces, args.timeout)}); {CONFIG} "
            f"left as it is", sys.stderr)
        return NONE
    moved = matches[0]
    words = sensor_words(did, moved.judgement.name)
    if moved.address == address:
        say(f"{folder}: {words} answers at {stored} again")
        return FOUND
    write_config(place, moved.address)
    say(f"{folder}: {words} moved from {stored} to {moved.address}: {config} now holds "
        f"{moved.address} (at {stored}, {why})", sys.stderr)
    return FOUND


# ---------------------------------------------------------------- main


def seconds_type(text):
    try:
        value = float(text)
    except ValueError:
        value = -1
    if not 0 < value <= 60:
        raise argparse.ArgumentTypeError("expected a number of seconds above 0, at most 60")
    return value


def build_parser() -> argparse.ArgumentParser:
    """The command's options (its --help and its manual page)."""
    parser = argparse.ArgumentParser(prog=PROG, description=DESCRIPTION, epilog=EPILOG,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    action = parser.add_mutually_exclusive_group()
    action.add_argument("--configure", metavar="FOLDER",
                        help="write the address of the sensor found into FOLDER/" + CONFIG)
    action.add_argument("--follow", metavar="FOLDER",
                        help="check that FOLDER's address still reaches its sensor, and "
                             "rewrite " + CONFIG + " when the sensor moved")
    parser.add_argument("--did", metavar="DID",
                        help="with --configure: the sensor to choose, by its device id")
    parser.add_argument("--replace", action="store_true",
                        help="with --configure: replace an existing " + CONFIG)
    parser.add_argument("--timeout", type=seconds_type, default=3.0, metavar="SECONDS",
                        help="how long to listen for announcements (default: %(default)g)")
    parser.add_argument("--format", choices=("text", "tsv"), default="text",
                        help="the listing's form (default: text)")
    return parser


def main(argv: list[str] | None = None) -> int:
    # A name the terminal's character set cannot show is shown escaped.
    for stream in (sys.stdout, sys.stderr):
        typing.cast(io.TextIOWrapper, stream).reconfigure(errors="backslashreplace")
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.configure is None and (args.did is not None or args.replace):
        parser.error("--did and --replace go with --configure")
    if args.format != "text" and (args.configure is not None or args.follow is not None):
        parser.error("--format goes with the listing alone")
    try:
        if args.configure is not None:
            return configure(args)
        if args.follow is not None:
            return follow(args)
        return list_sensors(args)
    except NoNetwork as e:
        say(f"{e}; nothing found", sys.stderr)
        return NONE
    except Failure as e:
        say(str(e), sys.stderr)
        return USAGE

