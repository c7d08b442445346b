#!/usr/bin/env python3
"""Decode image files with Pillow and write each as raw RGB for comparison.

usage: pillow_rgb.py OUTDIR FILE...
For every FILE that Pillow can read, writes OUTDIR/<FILE with "/" as "_">.rgb holding
"<width> <height>\n" followed by width*height*3 bytes (R, G, B, top row first).
Files Pillow refuses are skipped; their names are printed on stderr.
"""
import os
import sys

from PIL import Image


def main() -> int:
    outdir, files = sys.argv[1], sys.argv[2:]
    for path in files:
        try:
            with Image.open(path) as im:
                im.load()
                rgb = im.convert("RGB")
        except Exception as exc:  # a reference decoder refusing a file is data, not a failure
            print(f"skip {path}: {exc}", file=sys.stderr)
            continue
        name = path.replace("/", "_") + ".rgb"
        with open(os.path.join(outdir, name), "wb") as out:
            out.write(f"{rgb.width} {rgb.height}\n".encode())
            out.write(rgb.tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
