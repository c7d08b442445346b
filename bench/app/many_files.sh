#!/bin/sh
# Fifty 12-megapixel photos in one run of pinchpic against fifty runs of one
# photo each (what a file manager that starts the program once per selected
# file would cost). Prints the median wall-clock and CPU times of both and
# their ratio (goal: one run / separate runs <= 0.9).
#
#   bench/app/many_files.sh [build-folder] [rounds]     (default: build, 3)
#
# The photos are made from a corpus photo with ImageMagick (4000 x 3000,
# noise added so that the JPEG data is photo-like, quality 90) in a temporary
# folder. Settings: Save as JPEG, the default 200-pixel copy with its frame.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
for tool in convert python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
corpus=${PINCHPIC_CORPUS:-$root/../shared/corpus}
source=$corpus/jpeg/3.jpg
[ -f "$source" ] || { echo "the corpus photo $source is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/pinchpic-many-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$build/src/app/pinchpic" "$work/"
printf '[Settings]\nDim=200\nSaveAs=0\nFrame=1\nView=0\nBorder=1\nFram_Width=5\nAction=0\n' \
  >"$work/pinchpic.dat"
mkdir -p "$work/photos" "$work/home"
# Four different photos (turned and mirrored), each used for a quarter of the files.
convert "$source" -resize '4000x3000!' -attenuate 0.4 +noise Gaussian -quality 90 "$work/p0.jpg"
convert "$work/p0.jpg" -flop -quality 90 "$work/p1.jpg"
convert "$work/p0.jpg" -flip -quality 90 "$work/p2.jpg"
convert "$work/p0.jpg" -rotate 180 -quality 90 "$work/p3.jpg"
i=0
while [ $i -lt 50 ]; do
  cp "$work/p$((i % 4)).jpg" "$work/photos/photo$i.jpg"
  i=$((i + 1))
done

env -i PATH="$PATH" HOME="$work/home" python3 - "$work" "$rounds" <<'PY'
import glob, os, resource, statistics, subprocess, sys, time
work, rounds = sys.argv[1], int(sys.argv[2])
exe = os.path.join(work, "pinchpic")
photos = sorted(glob.glob(os.path.join(work, "photos", "photo*.jpg")))

def clean():
    for f in glob.glob(os.path.join(work, "photos", "photo*[[]*")):
        os.remove(f)

def timed(commands):
    clean()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    made = len(glob.glob(os.path.join(work, "photos", "photo*[[]1[]].jpg")))
    assert made == len(photos), f"{made} copies of {len(photos)}"
    return wall, cpu

subprocess.run([exe, photos[0]], check=True)  # first start: settings, menus, caches
one, separate = [], []
for _ in range(rounds):  # alternating, so both see the same machine load
    one.append(timed([[exe] + photos]))
    separate.append(timed([[exe, p] for p in photos]))
clean()
med = lambda runs, k: statistics.median(r[k] for r in runs)
load = os.getloadavg()[0]
print(f"50 photos of 12 MP, {rounds} rounds, load average {load:.1f}")
print(f"one run:       wall {med(one, 0):6.2f} s   cpu {med(one, 1):6.2f} s")
print(f"50 runs:       wall {med(separate, 0):6.2f} s   cpu {med(separate, 1):6.2f} s")
print(f"ratio (one / separate): wall {med(one, 0) / med(separate, 0):.3f}   "
      f"cpu {med(one, 1) / med(separate, 1):.3f}   (goal: <= 0.9)")
PY
