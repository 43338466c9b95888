"""A season's description, read and checked before anything runs.

The season's YAML file names 30 dates in order, for each of the nine members (cn, p1..p4,
n1..n4, in that order) the path pattern of its daily inputs, the path pattern of the daily
analyses and an output directory (see workflow/config/example.yaml). Relative paths are taken
from the YAML file's folder. Every daily input must exist, and its kind (Grid listing, one-record
file, GRIB) is taken from the config or, by default, from the file's content: a one-record file
has a length word L at both ends and is L + 8 bytes long, a GRIB file holds "GRIB" near its start
(after an optional bulletin header), a Grid listing is text.

load() returns a Season or raises Refused with one line per problem, each naming the date and
member where there is one. Run as a script, `seasonconf.py check YAML` prints the problems and
exits 2, or prints nothing and exits 0; `seasonconf.py output YAML` prints the output directory.
"""

import datetime
import os
import string
import sys

import yaml

MEMBERS = ["cn", "p1", "p2", "p3", "p4", "n1", "n2", "n3", "n4"]
DAYS = 30
VERIFICATION_POINTS = 502 * 543
OBSERVATION_POINTS = 1121 * 881
MEMBER_KINDS = ("auto", "listing", "record", "grib")
ANALYSIS_KINDS = ("auto", "record", "grib")
PATTERN_FIELDS = ("date", "ymd", "yyyy", "mm", "dd", "member")
PROGRAMS = ("listgrid_clip", "obsremap", "tallyreset", "ensverify")
MAP_FILES = ("prob.dat", "ST4.dat")
SWITCHES = ("auto", True, False)


class Refused(Exception):
    """The season cannot run; args[0] is the list of reasons, one line each."""


class Input:
    """One daily input: where it is and what it is."""

    def __init__(self, date, member, path, kind, select, message):
        self.date, self.member, self.path = date, member, path
        self.kind, self.select, self.message = kind, select, message


class Season:
    pass


def _stamp(d):
    return {"date": d.isoformat(), "ymd": d.strftime("%Y%m%d"), "yyyy": d.strftime("%Y"),
            "mm": d.strftime("%m"), "dd": d.strftime("%d")}


def _sniff(path, points):
    """The kind of a daily input from its content: 'record', 'grib', 'listing', or a reason."""
    try:
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            head = f.read(1024)
            tail = b""
            if size >= 8:
                f.seek(size - 4)
                tail = f.read(4)
    except OSError as e:
        return None, f"cannot read {path}: {e.strerror}"
    if size >= 8:
        n = int.from_bytes(head[:4], "little")
        if n + 8 == size and tail == head[:4]:
            if n != 4 * points:
                return None, (f"{path} is one record of {n} bytes, not {4 * points} "
                              f"({points} reals of the grid)")
            return "record", None
    if b"GRIB" in head[:256]:
        return "grib", None
    if head and all(b in b"\t\n\r" or 32 <= b < 127 for b in head):
        return "listing", None
    return None, f"{path} is neither a Grid listing, a one-record file nor GRIB"


def _check_record(path, points):
    """None when path is one record of `points` reals, else the reason."""
    kind, why = _sniff(path, points)
    if kind == "record":
        return None
    return why or f"{path} is not one record of {points} reals"


def _source(raw, where, kinds, problems):
    """(pattern, kind, select, message) of a member's or the analysis's entry."""
    if isinstance(raw, str):
        raw = {"path": raw}
    if not isinstance(raw, dict) or not isinstance(raw.get("path"), str) or not raw["path"]:
        problems.append(f"{where}: give a path pattern (a string, or a mapping with 'path')")
        return None
    unknown = set(raw) - {"path", "kind", "select", "message"}
    if unknown:
        problems.append(f"{where}: unknown keys {sorted(unknown)}")
    kind = raw.get("kind", "auto")
    if kind not in kinds:
        problems.append(f"{where}: kind '{kind}' is not one of {', '.join(kinds)}")
    select = raw.get("select", {}) or {}
    if not isinstance(select, dict):
        problems.append(f"{where}: 'select' must map GRIB keys to values")
        select = {}
    message = raw.get("message")
    if message is not None and (not isinstance(message, int) or message < 1):
        problems.append(f"{where}: 'message' must be a whole number from 1")
    fields = set()
    try:
        for _, field, _, _ in string.Formatter().parse(raw["path"]):
            if field is not None:
                fields.add(field)
    except ValueError as e:
        problems.append(f"{where}: bad pattern '{raw['path']}': {e}")
        return None
    bad = fields - set(PATTERN_FIELDS)
    if bad:
        problems.append(f"{where}: pattern '{raw['path']}' has unknown fields {sorted(bad)} "
                        f"(known: {', '.join('{' + f + '}' for f in PATTERN_FIELDS)})")
        return None
    if not fields & {"date", "ymd", "dd"}:
        problems.append(f"{where}: pattern '{raw['path']}' names no day ({{date}}, {{ymd}} or "
                        f"{{dd}}): every day would read the same file")
        return None
    return raw["path"], kind, {str(k): str(v) for k, v in select.items()}, message


def _dates(raw, problems):
    if not isinstance(raw, list):
        problems.append("dates: give a list of the season's 30 dates, YYYY-MM-DD")
        return []
    dates = []
    for k, d in enumerate(raw, 1):
        if isinstance(d, datetime.date) and not isinstance(d, datetime.datetime):
            dates.append(d)
            continue
        try:
            dates.append(datetime.date.fromisoformat(str(d)))
        except ValueError:
            problems.append(f"dates: entry {k} '{d}' is not a date YYYY-MM-DD")
    if len(raw) != DAYS:
        problems.append(f"dates: {len(raw)} dates given, a season has exactly {DAYS}")
    for a, b in zip(dates, dates[1:]):
        if b <= a:
            problems.append(f"dates: {b} follows {a}; dates must be in increasing order")
    return dates


def _switch(cfg, key, problems):
    v = cfg.get(key, "auto")
    if v not in SWITCHES:
        problems.append(f"{key}: give auto, true or false, not '{v}'")
        return "auto"
    return v


def load(path):
    """The checked season of the YAML file `path`."""
    try:
        with open(path) as f:
            cfg = yaml.safe_load(f)
    except OSError as e:
        raise Refused([f"{path}: {e.strerror}"])
    except yaml.YAMLError as e:
        raise Refused([f"{path}: not YAML: {' '.join(str(e).split())}"])
    if not isinstance(cfg, dict):
        raise Refused([f"{path}: a mapping with dates, members, analysis and output expected"])
    return from_dict(cfg, os.path.dirname(os.path.abspath(path)))


def from_dict(cfg, base):
    """The checked season of the mapping `cfg`, relative paths taken from the folder `base`."""
    problems = []

    def here(p):
        return os.path.normpath(os.path.join(base, os.path.expanduser(str(p))))

    known = {"dates", "members", "analysis", "output", "bin", "maps", "netcdf", "scores", "bins"}
    unknown = set(cfg) - known
    if unknown:
        problems.append(f"unknown keys {sorted(unknown)} (known: {', '.join(sorted(known))})")

    s = Season()
    dates = _dates(cfg.get("dates"), problems)
    s.dates = [d.isoformat() for d in dates]

    members = cfg.get("members")
    sources = {}
    if not isinstance(members, dict):
        problems.append("members: give the nine members cn, p1..p4, n1..n4 with their patterns")
    else:
        names = [str(m) for m in members]
        missing = [m for m in MEMBERS if m not in names]
        extra = [m for m in names if m not in MEMBERS]
        if missing:
            problems.append(f"members: {', '.join(missing)} missing; a season has all nine: "
                            f"{', '.join(MEMBERS)}")
        if extra:
            problems.append(f"members: {', '.join(extra)} not a member of the suite "
                            f"({', '.join(MEMBERS)})")
        if not missing and not extra and names != MEMBERS:
            problems.append(f"members: listed as {', '.join(names)}; give them in the suite's "
                            f"order {', '.join(MEMBERS)}")
        for m in MEMBERS:
            if m in members:
                sources[m] = _source(members[m], f"members: {m}", MEMBER_KINDS, problems)
    if "analysis" not in cfg:
        problems.append("analysis: give the path pattern of the daily analyses")
    else:
        sources["obs"] = _source(cfg["analysis"], "analysis", ANALYSIS_KINDS, problems)

    if not isinstance(cfg.get("output"), str) or not cfg.get("output"):
        problems.append("output: give the output directory")
    else:
        s.output = here(cfg["output"])

    here_dir = os.path.dirname(os.path.abspath(__file__))
    default_bin = os.path.normpath(os.path.join(here_dir, "..", "..", "build", "release", "bin"))
    s.bin = here(cfg["bin"]) if cfg.get("bin") else os.environ.get("PRECIP_BIN", default_bin)

    maps = cfg.get("maps", {}) or {}
    s.maps = []
    if not isinstance(maps, dict):
        problems.append("maps: map prob.dat or ST4.dat to a list of record numbers")
    else:
        for f, records in maps.items():
            limit = 8 * DAYS if f == "prob.dat" else DAYS
            if f not in MAP_FILES:
                problems.append(f"maps: '{f}' is not one of {', '.join(MAP_FILES)}")
                continue
            if not isinstance(records, list) or not all(
                    isinstance(r, int) and 1 <= r <= limit for r in records):
                problems.append(f"maps: {f}: give record numbers from 1 to {limit}")
                continue
            s.maps += [(f, r) for r in records]
    s.netcdf = _switch(cfg, "netcdf", problems)
    s.scores = _switch(cfg, "scores", problems)
    s.bins = cfg.get("bins")
    if s.bins is not None and (not isinstance(s.bins, int) or s.bins < 1):
        problems.append("bins: give a whole number of probability bins from 1")

    if problems:
        raise Refused(problems)

    # Every daily input, its kind and whether it can be used as it is.
    s.inputs = {}
    for who, (pattern, kind, select, message) in sources.items():
        points = OBSERVATION_POINTS if who == "obs" else VERIFICATION_POINTS
        for d in dates:
            date = d.isoformat()
            p = here(pattern.format(member=who, **_stamp(d)))
            label = f"{date} {'analysis' if who == 'obs' else who}"
            if not os.path.isfile(p):
                problems.append(f"{label}: missing daily input {p}")
                continue
            k = kind
            if k == "auto":
                k, why = _sniff(p, points)
                if why:
                    problems.append(f"{label}: {why}")
                    continue
                if who == "obs" and k == "listing":
                    problems.append(f"{label}: {p} is text; an analysis is GRIB or one record")
                    continue
            elif k == "record" and who != "obs":
                why = _check_record(p, points)
                if why:
                    problems.append(f"{label}: {why}")
                    continue
            s.inputs[(who, date)] = Input(date, who, p, k, select, message)
    if problems:
        raise Refused(problems)

    need = list(PROGRAMS)
    if any(i.kind == "grib" for i in s.inputs.values()):
        need.append("grib2rec")
    for program in need:
        if not os.access(os.path.join(s.bin, program), os.X_OK):
            problems.append(f"program {program} not found in {s.bin} (build it, or set 'bin')")
    # The later steps: 'auto' runs a step when its tool is built.
    for step, tool, wanted in (("netcdf", "rec2nc", s.netcdf), ("maps", "gridview",
                               "auto" if s.maps else False), ("scores", "probscores", s.scores)):
        built = os.access(os.path.join(s.bin, tool), os.X_OK)
        if wanted is True and not built:
            problems.append(f"{step}: tool {tool} not found in {s.bin}")
        setattr(s, "do_" + step, bool(wanted) and built)
    if problems:
        raise Refused(problems)
    return s


def report(problems, what, out=sys.stderr, most=20):
    """Prints the reasons of a refusal, the first `most` of them and a count of the rest."""
    for line in problems[:most]:
        print(f"season: {line}", file=out)
    if len(problems) > most:
        print(f"season: ... and {len(problems) - most} more", file=out)
    print(f"season: {what} refused; nothing was run", file=out)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("check", "output"):
        print("usage: seasonconf.py check|output SEASON.yaml", file=sys.stderr)
        return 2
    try:
        s = load(argv[2])
    except Refused as e:
        report(e.args[0], argv[2])
        return 2
    if argv[1] == "output":
        print(s.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
