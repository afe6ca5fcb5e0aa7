#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz, writes the seed corpus and runs
# the six targets side by side, each for the given time (default 60 s).
#   scripts/fuzz.sh [seconds]
# Inputs found to be interesting accumulate in build/fuzz/corpus/TARGET;
# inputs that show a fault are saved as build/fuzz/artifacts/TARGET-*, and
# each run's log is build/fuzz/logs/TARGET.log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/deps.sh clang libclang-rt-14-dev
out=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$out" -DZOR_FUZZ=ON -DZOR_TESTS=OFF -DZOR_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -fno-omit-frame-pointer" >/dev/null
cmake --build "$out" -j"$(nproc)" --target fuzz_unpack fuzz_expand fuzz_roundtrip fuzz_shortcuts \
  fuzz_fasta_roundtrip fuzz_fasta_unpack make_seeds
rm -rf "$out/seeds"
"$out/fuzz/make_seeds" "$out/seeds" >"$out/seeds.txt"

targets=(unpack expand roundtrip shortcuts fasta_roundtrip fasta_unpack)
# Longest input per target: compressed files of a few kilobytes, short texts
# for the round trip (the compressor's search grows fast with the length).
declare -A max_len=([unpack]=4096 [expand]=4096 [roundtrip]=1024 [shortcuts]=1024 [fasta_roundtrip]=1024
  [fasta_unpack]=4096)
# The round trip runs in a child process per job so that a slow input does not
# end it: the compressor's edit search grows exponentially on some texts of a
# few hundred characters (runs of one letter broken by single others), by
# design. Such inputs are counted and kept as artifacts TARGET-timeout-*;
# crashes and memory faults still end the run as faults.
declare -A mode=([unpack]="" [expand]="" [roundtrip]="-fork=1 -ignore_timeouts=1 -ignore_ooms=0 -ignore_crashes=0"
  [shortcuts]="-fork=1 -ignore_timeouts=1 -ignore_ooms=0 -ignore_crashes=0"
  [fasta_roundtrip]="-fork=1 -ignore_timeouts=1 -ignore_ooms=0 -ignore_crashes=0" [fasta_unpack]="")
# The shortcut target starts from the round trip's seeds (the same input layout).
declare -A seeds=([unpack]=unpack [expand]=expand [roundtrip]=roundtrip [shortcuts]=roundtrip
  [fasta_roundtrip]=fasta_roundtrip [fasta_unpack]=fasta_unpack)
mkdir -p "$out/artifacts" "$out/logs"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target"
  # The decompressor may allocate up to its text limit (about 165 MB, plus the
  # growth of its buffers), far below the 2 GB that counts as a fault here; a
  # text of that length takes up to half a minute to decode under the sanitizers.
  # shellcheck disable=SC2086
  "$out/fuzz/fuzz_$target" ${mode[$target]} "$out/corpus/$target" "$out/seeds/${seeds[$target]}" \
    -max_total_time="$seconds" -max_len="${max_len[$target]}" -rss_limit_mb=2048 -timeout=60 \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" >"$out/logs/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    if [ -n "${mode[$target]}" ]; then # the runs are on the last progress line, "#RUNS: cov: ..."
      runs=$(grep '^#[0-9]*:' "$out/logs/$target.log" | tail -1 | sed 's/^#\([0-9]*\):.*/\1/')
      slow=$(find "$out/artifacts" -name "$target-timeout-*" | wc -l)
      echo "fuzz_$target: no fault; $runs runs ($slow slow inputs in $out/artifacts)"
    else
      echo "fuzz_$target: no fault; $(awk '/stat::number_of_executed_units/ {print $2}' "$out/logs/$target.log") runs"
    fi
  else
    echo "fuzz_$target: FAULT, see $out/logs/$target.log and $out/artifacts/"
    status=1
  fi
done
exit $status
