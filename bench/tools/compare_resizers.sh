#!/bin/sh
# Times the whole program against other resizers on the same pictures.
# usage: bench/tools/compare_resizers.sh PINCHPIC_EXE [PICTURE...]
# Without pictures it makes a 6000 x 4000 photo-like JPEG. Each tool makes a copy
# whose longer side is 200 pixels; the best of five runs is printed per tool.
set -eu
exe=$(readlink -f "$1"); shift
work=$(mktemp -d /tmp/pinchpic-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ $# -eq 0 ]; then
  convert -size 6000x4000 -seed 3 plasma:fractal -quality 90 "$work/photo.jpg"
  set -- "$work/photo.jpg"
fi
cp "$exe" "$work/pinchpic"
printf '[Settings]\nDim=200\nSaveAs=0\nFrame=0\nView=0\nBorder=0\nFram_Width=5\nAction=0\n' > "$work/pinchpic.dat"

best_of_five() {  # command...; prints the best wall time in milliseconds
  best=""
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    t=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

for picture in "$@"; do
  cp "$picture" "$work/in.jpg"
  echo "$(basename "$picture"):"
  echo "  pinchpic            $(best_of_five env -u DISPLAY "$work/pinchpic" "$work/in.jpg") ms"
  rm -f "$work"/in\[*
  echo "  convert (Lanczos)   $(best_of_five convert "$work/in.jpg" -filter Lanczos -resize 200x200 -quality 75 "$work/im.jpg") ms"
  echo "  convert -thumbnail  $(best_of_five convert "$work/in.jpg" -thumbnail 200x200 -quality 75 "$work/th.jpg") ms"
  if command -v vipsthumbnail >/dev/null 2>&1; then
    echo "  vipsthumbnail       $(best_of_five vipsthumbnail "$work/in.jpg" -s 200 -o "$work/v.jpg") ms"
  fi
done
