#!/bin/sh
# Sets up, builds everything (Release) and runs the whole test suite, then builds
# the fuzz targets with clang and replays their seed corpora.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-packages.sh"
jobs=$(nproc)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPINCHPIC_TESTS=ON >/dev/null
ninja -C "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure --timeout 600

cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPINCHPIC_FUZZ=ON -DPINCHPIC_TESTS=OFF -DPINCHPIC_GUI=OFF >/dev/null
ninja -C "$root/build-fuzz" -j "$jobs"
ctest --test-dir "$root/build-fuzz" -j "$jobs" --output-on-failure --timeout 600
echo "All tests passed."
