#!/bin/sh
# Start-up cost of the invisible run: pinchpic making the copy of an 8 x 8 JPEG
# (no frame, Save) against djpeg decoding the same file, timed with hyperfine.
# Prints both medians and their ratio (goal: pinchpic / djpeg <= 3). Without a
# display, and, when DISPLAY is set, also with it (the Ctrl key is read then).
#
#   bench/app/startup.sh [build-folder]      (default: build)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
for tool in hyperfine djpeg cjpeg python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
work=$(mktemp -d /tmp/pinchpic-startup-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$build/src/app/pinchpic" "$work/"
[ -x "$build/src/app/gui/pinchpic-gui" ] && cp "$build/src/app/gui/pinchpic-gui" "$work/"
printf '[Settings]\nDim=200\nSaveAs=0\nFrame=0\nView=0\nBorder=0\nFram_Width=5\nAction=0\n' \
  >"$work/pinchpic.dat"
# An 8 x 8 grey ramp as a PPM, then a JPEG.
python3 -c "import sys; sys.stdout.buffer.write(b'P6 8 8 255\n' + bytes(i * 4 % 256 for i in range(192)))" \
  >"$work/tiny.ppm"
cjpeg -outfile "$work/tiny.jpg" "$work/tiny.ppm"
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
unset QT_QPA_PLATFORM

measure() {  # label
  hyperfine -N --warmup 20 --runs 200 --export-json "$work/times.json" \
    --prepare "rm -f $work/tiny[1].jpg" \
    "$work/pinchpic $work/tiny.jpg" "djpeg -outfile /dev/null $work/tiny.jpg" \
    >/dev/null 2>"$work/warnings"
  grep -q "outliers" "$work/warnings" && echo "(hyperfine saw outliers: the machine is busy)"
  python3 - "$work/times.json" "$1" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
ours, theirs = (r["median"] * 1000 for r in runs)
print(f"{sys.argv[2]}: pinchpic {ours:.2f} ms, djpeg {theirs:.2f} ms (medians of 200 runs), "
      f"ratio {ours / theirs:.2f}")
PY
}

display=${DISPLAY:-}
unset DISPLAY WAYLAND_DISPLAY
measure "no display"
if [ -n "$display" ]; then
  export DISPLAY="$display"
  measure "display $display"
  # With a display every start asks the X server for the Ctrl key; what one
  # small X client costs on this server shows how much of the time is the server's.
  if command -v xdpyinfo >/dev/null; then
    hyperfine -N --warmup 5 --runs 50 --export-json "$work/x.json" "xdpyinfo" >/dev/null 2>&1
    python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][0]; \
print(f'for reference, xdpyinfo on {sys.argv[2]}: {r[\"median\"]*1000:.2f} ms')" "$work/x.json" "$display"
  fi
fi
