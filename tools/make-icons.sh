#!/bin/sh
# Renders data/icons/pinchpic.svg into the PNG sizes the desktop wants
# (data/icons/<n>x<n>/pinchpic.png). Run after changing the SVG; the PNGs are
# kept in the repository so that building needs no SVG renderer.
set -eu
here=$(cd "$(dirname "$0")/../data/icons" && pwd)
for size in 16 24 32 48 64 128 256; do
  mkdir -p "$here/${size}x${size}"
  # Render at the target size (not scaled down from a larger picture), 8 bits per channel.
  convert -background none -density $((96 * size / 128)) "$here/pinchpic.svg" \
    -resize "${size}x${size}" -depth 8 -strip "PNG32:$here/${size}x${size}/pinchpic.png"
done
