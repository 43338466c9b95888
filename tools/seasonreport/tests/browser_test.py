#!/usr/bin/python3
"""browser_test: the season report and the comparison page in a real browser.

Chromium runs headless with its network cut off and is driven over the DevTools protocol. For
each page: no console error or exception, no request but the page's own file: URL and data:
URIs, no script but the page's own, every section's chart present, every id unique and every
reference inside an SVG resolved within that SVG, the tables' numbers equal to the CSV files'
fields, and a screenshot 1280 px wide that is drawn (not blank). The pages come from crafted
seasons (seasonreport_fixture): a full one, one whose names and paths hold markup and scripts,
one with PNG charts only, no ensemble scores and no season.json, and a comparison of two systems.

  browser_test.py SEASONREPORT FIXTURE [SHOTS_DIR]

Exits 77 (skipped) only when chromium is not installed.
"""

import base64
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

try:
    import websocket  # Debian: python3-websocket
except ImportError:
    websocket = None


class Failed(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failed(what)


class Browser:
    def __init__(self, tmp):
        exe = shutil.which("chromium")
        self.profile = os.path.join(tmp, "profile")
        args = [exe, "--headless=new", "--remote-debugging-port=0", f"--user-data-dir={self.profile}",
                "--disable-gpu", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--hide-scrollbars", "--window-size=1280,900", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(300):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            if self.proc.poll() is not None:
                raise Failed("chromium ended: " + self.proc.stderr.read().decode(errors="replace")[-400:])
            time.sleep(0.1)
        else:
            raise Failed("chromium gave no DevTools port")
        port = int(open(port_file).read().split()[0])
        pages = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10))
        url = next(p["webSocketDebuggerUrl"] for p in pages if p["type"] == "page")
        self.ws = websocket.create_connection(url, timeout=60, suppress_origin=True)
        self.next = 0
        self.events = []

    def call(self, method, **params):
        self.next += 1
        me = self.next
        self.ws.send(json.dumps({"id": me, "method": method, "params": params}))
        while True:
            m = json.loads(self.ws.recv())
            if m.get("id") == me:
                if "error" in m:
                    raise Failed(f"{method}: {m['error']}")
                return m.get("result", {})
            if "method" in m:
                self.events.append(m)

    def wait_for(self, method, seconds=60):
        end = time.time() + seconds
        while time.time() < end:
            for k, e in enumerate(self.events):
                if e["method"] == method:
                    del self.events[k]
                    return e
            self.ws.settimeout(max(0.1, end - time.time()))
            m = json.loads(self.ws.recv())
            if "method" in m:
                self.events.append(m)
        raise Failed(f"no {method} within {seconds} s")

    def js(self, expr):
        r = self.call("Runtime.evaluate", expression=expr, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise Failed(f"evaluating {expr[:60]}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def close(self):
        try:
            self.ws.close()
        finally:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def open_page(b, path, shot):
    """Loads the page with the network off; returns the problems seen while loading."""
    b.events.clear()
    for d in ("Page", "Runtime", "Log", "Network"):
        b.call(f"{d}.enable")
    b.call("Network.emulateNetworkConditions", offline=True, latency=0, downloadThroughput=-1,
           uploadThroughput=-1)
    b.call("Emulation.setDeviceMetricsOverride", width=1280, height=900, deviceScaleFactor=1, mobile=False)
    url = "file://" + os.path.abspath(path)
    b.call("Page.navigate", url=url)
    b.wait_for("Page.loadEventFired")
    b.js("new Promise(r => setTimeout(r, 300))")  # late console messages
    problems = []
    for e in b.events:
        m, p = e["method"], e["params"]
        if m == "Network.requestWillBeSent":
            u = p["request"]["url"]
            if u != url and not u.startswith("data:"):
                problems.append(f"request to {u}")
        elif m == "Runtime.consoleAPICalled" and p["type"] in ("error", "assert"):
            problems.append("console error: " + " ".join(str(a.get("value", a.get("description"))) for a in p["args"]))
        elif m == "Runtime.exceptionThrown":
            problems.append("exception: " + p["exceptionDetails"].get("text", ""))
        elif m == "Log.entryAdded" and p["entry"]["level"] == "error":
            problems.append("log error: " + p["entry"]["text"])
    shot_png = base64.b64decode(b.call("Page.captureScreenshot", format="png")["data"])
    if shot:
        with open(shot, "wb") as f:
            f.write(shot_png)
    return problems, shot_png


def png_pixels(data):
    """Width, height and RGB rows of an 8-bit RGB or RGBA PNG, non-interlaced."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "screenshot is not a PNG")
    at, idat, w = 8, b"", 0
    while at < len(data):
        n = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype = int.from_bytes(body[:4], "big"), int.from_bytes(body[4:8], "big"), body[8], body[9]
            check(depth == 8 and ctype in (2, 6), f"screenshot PNG of depth {depth} type {ctype}")
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw, rows, prev, stride, k = zlib.decompress(idat), [], bytearray(w * bpp), w * bpp, 0
    for _ in range(h):
        f, line = raw[k], bytearray(raw[k + 1:k + 1 + stride])
        k += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            c = prev[i - bpp] if i >= bpp else 0
            up = prev[i]
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + up) & 255
            elif f == 3:
                line[i] = (line[i] + (a + up) // 2) & 255
            elif f == 4:
                pa, pb, pc = abs(up - c), abs(a - c), abs(a + up - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else up if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, bpp, rows


def check_drawn(shot):
    w, h, bpp, rows = png_pixels(shot)
    check(w == 1280, f"screenshot is {w} px wide, not 1280")
    colours, inked = set(), 0
    for y in range(0, h, 3):
        r = rows[y]
        for x in range(0, w, 3):
            p = r[x * bpp:x * bpp + 3]
            colours.add(p)
            inked += p != b"\xff\xff\xff"
    total = ((h + 2) // 3) * ((w + 2) // 3)
    check(len(colours) > 20, f"screenshot has {len(colours)} colours: blank")
    check(inked > total // 100, f"screenshot has {inked} of {total} sampled pixels drawn: blank")


STRUCTURE = r"""(() => {
  const ids = {}; let dup = [];
  document.querySelectorAll('[id]').forEach(e => { if (ids[e.id]) dup.push(e.id); ids[e.id] = 1; });
  let dangling = [];
  document.querySelectorAll('svg').forEach(svg => {
    svg.querySelectorAll('use').forEach(u => {
      const h = u.getAttribute('href') || u.getAttribute('xlink:href') || '';
      const t = h.startsWith('#') ? document.getElementById(h.slice(1)) : null;
      if (!t || t.closest('svg') !== svg.closest('figure svg, svg')) dangling.push(h);
    });
  });
  const charts = {};
  ['maps', 'probabilistic', 'ensemble', 'series'].forEach(s => {
    charts[s] = document.querySelectorAll('#' + s + ' figure svg, #' + s + ' figure img').length;
  });
  const scripts = document.querySelectorAll('script').length;
  return {dup, dangling, charts, scripts, sections: Array.from(document.querySelectorAll('section')).map(s => s.id)};
})()"""

TABLES = r"""Array.from(document.querySelectorAll('table[data-csv][data-keys]')).map(t => ({
  csv: t.dataset.csv, keys: t.dataset.keys.split(','),
  rows: Array.from(t.tBodies[0].rows).map(r => ({key: r.dataset.key,
    cells: Array.from(r.querySelectorAll('[data-col]')).map(c => [c.dataset.col, c.dataset.v, c.textContent])}))}))"""


def shown(field):
    if field in ("NA", ""):
        return "NA"
    return "%.4g" % float(field)


def check_tables(b, season):
    tables = b.js(TABLES)
    check(tables, "no table of scores on the page")
    cells = 0
    for t in tables:
        with open(os.path.join(season, t["csv"])) as f:
            rows = list(csv.DictReader(f))
        index = {",".join(r[k] for k in t["keys"]): r for r in rows}
        for r in t["rows"]:
            check(r["key"] in index, f"{t['csv']}: row {r['key']} is not in the file")
            row = index[r["key"]]
            for col, v, text in r["cells"]:
                check(row[col] == v, f"{t['csv']} {r['key']} {col}: page {v}, file {row[col]}")
                if col not in ("threshold", "forecast"):
                    check(text == shown(v), f"{t['csv']} {r['key']} {col}: shows {text} for {v}")
                cells += 1
    return cells


def report_case(b, tool, fixture, tmp, shots, name, fixture_args, want_charts):
    season = os.path.join(tmp, name)
    subprocess.run([fixture, season] + fixture_args, check=True)
    page = os.path.join(tmp, name + ".html")
    subprocess.run([tool, season, "-o", page], check=True)
    check(os.path.getsize(page) < 5 * 1024 * 1024, f"{name}: page of {os.path.getsize(page)} bytes")
    problems, shot = open_page(b, page, os.path.join(shots, name + ".png") if shots else None)
    check(not problems, f"{name}: " + "; ".join(problems))
    s = b.js(STRUCTURE)
    check(s["sections"] == ["season", "maps", "probabilistic", "ensemble", "series"], f"{name}: sections {s['sections']}")
    check(not s["dup"], f"{name}: ids used twice: {s['dup'][:5]}")
    check(not s["dangling"], f"{name}: references that do not resolve in their SVG: {s['dangling'][:5]}")
    check(s["scripts"] == 1, f"{name}: {s['scripts']} scripts on the page")
    for sec, n in want_charts.items():
        check(s["charts"][sec] >= n, f"{name}: section {sec} has {s['charts'][sec]} charts, {n} wanted")
    check_drawn(shot)
    cells = check_tables(b, season)
    return season, cells


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    tool, fixture = sys.argv[1], sys.argv[2]
    shots = sys.argv[3] if len(sys.argv) > 3 else None
    if not shutil.which("chromium"):
        print("browser_test: chromium is not installed: skipped")
        return 77
    if websocket is None:
        print("browser_test: the Python module websocket is missing (Debian: python3-websocket)")
        return 1
    if shots:
        os.makedirs(shots, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="seasonreport-browser-")
    b = None
    try:
        b = Browser(tmp)
        full = {"maps": 3, "probabilistic": 2, "ensemble": 4, "series": 3}
        _, cells = report_case(b, tool, fixture, tmp, shots, "full", [], full)
        print(f"full season: {cells} table cells equal to the CSV fields")

        report_case(b, tool, fixture, tmp, shots, "hostile", ["--hostile"], full)
        text = b.js("document.body.innerText")
        for frag in ("<script>window.__pwned=1</script>", "<img src=x onerror=\"window.__pwned=2\">",
                     "/seasons/a&b/<season>.yaml", "&amp;\"q\"'s'<b>x</b>"):
            check(frag in text, f"hostile: {frag!r} is not shown as text")
        check(b.js("typeof window.__pwned") == "undefined", "hostile: an injected script ran")
        check(b.js("document.querySelectorAll('b, img[src=\"x\"]').length") == 0, "hostile: injected markup became elements")
        print("hostile season: every outside text shown as text, nothing ran")

        report_case(b, tool, fixture, tmp, shots, "degraded", ["--png-charts", "--no-ensscores", "--no-json"],
                    {"maps": 3, "probabilistic": 2, "series": 1})
        missing = b.js("document.querySelectorAll('#ensemble .missing').length")
        check(missing >= 4, f"degraded: {missing} notes of what was not computed in the ensemble section")
        check("2024-07-01 to 2024-07-30" in b.js("document.getElementById('season').innerText"),
              "degraded: the dates were not read from the analyses' file names")
        print("degraded season: PNG charts, absent tables named, dates from file names")

        a, bdir = os.path.join(tmp, "full"), os.path.join(tmp, "sysB")
        subprocess.run([fixture, bdir, "--changed"], check=True)
        page = os.path.join(tmp, "compare.html")
        subprocess.run([tool, "--compare", a, bdir, "-o", page, "--boot", "200"], check=True)
        problems, shot = open_page(b, page, os.path.join(shots, "compare.png") if shots else None)
        check(not problems, "compare: " + "; ".join(problems))
        check_drawn(shot)
        cells = b.js("document.querySelectorAll('table.scorecard td[data-verdict]').length")
        check(cells >= 8 * 12, f"compare: the scorecard has {cells} cells")
        verdicts = b.js("Array.from(document.querySelectorAll('table.scorecard td[data-verdict]'))"
                        ".map(c => c.dataset.score + '@' + c.dataset.threshold + '=' + c.dataset.verdict)")
        for want in ("pod@0.254=2", "bs@2.54=-2", "crps@=-2", "ets@12.7=0"):
            check(want in verdicts, f"compare: scorecard lacks {want}")
        print(f"comparison: {cells} scorecard cells")
    except Failed as e:
        print(f"browser_test: {e}")
        return 1
    finally:
        if b:
            b.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print("browser_test: all pages passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
