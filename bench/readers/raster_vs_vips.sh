#!/bin/sh
# Times the whole program on a 24-megapixel picture stored as run-length
# Targa, run-length PCX and PPM, against
#   vips resize <the PPM> <out> <scale> --kernel lanczos3 --gap 0
# in alternating runs, and prints the medians and their ratios (goal: the
# program takes at most 0.6 times vips's time).
# usage: bench/readers/raster_vs_vips.sh PINCHPIC_EXE [RUNS]
set -eu
exe=$(readlink -f "$1")
runs=${2:-7}
work=$(mktemp -d /tmp/pinchpic-readers-XXXXXX)
trap 'rm -rf "$work"' EXIT

# A plasma enlarged to 6000 x 4000 with noise added: like a photograph, it has
# few runs of equal pixels.
convert -size 1500x1000 -seed 7 plasma:fractal -resize '6000x4000!' -attenuate 0.4 \
  +noise Gaussian -depth 8 "$work/photo.ppm"
pamtotga -rgb "$work/photo.ppm" > "$work/photo.tga" 2>/dev/null  # run-length unless -norle
ppmtopcx -24bit "$work/photo.ppm" > "$work/photo.pcx" 2>/dev/null
ls -l "$work"/photo.*

cp "$exe" "$work/pinchpic"
printf '[Settings]\nDim=200\nSaveAs=0\nFrame=0\nView=0\nBorder=0\nFram_Width=5\nAction=0\n' \
  > "$work/pinchpic.dat"
scale=$(awk 'BEGIN { printf "%.6f", 200 / 6000 }')

elapsed_ms() {  # command...: wall time in milliseconds
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for format in tga pcx ppm; do
  : > "$work/ours.txt"
  : > "$work/vips.txt"
  for _ in $(seq "$runs"); do
    elapsed_ms env -u DISPLAY "$work/pinchpic" "$work/photo.$format" >> "$work/ours.txt"
    rm -f "$work/photo.jpg" "$work"/photo\[*
    elapsed_ms vips resize "$work/photo.ppm" "$work/vips.jpg" "$scale" --kernel lanczos3 --gap 0 \
      >> "$work/vips.txt"
  done
  ours=$(median < "$work/ours.txt")
  theirs=$(median < "$work/vips.txt")
  echo "$format: pinchpic $ours ms, vips $theirs ms (medians of $runs)," \
    "ratio $(awk "BEGIN { printf \"%.2f\", $ours / $theirs }") (goal <= 0.60)"
done
uptime
