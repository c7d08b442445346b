#!/bin/sh
# Sets up, builds Pinchpic in Release and makes a reduced copy of the sample photo.
# Everything the run writes (the copy, the settings, the context-menu entries)
# stays in one temporary folder with a home folder of its own, so your real
# home is not touched. The folder is removed at the end unless you pass --keep.
set -eu
keep=0
case "${1:-}" in
  --keep) keep=1 ;;
  "") ;;
  *) echo "usage: tools/demo.sh [--keep]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-packages.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPINCHPIC_TESTS=OFF >/dev/null
ninja -C "$root/build" pinchpic pinchpic-gui >/dev/null
work=$(mktemp -d /tmp/pinchpic-demo-XXXXXX)
[ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
# A copy of the program keeps its settings beside it, in the demo folder.
mkdir -p "$work/bin" "$work/home"
cp "$root/build/src/app/pinchpic" "$root/build/src/app/gui/pinchpic-gui" "$work/bin/"
cp "$root/tests/data/sample/sample.jpg" "$work/"
# The invisible run: a file argument and no Ctrl key. Without a display the
# clipboard step says so on standard error and the copy is still saved.
status=0
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  "$work/bin/pinchpic" "$work/sample.jpg" || status=$?
[ "$status" -eq 0 ] || { echo "pinchpic failed ($status)"; exit 1; }
for f in "$work"/*; do
  [ -f "$f" ] && [ "$f" != "$work/sample.jpg" ] || continue
  size=$(file -b "$f" 2>/dev/null | grep -oE '[0-9]+ ?x ?[0-9]+' | tail -n 1 || true)
  echo "Copy written to $f${size:+ ($size pixels)}"
done
echo "The context-menu entries went to the demo's own home folder, $work/home."
if [ "$keep" -eq 1 ]; then
  echo "Kept $work."
else
  echo "The demo folder is removed now; run tools/demo.sh --keep to keep it."
fi
