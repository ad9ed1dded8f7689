#!/usr/bin/python3
"""Turns the measurements of bench/run into a Markdown report.

usage: report.py MANIFEST OUT.md [INSTRUCTIONS [FAILING]]

MANIFEST has one tab-separated line per database:
name, sites, indexed (1/0), hyperfine JSON, tool RSS kB (or -), floor RSS kB,
size of sites.json in bytes, size of table website_domains in bytes.

INSTRUCTIONS, when the tool was measured, has one tab-separated line per
database, counted by callgrind: name, tool, floor, the tool's encodeSiteList
(inclusive), and of that the counting pass encodedSitesSize (inclusive).

FAILING has one tab-separated line per database whose every site fails
conversion, where only the tool was timed: name, sites, hyperfine JSON, the
time the tool logged for its read of the sites in ms and its peak RSS in kB
(each the median of three runs).
"""

import glob
import json
import math
import os
import platform
import subprocess
import sys
import time

RATIO_TARGET = 1.05
SMALL_GAP_MS = 1.0
# Below the floor: with SQLite's memory statistics off and its small blocks
# recycled, the tool must beat the plain floor on these databases.
BELOW_FLOOR = ("indexed-100", "indexed-10000")
BELOW_FLOOR_INSTRUCTIONS = 0.90
BELOW_FLOOR_WALL = 0.95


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


def median(values):
    values = sorted(values)
    n = len(values)
    return (values[n // 2] + values[(n - 1) // 2]) / 2


def load(manifest):
    rows = []
    with open(manifest) as f:
        for line in f:
            (name, sites, indexed, prefix, rss_tool, faults_tool, rss_floor, faults_floor,
             size, table) = line.rstrip("\n").split("\t")
            # One hyperfine JSON per round; pool the times, and keep each
            # round's medians for the paired ratio.
            times, rounds, cpu = {}, [], {}
            for path in sorted(glob.glob(prefix + ".round*.json")):
                with open(path) as h:
                    results = json.load(h)["results"]
                rounds.append({res["command"]: median(res["times"]) for res in results})
                for res in results:
                    cpu.setdefault(res["command"], []).append((res["user"], res["system"]))
                    times.setdefault(res["command"], []).extend(res["times"])
            with open(prefix + ".json", "w") as h:
                json.dump({"results": [{"command": c, "median": median(t), "times": t}
                                       for c, t in times.items()]}, h)
            rows.append({
                "name": name,
                "sites": int(sites),
                "indexed": indexed == "1",
                "median": {c: median(t) * 1000 for c, t in times.items()},
                "runs": {c: len(t) for c, t in times.items()},
                "rounds": rounds,
                # CPU time of one run in ms, user and system: the median over
                # the rounds of hyperfine's means.
                "user": {c: median([u for u, _ in v]) * 1000 for c, v in cpu.items()},
                "system": {c: median([t for _, t in v]) * 1000 for c, v in cpu.items()},
                "rss_tool": None if rss_tool == "-" else int(rss_tool),
                "rss_floor": int(rss_floor),
                "faults_tool": None if faults_tool == "-" else int(faults_tool),
                "faults_floor": int(faults_floor),
                "size": int(size),
                "table": int(table),
            })
    return rows


def load_instructions(path):
    counts = {}
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                name, tool, floor, encode, count = line.rstrip("\n").split("\t")
                counts[name] = {"tool": int(tool), "floor": int(floor),
                                "encode": int(encode or 0), "count": int(count or 0)}
    return counts


def load_failing(path):
    rows = []
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                name, sites, results, read_ms, rss = line.rstrip("\n").split("\t")
                with open(results) as h:
                    times = json.load(h)["results"][0]["times"]
                rows.append({"name": name, "sites": int(sites), "runs": len(times),
                             "median": median(times) * 1000, "read": float(read_ms), "rss": int(rss)})
    return sorted(rows, key=lambda r: r["sites"])


def paired_ratio(row, command="tool"):
    return median([r[command] / r["floor"] for r in row["rounds"]])


def paired_gap_ms(row):
    return median([(r["tool"] - r["floor"]) * 1000 for r in row["rounds"]])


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
    instructions = load_instructions(sys.argv[3] if len(sys.argv) > 3 else None)
    failing = load_failing(sys.argv[4] if len(sys.argv) > 4 else None)

    def instruction_ratio(row):
        counted = instructions.get(row["name"])
        return counted["tool"] / counted["floor"] if counted else None

    have_tool = all("tool" in r["median"] for r in rows)
    commands = ["tool", "floor", "floor-nostats", "sqlite3-shell", "python"]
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
      f"{version(['hyperfine', '--version'])}; Python {platform.python_version()}")
    w("")
    w("## How")
    w("")
    w("- **tool**: `sites-export`, Release build (`build-bench/`).")
    w("- **floor**: `bench/floor.c` (gcc -O2): the same statements, one fresh prepared "
      "statement per site, the same bytes in sites.json and the same line; nothing else.")
    w("- **floor-nostats**: the floor built with SQLite's memory statistics turned off "
      "(`sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0)`), as the tool runs: what that switch alone is worth.")
    w("- **sqlite3-shell**: one query with SQLite's JSON functions (`bench/peer.sql`).")
    w("- **python**: `bench/peer.py`, the same per-site reads with Python's sqlite3 module "
      "(which caches prepared statements).")
    w("")
    w("Databases come from `bench/make_db.py`: 2 domains per site, panel-like extra columns, "
      "DATETIME columns holding times. Each is timed inside a private mount namespace that "
      "bind-mounts it on /opt (the namespace itself is not timed), in rounds whose command "
      "order alternates after a discarded warm-up command (whatever runs first in a round runs "
      "slower); medians pool all rounds. tool/floor is given both as the ratio of "
      "the pooled medians and as the median of the per-round ratios (the paired figure, "
      "less sensitive to drift in machine load; targets are judged on it). Peak RSS is the "
      "median of three runs under `/usr/bin/time -v`. "
      + ("The tool's sites.json and standard output were byte-identical to the floor's on "
         "every database timed beside it, and the peers' site lists equal as JSON values." if have_tool else
         "The peers' site lists were equal to the floor's as JSON values."))
    w("")
    w("## Median wall time (ms)")
    w("")
    w("tool/floor in instructions counts what each executed under callgrind (see below), "
      "beside the paired wall time.")
    w("")
    w("| database | sites | index | runs | " + " | ".join(commands)
      + " | tool/floor | paired | instructions tool/floor |")
    w("|---|---:|---|---:|" + "---:|" * len(commands) + "---:|---:|---:|")
    for r in rows:
        med = r["median"]
        cells = [ms(med.get(c)) for c in commands]
        pooled = f"{med['tool'] / med['floor']:.3f}" if have_tool else "—"
        paired = f"{paired_ratio(r):.3f}" if have_tool else "—"
        counted = instruction_ratio(r)
        counted = f"{counted:.3f}" if counted is not None else "—"
        w(f"| {r['name']} | {r['sites']:,} | {'yes' if r['indexed'] else 'no'} | {r['runs']['floor']} | "
          + " | ".join(cells) + f" | {pooled} | {paired} | {counted} |")
    w("")

    w("## Targets")
    w("")
    small = next((r for r in rows if r["name"] == "indexed-100"), None)
    if not have_tool:
        w("The tool was not measured (`--no-tool`).")
    else:
        w("| database | tool/floor ≤ 1.05 (paired) | peak RSS tool / floor (kB) | tool − floor (kB) "
          "| limit: floor + 2×sites.json (kB) | RSS ≤ limit |")
        w("|---|---|---:|---:|---:|---|")
        for r in rows:
            ratio = paired_ratio(r)
            limit = r["rss_floor"] + 2 * r["size"] / 1024
            ratio_ok = ratio <= RATIO_TARGET
            rss_ok = r["rss_tool"] <= limit
            misses += (not ratio_ok) + (not rss_ok)
            w(f"| {r['name']} | {ratio:.3f} {ok(ratio_ok)} | {r['rss_tool']:,} / {r['rss_floor']:,} | "
              f"{r['rss_tool'] - r['rss_floor']:+,} | {limit:,.0f} | {ok(rss_ok)} |")
        if small:
            gap = paired_gap_ms(small)
            gap_ok = gap <= SMALL_GAP_MS
            misses += not gap_ok
            w("")
            w(f"At 100 sites the tool takes {gap:+.3f} ms more than the floor (median of the per-round "
              f"differences; target: within {SMALL_GAP_MS:.0f} ms): {ok(gap_ok)}.")
        w("")
        w(f"Below the floor: tool/floor at most {BELOW_FLOOR_INSTRUCTIONS:.2f} in instructions and at most "
          f"{BELOW_FLOOR_WALL:.2f} in paired wall time.")
        w("")
        w("| database | instructions tool/floor | paired wall tool/floor | paired wall floor-nostats/floor |")
        w("|---|---|---|---:|")
        for r in rows:
            if r["name"] not in BELOW_FLOOR:
                continue
            counted = instruction_ratio(r)
            counted_ok = counted is not None and counted <= BELOW_FLOOR_INSTRUCTIONS
            wall = paired_ratio(r)
            wall_ok = wall <= BELOW_FLOOR_WALL
            misses += (not counted_ok) + (not wall_ok)
            counted_text = f"{counted:.3f}" if counted is not None else "not counted"
            w(f"| {r['name']} | {counted_text} {ok(counted_ok)} | {wall:.3f} {ok(wall_ok)} | "
              f"{paired_ratio(r, 'floor-nostats'):.3f} |")
        w("")
        w("Where the wall time of these runs goes: CPU time per run in ms (median over the rounds), "
          "and minor page faults (median of three runs). System time is mostly SQLite's locking and "
          "file checks (each read is its own transaction), which the tool and the floor make alike; "
          "a page fault costs some microseconds here, whatever the program.")
        w("")
        w("| database | user tool / floor / floor-nostats | system tool / floor / floor-nostats | "
          "page faults tool / floor |")
        w("|---|---:|---:|---:|")
        for r in rows:
            if r["name"] not in BELOW_FLOOR:
                continue
            w(f"| {r['name']} | {r['user']['tool']:.2f} / {r['user']['floor']:.2f} / "
              f"{r['user']['floor-nostats']:.2f} | {r['system']['tool']:.2f} / {r['system']['floor']:.2f} / "
              f"{r['system']['floor-nostats']:.2f} | {r['faults_tool']:,} / {r['faults_floor']:,} |")
    w("")
    w("sites.json sizes: " + ", ".join(f"{r['name']} {r['size']:,} B" for r in rows) + ".")
    w("")

    w("## Without the index on website_domains(website_id)")
    w("")
    w("Each per-site read scans the whole domain table, so a run grows with the square "
      "of the number of sites. Exponent k of time ∝ sites^k (least squares over the sizes, "
      "and between neighbouring sizes):")
    w("")
    scan = sorted((r for r in rows if not r["indexed"]), key=lambda r: r["sites"])
    if len(scan) >= 2:
        w("| command | k (fit) | " + " | ".join(
            f"{a['sites']:,}→{b['sites']:,}" for a, b in zip(scan, scan[1:])) + " | µs per site² at largest |")
        w("|---|---:|" + "---:|" * (len(scan) - 1) + "---:|")
        for c in commands:
            if not all(c in r["median"] for r in scan):
                continue
            pts = [(r["sites"], r["median"][c]) for r in scan]
            steps = [math.log(t2 / t1) / math.log(n2 / n1) for (n1, t1), (n2, t2) in zip(pts, pts[1:])]
            per = pts[-1][1] * 1000 / pts[-1][0] ** 2
            w(f"| {c} | {slope(pts):.2f} | " + " | ".join(f"{s:.2f}" for s in steps) + f" | {per:.4f} |")
        w("")
        w("Size of table website_domains: " + ", ".join(
            f"{r['sites']:,} sites {r['table'] / 1024:,.0f} KiB" for r in scan)
          + ". SQLite's default page cache holds 2,000 KiB per connection: once the table no longer "
          "fits, every scan reads it again from the OS page cache, and the cost per scanned row steps up.")
    w("")

    if instructions:
        w("## Instructions executed (callgrind)")
        w("")
        w("Wall times on a shared machine drift by tens of percent between runs of the same binaries; "
          "instruction counts repeat exactly, so they show the tool's own cost beside the floor's. "
          "The floor runs on SQLite's defaults. The tool turns SQLite's memory statistics off, which "
          "spares every SQLite allocation a global mutex, and recycles the small blocks SQLite frees: "
          "this system's SQLite is built without its lookaside allocator, so each statement prepared "
          "costs hundreds of calls to malloc and free. Encoding is `encodeSiteList`: a pass that "
          "counts the exact size of the file, so that its one buffer holds nothing more, then the "
          "pass that writes it.")
        w("")
        w("| database | tool | floor | tool/floor | encoding | of the run | of which counting |")
        w("|---|---:|---:|---:|---:|---:|---:|")
        for r in rows:
            c = instructions.get(r["name"])
            if not c:
                continue
            w(f"| {r['name']} | {c['tool']:,} | {c['floor']:,} | {c['tool'] / c['floor']:.3f} | "
              f"{c['encode']:,} | {100 * c['encode'] / c['tool']:.2f}% | {c['count']:,} |")
        w("")

    if failing:
        w("## Every site row failing conversion")
        w("")
        w("`bench/make_db.py --failing` gives every site a negative id, which no unsigned ID takes: the "
          "read of the sites joins one failure per row (some 100 bytes each) into one log record, and "
          "each site's domains are then read for site 0, which has none. Only the tool is timed: the "
          "floor does not log these failures. The read of the sites is the time the tool logs for it; "
          "it and peak RSS are medians of three runs. Linear growth shows as the same time per row at "
          "every size.")
        w("")
        w("| database | sites | runs | median run (ms) | ms per failing row | read of the sites (ms) "
          "| µs per row of that read | peak RSS (kB) |")
        w("|---|---:|---:|---:|---:|---:|---:|---:|")
        for r in failing:
            w(f"| {r['name']} | {r['sites']:,} | {r['runs']} | {r['median']:.2f} | "
              f"{r['median'] / r['sites']:.4f} | {r['read']:.2f} | {1000 * r['read'] / r['sites']:.3f} | "
              f"{r['rss']:,} |")
        if len(failing) >= 2:
            run_k = slope([(r["sites"], r["median"]) for r in failing])
            read_k = slope([(r["sites"], r["read"]) for r in failing])
            w("")
            w(f"Exponent k of time ∝ sites^k: {run_k:.2f} for the run, {read_k:.2f} for the read of the sites.")
        w("")

    with open(out, "w") as f:
        f.write("\n".join(lines))
    print("\n".join(lines))
    if have_tool and rows:
        print(f"\n{misses} target(s) missed" if misses else "\nall targets met")


if __name__ == "__main__":
    main()
