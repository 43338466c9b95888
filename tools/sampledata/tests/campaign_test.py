#!/usr/bin/python3
"""campaign_test: `sampledata campaign`, the sample campaign of two systems over one period.

System A must be the sample season itself, byte for byte (only its description is named a.yaml
and writes to out/a); system B must hold, for every member and day, one record of the
Verification grid that is A's field with every cell 5 points further east and 1.3 times as wet;
both seasons must pass the workflow's season check; and a second run with the same seed must
give the same bytes.

Environment: PRECIP_BIN (the built programs: sampledata, and for the season check grib2rec,
tallyreset, ensverify and listgrid_clip), PRECIP_SRC (the source tree).
"""

import datetime
import filecmp
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import yaml

BIN = os.environ.get("PRECIP_BIN", "")
SRC = os.environ.get("PRECIP_SRC", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SRC, "workflow", "scripts"))
import seasonconf  # noqa: E402  (the workflow's own reader of a season's YAML)

NX, NY = 502, 543  # the Verification grid
RECORD = 8 + 4 * NX * NY
MEMBERS = ["cn", "p1", "p2", "p3", "p4", "n1", "n2", "n3", "n4"]
DATES = [datetime.date(2024, 7, 1) + datetime.timedelta(days=d) for d in range(30)]
SHIFT, SCALE, DRY = 5, 1.3, 1.0  # B's cells: 5 points east, peaks times 1.3; the dry offset

tmp = None  # the season, two campaign runs


def sampledata(*args):
    p = subprocess.run([os.path.join(BIN, "sampledata"), *args], capture_output=True, text=True,
                       timeout=300)
    if p.returncode != 0:
        raise AssertionError(f"sampledata {' '.join(args)} ended with {p.returncode}: {p.stderr}")
    return p


def record(path):
    """The one record of a one-record file of the Verification grid, as rows (j) of columns."""
    words = np.fromfile(path, dtype="<u4")
    if words.size != RECORD // 4 or not words[0] == words[-1] == 4 * NX * NY:
        raise AssertionError(f"{path}: not one record of the Verification grid")
    return words[1:-1].view("<f4").reshape(NY, NX)


def tree(root):
    """Every file under root, relative to it."""
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, files in os.walk(root) for f in files)


def same_trees(a, b):
    """The files that differ between two trees, or are in one only."""
    names_a, names_b = tree(a), tree(b)
    if names_a != names_b:
        return sorted(set(names_a) ^ set(names_b))
    return [n for n in names_a
            if not filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False)]


def setUpModule():
    global tmp
    tmp = tempfile.TemporaryDirectory(prefix="campaign_test.")
    sampledata("--dir", os.path.join(tmp.name, "season"), "season")
    for run in ("camp", "again"):
        sampledata("--seed", "1", "--dir", os.path.join(tmp.name, run), "campaign")


def tearDownModule():
    tmp.cleanup()


def here(*parts):
    return os.path.join(tmp.name, *parts)


class CampaignTest(unittest.TestCase):
    def test_help_names_the_kind(self):
        p = sampledata("--help")
        self.assertIn("campaign", p.stdout)
        self.assertEqual(p.stderr, "")

    def test_system_a_is_the_season_byte_for_byte(self):
        for folder in ("members", "st4"):
            self.assertEqual(same_trees(here("season", folder), here("camp", folder)), [], folder)
        with open(here("season", "season.yaml")) as f:
            season = f.read()
        with open(here("camp", "a.yaml")) as f:
            a = f.read()
        self.assertIn("\noutput: out\n", season)
        self.assertEqual(a, season.replace("\noutput: out\n", "\noutput: out/a\n"))
        self.assertEqual(sorted(os.listdir(here("camp"))),
                         ["a.yaml", "b.yaml", "campaign.yaml", "members", "members-b", "st4"])

    def test_system_b_is_one_record_a_member_and_day(self):
        self.assertEqual(tree(here("camp", "members-b")),
                         sorted(f"{m}/{m}_{d:%Y%m%d}" for m in MEMBERS for d in DATES))
        for name in tree(here("camp", "members-b")):
            self.assertEqual(os.path.getsize(here("camp", "members-b", name)), RECORD, name)

    def test_b_is_a_moved_east_and_wetter(self):
        # Where A's member is a one-record file: A = S - 1 and B = 1.3 S - 1 five columns further
        # east (S the cells' sum, both clipped at 0), so B follows from A where A is wet and is at
        # most 0.3 where A is dry; B's westmost five columns have no counterpart in A.
        for member, day in (("cn", "20240702"), ("p4", "20240715"), ("n3", "20240730")):
            with self.subTest(member=member, day=day):
                a = record(here("camp", "members", member, f"{member}_{day}"))
                b = record(here("camp", "members-b", member, f"{member}_{day}"))
                self.assertFalse(np.array_equal(a, b))
                a_in, b_in = a[:, :NX - SHIFT], b[:, SHIFT:]
                wet = a_in > 0
                self.assertGreater(wet.sum(), 2000)
                np.testing.assert_allclose(b_in[wet], SCALE * (a_in[wet] + DRY) - DRY,
                                           rtol=1e-5, atol=1e-5)
                self.assertLessEqual(b_in[~wet].max(), (SCALE - 1) * DRY + 1e-5)
                self.assertGreater(b.sum(), a.sum())

    def test_the_same_seed_gives_the_same_bytes(self):
        self.assertEqual(same_trees(here("camp"), here("again")), [])

    def test_the_seasons_pass_the_season_check(self):
        a = seasonconf.load(here("camp", "a.yaml"))
        b = seasonconf.load(here("camp", "b.yaml"))
        self.assertEqual(a.dates, [d.isoformat() for d in DATES])
        self.assertEqual(b.dates, a.dates)
        self.assertEqual(a.output, here("camp", "out", "a"))
        self.assertEqual(b.output, here("camp", "out", "b"))
        self.assertEqual(b.patterns["obs"], a.patterns["obs"])
        self.assertEqual(b.maps, a.maps)
        for (who, date), i in b.inputs.items():
            if who != "obs":
                self.assertEqual((i.kind, i.paths),
                                 ("record", [here("camp", "members-b", who,
                                                  f"{who}_{date.replace('-', '')}")]))
            else:
                self.assertEqual(i.paths, a.inputs[(who, date)].paths)
        self.assertEqual(len(b.inputs), 10 * len(DATES))
        # A keeps the season's mix of forms: listings, GRIB, and p2's hourly files.
        kinds = {i.kind for i in a.inputs.values()}
        self.assertEqual(kinds, {"listing", "record", "grib"})
        self.assertEqual(len(a.inputs[("p2", "2024-07-07")].paths), 25)

    def test_campaign_yaml_names_both_seasons_and_the_comparison(self):
        with open(here("camp", "campaign.yaml")) as f:
            c = yaml.safe_load(f)
        self.assertEqual(c, {"seasons": {"a": "a.yaml", "b": "b.yaml"},
                             "compare": {"july": ["a", "b"]}, "output": "out/compare"})
        for name in c["seasons"].values():
            self.assertTrue(os.path.isfile(here("camp", name)), name)


if __name__ == "__main__":
    if not BIN:
        sys.exit("campaign_test: set PRECIP_BIN to the folder of the built programs")
    unittest.main(verbosity=2)
