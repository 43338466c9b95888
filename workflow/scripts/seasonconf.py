"""A season's description, read and checked before anything runs.

The season's YAML file names 30 dates in order, for each of the nine members (cn, p1..p4,
n1..n4, in that order) the path pattern of its daily inputs, the path pattern of the daily
analyses and an output directory (see workflow/config/example.yaml). Relative paths are taken
from the YAML file's folder. Every daily input must exist, and its kind (Grid listing, one-record
file, GRIB) is taken from the config or, by default, from the file's content: a one-record file
has a length word L at both ends and is L + 8 bytes long, a GRIB file holds "GRIB" near its start
(after an optional bulletin header), a Grid listing is text.

The day of a date is the 24 hours ending at `day_ends` UTC (12 unless given) on it. A GRIB input
may be several files a day: with `hours: H1-H2` the forecast hours H1 to H2 of one run (the run
whose hour H2 is the end of the day), with `period: day` the day's own 24 hours in absolute time.
A pattern then names each file through {fh} (the forecast hour) and {run} (the run's time), or
{valid} (the end of a file's period, every hour of the day); every file of those that exists is
the day's input, and the files must come at a regular step up to the day's end, so a missing one
is named. `path` may list several patterns: a day takes the files of the first that has any; a
day whose one file is a Grid listing or a one-record file is that day as it is.

A campaign's YAML names several seasons (each its YAML file, or the season written out in
place), the comparisons of seasons over the same dates, and the comparisons' directory; every
season is checked as when it runs alone.

load() returns a Season, load_any() a Season or a Campaign; both raise Refused with one line per
problem, each naming the season, date and member where there is one. Run as a script,
`seasonconf.py check YAML` prints the problems and exits 2, or prints nothing and exits 0;
`seasonconf.py output YAML` prints the output directory (a campaign's: its comparisons').
"""

import datetime
import json
import os
import re
import string
import sys

import yaml

MEMBERS = ["cn", "p1", "p2", "p3", "p4", "n1", "n2", "n3", "n4"]
DAYS = 30
VERIFICATION_POINTS = 502 * 543
OBSERVATION_POINTS = 1121 * 881
SUITE_GRID_POINTS = (VERIFICATION_POINTS, OBSERVATION_POINTS, 903 * 675)
MEMBER_KINDS = ("auto", "listing", "record", "grib")
ANALYSIS_KINDS = ("auto", "record", "grib")
PATTERN_FIELDS = ("date", "ymd", "yyyy", "mm", "dd", "member")
HOURS_FIELDS = ("fh", "run")      # with hours: the forecast hour and the run's time
PERIOD_FIELDS = ("valid",)        # with period: the end of a file's period
DAY_FIELDS = ("date", "ymd", "dd", "run", "valid")
PERIODS = ("day",)
PROGRAMS = ("grib2rec", "tallyreset", "ensverify")
HOUR = datetime.timedelta(hours=1)
MAP_FILES = ("prob.dat", "ST4.dat")
SWITCHES = ("auto", True, False)


class Refused(Exception):
    """The season cannot run; args[0] is the list of reasons, one line each."""


class Input:
    """One daily input: its files, what they are and how grib2rec picks from them.

    paths: the day's files (one, or those of the hours or the period); hours: "H1-H2" or None;
    period: "START/END" in UTC ("2024-06-30T12/2024-07-01T12") or None."""

    def __init__(self, date, member, paths, kind, select, message, hours=None, period=None):
        self.date, self.member, self.paths = date, member, paths
        self.kind, self.select, self.message = kind, select, message
        self.hours, self.period = hours, period


class Source:
    """A member's or the analysis' entry: its patterns and options."""

    def __init__(self, patterns, kind, select, message, hours, period):
        self.patterns, self.kind, self.select, self.message = patterns, kind, select, message
        self.hours, self.period = hours, period  # (H1, H2) or None; "day" or None


class Season:
    pass


def _stamp(d):
    return {"date": d.isoformat(), "ymd": d.strftime("%Y%m%d"), "yyyy": d.strftime("%Y"),
            "mm": d.strftime("%m"), "dd": d.strftime("%d")}


def _sniff(path, points):
    """The kind of a daily input from its content: 'record', 'grib', 'listing', or a reason.

    points: the reals a one-record input must hold, a number or a tuple of the numbers allowed."""
    sizes = points if isinstance(points, tuple) else (points,)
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
            if n not in [4 * p for p in sizes]:
                if len(sizes) > 1:
                    return None, (f"{path} is one record of {n} bytes, not of a suite grid "
                                  f"({', '.join(str(4 * p) for p in sizes)})")
                return None, (f"{path} is one record of {n} bytes, not {4 * sizes[0]} "
                              f"({sizes[0]} reals of the grid)")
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


def _hours(raw, where, problems):
    """(H1, H2) of `hours: H1-H2`, or None after noting the problem."""
    text = str(raw).strip()
    parts = text.split("-")
    if len(parts) != 2 or not all(p.strip().isdigit() for p in parts):
        problems.append(f"{where}: hours '{raw}' is not H1-H2, two forecast hours such as 12-36")
        return None
    h1, h2 = int(parts[0]), int(parts[1])
    if h2 - h1 != 24:
        problems.append(f"{where}: hours {h1}-{h2} span {h2 - h1} hours; a day is 24")
        return None
    return h1, h2


def _source(raw, where, kinds, problems):
    """The Source of a member's or the analysis's entry, or None."""
    if isinstance(raw, str):
        raw = {"path": raw}
    if not isinstance(raw, dict):
        problems.append(f"{where}: give a path pattern (a string, or a mapping with 'path')")
        return None
    patterns = raw.get("path")
    if isinstance(patterns, str):
        patterns = [patterns]
    if (not isinstance(patterns, list) or not patterns
            or not all(isinstance(p, str) and p for p in patterns)):
        problems.append(f"{where}: give a path pattern (a string, or a mapping with 'path': a "
                        "pattern or a list of them)")
        return None
    unknown = set(raw) - {"path", "kind", "select", "message", "hours", "period"}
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
    hours = _hours(raw["hours"], where, problems) if "hours" in raw else None
    period = raw.get("period")
    if period is not None and period not in PERIODS:
        problems.append(f"{where}: period '{period}' is not one of {', '.join(PERIODS)} (the "
                        "day's own 24 hours)")
    if "hours" in raw and period is not None:
        problems.append(f"{where}: give hours (of a forecast run) or period (in absolute time), "
                        "not both")
    if ("hours" in raw or period is not None) and kind not in ("auto", "grib"):
        problems.append(f"{where}: hours and period pick from GRIB files, not kind '{kind}'")
    allowed = set(PATTERN_FIELDS)
    allowed |= set(HOURS_FIELDS) if "hours" in raw else set()
    allowed |= set(PERIOD_FIELDS) if period is not None else set()
    ok = True
    for pattern in patterns:
        fields = set()
        try:
            for _, field, _, _ in string.Formatter().parse(pattern):
                if field is not None:
                    fields.add(field)
        except ValueError as e:
            problems.append(f"{where}: bad pattern '{pattern}': {e}")
            ok = False
            continue
        for field, key in [(f, "hours") for f in HOURS_FIELDS] + [(f, "period") for f in
                                                                    PERIOD_FIELDS]:
            if field in fields and field not in allowed:
                problems.append(f"{where}: pattern '{pattern}' uses {{{field}}}, which needs "
                                f"'{key}'")
                fields.discard(field)
                ok = False
        bad = fields - allowed - set(HOURS_FIELDS) - set(PERIOD_FIELDS)
        if bad:
            problems.append(f"{where}: pattern '{pattern}' has unknown fields {sorted(bad)} "
                            f"(known: {', '.join('{' + f + '}' for f in sorted(allowed))})")
            ok = False
            continue
        if not fields & set(DAY_FIELDS):
            problems.append(f"{where}: pattern '{pattern}' names no day ({{date}}, {{ymd}} or "
                            f"{{dd}}): every day would read the same file")
            ok = False
            continue
        try:  # a format the field's value does not take, such as {fh:%Y}
            _fill(pattern, "x", datetime.date(2000, 1, 1), 0, datetime.datetime(2000, 1, 1),
                  datetime.datetime(2000, 1, 1))
        except (ValueError, TypeError) as e:
            problems.append(f"{where}: bad pattern '{pattern}': {e}")
            ok = False
    if not ok:
        return None
    return Source(patterns, kind, {str(k): str(v) for k, v in select.items()}, message, hours,
                  period)


def _fill(pattern, who, d, fh=None, run=None, valid=None):
    """The pattern with the fields of member `who` on date `d` (and of a file, where given)."""
    return pattern.format(member=who, fh=fh, run=run, valid=valid, **_stamp(d))


def _day_files(src, who, d, here, day_end):
    """The day's files for the first of src's patterns that has any: (files, missing, several),
    missing the first file the day lacks (or None), several True when the files come from the
    hours or the period ({fh}, {valid}); with no file at all, ([], the file of the day's end of
    the first pattern, False)."""
    first_missing = None
    for pattern in src.patterns:
        fields = {f for _, f, _, _ in string.Formatter().parse(pattern) if f is not None}
        if src.hours and "fh" in fields:
            h1, h2 = src.hours
            run = day_end - h2 * HOUR
            steps = list(range(0, h2 + 1))
            start, end = h1, h2
            path_of = lambda h, run=run, pattern=pattern: here(_fill(pattern, who, d, h, run))
        elif src.period and "valid" in fields:
            steps = list(range(1, 25))  # hours after the day's start
            start, end = 0, 24
            path_of = lambda h, pattern=pattern: here(_fill(pattern, who, d,
                                                            valid=day_end + (h - 24) * HOUR))
        else:
            run = day_end - src.hours[1] * HOUR if src.hours else None
            path = here(_fill(pattern, who, d, run=run))
            if os.path.isfile(path):
                return [path], None, False
            first_missing = first_missing or path
            continue
        found = [h for h in steps if os.path.isfile(path_of(h))]
        if not found:
            first_missing = first_missing or path_of(end)
            continue
        # The files come every `step` hours up to the day's end; when they start before the
        # day, the one at its start is needed as well (a running total is taken from it).
        step = min((b - a for a, b in zip(found, found[1:])), default=None)
        need = {end}
        if step:
            need |= set(range(end, start, -step))
        if start > 0 and found[0] <= start:
            need.add(start)
        lacking = sorted(need - set(found))
        return [path_of(h) for h in found], (path_of(lacking[0]) if lacking else None), True
    return [], first_missing, False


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
    cfg = _read_yaml(path)
    if not isinstance(cfg, dict):
        raise Refused([f"{path}: a mapping with dates, members, analysis and output expected"])
    return from_dict(cfg, os.path.dirname(os.path.abspath(path)))


def from_dict(cfg, base):
    """The checked season of the mapping `cfg`, relative paths taken from the folder `base`."""
    problems = []

    def here(p):
        return os.path.normpath(os.path.join(base, os.path.expanduser(str(p))))

    known = {"dates", "members", "analysis", "output", "bin", "maps", "netcdf", "scores", "bins",
             "day_ends", "report"}
    unknown = set(cfg) - known
    if unknown:
        problems.append(f"unknown keys {sorted(unknown)} (known: {', '.join(sorted(known))})")

    s = Season()
    dates = _dates(cfg.get("dates"), problems)
    s.day_ends = cfg.get("day_ends", 12)
    if not isinstance(s.day_ends, int) or isinstance(s.day_ends, bool) or not 0 <= s.day_ends <= 23:
        problems.append(f"day_ends: give the hour (UTC, 0 to 23) at which a date's day ends, "
                        f"not '{s.day_ends}'")
        s.day_ends = 12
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
    s.report = _switch(cfg, "report", problems)
    s.bins = cfg.get("bins")
    if s.bins is not None and (not isinstance(s.bins, int) or s.bins < 1):
        problems.append("bins: give a whole number of probability bins from 1")

    if problems:
        raise Refused(problems)
    s.sources = sources
    s.patterns = {who: [here(p) for p in src.patterns] for who, src in sources.items()}

    # Every daily input, its kind and whether it can be used as it is.
    s.inputs = {}
    for who, src in sources.items():
        points = SUITE_GRID_POINTS if who == "obs" else VERIFICATION_POINTS
        for d in dates:
            date = d.isoformat()
            label = f"{date} {'analysis' if who == 'obs' else who}"
            end = datetime.datetime.combine(d, datetime.time(s.day_ends))
            paths, lacking, several = _day_files(src, who, d, here, end)
            if lacking:
                problems.append(f"{label}: missing daily input {lacking}")
                continue
            kinds = set()
            for p in paths:
                k = src.kind
                if k == "auto" or several:
                    k, why = _sniff(p, points)
                    if why:
                        problems.append(f"{label}: {why}")
                        break
                    if several and k != "grib":
                        problems.append(f"{label}: {p} is not GRIB; every file of "
                                        f"{'forecast hours' if src.hours else 'a period'} is")
                        break
                    if who == "obs" and k == "listing":
                        problems.append(f"{label}: {p} is text; an analysis is GRIB or one "
                                        "record")
                        break
                elif k == "record" and who != "obs":
                    why = _check_record(p, points)
                    if why:
                        problems.append(f"{label}: {why}")
                        break
                kinds.add(k)
            else:
                period = None
                if src.period:
                    period = f"{(end - 24 * HOUR):%Y-%m-%dT%H}/{end:%Y-%m-%dT%H}"
                hours = f"{src.hours[0]}-{src.hours[1]}" if src.hours else None
                kind = kinds.pop()
                if kind != "grib":  # hours and period pick from GRIB; anything else is the day
                    period = hours = None
                s.inputs[(who, date)] = Input(date, who, paths, kind, src.select, src.message,
                                              hours, period)
    if problems:
        raise Refused(problems)

    need = list(PROGRAMS)
    if any(i.kind == "listing" for i in s.inputs.values()):
        need.append("listgrid_clip")
    for program in need:
        if not os.access(os.path.join(s.bin, program), os.X_OK):
            problems.append(f"program {program} not found in {s.bin} (build it, or set 'bin')")
    # The later steps: 'auto' runs a step when its tool is built; 'scores' covers both scoring
    # tools, each run when built.
    for step, tool, wanted in (("netcdf", "rec2nc", s.netcdf), ("maps", "gridview",
                               "auto" if s.maps else False), ("scores", "probscores", s.scores),
                               ("ensscores", "ensscores", s.scores),
                               ("report", "seasonreport", s.report)):
        built = os.access(os.path.join(s.bin, tool), os.X_OK)
        if wanted is True and not built:
            problems.append(f"{'scores' if step == 'ensscores' else step}: tool {tool} not "
                            f"found in {s.bin}")
        setattr(s, "do_" + step, bool(wanted) and built)
    if problems:
        raise Refused(problems)
    return s


def season_json(s, programs, finished):
    """The text of season.json, the season as seasonreport reads it: its dates, the members and
    the analysis (patterns, kinds of input and their days, GRIB selection), the maps, the
    programs `programs` (name -> version text) and the run (`finished`, a UTC time text). It
    holds nothing that differs between two runs of the same season on other machines or into
    other output directories, so that equal runs give equal bytes. Every text goes through
    json.dumps."""
    def entry(who):
        src = s.sources[who]
        counts = {}
        for d in s.dates:
            k = s.inputs[(who, d)].kind
            counts[k] = counts.get(k, 0) + 1
        e = {}
        if who != "obs":
            e["name"] = who
        e["pattern"] = "; ".join(s.patterns[who])
        e["patterns"] = s.patterns[who]
        e["kind"] = src.kind
        e["days"] = {k: counts[k] for k in ("listing", "record", "grib") if k in counts}
        if src.select:
            e["select"] = dict(src.select)
        if src.message:
            e["message"] = src.message
        if src.hours:
            e["hours"] = f"{src.hours[0]}-{src.hours[1]}"
        if src.period:
            e["period"] = src.period
        return e

    maps = {}
    for f, r in s.maps:
        maps.setdefault(f, []).append(r)
    doc = {"format": "precip-season 1", "dates": list(s.dates),
           "day_ends": s.day_ends,
           "members": [entry(m) for m in MEMBERS], "analysis": entry("obs")}
    if maps:
        doc["maps"] = maps
    doc["programs"] = dict(programs)
    doc["run"] = {"finished": finished}
    return json.dumps(doc, indent=1) + "\n"


class Campaign:
    """Seasons of several systems over one or more periods, run as one workflow.

    seasons: name -> Season, in the YAML's order; compare: name -> the names of the seasons
    compared, the first the reference; output: where the comparisons go; boot, seed: the
    comparisons' bootstrap."""


NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9_.-]*$")
CAMPAIGN_KEYS = ("seasons", "compare", "output", "boot", "seed")


def is_campaign(cfg):
    """True when the mapping `cfg` describes a campaign (it names its seasons)."""
    return isinstance(cfg, dict) and "seasons" in cfg


def _read_yaml(path):
    try:
        with open(path) as f:
            return yaml.safe_load(f)
    except OSError as e:
        raise Refused([f"{path}: {e.strerror}"])
    except yaml.YAMLError as e:
        raise Refused([f"{path}: not YAML: {' '.join(str(e).split())}"])
    except UnicodeDecodeError as e:
        raise Refused([f"{path}: not YAML: not UTF-8 text (byte {e.start})"])


def campaign_from_dict(cfg, base):
    """The checked campaign of the mapping `cfg`, relative paths taken from the folder `base`.

    A season is given by its YAML file (relative to `base`) or written out in place as a
    mapping (its relative paths then taken from `base` too). Every season is checked as when it
    runs alone; beyond that the names must be plain, the output directories distinct, and the
    seasons of a comparison must share their dates."""
    problems = []
    unknown = set(cfg) - set(CAMPAIGN_KEYS)
    if unknown:
        problems.append(f"unknown keys {sorted(unknown)} (known: {', '.join(CAMPAIGN_KEYS)})")
    c = Campaign()
    c.output = None
    c.seasons = {}
    raw = cfg.get("seasons")
    if not isinstance(raw, dict) or not raw:
        raise Refused(problems + ["seasons: map each season's name to its YAML file"])
    for name, entry in raw.items():
        name = str(name)
        if not NAME.match(name):
            problems.append(f"seasons: '{name}' is not a plain name (letters, digits, . _ -)")
            continue
        try:
            if isinstance(entry, str) and entry:
                path = os.path.normpath(os.path.join(base, os.path.expanduser(entry)))
                sub = _read_yaml(path)
                if not isinstance(sub, dict):
                    raise Refused([f"{path}: a mapping with dates, members, analysis and "
                                   "output expected"])
                season = from_dict(sub, os.path.dirname(path))
            elif isinstance(entry, dict):
                season = from_dict(entry, base)
            else:
                raise Refused(["give the season's YAML file, or the season itself"])
        except Refused as e:
            problems += [f"season {name}: {line}" for line in e.args[0]]
            continue
        season.name = name
        c.seasons[name] = season
    if not isinstance(cfg.get("output"), str) or not cfg.get("output"):
        problems.append("output: give the directory of the comparisons")
    else:
        c.output = os.path.normpath(os.path.join(base, os.path.expanduser(cfg["output"])))
    c.boot, c.seed = cfg.get("boot", 1000), cfg.get("seed", 1)
    if not isinstance(c.boot, int) or isinstance(c.boot, bool) or not 0 <= c.boot <= 100000:
        problems.append(f"boot: give the bootstrap's replicates, 0 to 100000, not '{c.boot}'")
    if not isinstance(c.seed, int) or isinstance(c.seed, bool) or not 0 <= c.seed < 2 ** 64:
        problems.append(f"seed: give a whole number from 0, not '{c.seed}'")

    c.compare = {}
    named = {str(n) for n in cfg["seasons"]}  # refused or not
    raw = cfg.get("compare", {}) or {}
    if not isinstance(raw, dict):
        problems.append("compare: map each comparison's name to the seasons it compares")
        raw = {}
    for name, names in raw.items():
        name = str(name)
        where = f"compare: {name}"
        if not NAME.match(name):
            problems.append(f"compare: '{name}' is not a plain name (letters, digits, . _ -)")
            continue
        if not isinstance(names, list) or len(names) < 2:
            problems.append(f"{where}: give two seasons or more, the first the reference")
            continue
        names = [str(n) for n in names]
        unknown = [n for n in names if n not in named]
        if unknown:
            problems.append(f"{where}: no season {', '.join(unknown)} in seasons")
            continue
        if len(set(names)) != len(names):
            problems.append(f"{where}: a season named twice")
            continue
        if any(n not in c.seasons for n in names):
            continue  # refused above, with its reasons
        ref = c.seasons[names[0]]
        for n in names[1:]:
            other = c.seasons[n]
            if other.dates != ref.dates:
                first = next((f"date {k + 1}: {a} and {b}" for k, (a, b)
                              in enumerate(zip(ref.dates, other.dates)) if a != b), "")
                problems.append(f"{where}: seasons {names[0]} and {n} differ in their dates "
                                f"({first}); a comparison is over the same days")
        for n in names:
            other = c.seasons[n]
            if not (other.do_scores and other.do_ensscores):
                problems.append(f"{where}: season {n} is not scored (probscores and ensscores, "
                                f"its 'scores'); a comparison reads its scores/")
        if not os.access(os.path.join(ref.bin, "seasonreport"), os.X_OK):
            problems.append(f"{where}: tool seasonreport not found in {ref.bin}")
        c.compare[name] = names

    outputs = {}
    for name, season in c.seasons.items():
        if season.output in outputs:
            problems.append(f"seasons {outputs[season.output]} and {name} have the same output "
                            f"directory {season.output}")
        outputs.setdefault(season.output, name)
        if c.output == season.output:
            problems.append(f"output: the comparisons' directory is season {name}'s output")
    if problems:
        raise Refused(problems)
    return c


def load_any(path):
    """The checked season or campaign of the YAML file `path`."""
    cfg = _read_yaml(path)
    base = os.path.dirname(os.path.abspath(path))
    if is_campaign(cfg):
        return campaign_from_dict(cfg, base)
    if not isinstance(cfg, dict):
        raise Refused([f"{path}: a mapping with dates, members, analysis and output expected"])
    return from_dict(cfg, base)


def report(problems, what, out=sys.stderr, most=20):
    """Prints the reasons of a refusal, the first `most` of them and a count of the rest."""
    for line in problems[:most]:
        print(f"season: {line}", file=out)
    if len(problems) > most:
        print(f"season: ... and {len(problems) - most} more", file=out)
    print(f"season: {what} refused; nothing was run", file=out)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("check", "output", "outputs"):
        print("usage: seasonconf.py check|output|outputs SEASON.yaml|CAMPAIGN.yaml", file=sys.stderr)
        return 2
    try:
        s = load_any(argv[2])
    except Refused as e:
        report(e.args[0], argv[2])
        return 2
    if argv[1] == "output":
        print(s.output)
    elif argv[1] == "outputs":  # every directory the run writes into, the first its own
        print(s.output)
        for season in getattr(s, "seasons", {}).values():
            print(season.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
