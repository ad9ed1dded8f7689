#!/usr/bin/python3
"""Turns the measurements of bench/run into a Markdown report.

usage: report.py MANIFEST OUT.md

MANIFEST has one tab-separated line per database:
name, sites, indexed (1/0), hyperfine JSON, tool RSS kB (or -), floor RSS kB,
size of sites.json in bytes.
"""

import json
import math
import os
import platform
import subprocess
import sys
import time

RATIO_TARGET = 1.05
SMALL_GAP_MS = 1.0


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def mem_total_gib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / 1024 / 1024
    return 0.0


def version(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout.splitlines()[0].strip()
    except Exception:
        return "unknown"


def load(manifest):
    rows = []
    with open(manifest) as f:
        for line in f:
            name, sites, indexed, hf, rss_tool, rss_floor, size = line.rstrip("\n").split("\t")
            with open(hf) as h:
                results = {r["command"]: r for r in json.load(h)["results"]}
            rows.append({
                "name": name,
                "sites": int(sites),
                "indexed": indexed == "1",
                "median": {k: r["median"] * 1000 for k, r in results.items()},
                "stddev": {k: (r.get("stddev") or 0.0) * 1000 for k, r in results.items()},
                "runs": {k: len(r["times"]) for k, r in results.items()},
                "rss_tool": None if rss_tool == "-" else int(rss_tool),
                "rss_floor": int(rss_floor),
                "size": int(size),
            })
    return rows


def ms(x):
    return "—" if x is None else f"{x:.2f}"


def ok(flag):
    return "met" if flag else "**MISSED**"


def slope(points):
    # Least-squares exponent k of t ~ n^k.
    xs = [math.log(n) for n, _ in points]
    ys = [math.log(t) for _, t in points]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else float("nan")


def main():
    rows = load(sys.argv[1])
    out = sys.argv[2]
    have_tool = all("tool" in r["median"] for r in rows)
    commands = ["tool", "floor", "sqlite3-shell", "python"]
    misses = 0

    lines = []
    w = lines.append
    w("# sites-export benchmark")
    w("")
    w(f"Written by `bench/run` on {time.strftime('%Y-%m-%d %H:%M %Z')}.")
    w("")
    w("## Machine")
    w("")
    w(f"- CPUs: {os.cpu_count()} × {cpu_model()}")
    w(f"- Memory: {mem_total_gib():.1f} GiB")
    w(f"- Kernel: {platform.release()}")
    w(f"- SQLite shell: {version(['sqlite3', '--version']).split(' ')[0]}; "
      f"hyperfine: {version(['hyperfine', '--version'])}; Python: {platform.python_version()}")
    w("")
    w("Every command runs in its own private mount namespace with the database "
      "bind-mounted on /opt, so each time includes `unshare`, `sh` and `mount` "
      "(the `namespace-only` line at 100 sites shows that cost alone).")
    w("")
    w("- **tool**: `sites-export`, Release build.")
    w("- **floor**: `bench/floor.c` (gcc -O2): the same statements, one fresh prepared "
      "statement per site, the same bytes; nothing else.")
    w("- **sqlite3-shell**: one query with SQLite's JSON functions (`bench/peer.sql`); "
      "SQLite may build an automatic index for its correlated subquery.")
    w("- **python**: `bench/peer.py`, the same per-site reads with the sqlite3 module "
      "(which caches its prepared statements).")
    w("")
    w("## Median wall time (ms)")
    w("")
    w("| database | sites | index | " + " | ".join(commands) + " | tool/floor |")
    w("|---|---:|---|" + "---:|" * len(commands) + "---:|")
    for r in rows:
        med = r["median"]
        ratio = med["tool"] / med["floor"] if have_tool else None
        cells = [ms(med.get(c)) for c in commands]
        w(f"| {r['name']} | {r['sites']:,} | {'yes' if r['indexed'] else 'no'} | "
          + " | ".join(cells) + f" | {'—' if ratio is None else f'{ratio:.3f}'} |")
    small = next((r for r in rows if r["name"] == "indexed-100"), None)
    if small and "namespace-only" in small["median"]:
        w("")
        w(f"namespace-only (unshare + sh + mount + exec of /bin/true): "
          f"{ms(small['median']['namespace-only'])} ms median.")
    w("")
    w("Runs per command: " + ", ".join(f"{r['name']} {r['runs']['floor']}" for r in rows) + ".")
    w("")

    w("## Targets")
    w("")
    if not have_tool:
        w("The tool was not measured (`--no-tool`).")
    else:
        w("| database | tool/floor ≤ 1.05 | peak RSS tool / floor (kB) | floor + 2×sites.json (kB) | RSS target |")
        w("|---|---|---:|---:|---|")
        for r in rows:
            ratio = r["median"]["tool"] / r["median"]["floor"]
            limit = r["rss_floor"] + 2 * r["size"] / 1024
            ratio_ok = ratio <= RATIO_TARGET
            rss_ok = r["rss_tool"] <= limit
            misses += (not ratio_ok) + (not rss_ok)
            w(f"| {r['name']} | {ratio:.3f} {ok(ratio_ok)} | {r['rss_tool']:,} / {r['rss_floor']:,} | "
              f"{limit:,.0f} | {ok(rss_ok)} |")
        if small:
            gap = small["median"]["tool"] - small["median"]["floor"]
            gap_ok = gap <= SMALL_GAP_MS
            misses += not gap_ok
            w("")
            w(f"At 100 sites the tool is {gap:+.3f} ms from the floor (target: within "
              f"{SMALL_GAP_MS:.0f} ms): {ok(gap_ok)}.")
    w("")
    w("sites.json sizes: " + ", ".join(f"{r['name']} {r['size']:,} B" for r in rows) + ".")
    w("")

    w("## Without the index on website_domains(website_id)")
    w("")
    w("Each per-site read scans the whole domain table, so the run grows with the square "
      "of the number of sites. Exponent k of time ∝ sites^k (least squares over the sizes, "
      "and between neighbouring sizes):")
    w("")
    scan = sorted((r for r in rows if not r["indexed"]), key=lambda r: r["sites"])
    w("| command | k (fit) | " + " | ".join(
        f"{a['sites']:,}→{b['sites']:,}" for a, b in zip(scan, scan[1:])) + " | µs per site² at largest |")
    w("|---|---:|" + "---:|" * (len(scan) - 1) + "---:|")
    for c in commands:
        if not all(c in r["median"] for r in scan) or len(scan) < 2:
            continue
        pts = [(r["sites"], r["median"][c]) for r in scan]
        steps = [math.log(t2 / t1) / math.log(n2 / n1) for (n1, t1), (n2, t2) in zip(pts, pts[1:])]
        per = pts[-1][1] * 1000 / pts[-1][0] ** 2
        w(f"| {c} | {slope(pts):.2f} | " + " | ".join(f"{s:.2f}" for s in steps) + f" | {per:.4f} |")
    w("")

    with open(out, "w") as f:
        f.write("\n".join(lines))
    print("\n".join(lines))
    if have_tool:
        print(f"\n{misses} target(s) missed" if misses else "\nall targets met")


if __name__ == "__main__":
    main()
