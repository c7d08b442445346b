#!/bin/sh
# The TIFF reader on a 24 MP photo-like RGB TIFF, LZW with predictor 2:
#  1. the whole program making its copy against vips resize to the same size
#     (lanczos3, --gap 0), alternating runs, medians and their ratio;
#  2. the decode alone against libtiff (tiff_decode_bench).
# usage: bench/readers/tiff_bench.sh BUILD_DIR [RUNS [PICTURE.tif]]
#   BUILD_DIR: a build with -DPINCHPIC_BENCH=ON holding src/app/pinchpic and
#   bench/readers/tiff_decode_bench. Without a picture one is made (6000 x 4000,
#   ImageMagick plasma, blurred; tiffcp -c lzw:2 -r 16).
set -eu
build=$(readlink -f "$1")
runs=${2:-5}
work=$(mktemp -d /tmp/pinchpic-tiffbench-XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ $# -ge 3 ]; then
  cp "$3" "$work/in.tif"
else
  convert -size 6000x4000 -seed 3 plasma:fractal -blur 0x2 -depth 8 -compress none "$work/plain.tif"
  tiffcp -c lzw:2 -r 16 "$work/plain.tif" "$work/in.tif"
  rm "$work/plain.tif"
fi
echo "picture: $(tiffinfo "$work/in.tif" 2>/dev/null | grep -E 'Image Width|Compression|Predictor' | tr -s ' ' | tr '\n' ';') $(stat -c %s "$work/in.tif") bytes"

cp "$build/src/app/pinchpic" "$work/pinchpic"
printf '[Settings]\nDim=200\nSaveAs=0\nFrame=0\nView=0\nBorder=0\nFram_Width=5\nAction=0\n' > "$work/pinchpic.dat"

ms() {  # command...; prints the wall time in milliseconds
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ours="" theirs=""
i=0
while [ $i -lt "$runs" ]; do
  rm -f "$work"/in\[* "$work/v.jpg"
  ours="$ours $(ms env -u DISPLAY "$work/pinchpic" "$work/in.tif")"
  theirs="$theirs $(ms vips resize "$work/in.tif" "$work/v.jpg" 0.0333333 --kernel lanczos3 --gap 0)"
  i=$((i + 1))
done
ls "$work"/in\[* >/dev/null 2>&1 || { echo "pinchpic made no copy" >&2; exit 1; }
o=$(echo "$ours" | median)
t=$(echo "$theirs" | median)
echo "pinchpic (whole program)  $o ms   runs:$ours"
echo "vips resize               $t ms   runs:$theirs"
awk -v o="$o" -v t="$t" 'BEGIN { printf "ratio pinchpic / vips: %.2f (goal: at most 0.8)\n", o / t }'

"$build/bench/readers/tiff_decode_bench" "$work/in.tif" "$runs"
echo "load: $(uptime)"
