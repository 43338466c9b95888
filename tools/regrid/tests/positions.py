#!/usr/bin/python3
"""Earth positions of points of a projected grid, placed as the field does with pyproj: the
first point projected, then whole grid lengths stepped in projected metres.

usage: positions.py PROJ NX NY INEG JPOS LAT1 LON1 DX DY I,J ...
Points are given in the canonical order's numbering (i from the western column, j from the
southern row); each line of output is "lon lat" in degrees, full precision.
"""
import sys

import pyproj


def main(argv):
    proj = pyproj.Proj(argv[1])
    nx, ny = int(argv[2]), int(argv[3])
    ineg, jpos = argv[4] == "1", argv[5] == "1"
    lat1, lon1, dx, dy = (float(v) for v in argv[6:10])
    x1, y1 = proj(lon1, lat1)
    x0 = x1 - (nx - 1) * dx if ineg else x1
    y0 = y1 if jpos else y1 - (ny - 1) * dy
    for p in argv[10:]:
        i, j = (float(v) for v in p.split(","))
        lon, lat = proj(x0 + (i - 1) * dx, y0 + (j - 1) * dy, inverse=True)
        print(repr(lon), repr(lat))


if __name__ == "__main__":
    main(sys.argv)
