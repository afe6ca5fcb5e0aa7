#!/usr/bin/env bash
# Builds both programs and runs the main job on the bundled sample:
# compress, decompress, compare.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target ZorPack ZorUnpack
rm -rf build/demo && mkdir -p build/demo && cp samples/sample.dna build/demo/
cd build/demo
../release/ZorPack sample.dna
../release/ZorUnpack sample.ZOR
cmp sample.dna sample.OUT && echo "Round trip OK: sample.OUT is identical to sample.dna ($(stat -c %s sample.dna) bytes -> $(stat -c %s sample.ZOR) bytes)"
