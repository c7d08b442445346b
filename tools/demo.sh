#!/bin/sh
# Sets up, builds Pinchpic in Release and makes a reduced copy of the sample photo.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-packages.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPINCHPIC_TESTS=OFF >/dev/null
ninja -C "$root/build" pinchpic >/dev/null
work=$(mktemp -d /tmp/pinchpic-demo-XXXXXX)
cp "$root/tests/data/sample/sample.jpg" "$work/"
# The invisible run: a file argument and no Ctrl key. Without a display the
# clipboard step says so on standard error and the copy is still saved.
"$root/build/src/app/pinchpic" "$work/sample.jpg" || { echo "pinchpic failed ($?)"; exit 1; }
for f in "$work"/*; do
  [ "$f" = "$work/sample.jpg" ] && continue
  echo "Copy written to $f"
done
