#!/usr/bin/env bash
# Installs a build into a fresh prefix, then builds the README's library
# example against the installed package twice, through find_package(Zor) and
# through pkg-config, and runs both.
set -euo pipefail
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work/example"
cmake --install "$build" --prefix "$work/stage" >/dev/null
for f in bin/ZorPack bin/ZorUnpack include/zor/zor.h include/zor/version.h share/man/man1/ZorPack.1 \
  share/man/man1/ZorUnpack.1; do
  [ -e "$work/stage/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The example is the C++ block after the marker line in the README.
awk '/<!-- library example -->/ { found = 1; next }
     found && /^```cpp/ { inside = 1; next }
     inside && /^```/ { exit }
     inside { print }' "$source/README.md" >"$work/example/example.cpp"
[ -s "$work/example/example.cpp" ] || { echo "no library example in README.md"; exit 1; }
cat >"$work/example/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(zor_example LANGUAGES CXX)
find_package(Zor 1.0 REQUIRED)
add_executable(example example.cpp)
target_link_libraries(example PRIVATE Zor::zor)
CMAKE
cmake -S "$work/example" -B "$work/example/build" -DCMAKE_PREFIX_PATH="$work/stage" >/dev/null
cmake --build "$work/example/build" >/dev/null
"$work/example/build/example"
pc=$(find "$work/stage" -name zor.pc -printf '%h')
flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs zor)
c++ -std=c++20 "$work/example/example.cpp" $flags -o "$work/example/example-pc"
"$work/example/example-pc"
