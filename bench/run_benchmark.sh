#!/usr/bin/env bash
# End-to-end benchmark on real genomes: ZorPack/ZorUnpack side by side with
# gzip, bzip2, xz, zstd and brotli, on the phage lambda and E. coli 536
# genomes from Debian's example-data packages, each as pure sequence (DNA mode)
# and as the FASTA file stands (text mode, and with --fasta through the FASTA
# container). Every round trip is checked with cmp.
# Then hard inputs for the approximate repeat search: the U. maydis genome (a
# eukaryote, whole and as 1 Mb and 4 Mb prefixes), the E. coli FASTA file, human
# chromosome 22 (from a primate alignment), and generated low-complexity sequences (bench/stress_dna.py), each with ZorPack's
# defaults on one thread and on all cores beside xz -9e; its table tells how many
# searches the effort limit cut.
#
#   bench/run_benchmark.sh            full run: writes bench/results/results.md and chart.png
#   bench/run_benchmark.sh --quick    lambda only, into bench/cache/results-quick/ (CI smoke test)
#   bench/run_benchmark.sh --hard     the hard inputs only, into bench/cache/results-hard.md
#
# Options: --timeout MIN (per compressor run; default 3, quick 2),
#          --threads LIST (ZorPack's search threads, "-t N", one run per entry
#          of the comma-separated list; "all" is the machine's cores; default
#          "1,all" for the full run, "1" for the quick one).
# Exits non-zero if any program fails or any round trip differs. A ZorPack run
# that reaches the timeout is reported as not finished; in quick mode that is a
# failure for the DNA-mode input, which must always finish. --threads does not
# apply to the hard inputs, which always run with -t 1 and -t $(nproc).
{ # Read whole before running: edits to this file cannot disturb a run in progress.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD

quick=0
hard=0
timeout_min=""
threads=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --hard) hard=1 ;;
    --timeout) timeout_min=$2; shift ;;
    --threads) threads=$2; shift ;;
    *) echo "usage: bench/run_benchmark.sh [--quick | --hard] [--timeout MIN] [--threads LIST]" >&2; exit 2 ;;
  esac
  shift
done
if [ $quick -eq 1 ] && [ $hard -eq 1 ]; then echo "--quick and --hard exclude each other" >&2; exit 2; fi
run_mode=full
[ $quick -eq 1 ] && run_mode=quick
[ $hard -eq 1 ] && run_mode=hard

if [ $quick -eq 1 ]; then
  : "${timeout_min:=2}"
  : "${threads:=1}"
  max_runs=3 repeat_below=2   # runs shorter than this many seconds are repeated, up to max_runs
  out_dir=$root/bench/cache/results-quick
  work=$root/bench/cache/run-quick
else
  : "${timeout_min:=3}"
  : "${threads:=1,all}"
  max_runs=5 repeat_below=10
  out_dir=$root/bench/results
  work=$root/bench/cache/run-$run_mode
fi
thread_counts=()
IFS=, read -r -a listed <<<"$threads"
for t in "${listed[@]}"; do
  [ "$t" = all ] && t=$(nproc)
  [[ "$t" =~ ^[0-9]+$ ]] && [ "$t" -ge 1 ] || { echo "--threads: not a thread count: $t" >&2; exit 2; }
  thread_counts+=("$t")
done
limit_s=$(awk -v m="$timeout_min" 'BEGIN { printf "%g", m * 60 }')
cache=$root/bench/cache
started=$EPOCHREALTIME
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- Tools ---------------------------------------------------------------------------------
bash scripts/deps.sh
python=/usr/bin/python3
[ -x "$python" ] || python=python3 # Debian's interpreter, which sees Debian's matplotlib
need=()
for pkg in gzip bzip2 xz-utils zstd brotli time python3-matplotlib; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then echo "missing packages: ${need[*]} (run as root to install)"; exit 1; fi
  DEBIAN_FRONTEND=noninteractive apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs" --target ZorPack ZorUnpack
# A private copy, so that a rebuild by someone else cannot swap the programs mid-run.
bin=$work/bin
rm -rf "$work" && mkdir -p "$bin"
cp build/release/ZorPack build/release/ZorUnpack "$bin/"
rev=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ "$rev" != unknown ] && ! git diff --quiet HEAD -- CMakeLists.txt lib shared programs 2>/dev/null; then
  rev="$rev with uncommitted changes"
fi

# ---- Genomes ---------------------------------------------------------------------------------
mkdir -p "$cache/debs" "$cache/inputs"

# fetch PACKAGE SUFFIX: downloads the package once (without installing it),
# unpacks it and prints the path of the member whose path ends in SUFFIX (or,
# failing that, the first member with SUFFIX's file name, noted as a difference).
fetch() {
  local pkg=$1 suffix=$2 deb member
  deb=$(ls "$cache/debs/${pkg}"_*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    (cd "$cache/debs" && apt-get download "$pkg" >/dev/null 2>&1) ||
      (apt-get update -q >/dev/null && cd "$cache/debs" && apt-get download "$pkg" >/dev/null)
    deb=$(ls "$cache/debs/${pkg}"_*.deb | head -n 1)
  fi
  member=$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep -m 1 -- "/$suffix\$" || true)
  if [ -z "$member" ]; then
    member=$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep -m 1 -- "/$(basename "$suffix")\$" || true)
    [ -n "$member" ] || { echo "$pkg holds no $(basename "$suffix")" >&2; exit 1; }
    echo "note: $pkg holds $member, not .../$suffix" >&2
  fi
  if [ ! -f "$cache/pkgs/$pkg/$member" ]; then
    rm -rf "$cache/pkgs/$pkg"
    mkdir -p "$cache/pkgs/$pkg"
    dpkg-deb -x "$deb" "$cache/pkgs/$pkg"
  fi
  echo "$deb|$member"
}

# derive NAME PACKAGE SUFFIX: NAME.fa is the FASTA file as it stands, NAME.dna
# its sequence lines, lower case, with everything but a, c, g, t dropped.
declare -A source_of
derive() {
  local name=$1 pkg=$2 suffix=$3 found deb member gz
  found=$(fetch "$pkg" "$suffix")
  deb=${found%%|*} member=${found#*|}
  gz=$cache/pkgs/$pkg/$member
  if [ ! -s "$cache/inputs/$name.fa" ] || [ "$gz" -nt "$cache/inputs/$name.fa" ]; then
    gzip -dc "$gz" >"$cache/inputs/$name.fa.tmp"
    grep -v '^>' "$cache/inputs/$name.fa.tmp" | tr '[:upper:]' '[:lower:]' | tr -cd 'acgt' >"$cache/inputs/$name.dna"
    mv "$cache/inputs/$name.fa.tmp" "$cache/inputs/$name.fa"
  fi
  local letters dropped
  letters=$(grep -v '^>' "$cache/inputs/$name.fa" | tr -d '\r\n' | wc -c)
  dropped=$((letters - $(stat -c %s "$cache/inputs/$name.dna")))
  source_of[$name]="$pkg $(dpkg-deb -f "$deb" Version), ${member#.}, sha256 $(sha256sum "$gz" | cut -d" " -f1); $dropped sequence letters other than a/c/g/t dropped"
}

genomes=()
if [ $hard -eq 0 ]; then
  genomes+=(lambda)
  derive lambda bowtie2-examples examples/reference/lambda_virus.fa.gz
fi
if [ $quick -eq 0 ]; then
  # The hard inputs take E. coli's FASTA file from here too.
  if [ $hard -eq 0 ]; then genomes+=(ecoli); fi
  derive ecoli bowtie-examples examples/genomes/NC_008253.fna.gz
fi

# Hard inputs: NAME.dna in the inputs folder for every name in hard_inputs,
# but ecoli, which is E. coli's FASTA file as it stands (text mode).
hard_inputs=()
if [ $quick -eq 0 ]; then
  derive umaydis maffilter-examples examples/Umaydis/Umaydis.fasta.gz
  # Prefixes show how the time per base grows with the input.
  for mb in 1 4; do
    prefix=$cache/inputs/umaydis-${mb}mb.dna
    if [ ! -s "$prefix" ] || [ "$cache/inputs/umaydis.dna" -nt "$prefix" ]; then
      head -c $((mb * 1000000)) "$cache/inputs/umaydis.dna" >"$prefix"
    fi
    hard_inputs+=(umaydis-${mb}mb)
  done
  hard_inputs+=(umaydis ecoli)
  # Human chromosome 22 (the human rows of a primate alignment): real human
  # DNA with its tandem repeats and microsatellites.
  found=$(fetch maffilter-examples examples/Gorilla/Compara.epo_5_catarrhini_hsap-projected.chr22.subset.nogap.cleaned_aln.maf.gz)
  deb=${found%%|*} member=${found#*|}
  gz=$cache/pkgs/maffilter-examples/$member
  if [ ! -s "$cache/inputs/human-chr22.dna" ] || [ "$gz" -nt "$cache/inputs/human-chr22.dna" ]; then
    gzip -dc "$gz" | awk '$1 == "s" && $2 == "Hsap.22" { printf "%s", $7 }' | tr '[:upper:]' '[:lower:]' |
      tr -cd 'acgt' >"$cache/inputs/human-chr22.dna.tmp"
    mv "$cache/inputs/human-chr22.dna.tmp" "$cache/inputs/human-chr22.dna"
  fi
  source_of[human]="maffilter-examples $(dpkg-deb -f "$deb" Version), ${member#.}, sha256 $(sha256sum "$gz" | cut -d" " -f1)"
  hard_inputs+=(human-chr22)
  # Generated afresh every run (well under a second each): fixed seeds make them
  # the same bytes every time, and a change of the generator takes effect at once.
  for kind in minisat microsat polya at80; do
    "$python" bench/stress_dna.py "$kind" >"$cache/inputs/stress-$kind.dna"
    hard_inputs+=(stress-$kind)
  done
fi

# ---- Measurement -------------------------------------------------------------------------------

# measure STDOUT CMD...: runs CMD in the current directory with standard input
# from /dev/null and standard output into STDOUT, under the timeout; repeats it
# while a run is short. Sets M_STATUS (ok, timeout, failed), M_SECONDS (median
# wall time), M_RUNS and M_RSS_KB (the largest peak resident set of the runs).
measure() {
  local out=$1 t0 t1 rc r
  shift
  local times=()
  M_STATUS=ok M_SECONDS="" M_RUNS=0 M_RSS_KB=0
  while :; do
    rc=0
    t0=$EPOCHREALTIME
    timeout -k 10 "$limit_s" /usr/bin/time -v -o time.txt "$@" </dev/null >"$out" 2>>stderr.txt || rc=$?
    t1=$EPOCHREALTIME
    if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then M_STATUS=timeout; return 0; fi
    if [ $rc -ne 0 ]; then
      M_STATUS=failed
      echo "  failed (status $rc): $*" >&2
      return 0
    fi
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
    r=$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)
    [ "$r" -gt "$M_RSS_KB" ] && M_RSS_KB=$r
    [ ${#times[@]} -ge $max_runs ] && break
    awk -v t="${times[0]}" -v s="$repeat_below" 'BEGIN { exit !(t < s) }' || break
  done
  M_RUNS=${#times[@]}
  M_SECONDS=$(printf '%s\n' "${times[@]}" | sort -g |
    awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
}

# new_tsv FILE: starts a table of measures; record appends to the last one started.
new_tsv() {
  tsv=$1
  printf 'input\tmode\tprogram\tstatus\tbytes\tbases\tsize\tc_seconds\tc_runs\tc_rss_kb\td_seconds\td_runs\td_rss_kb\tcut\n' >"$tsv"
}
failures=0

# record INPUT MODE PROGRAM STATUS SIZE, then the compression and decompression
# measures and, for ZorPack, the repeat searches that the effort limit cut.
record() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$in_bytes" "$in_bases" "$5" \
    "$c_seconds" "$c_runs" "$c_rss" "$d_seconds" "$d_runs" "$d_rss" "$cut" >>"$tsv"
}

# round_trip_zor INPUT MODE FILE THREADS ZORPACK-OPTIONS...: the label shows every option passed.
round_trip_zor() {
  local input=$1 mode=$2 file=$3 threads=$4 dir
  shift 4
  local label
  label=$(echo ZorPack "$@" -t "$threads")
  dir=$work/$input-$mode/$(echo "$label" | tr -c 'A-Za-z0-9\n' '_')
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
  # The stem of the copy's name gives seq.ZOR (seq.ZFA with --fasta) and seq.OUT here.
  local name=seq.${file##*.} compressed=seq.ZOR
  case " $* " in *" --fasta "*) compressed=seq.ZFA ;; esac
  cp "$file" "$name"
  echo "$input ($mode): $label"
  c_seconds="" c_runs=0 c_rss="" d_seconds="" d_runs=0 d_rss="" cut=""
  measure pack.txt "$bin/ZorPack" "$name" "$@" -t "$threads"
  c_seconds=$M_SECONDS c_runs=$M_RUNS c_rss=$M_RSS_KB
  # ZorPack names the cut searches on standard error only when there are some;
  # every run of the same input prints the same count, so the last line serves.
  if [ "$M_STATUS" = ok ]; then
    cut=$(sed -n 's/.*effort limit (--effort [0-9]*) cut \([0-9]*\) repeat searches.*/\1/p' stderr.txt | tail -n 1)
    : "${cut:=0}"
  fi
  if [ "$M_STATUS" = timeout ]; then
    echo "  did not finish within $timeout_min min"
    record "$input" "$mode" "$label" timeout ""
    if [ $quick -eq 1 ] && [ "$mode" = dna ]; then failures=$((failures + 1)); fi
    return
  fi
  if [ "$M_STATUS" = ok ] && [ "$mode" = dna ] && ! grep -q "It's a DNA sequence" pack.txt; then
    echo "  the input was not compressed as DNA" >&2
    M_STATUS=failed
  fi
  if [ "$M_STATUS" = ok ]; then
    local size
    size=$(stat -c %s $compressed)
    measure unpack.txt "$bin/ZorUnpack" $compressed
    d_seconds=$M_SECONDS d_runs=$M_RUNS d_rss=$M_RSS_KB
    if [ "$M_STATUS" = ok ] && cmp -s "$name" seq.OUT; then
      record "$input" "$mode" "$label" ok "$size"
      return
    fi
    [ "$M_STATUS" = ok ] && echo "  round trip differs: $dir/seq.OUT" >&2
  fi
  record "$input" "$mode" "$label" failed ""
  failures=$((failures + 1))
}

# round_trip_tool INPUT MODE FILE LABEL EXTENSION DECOMPRESSOR: the label is the
# compression command; both commands write to standard output.
round_trip_tool() {
  local input=$1 mode=$2 file=$3 label=$4 ext=$5 decompress=$6 dir
  dir=$work/$input-$mode/$(echo "$label" | tr -c 'A-Za-z0-9\n' '_')
  rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
  echo "$input ($mode): $label"
  c_seconds="" c_runs=0 c_rss="" d_seconds="" d_runs=0 d_rss="" cut=""
  local -a compress_cmd decompress_cmd
  read -r -a compress_cmd <<<"$label"
  read -r -a decompress_cmd <<<"$decompress"
  measure "seq.$ext" "${compress_cmd[@]}" -c "$file"
  c_seconds=$M_SECONDS c_runs=$M_RUNS c_rss=$M_RSS_KB
  if [ "$M_STATUS" = ok ]; then
    local size
    size=$(stat -c %s "seq.$ext")
    measure seq.out "${decompress_cmd[@]}" -c "seq.$ext"
    d_seconds=$M_SECONDS d_runs=$M_RUNS d_rss=$M_RSS_KB
    if [ "$M_STATUS" = ok ] && cmp -s "$file" seq.out; then
      record "$input" "$mode" "$label" ok "$size"
      return
    fi
    [ "$M_STATUS" = ok ] && echo "  round trip differs: $dir/seq.out" >&2
  fi
  [ "$M_STATUS" = timeout ] || M_STATUS=failed
  record "$input" "$mode" "$label" "$M_STATUS" ""
  failures=$((failures + 1))
}

new_tsv "$work/results.tsv"
for g in "${genomes[@]}"; do
  for mode in dna fasta; do
    if [ $mode = dna ]; then file=$cache/inputs/$g.dna; else file=$cache/inputs/$g.fa; fi
    in_bytes=$(stat -c %s "$file")
    in_bases=$(stat -c %s "$cache/inputs/$g.dna")
    for t in "${thread_counts[@]}"; do
      round_trip_zor "$g" $mode "$file" "$t"
      round_trip_zor "$g" $mode "$file" "$t" -o 12 0
      # The FASTA file through the FASTA container: its bases in DNA mode.
      [ $mode = fasta ] && round_trip_zor "$g" $mode "$file" "$t" --fasta
    done
    round_trip_tool "$g" $mode "$file" "gzip -9" gz "gzip -d"
    round_trip_tool "$g" $mode "$file" "bzip2 -9" bz2 "bzip2 -d"
    round_trip_tool "$g" $mode "$file" "xz -9e" xz "xz -d"
    round_trip_tool "$g" $mode "$file" "zstd -19 --long=27" zst "zstd -d --long=27"
    round_trip_tool "$g" $mode "$file" "brotli -q 11" br "brotli -d"
    if [ $mode = dna ]; then
      c_seconds="" c_runs=0 c_rss="" d_seconds="" d_runs=0 d_rss="" cut=""
      record "$g" $mode "2 bits per base" baseline $(((in_bases + 3) / 4))
    fi
  done
done
cd "$root"

# ---- Hard inputs -------------------------------------------------------------------------------
# The defaults only, as a user runs ZorPack: the point is how long the search
# takes on inputs that make it branch, and whether the effort limit bounds it.
hard_threads=(1)
[ "$(nproc)" -gt 1 ] && hard_threads+=("$(nproc)")
# These runs are long: three suffice for a median, and only short ones are repeated.
hard_max_runs=3 hard_repeat_below=10
hard_seconds=0
if [ ${#hard_inputs[@]} -gt 0 ]; then
  hard_started=$EPOCHREALTIME
  # measure reads max_runs and repeat_below; the genome tables' values go back after.
  genome_runs=("$max_runs" "$repeat_below")
  max_runs=$hard_max_runs repeat_below=$hard_repeat_below
  new_tsv "$work/hard.tsv"
  for name in "${hard_inputs[@]}"; do
    if [ "$name" = ecoli ]; then mode=fasta file=$cache/inputs/ecoli.fa; else mode=dna file=$cache/inputs/$name.dna; fi
    in_bytes=$(stat -c %s "$file")
    in_bases=$(stat -c %s "${file%.*}.dna")
    for t in "${hard_threads[@]}"; do round_trip_zor "$name" $mode "$file" "$t"; done
    round_trip_tool "$name" $mode "$file" "xz -9e -k -T1" xz "xz -d"
  done
  cd "$root"
  max_runs=${genome_runs[0]} repeat_below=${genome_runs[1]}
  hard_seconds=$(awk -v a="$hard_started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
fi

# ---- Report ----------------------------------------------------------------------------------
meta=$work/meta.txt
{
  echo "mode=$run_mode"
  echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "cores=$(nproc)"
  echo "cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
  echo "memory=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "system=$(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r)"
  echo "load=$load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  runs_as=""
  for t in "${thread_counts[@]}"; do runs_as+="${runs_as:+ and }-t $t"; done
  echo "zorpack=$rev, Release build, run with $runs_as"
  echo "threads=${thread_counts[*]}"
  echo "timeout=$timeout_min"
  echo "max_runs=$max_runs"
  echo "repeat_below=$repeat_below"
  tools=""
  for t in gzip bzip2 xz-utils zstd brotli; do tools+="${tools:+, }$t $(dpkg-query -W -f '${Version}' "$t")"; done
  echo "tools=$tools (Debian package versions)"
  for g in "${!source_of[@]}"; do echo "source_$g=${source_of[$g]}"; done
  echo "revision=$rev"
  echo "xz=$(dpkg-query -W -f '${Version}' xz-utils)"
  echo "hard_threads=${hard_threads[*]}"
  echo "hard_max_runs=$hard_max_runs"
  echo "hard_repeat_below=$hard_repeat_below"
  echo "hard_elapsed=$hard_seconds"
  echo "elapsed=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')"
} >"$meta"
written=()
if [ $hard -eq 0 ]; then
  mkdir -p "$out_dir"
  "$python" bench/report.py "$work/results.tsv" "$meta" "$out_dir"
  cp "$work/results.tsv" "$out_dir/results.tsv"
  written+=("$out_dir/results.md" "$out_dir/chart.png")
fi
if [ ${#hard_inputs[@]} -gt 0 ]; then
  "$python" bench/report.py --hard "$work/hard.tsv" "$meta" >"$work/hard.md"
  echo
  cat "$work/hard.md"
  if [ $hard -eq 1 ]; then
    cp "$work/hard.md" "$cache/results-hard.md"
    written+=("$cache/results-hard.md")
  else
    { echo; cat "$work/hard.md"; } >>"$out_dir/results.md"
  fi
fi

if [ $failures -gt 0 ]; then
  echo "$failures run(s) failed; see $work" >&2
  exit 1
fi
echo "Benchmark done in $(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s: $(printf '%s, ' "${written[@]}" | sed 's/, $//')"
exit 0
}
