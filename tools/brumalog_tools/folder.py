"""A sensor's folder, as the tools see it: the folder the recorder writes into
(its AL_Config.txt, the sensor's did brumalog-find keeps beside it, its month
files AL_yyyy-mm.txt) and the name it is shown by.

    from brumalog_tools import folder
    f = folder.Folder("/home/me/brumalog")
    f.config_address()        # "192.168.1.50", as the program reads it
    f.kept_did()              # "001D0A100001", or None
    f.month_files()           # ["/home/me/brumalog/AL_2024-04.txt", ...], oldest first
    f.month_file(2024, 5)     # "/home/me/brumalog/AL_2024-05.txt", there or not
    folder.display_names(["/a/indoor", "/b/outdoor"])   # ["indoor", "outdoor"]

Errors: OSError where a file cannot be read or written, BadDidFile for a did
file that holds no did, month.MonthFileError where the month files cannot be
listed. What this module writes, it writes with durable.write.
"""

import os
import re
from collections.abc import Sequence
from typing import TypeGuard

from . import durable
from . import month as brumalog_month

CONFIG_NAME = "AL_Config.txt"
# brumalog-find keeps here the did of the sensor a folder was set up with, so
# that it can follow that sensor to a new address. Not an AL_ name: those are
# the program's.
DID_FILE = "brumalog-find.did"

# A did goes into a file of one line and on command lines: what a sensor sends
# is kept only when it is a plain word of printable ASCII.
_KEEPABLE_DID = re.compile(r"[!-~]{1,64}")


def keepable_did(did: str | None) -> TypeGuard[str]:
    """True when `did` (a text or None) can be kept in the did file."""
    return did is not None and _KEEPABLE_DID.fullmatch(did) is not None


class BadDidFile(Exception):
    """The did file is there but holds no did; str() names the file."""


def first_line(data: bytes) -> bytes:
    """The program's reading of a configuration file: the bytes before the
    first CR, LF or byte 26."""
    for at, byte in enumerate(data):
        if byte in b"\r\n\x1a":
            return data[:at]
    return data


class Folder:
    """One sensor's folder. path: as given (not made absolute); config_path and
    did_path: its AL_Config.txt and brumalog-find.did."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.config_path = os.path.join(path, CONFIG_NAME)
        self.did_path = os.path.join(path, DID_FILE)

    def config_address(self) -> str:
        """The address the program reads from AL_Config.txt, as text (its bytes
        taken one character each). OSError when there is no such file or it
        cannot be read."""
        with open(self.config_path, "rb") as f:
            # An IPv4 address is short: what lies beyond this cannot make one.
            return first_line(f.read(4096)).decode("latin-1")

    def write_config(self, address: str) -> None:
        """AL_Config.txt as the first start's dialogue writes it: `address` (ASCII,
        such as a dotted IPv4 address) and CR LF, with the permissions of a new
        file. OSError; the former file is then as it was."""
        durable.write(self.config_path, address.encode("ascii") + b"\r\n")

    def kept_did(self) -> str | None:
        """The did kept in brumalog-find.did, or None when there is no such file.
        OSError when it cannot be read, BadDidFile when it holds anything but one
        did and a line feed."""
        try:
            with open(self.did_path, "rb") as f:
                data = f.read(256)
        except FileNotFoundError:
            return None
        text = data.decode("latin-1")
        did = text[:-1] if text.endswith("\n") else text
        if not keepable_did(did):
            raise BadDidFile(f"{self.did_path} does not hold a did (one line of up to 64 "
                             f"printable characters without blanks)")
        return did

    def keep_did(self, did: str) -> None:
        """Keeps `did` (keepable_did) in brumalog-find.did. OSError."""
        durable.write(self.did_path, did.encode("ascii") + b"\n")

    def forget_did(self) -> None:
        """Removes brumalog-find.did, when there is one. OSError."""
        try:
            os.unlink(self.did_path)
        except FileNotFoundError:
            pass

    def month_file(self, year: int, month: int) -> str:
        """The path of the month file of `year`, `month`, whether it exists or not."""
        return os.path.join(self.path, brumalog_month.month_file_name(year, month))

    def month_files(self) -> list[str]:
        """The month files (AL_yyyy-mm.txt) in the folder, oldest first.
        MonthFileError when the folder cannot be listed or holds none."""
        return brumalog_month.month_files([self.path])


def display_names(paths: Sequence[str]) -> list[str]:
    """The name each folder is shown by: the last part of its absolute path, or
    the whole absolute path where two of them share that part (or it has none,
    as "/")."""
    absolute = [os.path.abspath(p) for p in paths]
    names = [os.path.basename(p) or p for p in absolute]
    return [n if names.count(n) == 1 else p for n, p in zip(names, absolute)]
