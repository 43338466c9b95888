#!/usr/bin/python3
"""Where GDAL and PROJ put every point of a NetCDF file written by rec2nc, against the project's
own positions.

    check_georef.py FILE.nc DIR

DIR holds what the calling test read from the file with netCDF-C and from the project's
transforms: attrs.json (the grid mapping variable's attributes), x.bin and y.bin (the projection
coordinates, float64), ref.bin (the project's longitude then latitude of every point, float32,
i fastest, j from the south). Two readers are checked:
  pyproj  CRS.from_cf on the attributes, applied to the file's x and y;
  GDAL    `gdalinfo -json`: its geotransform and its coordinate system (as WKT, through PROJ),
          applied to the centre of every pixel of the raster it presents (north up).
Prints the largest longitude and latitude difference of each and exits 1 when one is above the
limit (5e-5 degrees).
"""
import json
import subprocess
import sys

import numpy as np
from pyproj import CRS, Transformer

LIMIT = 5e-5


def worst(lon, lat, ref_lon, ref_lat):
    dlon = np.abs((lon - ref_lon + 180.0) % 360.0 - 180.0)
    dlat = np.abs(lat - ref_lat)
    return float(np.nanmax(dlon)), float(np.nanmax(dlat)), bool(np.isnan(lon).any() or np.isnan(lat).any())


def main():
    nc, d = sys.argv[1], sys.argv[2]
    with open(d + "/attrs.json") as f:
        attrs = json.load(f)
    x = np.fromfile(d + "/x.bin", dtype="<f8")
    y = np.fromfile(d + "/y.bin", dtype="<f8")
    ref = np.fromfile(d + "/ref.bin", dtype="<f4").astype(np.float64)
    nx, ny = x.size, y.size
    ref_lon = ref[: nx * ny].reshape(ny, nx)
    ref_lat = ref[nx * ny:].reshape(ny, nx)
    ok = True

    crs = CRS.from_cf(attrs)
    to_earth = Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True)
    xx, yy = np.meshgrid(x, y)
    lon, lat = to_earth.transform(xx, yy)
    wl, wt, nan = worst(lon, lat, ref_lon, ref_lat)
    print("pyproj: largest difference %.3g degrees of longitude, %.3g of latitude" % (wl, wt))
    ok &= not nan and wl <= LIMIT and wt <= LIMIT

    info = json.loads(subprocess.run(["gdalinfo", "-json", nc], check=True,
                                     capture_output=True, text=True).stdout)
    gt = info["geoTransform"]
    cols, rows = info["size"]
    if (cols, rows) != (nx, ny):
        print("GDAL: raster of %d x %d, file of %d x %d" % (cols, rows, nx, ny))
        return 1
    gcrs = CRS.from_wkt(info["coordinateSystem"]["wkt"])
    c, l = np.meshgrid(np.arange(cols) + 0.5, np.arange(rows) + 0.5)
    gx = gt[0] + c * gt[1] + l * gt[2]
    gy = gt[3] + c * gt[4] + l * gt[5]
    glon, glat = Transformer.from_crs(gcrs, gcrs.geodetic_crs, always_xy=True).transform(gx, gy)
    # GDAL shows a file whose rows run south to north with the northern row first.
    if gt[5] < 0:
        glon, glat = glon[::-1, :], glat[::-1, :]
    wl, wt, nan = worst(glon, glat, ref_lon, ref_lat)
    print("GDAL: largest difference %.3g degrees of longitude, %.3g of latitude" % (wl, wt))
    ok &= not nan and wl <= LIMIT and wt <= LIMIT
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
