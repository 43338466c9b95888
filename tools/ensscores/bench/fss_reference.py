#!/usr/bin/python3
"""The FSS table of a season computed the way the field's Python packages do it: event fields as
float arrays, neighbourhood fractions from scipy.ndimage.uniform_filter, sums of the fractions
over the centres. The baseline of ensscores_bench, and a check of its numbers.

    fss_reference.py DIR WIDTHS OUT.csv

DIR holds cn.dat, p1.dat .. p4.dat, n1.dat .. n4.dat and ST4.dat (30 records of the
Verification grid each); WIDTHS is a comma-separated list of odd widths. OUT.csv gets one row per
forecast (the nine members, then ens), threshold, width and day (1..30, then all):
forecast,threshold,width,day,centres,fss.

The rules are ensscores': a point of the window (i 5..498, j 5..539) is scored on a day when the
observation and all nine members are numbers in [0, 1e10]; a centre is a window point whose
w x w square lies inside the grid and holds only scored points; the ensemble's fraction is the
mean of the nine members' fractions; all days come from the days' sums.
"""
import sys

import numpy as np
from scipy.ndimage import uniform_filter

NX, NY = 502, 543
NP = NX * NY
I0, I1, J0, J1 = 5, 498, 5, 539
MEMBERS = ["cn", "p1", "p2", "p3", "p4", "n1", "n2", "n3", "n4"]
THRESHOLDS = np.array([0.254, 2.54, 6.35, 12.7, 19.05, 25.4, 38.1, 50.8], dtype=np.float32)
DAYS = 30


def record(path, k):
    """Record k (1-based) of a file of Verification-grid records, as a (NY, NX) float32 array."""
    return np.fromfile(path, dtype="<f4", count=NP, offset=(k - 1) * (4 * NP + 8) + 4).reshape(NY, NX)


def main():
    folder, widths, out = sys.argv[1], [int(w) for w in sys.argv[2].split(",")], sys.argv[3]
    window = np.zeros((NY, NX), dtype=bool)
    window[J0 - 1:J1, I0 - 1:I1] = True
    names = MEMBERS + ["ens"]
    nf, nt, nw = len(names), len(THRESHOLDS), len(widths)
    # [forecast, threshold, width, day]: centres and the sums of Pf^2, Po^2, Pf Po.
    n = np.zeros((nf, nt, nw, DAYS), dtype=np.int64)
    sums = np.zeros((3, nf, nt, nw, DAYS))
    for d in range(1, DAYS + 1):
        obs = record(f"{folder}/ST4.dat", d)
        mem = [record(f"{folder}/{m}.dat", d) for m in MEMBERS]
        scored = window & (obs >= 0) & (obs <= 1e10)
        for x in mem:
            scored &= (x >= 0) & (x <= 1e10)
        unscored = (~scored).astype(np.float64)
        centres = []
        for w in widths:
            # Off the grid counts as unscored; the running sums of the filter leave rounding
            # of about 1e-16, far below the 1 / w^2 that one unscored point adds.
            u = uniform_filter(unscored, size=w, mode="constant", cval=1.0)
            centres.append(window & (u < 0.5 / (w * w)))
        for t, thr in enumerate(THRESHOLDS):
            po_events = (scored & (obs >= thr)).astype(np.float64)
            pm_events = [(scored & (x >= thr)).astype(np.float64) for x in mem]
            for k, w in enumerate(widths):
                c = centres[k]
                po = uniform_filter(po_events, size=w, mode="constant")[c]
                pm = [uniform_filter(e, size=w, mode="constant")[c] for e in pm_events]
                pm.append(sum(pm) / 9.0)
                for f, pf in enumerate(pm):
                    n[f, t, k, d - 1] = c.sum()
                    sums[0, f, t, k, d - 1] = np.sum(pf * pf)
                    sums[1, f, t, k, d - 1] = np.sum(po * po)
                    sums[2, f, t, k, d - 1] = np.sum(pf * po)
    with open(out, "w") as fh:
        fh.write("forecast,threshold,width,day,centres,fss\n")
        for f in range(nf):
            for t in range(nt):
                for k in range(nw):
                    for d in list(range(DAYS)) + [None]:
                        if d is None:
                            c, sff, soo, sfo = n[f, t, k].sum(), *sums[:, f, t, k].sum(axis=-1)
                        else:
                            c, sff, soo, sfo = n[f, t, k, d], *sums[:, f, t, k, d]
                        den = sff + soo
                        fss = "NA" if den == 0 else repr(float(1 - (sff - 2 * sfo + soo) / den))
                        day = "all" if d is None else str(d + 1)
                        fh.write(f"{names[f]},{THRESHOLDS[t]},{widths[k]},{day},{c},{fss}\n")


if __name__ == "__main__":
    main()
