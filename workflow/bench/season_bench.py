#!/usr/bin/python3
"""season_bench: the season workflow's figures on the sample season.

  - the season's total processor time with --cores 1, the earlier way against this one (target
    at least 2.5 times less). The earlier way (SEASON_EARLIER=1, with the engine's default
    scheduler, as tools/season ran it) starts a shell for every step, runs every program in a
    scratch directory and remaps each day's analysis with obsremap, which computes the
    interpolation anew every day; this one converts the analyses with grib2rec --to verification
    and its cached remap tables. Both on the same inputs, with the tables already in the cache
    (a season after the first on a machine; the earlier way keeps them only for members on grids
    of their own); the first season, which makes them, is printed too;
  - the workflow's wall time with --cores 2 against the sum of the programs' own run times
    divided by the 2 cores (the orchestration overhead; target <= 1.5);
  - the workflow with --cores 1 against --cores 2, each from an empty cache and neither with
    its programs timed (target >= 1.6 times faster on 2 cores);
  - the peak memory of any one step, the largest of the programs' own peaks, remap tables made
    included (target <= 64 MB).

The baselines are measured in the same run. For the figures of the run on 2 cores the step
script times every program it starts (and takes its peak memory and processor time from GNU
time) when SEASON_STEP_TIMES names a file; the processor-time runs go without it, so that the
timing itself is not counted. Installed as <build>/bin/season_bench and run by tools/bench with
the other benchmarks; arguments of Google Benchmark are ignored. The sample season is written
under PRECIP_BENCH_DATA when it is set.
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
    print(f"{name:<60} = {value:10.3f} (target {op} {limit:g}) {'ok' if ok else 'MISSED'}")
    return ok


def timed(args, cwd, env):
    """Runs args in cwd; (wall seconds, processor seconds of it and everything it waited for,
    peak resident memory in MB).

    The figures come from GNU time, a small parent: a child forked from this Python process would
    carry the interpreter's own resident size into its peak."""
    fd, out = tempfile.mkstemp(prefix="season_bench.time.")
    os.close(fd)
    try:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", out, *args], cwd=cwd,
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        with open(out) as f:
            peak_kb, user, system = f.read().split()[-3:]
    finally:
        os.remove(out)
    if p.returncode != 0:
        sys.exit(f"season_bench: {' '.join(args)} failed in {cwd}: {p.stderr.decode()}")
    return wall, float(user) + float(system), int(peak_kb) / 1024.0


def sample_season():
    root = os.environ.get("PRECIP_BENCH_DATA") or tempfile.mkdtemp(prefix="season_bench.")
    d = os.path.join(root, "season")
    if not os.path.exists(os.path.join(d, ".complete")):
        shutil.rmtree(d, ignore_errors=True)
        print(f"writing the sample season to {d} ...", flush=True)
        subprocess.run([os.path.join(BIN, "sampledata"), "--dir", d, "season"], check=True)
        open(os.path.join(d, ".complete"), "w").close()
    return d


class Run:
    """One run of the season through tools/season."""

    def __init__(self, wall, cpu, engine_mb, programs):
        self.wall, self.cpu, self.engine_mb = wall, cpu, engine_mb
        self.programs = programs  # [(program, label, seconds, peak MB, processor seconds)]


def workflow(config, name, cores, work, cache, earlier=False, step_times=False):
    """The season of `config` into its own output, the remap tables kept in `cache`."""
    with open(config) as f:
        cfg = yaml.safe_load(f)
    cfg["output"] = os.path.join(work, name)
    path = os.path.join(work, name + ".yaml")
    with open(path, "w") as f:
        yaml.safe_dump(cfg, f, sort_keys=False)
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    times = os.path.join(work, name + ".times")
    if step_times:
        env["SEASON_STEP_TIMES"] = times
    args = [SEASON, path, "--cores", str(cores), "--bin", BIN]
    if earlier:
        env["SEASON_EARLIER"] = "1"
        args += ["--", "--scheduler", "ilp"]
    wall, cpu, mb = timed(args, work, env)
    programs = []
    if step_times:
        with open(times) as f:
            for line in f:
                label, name_, t0, t1, peak, seconds = line.rstrip("\n").split("\t")
                programs.append((name_, label, float(t1) - float(t0), int(peak) / 1024.0,
                                 float(seconds)))
    shutil.rmtree(cfg["output"])
    return Run(wall, cpu, mb, programs)


def main():
    d = sample_season()
    with open(os.path.join(d, "season.yaml")) as f:
        raw = yaml.safe_load(f)
    work = tempfile.mkdtemp(prefix="season_bench.", dir=os.environ.get("PRECIP_BENCH_DATA"))
    try:
        # Absolute paths and the bench's programs in a config of the bench's own.
        def absolute(entry):
            if isinstance(entry, str):
                return os.path.join(d, entry)
            entry = dict(entry)
            paths = entry["path"] if isinstance(entry["path"], list) else [entry["path"]]
            entry["path"] = [os.path.join(d, p) for p in paths]
            return entry

        raw["members"] = {m: absolute(p) for m, p in raw["members"].items()}
        raw["analysis"] = absolute(raw["analysis"])
        raw["bin"] = BIN
        cfg = os.path.join(work, "season.yaml")
        with open(cfg, "w") as f:
            yaml.safe_dump(raw, f, sort_keys=False)
        cache = os.path.join(work, "cache")
        first = workflow(cfg, "first", 1, work, cache)  # makes the remap tables
        after = workflow(cfg, "after", 1, work, cache)
        before = workflow(cfg, "before", 1, work, cache, earlier=True)
        two = workflow(cfg, "cores2", 2, work, os.path.join(work, "cache2"), step_times=True)
        # As the run on 1 core: from an empty cache, and without timing every program (which
        # starts three more commands a step).
        two_plain = workflow(cfg, "cores2plain", 2, work, os.path.join(work, "cache3"))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    by_program = {}
    for name, label, t, mb, cpu in two.programs:
        key = name
        if name == "grib2rec":
            key = "grib2rec " + ("analyses" if label.endswith(" analysis") else "members")
        n, tt, peak, cc = by_program.get(key, (0, 0.0, 0.0, 0.0))
        by_program[key] = (n + 1, tt + t, max(peak, mb), cc + cpu)
    total = sum(t for _, _, t, _, _ in two.programs)
    print("the programs inside the run on 2 cores:")
    print(f"{'program':<20}{'runs':>6}{'seconds':>10}{'processor':>11}{'peak MB':>10}")
    for name, (n, tt, peak, cc) in sorted(by_program.items(), key=lambda x: -x[1][1]):
        print(f"{name:<20}{n:>6}{tt:>10.2f}{cc:>11.2f}{peak:>10.1f}")
    print(f"--cores 1, processor seconds: earlier way {before.cpu:.2f}, this one {after.cpu:.2f} "
          f"(the first season, making the tables: {first.cpu:.2f}); --cores 2: {two.wall:.2f} s wall, the programs' "
          f"own times {total:.2f} s in all (untimed: {two_plain.wall:.2f} s wall); --cores 1: "
          f"{first.wall:.2f} s wall; the engine's "
          f"peak {two.engine_mb:.0f} MB; load average {os.getloadavg()[0]:.1f}")
    worst = max(by_program, key=lambda k: by_program[k][2])
    figure("season processor time --cores 1, earlier way / this one", before.cpu / after.cpu,
           ">=", 2.5)
    print(f"{'  the same against the first season, which makes the tables':<60} = "
          f"{before.cpu / first.cpu:10.3f}")
    figure("season wall, 2 cores / (programs' own times / 2)", two.wall / (total / 2), "<=", 1.5)
    figure("season wall, 1 core / 2 cores", first.wall / two_plain.wall, ">=", 1.6)
    figure(f"peak memory of a step, MB ({worst})", by_program[worst][2], "<=", 64)
    return 0


if __name__ == "__main__":
    sys.exit(main())
