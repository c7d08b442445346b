#!/bin/sh
# Times the whole program on WebP, HEIC, AVIF and JPEG XL photos against
# `vips resize` with the same kernel, runs alternating, and prints the medians
# and their ratio (pinchpic / vips; below 1 is faster).
# usage: bench/readers/library_formats.sh PINCHPIC_EXE [WIDTH HEIGHT [RUNS]]
# The photo is made by ImageMagick (default 4000 x 3000, a phone's 12 MP) and
# encoded by each format's own encoder at its usual settings. Both tools make
# a JPEG whose longer side is 200 pixels.
set -eu
exe=$(readlink -f "$1")
width=${2:-4000}
height=${3:-3000}
runs=${4:-5}
work=$(mktemp -d /tmp/pinchpic-library-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

cp "$exe" "$work/pinchpic"
printf '[Settings]\nDim=200\nSaveAs=0\nFrame=0\nView=0\nBorder=0\nFram_Width=5\nAction=0\n' \
  >"$work/pinchpic.dat"
convert -size "${width}x${height}" -seed 3 plasma:fractal -blur 0x1 -depth 8 "PNG24:$work/photo.png"
cwebp -quiet -q 80 "$work/photo.png" -o "$work/photo.webp"
heif-enc -q 60 "$work/photo.png" -o "$work/photo.heic" >/dev/null
heif-enc -A -q 60 -p speed=8 "$work/photo.png" -o "$work/photo.avif" >/dev/null
cjxl -d 1 -e 3 "$work/photo.png" "$work/photo.jxl" 2>/dev/null
scale=$(awk -v w="$width" -v h="$height" 'BEGIN { m = w > h ? w : h; printf "%.6f", 200 / m }')

elapsed_ms() {  # command...; prints its wall time in milliseconds
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() {  # numbers on standard input
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "photo ${width} x ${height}, ${runs} runs each, alternating"
for ext in webp heic avif jxl; do
  in="$work/in.$ext"
  cp "$work/photo.$ext" "$in"
  : >"$work/ours" && : >"$work/vips"
  i=0
  while [ "$i" -lt "$runs" ]; do
    rm -f "$work"/in.jpg "$work"/in\[*
    elapsed_ms env -u DISPLAY "$work/pinchpic" "$in" >>"$work/ours"
    elapsed_ms vips resize "$in" "$work/vips.jpg" "$scale" --kernel lanczos3 --gap 0 >>"$work/vips"
    i=$((i + 1))
  done
  [ -f "$work/in.jpg" ] || { echo "$ext: pinchpic made no copy" >&2; exit 1; }
  ours=$(median <"$work/ours")
  theirs=$(median <"$work/vips")
  printf '%-5s %7s bytes  pinchpic %6s ms  vips %6s ms  ratio %s\n' "$ext" \
    "$(stat -c %s "$in")" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
done
