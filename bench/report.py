"""Turns the measurements of run_benchmark.sh into results.md and chart.png.

Usage: report.py RESULTS_TSV META_TXT OUT_DIR
"""
import csv
import sys
from pathlib import Path

GENOMES = {"lambda": "Phage lambda", "ecoli": "E. coli 536"}
MODES = {"dna": "sequence only (DNA mode)", "fasta": "FASTA file as it stands (text mode)"}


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
                           markersize=8, label="FASTA file (text mode)")]
    fig.legend(handles=handles, loc="center right", fontsize=8, frameon=False)
    fig.suptitle(f"Bits per base against compression speed (ZorPack with -t {meta.get('threads', '?').replace(' ', ' and ')}, the others "
                 f"single-threaded); {meta.get('cores')} cores, {meta.get('cpu')}", fontsize=10)
    fig.tight_layout(rect=(0, 0, 1 - 2.4 / fig.get_size_inches()[0], 1))
    fig.savefig(path, dpi=110)


def main():
    rows, meta = load(sys.argv[1], sys.argv[2])
    out = Path(sys.argv[3])
    out.mkdir(parents=True, exist_ok=True)
    (out / "results.md").write_text(markdown(rows, meta))
    chart(rows, meta, out / "chart.png")


if __name__ == "__main__":
    main()
