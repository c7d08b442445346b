#!/bin/sh
# Fingerprints of the copies a build makes: runs the given pinchpic on every
# picture of tests/data and the shared corpus, once per output type, and prints
# one line per run: settings, source, exit status, SHA-256 of the copy (or
# "-"), and what the run printed on standard error (file names trimmed). Two
# builds whose fingerprints are equal make the same bytes and the same
# messages; compare with diff.
#
#   tools/copy-fingerprints.sh build/src/app/pinchpic > before.txt
#   ... change, rebuild ...
#   tools/copy-fingerprints.sh build/src/app/pinchpic > after.txt; diff before.txt after.txt
#
# Extra settings lines may be given in PINCHPIC_FINGERPRINT_KEYS (e.g.
# "Upright=0
# ColorManaged=0"); they are added to each run's settings file.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 PINCHPIC [SAVEAS...]" >&2; exit 2; }
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${PINCHPIC_CORPUS:-$root/../shared/corpus}
saveas=${*:-0 1 2 3}
work=$(mktemp -d /tmp/pinchpic-fingerprints-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home" "$work/run"
cp "$exe" "$work/bin/pinchpic"
gui=$(dirname "$exe")/gui/pinchpic-gui
[ -x "$gui" ] || gui=$(dirname "$exe")/pinchpic-gui
[ -x "$gui" ] && cp "$gui" "$work/bin/"
for m in "$(dirname "$exe")"/*.so; do [ -f "$m" ] && cp "$m" "$work/bin/"; done

find "$root/tests/data" "$corpus" -type f ! -name '*.md' ! -name '*.tsv' ! -name '*.txt' \
  ! -name '*.py' 2>/dev/null | LC_ALL=C sort > "$work/list"
while IFS= read -r src; do
  name=$(basename "$src")
  for s in $saveas; do
    rm -rf "$work/run"/*
    cp "$src" "$work/run/$name"
    # Dr. Halo pictures take their palette from beside them.
    case "$name" in *.cut|*.CUT)
      for p in "$(dirname "$src")"/*.pal "$(dirname "$src")"/*.PAL; do
        [ -f "$p" ] && cp "$p" "$work/run/"
      done ;;
    esac
    {
      printf '[Settings]\nDim=200\nSaveAs=%s\nFrame=1\nView=0\nBorder=1\nFram_Width=5\nAction=0\n' "$s"
      [ -n "${PINCHPIC_FINGERPRINT_KEYS:-}" ] && printf '%s\n' "$PINCHPIC_FINGERPRINT_KEYS"
    } > "$work/bin/pinchpic.dat"
    status=0
    env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
      XDG_DATA_HOME="$work/home/.local/share" timeout 120 "$work/bin/pinchpic" \
      "$work/run/$name" > /dev/null 2> "$work/err" || status=$?
    sum=-
    for f in "$work/run"/*; do
      case "$f" in "$work/run/$name"|*.pal|*.PAL) continue ;; esac
      [ -f "$f" ] && sum=$(sha256sum < "$f" | cut -c1-16)
    done
    msg=$(sed "s|$work/run/||g" "$work/err" | tr '\n' ' ')
    printf '%s\t%s\t%s\t%s\t%s\n' "SaveAs=$s" "${src#"$root"/}" "$status" "$sum" "$msg"
  done
done < "$work/list"
