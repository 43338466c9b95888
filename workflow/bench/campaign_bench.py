#!/usr/bin/python3
"""campaign_bench: the sample campaign (two seasons over the same 30 days and their comparison)
run as one workflow, against its two seasons run one after the other.

  - the campaign's wall time with --cores 2 against the wall times of its two seasons, each run
    alone with --cores 2, one after the other (target at most 0.6). The campaign interleaves the
    two seasons' steps, so that one season's single-program steps (ensverify, the scoring tools,
    the page) run beside the other's, remaps each analysis day once for both, and pays the
    engine's start once; it also makes the comparison, which the seasons alone do not.

Every run starts from empty outputs with the remap tables already in the cache (a first run
makes them), and the rounds alternate between the two ways; the figure is the ratio of the
medians. The baselines are measured in the same run. Installed as <build>/bin/campaign_bench and
run by tools/bench with the other benchmarks; arguments of Google Benchmark are ignored. The
sample campaign is written under PRECIP_BENCH_DATA when it is set.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
BIN = os.environ.get("PRECIP_BIN", HERE)  # installed beside the programs
SRC = os.environ.get("PRECIP_SRC", "@PRECIP_SRC@")
SEASON = os.path.join(SRC, "tools", "season")
ROUNDS = 3


def figure(name, value, op, limit):
    ok = value <= limit if op == "<=" else value >= limit
    print(f"{name:<60} = {value:10.3f} (target {op} {limit:g}) {'ok' if ok else 'MISSED'}")
    return ok


def run(config, env):
    """Wall seconds of tools/season on `config` with 2 cores."""
    start = time.perf_counter()
    p = subprocess.run([SEASON, config, "--cores", "2", "--bin", BIN], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"campaign_bench: tools/season {config} failed: {p.stderr.decode()[-2000:]}")
    return wall


def main():
    work = tempfile.mkdtemp(prefix="campaign_bench.", dir=os.environ.get("PRECIP_BENCH_DATA"))
    try:
        p = subprocess.run([os.path.join(BIN, "sampledata"), "--dir", work, "campaign"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if p.returncode != 0:
            sys.exit(f"campaign_bench: sampledata campaign failed: {p.stderr.decode()}")
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))
        out = os.path.join(work, "out")
        configs = {n: os.path.join(work, n + ".yaml") for n in ("a", "b", "campaign")}
        run(configs["campaign"], env)  # makes the remap tables
        alone, together = [], []
        for _ in range(ROUNDS):
            shutil.rmtree(out)
            a = run(configs["a"], env)
            b = run(configs["b"], env)
            alone.append((a, b))
            shutil.rmtree(out)
            together.append(run(configs["campaign"], env))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    seq = statistics.median(a + b for a, b in alone)
    both = statistics.median(together)
    print("rounds, seconds wall on 2 cores (season a, season b; the campaign): "
          + "; ".join(f"{a:.2f} + {b:.2f}, {c:.2f}" for (a, b), c in zip(alone, together))
          + f"; load average {os.getloadavg()[0]:.1f}")
    figure("campaign wall / its two seasons one after the other", both / seq, "<=", 0.6)
    return 0


if __name__ == "__main__":
    sys.exit(main())
