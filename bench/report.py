#!/usr/bin/env python3
"""Turns the raw samples of bench/run.sh into the table of medians.

    report.py RAW_FOLDER RESULTS_MD

Prints the table on standard output and writes it, with the machine and the
details behind each row, to RESULTS_MD.
"""
import collections
import os
import statistics
import sys


def read(raw, name):
    path = os.path.join(raw, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.split() for line in f if line.strip()]


def median(values):
    return statistics.median(values) if values else None


def verdict(ok):
    return "met" if ok else "**missed**"


def ms(us):
    return f"{us / 1000:.1f} ms" if us < 100_000 else f"{us / 1000:,.0f} ms"


def main():
    raw, results = sys.argv[1], sys.argv[2]
    machine = {row[0]: " ".join(row[1:]) for row in read(raw, "machine.txt")}
    rows = []  # (#, measurement, where, median, target, verdict)
    notes = []
    details = []

    # 1 Pacing
    for name, where in (("pacing-native.txt", "native"), ("pacing-wine.txt", "Windows build under Wine")):
        samples = [(int(r[2]), int(r[3]), float(r[4])) for r in read(raw, name) if r[0] == "pacing"]
        if not samples:
            rows.append(("1", "pacing: output time / pauses it should take", where, "not measured", "≤ 1.02", "—"))
            continue
        ratio = median([m / s for m, s, _ in samples])
        measured = median([m for m, _, _ in samples])
        intended = samples[0][1]
        worst = median([w for _, _, w in samples])
        rows.append(("1", "pacing: output time / pauses it should take", where,
                     f"{ratio:.4f} ({measured / 1000:,.0f} ms for {intended / 1000:,.0f} ms; "
                     f"worst stretch {worst:.3f}; {len(samples)} dialogues)",
                     "≤ 1.02", verdict(ratio <= 1.02)))
        details.append(f"Pacing, {where}: ratio per dialogue " +
                       ", ".join(f"{m / s:.4f}" for m, s, _ in samples) + ".")

    # 2 Size
    size = {r[0]: int(r[1]) for r in read(raw, "size.txt")}
    if size:
        overhead = size["overhead_bytes"]
        rows.append(("2", "size: installer − payload", "windows preset",
                     f"{overhead / 1024:.1f} KiB ({size['exe_bytes']:,} − {size['payload_bytes']:,} bytes)",
                     "≤ 34 KiB", verdict(overhead <= 34 * 1024)))
    else:
        rows.append(("2", "size: installer − payload", "windows preset", "not measured", "≤ 34 KiB", "—"))

    # 3 Reproducible build
    repro = read(raw, "repro.txt")
    builds = [(r[1], r[2]) for r in repro if r[0] == "build"]
    files = [r[1:] for r in repro if r[0] == "file"]
    if builds and files:
        how = {"suite": "as `./test.sh` builds", "alone": "alone"}
        kinds = collections.Counter(kind for _, kind in builds)
        where = (f"{len(builds)} clean builds in {len(builds)} folders (" +
                 ", ".join(f"{n} {how.get(kind, kind)}" for kind, n in kinds.items()) + ")")
        for form in ("windows", "native"):
            built = [(folder, digest, int(differing)) for f, folder, digest, differing in files if f == form]
            same = len({digest for _, digest, _ in built}) == 1
            first = built[0]
            pairs = len(built) * (len(built) - 1) // 2
            measured = (f"identical ({pairs} pairs), sha256 {first[1][:16]}…" if same else
                        f"**differ**: `{first[0]}` {first[1][:16]}…; " +
                        "; ".join(f"`{folder}` {digest[:16]}… ({differing:,} bytes differ from the first)"
                                  for folder, digest, differing in built[1:]))
            rows.append(("3", f"reproducible: {'ZORP2.2INS.exe' if form == 'windows' else 'ZORP2.2INS'}",
                         f"{form}, {where}", measured, "identical", verdict(same)))
            details.append(f"Reproducible, {form}: " +
                           ", ".join(f"`{folder}` sha256 {digest}" for folder, digest, _ in built) + ".")
        details.append("Reproducible builds: " + "; ".join(
            f"`{folder}` {how.get(kind, kind)}" for folder, kind in builds) +
            ". As `./test.sh` builds: the `windows`, `native` and `native-sanitize` presets side by side, "
            "with the tests, the native ones one job each; alone: `windows` then `native`, without the tests.")
        for r in repro:
            if r[0] == "paths":
                notes.append(f"Build folder path found in the build in `{r[1]}`: {r[2]} times in the native "
                             f"executable, {r[3]} times in the Windows one.")
    else:
        rows.append(("3", "reproducible build", "both forms", "not measured (--quick)", "identical", "—"))

    # 4 Embedding
    embed = [(r[1], int(r[2]), int(r[3]), int(r[4])) for r in read(raw, "embed.txt") if r[0] == "embed"]
    for form in ("windows", "native"):
        points = {}
        for f, size_bytes, wall, rss in embed:
            if f == form:
                points.setdefault(size_bytes, ([], []))
                points[size_bytes][0].append(wall)
                points[size_bytes][1].append(rss)
        if not points:
            continue
        sizes = sorted(points)
        med = {s: (median(points[s][0]), median(points[s][1])) for s in sizes}
        small, large = sizes[0], sizes[-1]
        mib = 2**20
        # Time per MiB between neighbouring sizes: constant when the cost is
        # linear. A cost growing with the square of the size would make the
        # last step's per-MiB cost several times the first's.
        slopes = [(med[b][0] - med[a][0]) / ((b - a) / mib) for a, b in zip(sizes, sizes[1:])]
        growth = slopes[-1] / slopes[0] if len(slopes) > 1 and slopes[0] > 0 else 1.0
        quadratic = ((large**2 - sizes[-2]**2) / (large - sizes[-2])) / ((sizes[1]**2 - small**2) / (sizes[1] - small)) \
            if len(sizes) > 2 else 0
        memory_slope = (med[large][1] - med[small][1]) * 1024 / (large - small)  # bytes of memory per byte
        tool = "x86_64-w64-mingw32-gcc (as)" if form == "windows" else "gcc (as)"
        for sz in sizes:
            label = f"{sz:,} B" if sz < mib * 10 else f"{sz / mib:.0f} MiB"
            rows.append(("4", f"embedding {label}", f"{form}: {tool}",
                         f"{ms(med[sz][0])}, peak {med[sz][1] / 1024:.0f} MiB",
                         "< 1 s at 100 MiB" if sz == large else "linear",
                         verdict(med[sz][0] < 1e6) if sz == large else ""))
        linear = growth < 2
        rows.append(("4", "embedding: linear?", form,
                     "time per MiB " + " then ".join(f"{x / 1000:.1f} ms" for x in slopes) +
                     (f" (×{growth:.1f}; a quadratic cost gives ×{quadratic:.1f})" if quadratic else "") +
                     f"; memory {memory_slope:.2f} byte per byte", "linear", verdict(linear)))

    # 5 Start-up
    def startup(name, command):
        return [float(r[3]) for r in read(raw, name) if r[0] == "startup" and r[1] == command]

    def spread(values):
        return f"min {min(values) / 1000:.2f}, max {max(values) / 1000:.2f} ms over {len(values)} runs"

    native, floor = startup("startup-native.txt", "installer"), startup("startup-native.txt", "floor")
    if native:
        rows.append(("5", "start-up to first character", "native",
                     f"{median(native) / 1000:.2f} ms (a program that only prints one character: "
                     f"{median(floor) / 1000:.2f} ms)", "≤ 5 ms", verdict(median(native) <= 5000)))
        details.append(f"Start-up, native: installer {spread(native)}; the one-character program {spread(floor)}.")
    through_script = startup("startup-native.txt", "run.sh")
    if through_script:
        rows.append(("5", "start-up to first character", "`./run.sh`, built tree",
                     f"{median(through_script) / 1000:.1f} ms", "< 1 s", verdict(median(through_script) < 1e6)))
        details.append(f"Start-up through ./run.sh on a built tree: {spread(through_script)}.")
    wine, wine_floor = startup("startup-wine.txt", "installer"), startup("startup-wine.txt", "floor")
    if wine:
        rows.append(("5", "start-up to first character", "Windows build under Wine",
                     f"{median(wine) / 1000:.0f} ms (a program that only prints one character: "
                     f"{median(wine_floor) / 1000:.0f} ms)", "—", ""))
        details.append(f"Start-up under Wine: installer {spread(wine)}; the one-character program {spread(wine_floor)}.")
    else:
        rows.append(("5", "start-up to first character", "Windows build under Wine", "not measured", "—", ""))

    # 6 Install I/O
    io = [(float(r[2]), float(r[3]), float(r[4]), float(r[5])) for r in read(raw, "io.txt") if r[0] == "io"]
    if io:
        ratio = median([s / c for s, c, _, _ in io])
        rows.append(("6", "install I/O: payload stream / cp and sync", "native, same disk",
                     f"{ratio:.2f} ({median([s for s, _, _, _ in io]) / 1000:.2f} ms vs "
                     f"{median([c for _, c, _, _ in io]) / 1000:.2f} ms per process; "
                     f"the writing itself {median([i for _, _, i, _ in io]) / 1000:.2f} ms; "
                     f"cp alone {median([b for _, _, _, b in io]) / 1000:.2f} ms; {len(io)} rounds)",
                     "≤ 1.5", verdict(ratio <= 1.5)))
        details.append("Install I/O, per process: payload stream " + spread([s for s, _, _, _ in io]) +
                       "; cp and sync " + spread([c for _, c, _, _ in io]) + "; cp alone " +
                       spread([b for _, _, _, b in io]) + "; ratio per round min "
                       f"{min(s / c for s, c, _, _ in io):.2f}, max {max(s / c for s, c, _, _ in io):.2f}.")

    table = ["| # | measurement | where | median | target | |", "|---|---|---|---|---|---|"]
    table += ["| " + " | ".join(row) + " |" for row in rows]
    print("\n".join(table))

    md = ["# Benchmark results", ""]
    md.append(f"Taken {machine.get('date', '?')} by `bench/run.sh` on {machine.get('nproc', '?')} cores of "
              f"{machine.get('cpu', '?')}, {machine.get('memory', '?')}, {machine.get('kernel', '?')}; "
              f"{machine.get('wine', '?')}; gcc {machine.get('gcc', '?')}; commit {machine.get('commit', '?')}.")
    md.append("")
    if "load" in machine:
        md.append(f"Load average (1, 5, 15 min) at the start: {machine['load']}; at the end: {machine.get('load_end', '?')}. "
                  "Timings of whole processes (start-up, install I/O, embedding) grow with the machine's load.")
        md.append("")
    md += table
    md.append("")
    if notes or details:
        md += [f"- {line}" for line in notes + details]
        md.append("")
    size_md = os.path.join(raw, "size.md")
    if os.path.exists(size_md):
        md.append(open(size_md).read())
    with open(results, "w") as f:
        f.write("\n".join(md) + "\n")


if __name__ == "__main__":
    main()
