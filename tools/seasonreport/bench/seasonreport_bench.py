#!/usr/bin/python3
"""seasonreport_bench: the season report's cost on the sample season.

  - the report of the sample season (seasonreport OUT) against the season's own processor time,
    the workflow run from the daily inputs to the scores, both as user + system CPU seconds of
    the processes started (target <= 0.05);
  - seasonreport --compare with 1000 replicates on two sample seasons (the season and a copy of
    it under another name): its time is printed, with the report's for scale.

  seasonreport_bench.py BIN_DIR [WORK_DIR]

The sample season is written and run in WORK_DIR (default: a temporary directory); a WORK_DIR
that already holds a finished run is reused for the report, but the season's processor time is
only known from a run made here.
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
SRC = os.path.normpath(os.path.join(HERE, "..", "..", ".."))


def cpu_of(args, **kw):
    """Runs args; the CPU seconds (user + system) of it and everything it waited for."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(sys.argv) > 1 else 2
    bin_dir = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="seasonreport-bench-")
    tool = os.path.join(bin_dir, "seasonreport")
    out = os.path.join(work, "out")
    os.makedirs(work, exist_ok=True)
    subprocess.run([os.path.join(bin_dir, "sampledata"), "season", "--dir", work], check=True, stdout=subprocess.DEVNULL)
    season = cpu_of([os.path.join(SRC, "tools", "season"), os.path.join(work, "season.yaml"), "--cores", "2",
                     "--bin", bin_dir], stderr=subprocess.DEVNULL)
    report = min(cpu_of([tool, out, "-o", os.path.join(work, "report.html")]) for _ in range(5))
    size = os.path.getsize(os.path.join(work, "report.html"))
    copy = os.path.join(work, "systemB")
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(out, copy, copy_function=os.link, ignore=shutil.ignore_patterns(".snakemake"))
    compare = cpu_of([tool, "--compare", out, copy, "-o", os.path.join(work, "compare.html"), "--boot", "1000"])
    print(f"season processor time {season:.2f} s, report {report:.3f} s ({size / 1e6:.2f} MB), "
          f"compare with 1000 replicates {compare:.3f} s")
    ratio = report / season
    ok = ratio <= 0.05
    print(f"{'report / season processor time':<52} = {ratio:10.4f} (target <= 0.05) {'ok' if ok else 'MISSED'}")
    print(f"{'compare, 1000 replicates, seconds':<52} = {compare:10.3f} (no target)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
