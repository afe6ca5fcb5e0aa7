#!/usr/bin/env bash
# Builds and runs the whole test suite twice: optimised, and under
# AddressSanitizer with UndefinedBehaviorSanitizer; then the optimised
# programs' round trips under valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
# Debian's Python, which has pytest, where another one comes first on the PATH.
python=()
[ -x /usr/bin/python3 ] && python=(-DPython_EXECUTABLE=/usr/bin/python3)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release "${python[@]}" >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DZOR_SANITIZE=ON -DZOR_BENCH=OFF >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs"

# The release programs under valgrind on the main round trips: the bundled
# sample, a small text, part of the sample against the rest as reference, and
# a FASTA file through the FASTA container.
# Any memory error or leak fails the step.
vg=(valgrind -q --error-exitcode=1 --leak-check=full)
rm -rf build/valgrind && mkdir -p build/valgrind
head -c 30000 samples/sample.dna >build/valgrind/ref.dna
tail -c +20001 samples/sample.dna >build/valgrind/part.dna
cp samples/sample.dna build/valgrind/sample.dna
for i in $(seq 1 400); do
  echo "Line $i: the quick brown fox jumps over $((i * i % 97)) lazy dogs, THEN RESTS."
done >build/valgrind/text.txt
# A FASTA file: two records of upper-case lines with an N run, for --fasta.
{
  echo ">first record"
  head -c 12000 samples/sample.dna | tr acgt ACGT | fold -w 60
  echo ">second record"
  printf 'NNNNNNNNNN'
  tail -c 8000 samples/sample.dna | fold -w 60
} >build/valgrind/fasta.fa
cd build/valgrind
passed=0 failed=0
for run in "sample.dna sample ZOR" "text.txt text ZOR" "part.dna part ZOR -c ref.dna" "fasta.fa fasta ZFA --fasta"; do
  set -- $run
  input=$1 stem=$2 kind=$3
  shift 3
  if "${vg[@]}" ../release/ZorPack "$input" "$@" >"$stem.pack.log" &&
    "${vg[@]}" ../release/ZorUnpack "$stem.$kind" "$@" >"$stem.unpack.log" &&
    cmp "$input" "$stem.OUT"; then
    passed=$((passed + 1))
  else
    echo "valgrind round trip of $input failed (see build/valgrind/$stem.*.log)"
    failed=$((failed + 1))
  fi
done
cd ../..
echo "valgrind: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

# End-to-end smoke test: the quick benchmark's round trips on the lambda genome
# (from the repository root, whatever directory the steps above left).
cd "$(git rev-parse --show-toplevel)" && bash bench/run_benchmark.sh --quick
