#!/usr/bin/python3
"""samefile.py A B: exit status 0 when two outputs of a season are the same, 1 when not.

Every file is compared byte for byte, except that a NetCDF file (*.nc) carries the time it was
written in its history attribute (to the second) and so, in the HDF5 header that holds the
attribute, a 4-byte checksum over it. For those: the bytes must be equal with the time blanked
except for at most one run of at most 4 bytes per time found, and `ncdump -h` of both (every
dimension, variable and attribute) must be equal but for the history and the file's own name.
"""

import re
import subprocess
import sys

STAMP = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ")


def header(path):
    out = subprocess.run(["ncdump", "-h", path], capture_output=True, text=True, check=True).stdout
    return [x for x in out.splitlines()[1:] if ":history = " not in x]


def same(a_path, b_path):
    with open(a_path, "rb") as f:
        a = f.read()
    with open(b_path, "rb") as f:
        b = f.read()
    if a == b:
        return True
    if not a_path.endswith(".nc") or len(a) != len(b):
        return False
    stamps = len(STAMP.findall(a))
    a, b = STAMP.sub(b"0" * 21, a), STAMP.sub(b"0" * 21, b)
    runs, last, start = 0, -2, 0
    for block in range(0, len(a), 4096):  # byte by byte only in the blocks that differ
        if a[block:block + 4096] == b[block:block + 4096]:
            continue
        for k in range(block, min(block + 4096, len(a))):
            if a[k] != b[k]:
                if k != last + 1:
                    runs, start = runs + 1, k
                if k - start >= 4:
                    return False
                last = k
    return runs <= stamps and header(a_path) == header(b_path)


if __name__ == "__main__":
    sys.exit(0 if same(sys.argv[1], sys.argv[2]) else 1)
