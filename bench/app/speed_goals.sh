#!/bin/sh
# The speed and memory goals of the invisible run, each as a ratio against a
# reference tool, measured in one alternating run (pinchpic, reference,
# pinchpic, reference, ...) so that load changes on the machine hit both
# sides alike. Prints the medians, the ratio and the goal of every row, then
# the peak RSS of the 24 MP JPEG and PNG copies (/usr/bin/time -v).
#
#   bench/app/speed_goals.sh [build-folder] [runs]     (defaults: build, 15)
#
# Test pictures are made with ImageMagick from a corpus photo scaled up with
# a little noise (so that they compress like a photo), once, in
# ${PINCHPIC_BENCH_CACHE:-/tmp/pinchpic-bench}.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-15}
for tool in djpeg cjpeg vips convert python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
photo=${PINCHPIC_CORPUS:-$root/../shared/corpus}/jpeg/flower.jpg
[ -f "$photo" ] || { echo "the corpus photo $photo is missing" >&2; exit 1; }

cache=${PINCHPIC_BENCH_CACHE:-/tmp/pinchpic-bench}
mkdir -p "$cache"
if [ ! -f "$cache/p24.png" ]; then
  echo "making the test pictures in $cache ..."
  convert "$photo" -resize 6000x4000! -attenuate 0.4 +noise Gaussian "$cache/p24.ppm"
  convert "$cache/p24.ppm" -quality 90 "$cache/p24.jpg"
  convert "$cache/p24.ppm" -resize 1600x1200! -quality 90 "$cache/p1.9.jpg"
  convert "$cache/p24.ppm" "$cache/p24.png"
  rm -f "$cache/p24.ppm"
  python3 -c "import sys; sys.stdout.buffer.write(b'P6 8 8 255\n' + bytes(i * 4 % 256 for i in range(192)))" |
    cjpeg -outfile "$cache/p8.jpg"
fi

work=$(mktemp -d /tmp/pinchpic-goals-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$build/src/app/pinchpic" "$work/"
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
# The program's settings beside it: Maximum 200, Save as JPEG, frame with outline.
settings() {  # frame
  printf '[Settings]\nDim=200\nSaveAs=0\nFrame=%s\nView=0\nBorder=1\nFram_Width=5\nAction=0\n' \
    "$1" >"$work/pinchpic.dat"
}
for f in p24.jpg p1.9.jpg p24.png p8.jpg; do cp "$cache/$f" "$work/$f"; done

echo "load: $(uptime)"
python3 - "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
work, runs = sys.argv[1], int(sys.argv[2])
exe = os.path.join(work, "pinchpic")

def settings(frame):
    with open(os.path.join(work, "pinchpic.dat"), "w") as f:
        f.write(f"[Settings]\nDim=200\nSaveAs=0\nFrame={frame}\nView=0\nBorder=1\n"
                f"Fram_Width=5\nAction=0\n")

def clean():
    for name in os.listdir(work):
        if "[" in name or name.startswith("vips-out"):
            os.remove(os.path.join(work, name))

def timed(argv):
    clean()
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

def row(label, ours, theirs, name, goal, count):
    for _ in range(2):  # warm-up: files in the page cache, libraries loaded
        timed(ours), timed(theirs)
    a, b = [], []
    for _ in range(count):
        a.append(timed(ours))
        b.append(timed(theirs))
    ma, mb = statistics.median(a), statistics.median(b)
    ratio = ma / mb
    verdict = "met" if ratio <= goal else "MISSED"
    print(f"{label:<44} pinchpic {ma*1000:8.1f} ms  {name} {mb*1000:8.1f} ms  "
          f"ratio {ratio:5.2f}  goal <= {goal}  {verdict}")

settings(1)
p = lambda f: os.path.join(work, f)
row("24 MP JPEG -> copy / djpeg", [exe, p("p24.jpg")],
    ["djpeg", "-outfile", "/dev/null", p("p24.jpg")], "djpeg", 1.5, runs)
row("1.9 MP JPEG -> copy / djpeg", [exe, p("p1.9.jpg")],
    ["djpeg", "-outfile", "/dev/null", p("p1.9.jpg")], "djpeg", 2.0, runs * 4)
row("24 MP PNG -> copy / vips lanczos3", [exe, p("p24.png")],
    ["vips", "resize", p("p24.png"), p("vips-out.jpg"), str(200 / 6000), "--kernel",
     "lanczos3", "--gap", "0"], "vips", 0.45, runs)
settings(0)
row("8x8 JPEG, Frame 0 -> copy / djpeg", [exe, p("p8.jpg")],
    ["djpeg", "-outfile", "/dev/null", p("p8.jpg")], "djpeg", 3.0, runs * 10)
PY

settings 1
peak() {  # file goal-MB
  best=0
  for i in 1 2 3; do
    rm -f "$work"/*\[*
    kb=$(/usr/bin/time -v "$work/pinchpic" "$work/$1" 2>&1 >/dev/null |
      sed -n 's/.*Maximum resident set size (kbytes): //p')
    [ "$kb" -gt "$best" ] && best=$kb
  done
  mb=$(( (best + 1023) / 1024 ))
  verdict=met
  [ "$mb" -gt "$2" ] && verdict=MISSED
  printf '%-44s %4d MB (largest of 3 runs)  goal <= %d MB  %s\n' "peak RSS, 24 MP ${1##*.}" \
    "$mb" "$2" "$verdict"
}
peak p24.jpg 40
peak p24.png 50
echo "load: $(uptime)"
