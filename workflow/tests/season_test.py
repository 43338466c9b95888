#!/usr/bin/python3
"""Tests of the season workflow through tools/season, on the sample season.

The reference is the programs run by hand, one scratch directory per program run, the days
joined with plain byte concatenation: the workflow's outputs must equal it byte for byte, after a
plain run and after a run killed halfway and resumed (rec2nc's writing time is fixed for both
through SOURCE_DATE_EPOCH). Bad seasons are refused before anything
runs, and a failing step names its date and member.

Environment: PRECIP_BIN (the built programs), PRECIP_SRC (the source tree).
"""

import datetime
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import filecmp

import yaml

# rec2nc writes the time it ran into a NetCDF file's history attribute: one time for every run
# of these tests, so that the workflow's files and the reference can be compared byte for byte.
os.environ["SOURCE_DATE_EPOCH"] = "1720000000"

BIN = os.environ.get("PRECIP_BIN", "")
SRC = os.environ.get("PRECIP_SRC", os.path.join(os.path.dirname(__file__), "..", ".."))
SEASON = os.path.join(SRC, "tools", "season")
MEMBERS = ["cn", "p1", "p2", "p3", "p4", "n1", "n2", "n3", "n4"]
VERIFICATION_RECORD = 4 * 502 * 543 + 8

scratch = None  # the sample season and the reference, made once



def fields(date):
    d = datetime.date.fromisoformat(date)
    return {"date": date, "ymd": d.strftime("%Y%m%d"), "yyyy": d.strftime("%Y"),
            "mm": d.strftime("%m"), "dd": d.strftime("%d")}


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
        pattern = self.cfg["analysis"] if who == "obs" else self.cfg["members"][who]
        return os.path.join(self.season, pattern.format(member=who, **fields(date)))

    def by_hand(self):
        os.makedirs(self.ref)
        work = os.path.join(self.root, "hand")
        self.obs_diag = {}
        joined = {m: [] for m in MEMBERS + ["ST4"]}
        for date in self.cfg["dates"]:
            for m in MEMBERS:
                path = self.input(m, date)
                with open(path, "rb") as f:
                    data = f.read()
                if not (len(data) == VERIFICATION_RECORD and data[:4] == data[-4:]):
                    w = os.path.join(work, m, date)
                    os.makedirs(w)
                    if data[:4] == b"GRIB":
                        program("grib2rec", w, "--grid", "verification", path, "fort.51")
                    else:
                        os.symlink(path, os.path.join(w, "gempak.txt"))
                        program("listgrid_clip", w)
                    with open(os.path.join(w, "fort.51"), "rb") as f:
                        data = f.read()
                joined[m].append(data)
            w = os.path.join(work, "obs", date)
            os.makedirs(w)
            program("grib2rec", w, "--grid", "observation", self.input("obs", date),
                    "degrib1d.dat")
            self.obs_diag[date] = program("obsremap", w)
            with open(os.path.join(w, "obsprec.dat"), "rb") as f:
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
                program("rec2nc", w, "--kind", kind, src, "out.nc")
                shutil.move(os.path.join(w, "out.nc"), os.path.join(self.ref, name))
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
        if os.access(os.path.join(BIN, "probscores"), os.X_OK):
            summary = program("probscores", w, "--prob", "prob.dat", "--obs", "ST4.dat", "--out",
                              "scores")
            with open(os.path.join(w, "scores", "summary.txt"), "wb") as f:
                f.write(summary)
            shutil.move(os.path.join(w, "scores"), self.ref)
            self.products += ["scores/" + f for f in sorted(os.listdir(os.path.join(self.ref,
                                                                                    "scores")))]
        shutil.rmtree(work)

    def config(self, name, **changes):
        """A copy of the sample's YAML with absolute input paths, its own output and changes
        (a value None drops the key); returns its path."""
        cfg = dict(self.cfg)
        cfg["members"] = {m: os.path.join(self.season, p) for m, p in cfg["members"].items()}
        cfg["analysis"] = os.path.join(self.season, cfg["analysis"])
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
    scratch = Sample(root)


def tearDownModule():
    if scratch:
        shutil.rmtree(scratch.root, ignore_errors=True)


def season(config, *args, check=True):
    return run([SEASON, config, *args], check=check)


class SeasonRun(unittest.TestCase):
    def assert_outputs_equal_reference(self, out):
        for name in ([m + ".dat" for m in MEMBERS] + ["ST4.dat", "prob.dat", "ensverify.txt"]
                     + scratch.products):
            with self.subTest(file=name):
                self.assertTrue(filecmp.cmp(os.path.join(out, name),
                                            os.path.join(scratch.ref, name), shallow=False),
                                f"{name} differs from the reference")
        for date, diag in scratch.obs_diag.items():
            with open(os.path.join(out, "days", "obs", date + ".txt"), "rb") as f:
                self.assertEqual(f.read(), diag, f"obsremap's lines of {date}")

    def test_season_equals_programs_run_by_hand_and_reruns_only_what_is_stale(self):
        cfg = scratch.config("plain")
        out = os.path.join(scratch.root, "plain", "out")
        p = season(cfg, "--cores", "2")
        self.assert_outputs_equal_reference(out)
        last = p.stdout.strip().splitlines()[-1]
        self.assertTrue(last.startswith("season: done:") and out in last, last)

        def stamps():
            return {os.path.relpath(os.path.join(d, f), out): os.stat(os.path.join(d, f)).st_mtime_ns
                    for d, _, fs in os.walk(out) if ".snakemake" not in d for f in fs
                    if not f.startswith(".")}

        before = stamps()
        p = season(cfg, "--cores", "2")
        self.assertIn("Nothing to be done", p.stdout + p.stderr)
        self.assertEqual(stamps(), before, "a second run changed files")

        # A daily input replaced (here: touched) redoes that day and what depends on it only.
        date = scratch.cfg["dates"][4]
        os.utime(scratch.input("obs", date))
        season(cfg, "--cores", "2")
        after = stamps()
        redone = sorted(f for f in before if after[f] != before[f])
        self.assertEqual(redone, sorted([f"days/obs/{date}.rec", f"days/obs/{date}.txt", "ST4.dat",
                                         "prob.dat", "ensverify.txt"]
                                        + [f for f in before if f.startswith(("maps/", "scores/"))
                                           or f.endswith(".nc")]))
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
                     if ".work." in x or ".part." in x]
        self.assertEqual(leftovers, [])


class SeasonRefused(unittest.TestCase):
    """Seasons refused before anything runs: the reason on standard error, no output made."""

    def test_bad_seasons_are_refused_with_the_reason(self):
        dates = scratch.cfg["dates"]
        members = {m: os.path.join(scratch.season, p) for m, p in scratch.cfg["members"].items()}
        # Daily inputs made wrong through a folder of links to the sample's files.
        links = os.path.join(scratch.root, "links")
        os.makedirs(links, exist_ok=True)
        for date in dates:
            os.symlink(scratch.input("p2", date), os.path.join(links, f"p2_{fields(date)['ymd']}"))
        os.remove(os.path.join(links, f"p2_{fields(dates[2])['ymd']}"))
        short = os.path.join(scratch.root, "short_record")
        with open(scratch.input("p3", dates[0]), "rb") as f:
            data = f.read()
        with open(short, "wb") as f:  # framing intact, one value short
            n = len(data) - 12
            f.write(n.to_bytes(4, "little") + data[4:4 + n] + n.to_bytes(4, "little"))
        # A pattern whose first day is that short record: a folder of links of its own.
        odd = os.path.join(scratch.root, "odd")
        os.makedirs(odd, exist_ok=True)
        for k, date in enumerate(dates):
            os.symlink(short if k == 0 else scratch.input("p3", date),
                       os.path.join(odd, f"p3_{fields(date)['ymd']}"))
        cases = [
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
            ("missing daily input", dict(members=dict(members, p2=links + "/p2_{ymd}")),
             f"{dates[2]} p2: missing daily input {links}/p2_{fields(dates[2])['ymd']}"),
            ("one-record input of the wrong size", dict(members=dict(members, p3=odd + "/p3_{ymd}")),
             f"{dates[0]} p3: {odd}/p3_{fields(dates[0])['ymd']} is one record of "
             f"{4 * (502 * 543 - 1)} bytes"),
        ]
        for k, (why, changes, expected) in enumerate(cases):
            with self.subTest(why):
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
        members = {m: os.path.join(scratch.season, p) for m, p in scratch.cfg["members"].items()}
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


if __name__ == "__main__":
    if not BIN:
        sys.exit("season_test: set PRECIP_BIN to the folder of the built programs")
    unittest.main(verbosity=2)
