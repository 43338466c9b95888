#!/usr/bin/python3
"""season_bench: the season workflow's figures on the sample season, one run each.

  - the workflow's wall time with --cores 2 against the sum of the programs' own run times
    divided by the 2 cores (the orchestration overhead; target <= 1.5);
  - the workflow with --cores 1 against --cores 2 (target >= 1.6 times faster on 2 cores);
  - the peak memory of any one step, the largest of the programs' own peaks (target <= 64 MB).

The baseline is measured in the same run: the workflow's step script times every program it
starts (and takes its peak memory from GNU time) when SEASON_STEP_TIMES names a file, so the
programs' own times and the workflow's wall time come from one run under the same load. Installed as
<build>/bin/season_bench and run by tools/bench with the other benchmarks; arguments of Google
Benchmark are ignored. The sample season is written under PRECIP_BENCH_DATA when it is set.
"""

import os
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


def figure(name, value, op, limit):
    ok = value <= limit if op == "<=" else value >= limit
    print(f"{name:<52} = {value:10.3f} (target {op} {limit:g}) {'ok' if ok else 'MISSED'}")
    return ok


def timed(args, cwd):
    """Runs args in cwd; (wall seconds, peak resident memory in MB).

    The peak comes from GNU time, a small parent: a child forked from this Python process would
    carry the interpreter's own resident size into its peak."""
    fd, peak_file = tempfile.mkstemp(prefix="season_bench.peak.")
    os.close(fd)
    try:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file, *args], cwd=cwd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        with open(peak_file) as f:
            peak_kb = int(f.read().split()[-1])
    finally:
        os.remove(peak_file)
    if p.returncode != 0:
        sys.exit(f"season_bench: {' '.join(args)} failed in {cwd}: {p.stderr.decode()}")
    return wall, peak_kb / 1024.0


def sample_season():
    root = os.environ.get("PRECIP_BENCH_DATA") or tempfile.mkdtemp(prefix="season_bench.")
    d = os.path.join(root, "season")
    if not os.path.exists(os.path.join(d, ".complete")):
        shutil.rmtree(d, ignore_errors=True)
        print(f"writing the sample season to {d} ...", flush=True)
        subprocess.run([os.path.join(BIN, "sampledata"), "--dir", d, "season"], check=True)
        open(os.path.join(d, ".complete"), "w").close()
    return d


def workflow(config, out_name, cores, work):
    """One run of the season through tools/season: (wall seconds, the engine's peak MB,
    [(program, seconds, peak MB)] of every program the run started)."""
    with open(config) as f:
        cfg = yaml.safe_load(f)
    cfg["output"] = os.path.join(work, out_name)
    path = os.path.join(work, out_name + ".yaml")
    with open(path, "w") as f:
        yaml.safe_dump(cfg, f, sort_keys=False)
    times = os.path.join(work, out_name + ".times")
    os.environ["SEASON_STEP_TIMES"] = times
    try:
        t, mb = timed([SEASON, path, "--cores", str(cores), "--bin", BIN], work)
    finally:
        del os.environ["SEASON_STEP_TIMES"]
    runs = []
    with open(times) as f:
        for line in f:
            _, name, t0, t1, peak = line.rstrip("\n").split("\t")
            runs.append((name, float(t1) - float(t0), int(peak) / 1024.0))
    shutil.rmtree(cfg["output"])
    return t, mb, runs


def main():
    d = sample_season()
    with open(os.path.join(d, "season.yaml")) as f:
        raw = yaml.safe_load(f)
    work = tempfile.mkdtemp(prefix="season_bench.", dir=os.environ.get("PRECIP_BENCH_DATA"))
    try:
        # Absolute paths and the bench's programs in a config of the bench's own.
        raw["members"] = {m: os.path.join(d, p) for m, p in raw["members"].items()}
        raw["analysis"] = os.path.join(d, raw["analysis"])
        raw["bin"] = BIN
        cfg = os.path.join(work, "season.yaml")
        with open(cfg, "w") as f:
            yaml.safe_dump(raw, f, sort_keys=False)
        t2, engine_mb, runs = workflow(cfg, "cores2", 2, work)
        t1, _, runs1 = workflow(cfg, "cores1", 1, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    total = sum(t for _, t, _ in runs)
    total1 = sum(t for _, t, _ in runs1)
    by_program = {}
    for name, t, mb in runs:
        n, tt, peak = by_program.get(name, (0, 0.0, 0.0))
        by_program[name] = (n + 1, tt + t, max(peak, mb))
    print("the programs inside the run on 2 cores:")
    print(f"{'program':<16}{'runs':>6}{'seconds':>10}{'peak MB':>10}")
    for name, (n, tt, peak) in sorted(by_program.items(), key=lambda x: -x[1][1]):
        print(f"{name:<16}{n:>6}{tt:>10.2f}{peak:>10.1f}")
    print(f"--cores 2: {t2:.2f} s wall, the programs' own times {total:.2f} s in all; "
          f"--cores 1: {t1:.2f} s wall, programs {total1:.2f} s; the engine's peak "
          f"{engine_mb:.0f} MB; load average {os.getloadavg()[0]:.1f}")
    worst = max(by_program, key=lambda k: by_program[k][2])
    figure("season wall, 2 cores / (programs' own times / 2)", t2 / (total / 2), "<=", 1.5)
    figure("season wall, 1 core / 2 cores", t1 / t2, ">=", 1.6)
    figure(f"peak memory of a step, MB ({worst})", by_program[worst][2], "<=", 64)
    return 0


if __name__ == "__main__":
    sys.exit(main())
