"""Turns the measurements of run_benchmark.sh into results.md and chart.png.

Usage: report.py RESULTS_TSV META_TXT OUT_DIR
       report.py --hard HARD_TSV META_TXT    (prints the hard inputs' Markdown section)
"""
import csv
import sys
from pathlib import Path

GENOMES = {"lambda": "Phage lambda", "ecoli": "E. coli 536"}
MODES = {"dna": "sequence only (DNA mode)", "fasta": "FASTA file as it stands (text mode; with --fasta, the FASTA container)"}


def load(tsv_path, meta_path):
    with open(tsv_path, newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    meta = {}
    for line in Path(meta_path).read_text().splitlines():
        key, _, value = line.partition("=")
        meta[key] = value
    return rows, meta


def number(text):
    return float(text) if text else None


def mib(kb):
    return f"{int(kb) / 1024:.1f}" if kb and int(kb) > 0 else "—"


def timing(seconds, runs):
    if seconds is None:
        return "—"
    text = f"{seconds:.3f}" if seconds < 10 else f"{seconds:.1f}"
    return f"{text} (×{runs})" if int(runs) > 1 else text


def speed(nbytes, seconds):
    return f"{nbytes / seconds / 1e6:.3g}" if seconds else "—"


def table(rows, timeout_min):
    out = [
        "| Program | Size (bytes) | Bits/base | Bits/char | Compress (s) | Compress (MB/s) "
        "| Decompress (s) | Decompress (MB/s) | Peak memory compress / decompress (MiB) |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        program = f"`{r['program']}`" if r["status"] != "baseline" else r["program"]
        if r["status"] == "timeout":
            out.append(f"| {program} | did not finish within {timeout_min} min | — | — | — | — | — | — | — |")
            continue
        if r["status"] == "failed":
            out.append(f"| {program} | **failed** | — | — | — | — | — | — | — |")
            continue
        size, nbytes, bases = int(r["size"]), int(r["bytes"]), int(r["bases"])
        c, d = number(r["c_seconds"]), number(r["d_seconds"])
        memory = "—" if r["status"] == "baseline" else f"{mib(r['c_rss_kb'])} / {mib(r['d_rss_kb'])}"
        out.append(
            f"| {program} | {size:,} | {8 * size / bases:.3f} | {8 * size / nbytes:.3f} "
            f"| {timing(c, r['c_runs'])} | {speed(nbytes, c)} | {timing(d, r['d_runs'])} | {speed(nbytes, d)} "
            f"| {memory} |"
        )
    return out


def markdown(rows, meta):
    timeout_min = meta.get("timeout", "?")
    lines = [
        "# ZorPack on real genomes",
        "",
        f"Made by `bash bench/run_benchmark.sh{' --quick' if meta.get('mode') == 'quick' else ''}` "
        f"on {meta.get('date')} in {meta.get('elapsed')} s.",
        "",
        f"- Machine: {meta.get('cores')} cores (`nproc`), {meta.get('cpu')}, {meta.get('memory')}; "
        f"{meta.get('system')}; load average {meta.get('load')} (the machine is shared).",
        f"- ZorPack: {meta.get('zorpack')}; every ZorPack run is stopped after {timeout_min} min.",
        f"- Others: {meta.get('tools')}, all single-threaded as invoked.",
    ]
    for key in GENOMES:
        if f"source_{key}" in meta:
            lines.append(f"- {GENOMES[key]}: {meta[f'source_{key}']}.")
    lines += [
        "",
        "Sizes are of the compressed file. Bits/base divide its bits by the genome's bases, bits/char by the "
        "input's bytes (the same for the sequence-only input). Times are wall-clock seconds, the median of "
        f"up to {meta.get('max_runs')} runs (count in parentheses) when the first takes under "
        f"{meta.get('repeat_below')} s, process start included; speeds are input bytes per second (MB = 10^6 bytes). Peak memory is "
        "the maximum resident set size reported by `/usr/bin/time -v`. Every round trip was checked with `cmp`.",
    ]
    for genome in GENOMES:
        for mode in MODES:
            part = [r for r in rows if r["input"] == genome and r["mode"] == mode]
            if not part:
                continue
            lines += [
                "",
                f"## {GENOMES[genome]}, {MODES[mode]}: {int(part[0]['bytes']):,} bytes, "
                f"{int(part[0]['bases']):,} bases",
                "",
            ]
            lines += table(part, timeout_min)
    lines += ["", "![Bits per base against compression speed](chart.png)", ""]
    return "\n".join(lines)


HARD_INPUTS = {
    "umaydis-1mb": "U. maydis, first 1 Mb",
    "umaydis-4mb": "U. maydis, first 4 Mb",
    "umaydis": "U. maydis, whole",
    "human-chr22": "Human chromosome 22",
    "ecoli": "E. coli 536 FASTA (text mode)",
    "stress-minisat": "minisatellites",
    "stress-microsat": "microsatellites",
    "stress-polya": "broken poly-a",
    "stress-at80": "80 % a/t",
}


def hard_markdown(rows, meta):
    """One table row per input: xz, ZorPack on one thread, ZorPack on all cores."""
    timeout_min = meta.get("timeout", "?")
    threads = meta.get("hard_threads", "1").split()
    many = threads[-1]  # equals "1" on a one-core machine: the -t 1 run then fills both columns
    standalone = meta.get("mode") == "hard"
    lines = ["## Hard inputs for the approximate repeat search", ""]
    if standalone:
        lines += [
            f"Made by `bash bench/run_benchmark.sh --hard` on {meta.get('date')} in {meta.get('elapsed')} s.",
            "",
            f"- Machine: {meta.get('cores')} cores (`nproc`), {meta.get('cpu')}, {meta.get('memory')}; "
            f"{meta.get('system')}; load average {meta.get('load')} (the machine is shared).",
            f"- ZorPack: {meta.get('revision')}, Release build; xz-utils {meta.get('xz')} (Debian package version).",
        ]
    else:
        lines.append(f"This part took {meta.get('hard_elapsed')} s.")
        lines.append("")
    stress = next((int(r["bases"]) for r in rows if r["input"].startswith("stress-")), None)
    lines += [
        f"- U. maydis: {meta.get('source_umaydis', '?')}; its first 10^6 and 4 × 10^6 bases, and the whole.",
        "- E. coli 536: the FASTA file of the genome tables as it stands, line breaks and header included.",
        f"- Human chromosome 22: the blocks of the human sequence (rows `Hsap.22`) of "
        f"{meta.get('source_human', '?')}, in file order, lower case, gaps and letters other than a/c/g/t dropped.",
        f"- Generated by `bench/stress_dna.py` (fixed seeds, {stress or 0:,} bases each): random gaps of "
        "200-3000 bases between arrays of minisatellites (units of 15-70 bases, 10-80 copies, 5-20 % divergence "
        "per copy), microsatellites ((ca)n, (tta)n, (gata)n, (a)n and the like, 20-400 units, 0-10 % "
        "mutations), poly-a stretches (3-60 pieces of 3-40 a's, each ended by a single c, g or t), or, for "
        "80 % a/t, gaps and arrays of 1000-5000 random bases with a and t 40 % each.",
        "",
        f"ZorPack runs with its default options (`-t 1`, and `-t {many}`), xz as `xz -9e -k -T1`. Bits/base divide "
        "the compressed file's bits by the input's bases. Times are wall-clock seconds, the median of up to "
        f"{meta.get('hard_max_runs')} runs (count in parentheses) when the first takes under "
        f"{meta.get('hard_repeat_below')} s; a ZorPack run is stopped after {timeout_min} min (not finished). "
        "Peak memory is the maximum resident set size (`/usr/bin/time`). Cut is the number of repeat searches "
        "that the effort limit cut short, as ZorPack reports on standard error. The last column is ZorPack's "
        "time on one thread over xz's (a lower bound, >, when ZorPack did not finish). Every round trip was "
        "checked with `cmp`.",
        "",
        f"| Input | Size | xz -9e bits/base | xz -9e (s) | ZorPack -t 1 bits/base | ZorPack -t 1 (s) "
        f"| ZorPack -t 1 peak (MiB) | ZorPack -t 1 cut | ZorPack -t {many} (s) | ZorPack -t {many} cut "
        "| ZorPack -t 1 time / xz time |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    not_finished = f"not finished in {timeout_min} min"
    for key in dict.fromkeys(r["input"] for r in rows):
        part = {r["program"]: r for r in rows if r["input"] == key}
        xz = next((r for p, r in part.items() if p.startswith("xz")), None)
        one = part.get("ZorPack -t 1")
        all_cores = part.get(f"ZorPack -t {many}")
        first = next(iter(part.values()))
        nbytes, bases = int(first["bytes"]), int(first["bases"])
        size = f"{bases:,} bases" if nbytes == bases else f"{nbytes:,} bytes ({bases:,} bases)"

        def bits(r):
            return f"{8 * int(r['size']) / bases:.3f}" if r and r["status"] == "ok" else "—"

        def seconds(r):
            if r is None:
                return "—"
            if r["status"] == "timeout":
                return not_finished
            if r["status"] != "ok":
                return "**failed**"
            return timing(number(r["c_seconds"]), r["c_runs"])

        def cut(r):
            return f"{int(r['cut']):,}" if r and r["status"] == "ok" and r["cut"] else "—"

        # The compressed file does not depend on the thread count: its size is shown
        # here only when the one-thread run did not give it, or (a fault) differs.
        many_time = seconds(all_cores)
        if all_cores and all_cores["status"] == "ok" and one is not all_cores:
            if one is None or one["status"] != "ok":
                many_time += f" ({bits(all_cores)} bits/base)"
            elif all_cores["size"] != one["size"]:
                many_time += f" (size differs: {bits(all_cores)} bits/base)"
        ratio = "—"
        if xz and xz["status"] == "ok" and one:
            xz_s = number(xz["c_seconds"])
            if one["status"] == "ok":
                ratio = f"{number(one['c_seconds']) / xz_s:.2f}"
            elif one["status"] == "timeout":
                ratio = f"> {float(timeout_min) * 60 / xz_s:.1f}"
        lines.append(
            f"| {HARD_INPUTS.get(key, key)} | {size} | {bits(xz)} | {seconds(xz)} | {bits(one)} | {seconds(one)} "
            f"| {mib(one['c_rss_kb']) if one and one['status'] == 'ok' else '—'} | {cut(one)} "
            f"| {many_time} | {cut(all_cores)} | {ratio} |"
        )
    return "\n".join(lines) + "\n"


def chart(rows, meta, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    genomes = [g for g in GENOMES if any(r["input"] == g for r in rows)]
    fig, axes = plt.subplots(1, len(genomes), figsize=(5.5 * len(genomes) + 2.6, 5.0), squeeze=False)
    programs = [p for p in dict.fromkeys(r["program"] for r in rows) if p != "2 bits per base"]
    colours = {p: plt.cm.tab10(k % 10) for k, p in enumerate(programs)}
    markers = {"dna": "o", "fasta": "^"}
    for ax, genome in zip(axes[0], genomes):
        unfinished = []
        for r in rows:
            if r["input"] != genome or r["status"] == "baseline":
                continue
            if r["status"] != "ok":
                unfinished.append(f"{r['program']} ({'DNA' if r['mode'] == 'dna' else 'FASTA'})")
                continue
            bpb = 8 * int(r["size"]) / int(r["bases"])
            mbps = int(r["bytes"]) / float(r["c_seconds"]) / 1e6
            ax.scatter(mbps, bpb, color=colours[r["program"]], marker=markers[r["mode"]], s=70,
                       edgecolors="black", linewidths=0.5, zorder=3)
        ax.axhline(2.0, color="grey", linestyle="--", linewidth=1)
        ax.text(0.01, 2.0, " 2 bits per base", transform=ax.get_yaxis_transform(), va="bottom", fontsize=8,
                color="grey")
        ax.set_xscale("log")
        ax.set_xlabel("compression speed (MB of input per second, log scale)")
        ax.set_ylabel("bits per base (compressed bits / genome bases)")
        bases = int(next(r["bases"] for r in rows if r["input"] == genome))
        ax.set_title(f"{GENOMES[genome]} ({bases:,} bases)")
        if unfinished:
            ax.text(0.01, 0.99, f"not finished within {meta.get('timeout', '?')} min:\n" + "\n".join(unfinished),
                    transform=ax.transAxes, fontsize=7, va="top")
        ax.grid(True, which="both", alpha=0.3)
    handles = [plt.Line2D([], [], marker="s", linestyle="", color=colours[p], markeredgecolor="black",
                          markersize=8, label=p) for p in programs]
    handles += [plt.Line2D([], [], marker="o", linestyle="", color="white", markeredgecolor="black",
                           markersize=8, label="sequence only (DNA mode)"),
                plt.Line2D([], [], marker="^", linestyle="", color="white", markeredgecolor="black",
                           markersize=8, label="FASTA file (text mode, or --fasta)")]
    fig.legend(handles=handles, loc="center right", fontsize=8, frameon=False)
    fig.suptitle(f"Bits per base against compression speed (ZorPack with -t {meta.get('threads', '?').replace(' ', ' and ')}, the others "
                 f"single-threaded); {meta.get('cores')} cores, {meta.get('cpu')}", fontsize=10)
    fig.tight_layout(rect=(0, 0, 1 - 2.4 / fig.get_size_inches()[0], 1))
    fig.savefig(path, dpi=110)


def main():
    if sys.argv[1] == "--hard":
        rows, meta = load(sys.argv[2], sys.argv[3])
        sys.stdout.write(hard_markdown(rows, meta))
        return
    rows, meta = load(sys.argv[1], sys.argv[2])
    out = Path(sys.argv[3])
    out.mkdir(parents=True, exist_ok=True)
    (out / "results.md").write_text(markdown(rows, meta))
    chart(rows, meta, out / "chart.png")


if __name__ == "__main__":
    main()
