#!/usr/bin/python3
"""season_bench: the season workflow's figures on the sample season, one run each.

  - the workflow's wall time with --cores 2 against the sum of the programs' own run times
    divided by the 2 cores (the orchestration overhead; target <= 1.5);
  - the workflow with --cores 1 against --cores 2 (target >= 1.6 times faster on 2 cores);
  - the peak memory of any one step (target <= 64 MB), ensverify's reported beside it: it holds
    the whole season in memory by design (about 1.1 GB), which no step figure can apply to.

The baseline is measured in the same run: every program the workflow runs, run once by hand in
a scratch directory of its own, its wall time and peak memory taken from wait4. Installed as
<build>/bin/season_bench and run by tools/bench with the other benchmarks; arguments of Google
Benchmark are ignored. The sample season is written under PRECIP_BENCH_DATA when it is set.
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import yaml

HERE = os.path.dirname(os.path.realpath(__file__))
BIN = os.environ.get("PRECIP_BIN", HERE)  # installed beside the programs
SRC = os.environ.get("PRECIP_SRC", "@PRECIP_SRC@")
SEASON = os.path.join(SRC, "tools", "season")
sys.path.insert(0, os.path.join(SRC, "workflow", "scripts"))
import seasonconf  # noqa: E402


def figure(name, value, op, limit):
    ok = value <= limit if op == "<=" else value >= limit
    print(f"{name:<52} = {value:10.3f} (target {op} {limit:g}) {'ok' if ok else 'MISSED'}")
    return ok


def timed(args, cwd):
    """Runs args in cwd; (wall seconds, peak resident memory in MB)."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(args, cwd=cwd, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
        err = p.stderr.read().decode()
        p.stderr.close()
        p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"season_bench: {' '.join(args)} failed in {cwd}: {err}")
    return wall, usage.ru_maxrss / 1024.0


def sample_season():
    root = os.environ.get("PRECIP_BENCH_DATA") or tempfile.mkdtemp(prefix="season_bench.")
    d = os.path.join(root, "season")
    if not os.path.exists(os.path.join(d, ".complete")):
        shutil.rmtree(d, ignore_errors=True)
        print(f"writing the sample season to {d} ...", flush=True)
        subprocess.run([os.path.join(BIN, "sampledata"), "--dir", d, "season"], check=True)
        open(os.path.join(d, ".complete"), "w").close()
    return d


def by_hand(s, cfg, work):
    """Every program of the season once, as the workflow runs it: [(program, seconds, MB)]."""
    runs = []

    def run(name, w, *args):
        t, mb = timed([os.path.join(BIN, name), *args], w)
        runs.append((name, t, mb))

    def scratch(*parts):
        w = os.path.join(work, *parts)
        os.makedirs(w)
        return w

    joined = {m: [] for m in seasonconf.MEMBERS + ["ST4"]}
    for date in s.dates:
        for m in seasonconf.MEMBERS:
            i = s.inputs[(m, date)]
            if i.kind == "record":
                joined[m].append(i.path)
                continue
            w = scratch(m, date)
            if i.kind == "listing":
                os.symlink(i.path, os.path.join(w, "gempak.txt"))
                run("listgrid_clip", w)
            else:
                run("grib2rec", w, "--grid", "verification", i.path, "fort.51")
            joined[m].append(os.path.join(w, "fort.51"))
        i = s.inputs[("obs", date)]
        w = scratch("obs", date)
        if i.kind == "grib":
            run("grib2rec", w, "--grid", "observation", i.path, "degrib1d.dat")
        else:
            os.symlink(i.path, os.path.join(w, "degrib1d.dat"))
        run("obsremap", w)
        joined["ST4"].append(os.path.join(w, "obsprec.dat"))
    w = scratch("verify")
    for name, parts in joined.items():
        with open(os.path.join(w, name + ".dat"), "wb") as out:
            for p in parts:
                with open(p, "rb") as f:
                    out.write(f.read())
    run("tallyreset", w)
    run("ensverify", w)
    if s.do_netcdf:
        run("rec2nc", w, "--kind", "prob", "prob.dat", "prob.nc")
        run("rec2nc", w, "--kind", "precip", "ST4.dat", "obs.nc")
    if s.do_maps:
        for name, r in s.maps:
            run("gridview", w, "png", name, "--record", str(r), "-o", f"map{r}.png", "--scale",
                "prob" if name == "prob.dat" else "precip")
    if s.do_scores:
        run("probscores", w, "--prob", "prob.dat", "--obs", "ST4.dat", "--out", "scores")
    return runs


def workflow(config, out_name, cores, work):
    with open(config) as f:
        cfg = yaml.safe_load(f)
    cfg["output"] = os.path.join(work, out_name)
    path = os.path.join(work, out_name + ".yaml")
    with open(path, "w") as f:
        yaml.safe_dump(cfg, f)
    t, mb = timed([SEASON, path, "--cores", str(cores), "--bin", BIN], work)
    shutil.rmtree(cfg["output"])
    return t, mb


def main():
    d = sample_season()
    config = os.path.join(d, "season.yaml")
    with open(config) as f:
        raw = yaml.safe_load(f)
    raw["bin"] = BIN
    s = seasonconf.from_dict(raw, d)
    work = tempfile.mkdtemp(prefix="season_bench.", dir=os.environ.get("PRECIP_BENCH_DATA"))
    try:
        # Absolute paths and the bench's programs in a config of the bench's own.
        raw["members"] = {m: os.path.join(d, p) for m, p in raw["members"].items()}
        raw["analysis"] = os.path.join(d, raw["analysis"])
        cfg = os.path.join(work, "season.yaml")
        with open(cfg, "w") as f:
            yaml.safe_dump(raw, f)
        runs = by_hand(s, raw, os.path.join(work, "hand"))
        shutil.rmtree(os.path.join(work, "hand"))
        t2, engine_mb = workflow(cfg, "cores2", 2, work)
        t1, _ = workflow(cfg, "cores1", 1, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    total = sum(t for _, t, _ in runs)
    by_program = {}
    for name, t, mb in runs:
        n, tt, peak = by_program.get(name, (0, 0.0, 0.0))
        by_program[name] = (n + 1, tt + t, max(peak, mb))
    print(f"{'program':<16}{'runs':>6}{'seconds':>10}{'peak MB':>10}")
    for name, (n, tt, peak) in sorted(by_program.items(), key=lambda x: -x[1][1]):
        print(f"{name:<16}{n:>6}{tt:>10.2f}{peak:>10.1f}")
    print(f"programs by hand: {total:.2f} s in all; workflow --cores 2: {t2:.2f} s, "
          f"--cores 1: {t1:.2f} s; the engine's own peak {engine_mb:.0f} MB")
    steps = {name: peak for name, (_, _, peak) in by_program.items() if name != "ensverify"}
    worst = max(steps, key=steps.get)
    ok = figure("season wall, 2 cores / (sum of programs / 2)", t2 / (total / 2), "<=", 1.5)
    ok &= figure("season wall, 1 core / 2 cores", t1 / t2, ">=", 1.6)
    ok &= figure(f"peak memory of a step, MB ({worst})", steps[worst], "<=", 64)
    print(f"ensverify peak memory, MB = {by_program['ensverify'][2]:.1f} (holds the whole "
          "season by design; reported, not held to the step figure)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
