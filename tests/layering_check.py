#!/usr/bin/env python3
"""Checks the layering of the sources: each file under SRC includes only
headers of its own layer or of a lower one.

Layers, bottom up (a folder of SRC each, the process entry at the top):
  0 base      the failure kinds and the message tables; the standard library only
  1 platform  everything that touches the operating system
  2 sensor    the sensor's exchange and document  } peers: neither includes
  2 time      local date and time                 } the other
  3 log       the month files' rows and headers
  4 driver    the run sequence, first run, failure report
  5 main.cpp  the process entry, directly in SRC

An include of the form #include "FOLDER/..." names the layer of FOLDER. It is
refused when that layer ranks above the including file's, when it is a peer
of the same rank, or when FOLDER is no layer. A file in a folder that is no
layer is refused too. Every refusal is printed as FILE:LINE: reason, and the
exit status is then 1 (0 when the tree keeps the rule, 2 on a usage error).
"""

import argparse
import pathlib
import re
import sys

LAYERS = {
    "base": 0,
    "platform": 1,
    "sensor": 2,
    "time": 2,
    "log": 3,
    "driver": 4,
}
ENTRY_RANK = 5
SOURCE_SUFFIXES = {".h", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]*)"')


def layer_of(relative):
    """The (name, rank) of a source at `relative` (a path inside SRC), or
    None when it lies in no layer."""
    parts = relative.parts
    if len(parts) == 1:
        return ("main", ENTRY_RANK)
    if len(parts) == 2 and parts[0] in LAYERS:
        return (parts[0], LAYERS[parts[0]])
    return None


def violations(src):
    """Yields (path, line number, reason) for every break of the rule."""
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        relative = path.relative_to(src)
        own = layer_of(relative)
        if own is None:
            yield (relative, 0, "not in a layer folder (%s)" % ", ".join(LAYERS))
            continue
        own_name, own_rank = own
        with open(path, encoding="utf-8", errors="replace") as lines:
            for number, line in enumerate(lines, start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                folder = target.split("/", 1)[0] if "/" in target else None
                if folder not in LAYERS:
                    yield (relative, number, '"%s" is in no layer' % target)
                    continue
                rank = LAYERS[folder]
                if folder == own_name:
                    continue
                if rank > own_rank:
                    yield (relative, number, '"%s" is from %s (layer %d), above %s (layer %d)'
                           % (target, folder, rank, own_name, own_rank))
                elif rank == own_rank:
                    yield (relative, number, '"%s" is from %s, a peer of %s (layer %d)'
                           % (target, folder, own_name, own_rank))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("src", type=pathlib.Path, help="the source folder (src/)")
    args = parser.parse_args(argv)
    if not args.src.is_dir():
        parser.error("%s is not a folder" % args.src)
    found = list(violations(args.src))
    for relative, number, reason in found:
        print("%s:%d: %s" % (args.src / relative, number, reason))
    if found:
        print("layering: %d include(s) break the layer order" % len(found), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
