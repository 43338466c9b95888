#!/usr/bin/python3
"""Tests of the season workflow through tools/season, on the sample season.

The reference is the programs run by hand, one scratch directory per program run, the days
joined with plain byte concatenation: the workflow's outputs must equal it byte for byte, after a
plain run and after a run killed halfway and resumed (rec2nc's writing time is fixed for both
through SOURCE_DATE_EPOCH). The reference finds each day's files from the sample's own layout
(hourly files, running totals, six-hourly analyses) and converts them without the remap cache,
the workflow with it. Where the analysis has no value, "ST4.dat" holds 9.999e20 and the scores
leave the point out. Bad seasons are refused before anything runs, and a failing step names its
date and member. The sample campaign runs its two seasons as one workflow, the analyses remapped
once, and compares them as seasonreport does by hand.

Environment: PRECIP_BIN (the built programs), PRECIP_SRC (the source tree).
"""

import csv
import datetime
import glob
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import filecmp

import numpy as np
import pyproj
import yaml
from scipy import ndimage

# rec2nc writes the time it ran into a NetCDF file's history attribute: one time for every run
# of these tests, so that the workflow's files and the reference can be compared byte for byte.
os.environ["SOURCE_DATE_EPOCH"] = "1720000000"

BIN = os.environ.get("PRECIP_BIN", "")
SRC = os.environ.get("PRECIP_SRC", os.path.join(os.path.dirname(__file__), "..", ".."))
SEASON = os.path.join(SRC, "tools", "season")
MEMBERS = ["cn", "p1", "p2", "p3", "p4", "n1", "n2", "n3", "n4"]
VERIFICATION_RECORD = 4 * 502 * 543 + 8
MISSING = np.float32(9.999e20)

scratch = None  # the sample season and the reference, made once



def fields(date):
    d = datetime.date.fromisoformat(date)
    return {"date": date, "ymd": d.strftime("%Y%m%d"), "yyyy": d.strftime("%Y"),
            "mm": d.strftime("%m"), "dd": d.strftime("%d")}


def day_period(date):
    """The day of a date: the 24 hours ending at 12 UTC on it, as grib2rec's --period."""
    end = datetime.datetime.combine(datetime.date.fromisoformat(date), datetime.time(12))
    return end - datetime.timedelta(hours=24), end


def records(path):
    """The records of a Record file of the Verification grid, one row each."""
    a = np.fromfile(path, dtype="<f4").reshape(-1, VERIFICATION_RECORD // 4)
    return a[:, 1:-1]


def run(args, cwd=None, check=True, timeout=900):
    p = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    if check and p.returncode != 0:
        raise AssertionError(f"{args} ended with {p.returncode}:\n{p.stdout}\n{p.stderr}")
    return p


def program(name, work, *args, stdout=None):
    """Runs a program in the scratch directory `work`; its standard output as bytes."""
    p = subprocess.run([os.path.join(BIN, name), *args], cwd=work, capture_output=True,
                       timeout=600)
    if p.returncode != 0:
        raise AssertionError(f"{name} in {work}: {p.stderr.decode()}")
    return p.stdout


class Sample:
    """The sample season, its YAML, and the outputs of the programs run by hand."""

    def __init__(self, root):
        self.root = root
        self.season = os.path.join(root, "season")
        run([os.path.join(BIN, "sampledata"), "--dir", self.season, "season"])
        with open(os.path.join(self.season, "season.yaml")) as f:
            self.cfg = yaml.safe_load(f)
        self.ref = os.path.join(root, "reference")
        self.by_hand()

    def input(self, who, date):
        """The day's file of a member or analysis given as one file a day."""
        return os.path.join(self.season, self.layout(who, date)[0][0])

    def layout(self, who, date):
        """The day's files (relative to the sample) and grib2rec's options for them, from the
        sample's layout: member p2's hourly files and p3's running totals in the folder of the
        run from 00 UTC the day before, forecast hours 12 to 36 making the day; the analysis of
        the day in one file or in the six-hourly files ending inside the day."""
        start, end = day_period(date)
        if who == "obs":
            daily = f"st4/st4_conus.{fields(date)['ymd']}12.24h.grb2"
            paths = [daily] if os.path.exists(os.path.join(self.season, daily)) else [
                f"st4/st4_conus.{t:%Y%m%d%H}.06h.grb2"
                for t in (start + datetime.timedelta(hours=h) for h in range(6, 25, 6))]
            return paths, ["--period", f"{start:%Y-%m-%dT%H}/{end:%Y-%m-%dT%H}"]
        folder = f"members/{who}/{start - datetime.timedelta(hours=12):%Y%m%d}"
        if os.path.isdir(os.path.join(self.season, folder)):
            return (sorted(os.path.relpath(p, self.season) for p in
                           glob.glob(os.path.join(self.season, folder, "*.grb2"))),
                    ["--hours", "12-36"])
        return [f"members/{who}/{who}_{fields(date)['ymd']}"], []

    def by_hand(self):
        os.makedirs(self.ref)
        work = os.path.join(self.root, "hand")
        joined = {m: [] for m in MEMBERS + ["ST4"]}
        for date in self.cfg["dates"]:
            for m in MEMBERS:
                files, options = self.layout(m, date)
                paths = [os.path.join(self.season, f) for f in files]
                with open(paths[0], "rb") as f:
                    data = f.read()
                if len(paths) > 1 or not (len(data) == VERIFICATION_RECORD
                                          and data[:4] == data[-4:]):
                    w = os.path.join(work, m, date)
                    os.makedirs(w)
                    if len(paths) > 1:  # a model's files, from its own grid
                        program("grib2rec", w, "--no-cache", "--to", "verification", *options,
                                *paths, "fort.51")
                    elif data[:4] == b"GRIB":  # one message on the Verification grid
                        program("grib2rec", w, "--grid", "verification", paths[0], "fort.51")
                    else:
                        os.symlink(paths[0], os.path.join(w, "gempak.txt"))
                        program("listgrid_clip", w)
                    with open(os.path.join(w, "fort.51"), "rb") as f:
                        data = f.read()
                joined[m].append(data)
            w = os.path.join(work, "obs", date)
            os.makedirs(w)
            files, options = self.layout("obs", date)
            program("grib2rec", w, "--no-cache", "--to", "verification", *options,
                    *(os.path.join(self.season, f) for f in files), "analysis.rec")
            with open(os.path.join(w, "analysis.rec"), "rb") as f:
                joined["ST4"].append(f.read())
        w = os.path.join(work, "verify")
        os.makedirs(w)
        for name, parts in joined.items():
            with open(os.path.join(self.ref, name + ".dat"), "wb") as f:
                f.write(b"".join(parts))
            os.symlink(os.path.join(self.ref, name + ".dat"), os.path.join(w, name + ".dat"))
        program("tallyreset", w)
        listing = program("ensverify", w)
        shutil.copy(os.path.join(w, "prob.dat"), self.ref)
        with open(os.path.join(self.ref, "ensverify.txt"), "wb") as f:
            f.write(listing)
        # The later steps, where their tools are built (the workflow then runs them too).
        w = os.path.join(work, "products")
        os.makedirs(w)
        for name in ("prob.dat", "ST4.dat"):
            os.symlink(os.path.join(self.ref, name), os.path.join(w, name))
        self.products = []
        if os.access(os.path.join(BIN, "rec2nc"), os.X_OK):
            # The command lines as the workflow gives them: rec2nc records its own in the file.
            for kind, src, name in (("prob", "prob.dat", "prob.nc"), ("precip", "ST4.dat", "obs.nc")):
                program("rec2nc", w, "--kind", kind, src, name)
                shutil.move(os.path.join(w, name), os.path.join(self.ref, name))
            self.products += ["prob.nc", "obs.nc"]
        if os.access(os.path.join(BIN, "gridview"), os.X_OK):
            os.makedirs(os.path.join(self.ref, "maps"))
            for name, records in self.cfg.get("maps", {}).items():
                for r in records:
                    png = f"maps/{name.split('.')[0]}_r{r:03d}.png"
                    program("gridview", w, "png", name, "--record", str(r), "-o", "map.png",
                            "--scale", "prob" if name == "prob.dat" else "precip")
                    shutil.move(os.path.join(w, "map.png"), os.path.join(self.ref, png))
                    self.products.append(png)
        scored = False
        if os.access(os.path.join(BIN, "probscores"), os.X_OK):
            summary = program("probscores", w, "--prob", "prob.dat", "--obs", "ST4.dat", "--out",
                              "scores")
            with open(os.path.join(w, "scores", "summary.txt"), "wb") as f:
                f.write(summary)
            scored = True
        self.ensscores = os.access(os.path.join(BIN, "ensscores"), os.X_OK)
        if self.ensscores:  # into the same folder, on the joined Member files and ST4.dat
            for m in MEMBERS:
                os.symlink(os.path.join(self.ref, m + ".dat"), os.path.join(w, m + ".dat"))
            summary = program("ensscores", w, "--dir", ".", "--out", "scores")
            with open(os.path.join(w, "scores", "ensscores.txt"), "wb") as f:
                f.write(summary)
            scored = True
        if scored:
            shutil.move(os.path.join(w, "scores"), self.ref)
            self.products += ["scores/" + f for f in sorted(os.listdir(os.path.join(self.ref,
                                                                                    "scores")))]
        shutil.rmtree(work)

    def absolute(self, entry):
        """A member's or the analysis' entry with absolute paths."""
        if isinstance(entry, str):
            return os.path.join(self.season, entry)
        entry = dict(entry)
        paths = entry["path"] if isinstance(entry["path"], list) else [entry["path"]]
        entry["path"] = [os.path.join(self.season, p) for p in paths]
        return entry

    def members(self):
        return {m: self.absolute(p) for m, p in self.cfg["members"].items()}

    def config(self, name, **changes):
        """A copy of the sample's YAML with absolute input paths, its own output and changes
        (a value None drops the key); returns its path."""
        cfg = dict(self.cfg)
        cfg["members"] = self.members()
        cfg["analysis"] = self.absolute(cfg["analysis"])
        cfg["output"] = os.path.join(self.root, name, "out")
        cfg["bin"] = BIN
        for k, v in changes.items():
            if v is None:
                cfg.pop(k, None)
            else:
                cfg[k] = v
        os.makedirs(os.path.join(self.root, name), exist_ok=True)
        path = os.path.join(self.root, name, "season.yaml")
        with open(path, "w") as f:
            yaml.safe_dump(cfg, f, sort_keys=False)
        return path


def setUpModule():
    global scratch
    root = tempfile.mkdtemp(prefix="season_test.")
    os.environ["XDG_CACHE_HOME"] = os.path.join(root, "cache")  # the remap tables of these runs
    scratch = Sample(root)


def tearDownModule():
    if scratch:
        shutil.rmtree(scratch.root, ignore_errors=True)


def season(config, *args, check=True):
    return run([SEASON, config, *args], check=check)


# Where the Verification grid's points lie on the Observation grid, as an outside library places
# them (both grids on the suite's sphere of 6371200 m).
VERIFICATION_PROJ = "+proj=lcc +lat_1=32 +lat_2=45 +lat_0=32 +lon_0=263 +R=6371200"
OBSERVATION_PROJ = "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=255 +R=6371200"


def verification_on_observation_grid():
    """(i, j) of the Observation grid nearest each Verification point, 0-based, storage order."""
    v, o = pyproj.Proj(VERIFICATION_PROJ), pyproj.Proj(OBSERVATION_PROJ)
    x0, y0 = v(255.010, 28.760)
    i, j = np.meshgrid(np.arange(502), np.arange(543))
    lon, lat = v(x0 + 4000.0 * i.ravel(), y0 + 4000.0 * j.ravel(), inverse=True)
    ox0, oy0 = o(240.977, 23.117)
    ox, oy = o(lon, lat)
    return np.rint((ox - ox0) / 4763.0).astype(int), np.rint((oy - oy0) / 4763.0).astype(int)


class SeasonRun(unittest.TestCase):
    def assert_missing_where_the_analysis_has_none(self, out):
        """ST4.dat holds 9.999e20 where the day's analysis leaves the points about it without a
        value and a number where it gives them all one; every number is what obsremap makes of
        the same analysis, where obsremap writes 0.0 for a point it cannot fill; probscores
        counts the missing points as excluded."""
        st4 = records(os.path.join(out, "ST4.dat"))
        oi, oj = verification_on_observation_grid()
        for day in (1, 11):  # the analysis in one file, and in six-hourly files
            date = scratch.cfg["dates"][day - 1]
            with self.subTest(date=date):
                files, options = scratch.layout("obs", date)
                w = os.path.join(scratch.root, "missing", date)
                os.makedirs(w)
                program("grib2rec", w, "--to", "observation", *options,
                        *(os.path.join(scratch.season, f) for f in files), "degrib1d.dat")
                program("obsremap", w)
                obs = np.fromfile(os.path.join(w, "degrib1d.dat"), "<f4")[1:-1].reshape(881, 1121)
                remapped = np.fromfile(os.path.join(w, "obsprec.dat"), "<f4")[1:-1]
                got = st4[day - 1]
                number = got <= 1e10
                self.assertTrue(np.array_equal(got[number].view(np.uint32),
                                               remapped[number].view(np.uint32)))
                self.assertTrue((got[~number] == MISSING).all())
                self.assertTrue((remapped[~number] == 0).all())
                gone = (obs > 1e10).astype(np.uint8)
                all_gone = ndimage.minimum_filter(gone, size=7, mode="nearest")[oj, oi] == 1
                all_there = ndimage.maximum_filter(gone, size=7, mode="nearest")[oj, oi] == 0
                self.assertGreater(all_gone.sum(), 500, "the sample's radar gap")
                self.assertTrue((got[all_gone] == MISSING).all())
                self.assertTrue(number[all_there].all())
        if "scores/scores.csv" in scratch.products:
            window = st4.reshape(-1, 543, 502)[:, 4:539, 4:498]  # i 5..498, j 5..539
            counts = (window > 1e10).sum(axis=(1, 2))
            self.assertGreater(counts.min(), 0)
            with open(os.path.join(out, "scores", "scores.csv")) as f:
                rows = list(csv.DictReader(f))
            self.assertEqual(len(rows), 8 * 31)
            for r in rows:
                expected = counts.sum() if r["day"] == "all" else counts[int(r["day"]) - 1]
                self.assertEqual(int(r["excluded"]), expected, r)

    def assert_outputs_equal_reference(self, out):
        for name in ([m + ".dat" for m in MEMBERS] + ["ST4.dat", "prob.dat", "ensverify.txt"]
                     + scratch.products):
            with self.subTest(file=name):
                self.assertTrue(filecmp.cmp(os.path.join(out, name),
                                            os.path.join(scratch.ref, name), shallow=False),
                                f"{name} differs from the reference")
        self.assertEqual(sorted(os.listdir(os.path.join(out, "days", "obs"))),
                         [d + ".rec" for d in scratch.cfg["dates"]])

    def assert_ensscores_season_json_and_report(self, out):
        """ensscores' tables and charts beside probscores' (equal to the reference's by
        assert_outputs_equal_reference), season.json as seasonreport reads it, and the page."""
        if scratch.ensscores:
            for name in (["contingency.csv", "fss.csv", "rank.csv", "crps.csv", "ensscores.txt"]
                         + [f"{c}.{e}" for c in ("performance", "fss", "rank", "spread")
                            for e in ("png", "svg")]):
                self.assertIn(f"scores/{name}", scratch.products)
                self.assertGreater(os.path.getsize(os.path.join(out, "scores", name)), 0, name)
            with open(os.path.join(out, "scores", "ensscores.txt")) as f:
                self.assertIn("CRPS", f.read().upper())

        with open(os.path.join(out, "season.json"), "rb") as f:
            raw = f.read()
        doc = json.loads(raw)
        self.assertEqual(doc["format"], "precip-season 1")
        self.assertEqual(doc["dates"], scratch.cfg["dates"])
        self.assertEqual([m["name"] for m in doc["members"]], MEMBERS)
        members = scratch.members()
        for m in doc["members"]:
            with self.subTest(member=m["name"]):
                entry = members[m["name"]]
                path = entry if isinstance(entry, str) else entry["path"]
                self.assertEqual(m["patterns"], path if isinstance(path, list) else [path])
                self.assertEqual(sum(m["days"].values()), 30)
                self.assertEqual(m["kind"], "auto" if isinstance(entry, str)
                                 else entry.get("kind", "auto"))
        kinds = {m["name"]: m["days"] for m in doc["members"]}
        # The sample: cn a Grid listing on odd days, p2 a model's GRIB on days 6 to 10.
        self.assertEqual(kinds["cn"], {"listing": 15, "record": 15})
        self.assertEqual(kinds["p2"], {"record": 25, "grib": 5})
        self.assertEqual(doc["analysis"]["days"], {"grib": 30})
        self.assertEqual(doc["analysis"]["period"], "day")
        self.assertEqual(doc["maps"], scratch.cfg["maps"])
        self.assertTrue({"grib2rec", "ensverify", "tallyreset"} <= set(doc["programs"]))
        for name, version in doc["programs"].items():
            with open(os.path.join(BIN, name), "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            self.assertEqual(version, "sha256 " + digest[:16], name)
        # The run's time is SOURCE_DATE_EPOCH's; the output directory, where it lies, is named
        # nowhere (two runs into other directories write the same bytes).
        self.assertEqual(doc["run"], {"finished": datetime.datetime.fromtimestamp(
            int(os.environ["SOURCE_DATE_EPOCH"]), datetime.timezone.utc).strftime(
                "%Y-%m-%dT%H:%M:%SZ")})
        self.assertNotIn(os.path.dirname(out).encode(), raw)

        if not os.access(os.path.join(BIN, "seasonreport"), os.X_OK):
            self.assertFalse(os.path.exists(os.path.join(out, "report.html")))
            return
        with open(os.path.join(out, "report.html"), "rb") as f:
            page = f.read()
        self.assertNotIn(os.path.dirname(out).encode(), page)
        self.assertIn(b"2024-07-01 to 2024-07-30 (30 days)", page)
        self.assertNotIn(b"The run left no season description", page)
        self.assertIn(b"<section id=\"ensemble\">", page)
        ensemble = page[page.index(b"<section id=\"ensemble\">"):]
        ensemble = ensemble[:ensemble.index(b"</section>")]
        for chart in ("performance", "fss", "rank", "spread"):
            self.assertIn(f'<figure class="chart" id="c-{chart}"><svg'.encode(), ensemble, chart)
        # The same page as seasonreport run by hand in the output directory.
        w = os.path.join(scratch.root, "page")
        os.makedirs(w, exist_ok=True)
        run([os.path.join(BIN, "seasonreport"), ".", "-o", os.path.join(w, "report.html"),
             "--name", os.path.basename(out)], cwd=out)
        self.assertTrue(filecmp.cmp(os.path.join(out, "report.html"),
                                    os.path.join(w, "report.html"), shallow=False))

    def test_season_equals_programs_run_by_hand_and_reruns_only_what_is_stale(self):
        cfg = scratch.config("plain")
        out = os.path.join(scratch.root, "plain", "out")
        p = season(cfg, "--cores", "2")
        self.assert_outputs_equal_reference(out)
        self.assert_missing_where_the_analysis_has_none(out)
        last = p.stdout.strip().splitlines()[-1]
        self.assertTrue(last.startswith("season: done:") and out in last, last)
        self.assert_ensscores_season_json_and_report(out)

        def stamps():
            return {os.path.relpath(os.path.join(d, f), out): os.stat(os.path.join(d, f)).st_mtime_ns
                    for d, _, fs in os.walk(out) if ".snakemake" not in d for f in fs
                    if not f.startswith(".")}

        before = stamps()
        p = season(cfg, "--cores", "2")
        self.assertIn("Nothing to be done", p.stdout + p.stderr)
        self.assertEqual(stamps(), before, "a second run changed files")

        # A daily input replaced redoes that day and what depends on it only. Here each file is
        # delivered again with a bulletin trailer after its message: new content (the engine
        # takes a small file whose content is the same as unchanged, whatever its time), the
        # same values.
        dates = scratch.cfg["dates"]
        hourly = scratch.layout("p2", dates[7])[0]
        six_hourly = scratch.layout("obs", dates[10])[0]
        self.assertEqual((len(hourly), len(six_hourly)), (25, 4), "the sample's layout changed")
        cases = [
            ("a day's analysis in one file", scratch.input("obs", dates[4]), "obs", dates[4]),
            ("one hour of a member's hourly files", hourly[8], "p2", dates[7]),
            ("one of a day's six-hourly analyses", six_hourly[1], "obs", dates[10]),
        ]
        for why, path, who, date in cases:
            with self.subTest(why):
                before = stamps()
                with open(os.path.join(scratch.season, path), "ab") as f:
                    f.write(b"NNNN\r\r\n")
                season(cfg, "--cores", "2")
                after = stamps()
                redone = sorted(f for f in before if after[f] != before[f])
                products = ("scores/", "maps/prob_", "prob.nc", "season.json", "report.html")
                if who == "obs":
                    products += ("maps/ST4_", "obs.nc")
                self.assertEqual(redone, sorted(
                    [f"days/{who}/{date}.rec", "ST4.dat" if who == "obs" else f"{who}.dat",
                     "prob.dat", "ensverify.txt"]
                    + [f for f in before if f.startswith(products)]))
                self.assertIn("season.json", redone)
        self.assert_outputs_equal_reference(out)

    def test_killed_run_leaves_nothing_that_looks_done_and_resumes(self):
        cfg = scratch.config("killed")
        out = os.path.join(scratch.root, "killed", "out")
        days = os.path.join(out, "days", "obs")
        p = subprocess.Popen([SEASON, cfg, "--cores", "2"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        deadline = time.time() + 300
        while time.time() < deadline and p.poll() is None:
            if os.path.isdir(days) and sum(f.endswith(".rec") for f in os.listdir(days)) >= 6:
                break
            time.sleep(0.05)
        self.assertIsNone(p.poll(), "the run ended before it could be killed")
        os.kill(p.pid, signal.SIGKILL)  # tools/season became snakemake itself
        p.wait()
        self.assertFalse(os.path.exists(os.path.join(out, "prob.dat")))
        # Whatever carries a final name is whole, even with the killed steps still running on.
        for d, _, fs in os.walk(os.path.join(out, "days")):
            for f in fs:
                if f.endswith(".rec") and ".work." not in d:
                    self.assertEqual(os.path.getsize(os.path.join(d, f)), VERIFICATION_RECORD, f)
        p = season(cfg, "--cores", "2")
        self.assert_outputs_equal_reference(out)
        leftovers = [os.path.join(d, x) for d, dirs, fs in os.walk(out) for x in dirs + fs
                     if ".work." in x or ".part." in x or ".tmp" in x]
        self.assertEqual(leftovers, [])


class Engine(unittest.TestCase):
    """The engine as tools/season starts it (workflow/scripts/engine)."""

    def test_engine_runs_a_workflow_without_the_modules_a_season_never_uses(self):
        engine = os.path.join(SRC, "workflow", "scripts", "engine")
        with tempfile.TemporaryDirectory() as d:
            # A step that runs inside the engine, as season.json's does, and lists its modules.
            with open(os.path.join(d, "Snakefile"), "w") as f:
                f.write('rule all:\n    output: "modules"\n    run:\n        import sys\n'
                        '        with open(output[0], "w") as f:\n'
                        '            f.write("\\n".join(sorted(sys.modules)))\n')
            env = dict(os.environ)
            env.pop("SETUPTOOLS_USE_DISTUTILS", None)
            p = subprocess.run(["/usr/bin/python3", engine, "-s", "Snakefile", "--cores", "1",
                                "--scheduler", "greedy", "--force-use-threads"],
                               cwd=d, env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr[-3000:])
            with open(os.path.join(d, "modules")) as f:
                modules = set(f.read().split())
        self.assertIn("snakemake", modules)
        self.assertIn("smart_open", modules)  # which would load the storage clients
        left_out = ("azure", "boto3", "botocore", "requests", "setuptools", "pkg_resources")
        self.assertEqual([m for m in left_out if m in modules], [])
        # The same engine as the plain command.
        self.assertEqual(run(["/usr/bin/python3", engine, "--version"]).stdout,
                         run(["snakemake", "--version"]).stdout)


class SeasonRefused(unittest.TestCase):
    """Seasons refused before anything runs: the reason on standard error, no output made."""

    def test_bad_seasons_are_refused_with_the_reason(self):
        dates = scratch.cfg["dates"]
        members = scratch.members()
        # Daily inputs made wrong through a folder of links to the sample's files.
        links = os.path.join(scratch.root, "links")
        os.makedirs(links, exist_ok=True)
        for date in dates:
            os.symlink(scratch.input("p4", date), os.path.join(links, f"p4_{fields(date)['ymd']}"))
        os.remove(os.path.join(links, f"p4_{fields(dates[2])['ymd']}"))
        short = os.path.join(scratch.root, "short_record")
        with open(scratch.input("n1", dates[0]), "rb") as f:
            data = f.read()
        with open(short, "wb") as f:  # framing intact, one value short
            n = len(data) - 12
            f.write(n.to_bytes(4, "little") + data[4:4 + n] + n.to_bytes(4, "little"))
        # A pattern whose first day is that short record: a folder of links of its own.
        odd = os.path.join(scratch.root, "odd")
        os.makedirs(odd, exist_ok=True)
        for k, date in enumerate(dates):
            os.symlink(short if k == 0 else scratch.input("n1", date),
                       os.path.join(odd, f"n1_{fields(date)['ymd']}"))
        # The models' files and the analyses as links, some of them missing or not GRIB.
        models = os.path.join(scratch.root, "models")
        for folder in glob.glob(os.path.join(scratch.season, "members", "p[23]", "2*")):
            shutil.copytree(folder, os.path.join(models, os.path.relpath(
                folder, os.path.join(scratch.season, "members"))), copy_function=os.symlink)
        st4 = os.path.join(scratch.root, "st4")
        shutil.copytree(os.path.join(scratch.season, "st4"), st4, copy_function=os.symlink)
        model = os.path.join(models, "{member}", "{run:%Y%m%d}", "{member}.t{run:%H}z.f{fh:03}.grb2")
        run_of = {d: f"{datetime.date.fromisoformat(d) - datetime.timedelta(days=1):%Y%m%d}"
                  for d in dates}
        hour_20 = os.path.join(models, "p2", run_of[dates[7]], "p2.t00z.f020.grb2")
        total_12 = os.path.join(models, "p3", run_of[dates[16]], "p3.t00z.f012.grb2")
        not_grib = os.path.join(models, "p2", run_of[dates[8]], "p2.t00z.f030.grb2")
        for path in (hour_20, total_12, not_grib):
            os.remove(path)
        os.symlink(scratch.input("p4", dates[8]), not_grib)
        st4_18 = os.path.join(st4, "st4_conus.2024070918.06h.grb2")
        os.remove(st4_18)

        def model_member(name, **changes):
            entry = dict(path=[os.path.join(scratch.season, "members", name, name + "_{ymd}"),
                               model], hours="12-36")
            entry.update(changes)
            return dict(members, **{name: entry})

        analysis = dict(path=[os.path.join(st4, "st4_conus.{ymd}12.24h.grb2"),
                              os.path.join(st4, "st4_conus.{valid:%Y%m%d%H}.06h.grb2")],
                        period="day")
        # A build with the programs only: the later steps' tools absent.
        bare = os.path.join(scratch.root, "bare-bin")
        os.makedirs(bare, exist_ok=True)
        for p in ("grib2rec", "listgrid_clip", "tallyreset", "ensverify"):
            if not os.path.exists(os.path.join(bare, p)):
                os.symlink(os.path.join(BIN, p), os.path.join(bare, p))
        cases = [
            ("scores insisted on, not built", dict(bin=bare, scores=True),
             f"scores: tool probscores not found in {bare}"),
            ("the page insisted on, not built", dict(bin=bare, report=True),
             f"report: tool seasonreport not found in {bare}"),
            ("29 dates", dict(dates=dates[:29]), "dates: 29 dates given, a season has exactly 30"),
            ("31 dates", dict(dates=dates + ["2024-07-31"]), "31 dates given"),
            ("dates out of order", dict(dates=[dates[1], dates[0]] + dates[2:]),
             "must be in increasing order"),
            ("member n3 missing", dict(members={m: p for m, p in members.items() if m != "n3"}),
             "members: n3 missing"),
            ("members out of order", dict(members=dict(reversed(list(members.items())))),
             "give them in the suite's order"),
            ("a member the suite lacks", dict(members=dict(members, x1=members["cn"])),
             "x1 not a member"),
            ("no analysis", dict(analysis=None), "analysis: give the path pattern"),
            ("pattern without a day", dict(members=dict(members, p4="/data/p4.txt")),
             "members: p4: pattern '/data/p4.txt' names no day"),
            ("missing daily input", dict(members=dict(members, p4=links + "/p4_{ymd}")),
             f"{dates[2]} p4: missing daily input {links}/p4_{fields(dates[2])['ymd']}"),
            ("one-record input of the wrong size", dict(members=dict(members, n1=odd + "/n1_{ymd}")),
             f"{dates[0]} n1: {odd}/n1_{fields(dates[0])['ymd']} is one record of "
             f"{4 * (502 * 543 - 1)} bytes"),
            ("an hour missing among hourly files", dict(members=model_member("p2")),
             f"{dates[7]} p2: missing daily input {hour_20}"),
            ("the running total at the window's start missing", dict(members=model_member("p3")),
             f"{dates[16]} p3: missing daily input {total_12}"),
            ("one of the hourly files not GRIB", dict(members=model_member("p2")),
             f"{dates[8]} p2: {not_grib} is not GRIB; every file of forecast hours is"),
            ("a six-hourly analysis missing", dict(analysis=analysis),
             f"{dates[9]} analysis: missing daily input {st4_18}"),
            ("no file of a day in any pattern",
             dict(analysis=dict(analysis, path=analysis["path"][:1])),
             f"{dates[9]} analysis: missing daily input {st4}/st4_conus.2024071012.24h.grb2"),
            ("{fh} without hours", dict(members=model_member("p2", hours=None)),
             "members: p2: pattern '" + model + "' uses {fh}, which needs 'hours'"),
            ("{valid} without period", dict(analysis=dict(analysis, period=None)),
             "uses {valid}, which needs 'period'"),
            ("hours of more than a day", dict(members=model_member("p3", hours="12-40")),
             "members: p3: hours 12-40 span 28 hours; a day is 24"),
            ("hours that are not H1-H2", dict(members=model_member("p3", hours="12 to 36")),
             "members: p3: hours '12 to 36' is not H1-H2"),
            ("hours and period at once", dict(members=model_member("p3", period="day")),
             "members: p3: give hours (of a forecast run) or period (in absolute time), not both"),
            ("a period other than the day", dict(analysis=dict(analysis, period="week")),
             "analysis: period 'week' is not one of day"),
            ("a format the hour does not take",
             dict(members=model_member("p2", path=model.replace("{fh:03}", "{fh:%H}"))),
             "members: p2: bad pattern"),
            ("a day ending after 23 UTC", dict(day_ends=24), "day_ends: give the hour"),
        ]
        for k, (why, changes, expected) in enumerate(cases):
            with self.subTest(why):
                for entry in list(changes.get("members", {}).values()) + [changes.get("analysis")]:
                    if isinstance(entry, dict):  # None drops a key of an entry
                        for key in [key for key, v in entry.items() if v is None]:
                            del entry[key]
                cfg = scratch.config(f"refused{k}", **changes)
                out = os.path.join(os.path.dirname(cfg), "out")
                p = season(cfg, "--cores", "2", check=False)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(expected, p.stderr)
                self.assertIn("refused; nothing was run", p.stderr)
                self.assertFalse(os.path.exists(out), "a refused season made its output")

    def test_failed_step_names_date_and_member_and_rerun_after_the_fix_completes(self):
        dates = scratch.cfg["dates"]
        bad_date = dates[2]  # cn's input is a Grid listing on odd days: day 3 is one
        folder = os.path.join(scratch.root, "broken")
        os.makedirs(folder)
        for date in dates:
            os.symlink(scratch.input("cn", date), os.path.join(folder, f"cn_{fields(date)['ymd']}"))
        bad = os.path.join(folder, f"cn_{fields(bad_date)['ymd']}")
        with open(scratch.input("cn", bad_date), "rb") as f:
            text = f.read()
        os.remove(bad)
        with open(bad, "wb") as f:
            f.write(text[: len(text) // 2])  # a listing cut short
        members = scratch.members()
        cfg = scratch.config("broken", members=dict(members, cn=folder + "/cn_{ymd}"))
        out = os.path.join(os.path.dirname(cfg), "out")
        target = f"days/cn/{bad_date}.rec"
        others = [f"days/cn/{d}.rec" for d in (dates[0], dates[4])]
        season(cfg, "--cores", "1", "--", *others)
        done = {f: os.stat(os.path.join(out, f)).st_mtime_ns for f in others}
        p = season(cfg, "--cores", "1", "--", *others, target, check=False)
        self.assertNotEqual(p.returncode, 0)
        lines = [x for x in p.stderr.splitlines() if x.startswith(f"{bad_date} cn: ")]
        self.assertTrue(lines and lines[0].startswith(f"{bad_date} cn: listgrid_clip: "), p.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, target)))

        os.remove(bad)
        os.symlink(scratch.input("cn", bad_date), bad)
        season(cfg, "--cores", "1", "--", *others, target)
        for f, t in done.items():
            self.assertEqual(os.stat(os.path.join(out, f)).st_mtime_ns, t, f"{f} was redone")
        with open(os.path.join(out, target), "rb") as a, \
                open(os.path.join(scratch.ref, "cn.dat"), "rb") as b:
            b.seek(2 * VERIFICATION_RECORD)
            self.assertTrue(a.read() == b.read(VERIFICATION_RECORD))

    def test_failed_model_file_names_date_and_member_and_leaves_no_output(self):
        # Member p2's hourly files of one day, one of them cut short: grib2rec stops on it.
        dates = scratch.cfg["dates"]
        date = dates[7]
        files, _ = scratch.layout("p2", date)
        for folder in glob.glob(os.path.join(scratch.season, "members", "p2", "2*")):
            shutil.copytree(folder, os.path.join(scratch.root, "cut", os.path.relpath(
                folder, scratch.season)), copy_function=os.symlink)
        bad = os.path.join(scratch.root, "cut", files[8])
        with open(bad, "rb") as f:
            data = f.read()
        os.remove(bad)
        with open(bad, "wb") as f:
            f.write(data[: len(data) // 2])
        members = scratch.members()
        entry = dict(members["p2"])
        entry["path"] = [entry["path"][0], os.path.join(
            scratch.root, "cut", "members", "{member}", "{run:%Y%m%d}",
            "{member}.t{run:%H}z.f{fh:03}.grb2")]
        cfg = scratch.config("cut", members=dict(members, p2=entry))
        out = os.path.join(os.path.dirname(cfg), "out")
        target = f"days/p2/{date}.rec"
        p = season(cfg, "--cores", "1", "--", target, check=False)
        self.assertNotEqual(p.returncode, 0)
        lines = [x for x in p.stderr.splitlines() if x.startswith(f"{date} p2: ")]
        self.assertTrue(lines and lines[0].startswith(f"{date} p2: grib2rec: ")
                        and bad in lines[0], p.stderr)
        days = os.path.join(out, "days", "p2")
        self.assertEqual(os.listdir(days) if os.path.isdir(days) else [], [],
                         "a failed conversion left a file")

        os.remove(bad)
        os.symlink(os.path.join(scratch.season, files[8]), bad)
        season(cfg, "--cores", "1", "--", target)
        with open(os.path.join(out, target), "rb") as a, \
                open(os.path.join(scratch.ref, "p2.dat"), "rb") as b:
            b.seek(7 * VERIFICATION_RECORD)
            self.assertTrue(a.read() == b.read(VERIFICATION_RECORD))


class Campaign(unittest.TestCase):
    """The sample campaign (sampledata campaign: the sample season as system A, and B, a copy of
    its members moved east and made wetter) through tools/season as one workflow."""

    def test_campaign_runs_its_seasons_as_one_shares_the_analyses_and_compares_them(self):
        tools = ("probscores", "ensscores", "seasonreport")
        if not all(os.access(os.path.join(BIN, t), os.X_OK) for t in tools):
            self.skipTest("a campaign's comparison needs probscores, ensscores and seasonreport")
        root = os.path.join(scratch.root, "campaign")
        run([os.path.join(BIN, "sampledata"), "--dir", root, "campaign"])
        cfg = os.path.join(root, "campaign.yaml")
        a, b, compared = (os.path.join(root, "out", n) for n in ("a", "b", "compare"))
        p = season(cfg, "--cores", "2", "--bin", BIN)
        self.assertEqual(p.stdout.strip().splitlines()[-1],
                         f"campaign: done: 2 seasons; the comparisons: {compared}/july.html")

        # A is the sample season: the programs run by hand give its outputs.
        SeasonRun.assert_outputs_equal_reference(self, a)
        # Each analysis day is remapped once, into A's days/obs/, and B, whose every analysis day
        # is A's, takes what is made of the analysis alone from A (a hard link on one file
        # system): ST4.dat, obs.nc and the map of ST4.dat, but not its own maps of prob.dat.
        self.assertFalse(os.path.exists(os.path.join(b, "days", "obs")))
        for name in ("ST4.dat", "obs.nc", "maps/ST4_r001.png"):
            self.assertTrue(os.path.samefile(os.path.join(a, name), os.path.join(b, name)), name)
        for name in ("maps/prob_r001.png", "prob.nc"):
            self.assertFalse(filecmp.cmp(os.path.join(a, name), os.path.join(b, name),
                                         shallow=False), name)
        # B's Member files are its daily records joined; each season has its page.
        for m in MEMBERS:
            with self.subTest(member=m):
                joined = b""
                for date in scratch.cfg["dates"]:
                    with open(os.path.join(root, "members-b", m,
                                           f"{m}_{fields(date)['ymd']}"), "rb") as f:
                        joined += f.read()
                with open(os.path.join(b, m + ".dat"), "rb") as f:
                    self.assertTrue(f.read() == joined, f"{m}.dat is not B's records joined")
        for name, out in (("a", a), ("b", b)):  # each page titled by its season's name
            with open(os.path.join(out, "report.html")) as f:
                self.assertIn(f"<h1>Season report: {name}</h1>", f.read())

        # The comparison is seasonreport --compare run by hand where the campaign runs it.
        hand = os.path.join(scratch.root, "campaign-hand")
        os.makedirs(hand)
        run([os.path.join(BIN, "seasonreport"), "--compare", "../a", "../b", "-o",
             os.path.join(hand, "july.html"), "--csv", os.path.join(hand, "july.csv"),
             "--boot", "1000", "--seed", "1"], cwd=compared)
        for name in ("july.html", "july.csv"):
            self.assertTrue(filecmp.cmp(os.path.join(compared, name), os.path.join(hand, name),
                                        shallow=False), name)
        # It finds what B was made to be: wetter (frequency bias above A's at every threshold)
        # and worse (a higher Brier score at every threshold), each with an interval clear of 0.
        with open(os.path.join(compared, "july.csv")) as f:
            rows = list(csv.DictReader(f))
        for score, better in (("fbias", None), ("bs", "a")):
            picked = [r for r in rows if r["score"] == score]
            self.assertEqual(len(picked), 8, score)
            for r in picked:
                with self.subTest(score=score, threshold=r["threshold"]):
                    self.assertGreater(float(r["difference_low"]), 0.0)
                    if better:
                        self.assertEqual((r["better"], r["sure"]), (better, "yes"))

        p = season(cfg, "--cores", "2", "--bin", BIN)
        self.assertIn("Nothing to be done", p.stdout + p.stderr)

        # A target named from where the command runs, relative to it, is made there.
        os.remove(os.path.join(b, "prob.nc"))
        p = run([SEASON, cfg, "--cores", "2", "--bin", BIN, "--", "out/b/prob.nc"], cwd=root)
        self.assertTrue(os.path.exists(os.path.join(b, "prob.nc")), p.stdout + p.stderr)

    def test_bad_campaigns_are_refused_with_the_reason(self):
        season_a = scratch.config("campaign-a")
        season_b = scratch.config("campaign-b")
        with open(season_b) as f:
            inline_b = yaml.safe_load(f)
        binary = os.path.join(BIN, "tallyreset")  # a program where a YAML file is expected
        out = os.path.join(scratch.root, "refused-campaign")
        cases = [
            ("a comparison of a season not in the campaign",
             dict(compare={"july": ["a", "c"]}), "compare: july: no season c in seasons"),
            ("a comparison of one season", dict(compare={"july": ["a"]}),
             "compare: july: give two seasons or more"),
            ("two seasons into one directory", dict(seasons={"a": season_a, "b": season_a}),
             "seasons a and b have the same output directory"),
            ("a season refused", dict(seasons={"a": season_a, "b": season_b + ".none"}),
             f"season b: {season_b}.none: No such file or directory"),
            ("a season's own problem", dict(seasons={"a": season_a, "b": dict(inline_b, day_ends=30)}),
             "season b: day_ends: give the hour"),
            ("a name that is not plain", dict(seasons={"a": season_a, "b/c": season_b},
                                              compare={}), "seasons: 'b/c' is not a plain name"),
            ("an unknown key", dict(extra=1), "unknown keys ['extra']"),
            ("a bad replicate count", dict(boot=-1), "boot: give the bootstrap's replicates"),
            ("a season's file not text", dict(seasons={"a": season_a, "b": binary}),
             f"season b: {binary}: not YAML: not UTF-8 text"),
        ]
        for k, (why, changes, expected) in enumerate(cases):
            with self.subTest(why):
                cfg = dict(seasons={"a": season_a, "b": season_b}, compare={"july": ["a", "b"]},
                           output=os.path.join(out, str(k)))
                cfg.update(changes)
                path = os.path.join(scratch.root, f"refused-campaign-{k}.yaml")
                with open(path, "w") as f:
                    yaml.safe_dump(cfg, f)
                p = season(path, "--cores", "2", check=False)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(expected, p.stderr)
                self.assertIn("refused; nothing was run", p.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, str(k))))
                for s in (season_a, season_b):
                    self.assertFalse(os.path.exists(os.path.join(os.path.dirname(s), "out")))
        # The campaign's own file not text: one line, no traceback.
        p = season(binary, "--cores", "2", check=False)
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertTrue(p.stderr.startswith(f"season: {binary}: not YAML: not UTF-8 text (byte "),
                        p.stderr)
        self.assertNotIn("Traceback", p.stderr)


if __name__ == "__main__":
    if not BIN:
        sys.exit("season_test: set PRECIP_BIN to the folder of the built programs")
    unittest.main(verbosity=2)
