#!/usr/bin/env python3
"""Like pillow_rgb.py, for pictures with 16-bit grey samples.

usage: pillow_rgb8.py OUTDIR FILE...
Writes OUTDIR/<FILE with "/" as "_">.rgb ("<width> <height>\n" and width*height*3
bytes, R, G, B, top row first) for every FILE Pillow can read. Grey samples that
Pillow keeps as integers of 16 bits (modes I and I;16) become their high byte,
where Pillow's own conversion to RGB would clip them at 255.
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
                if im.mode in ("I", "I;16", "I;16B"):
                    grey = bytes((min(max(v, 0), 65535) >> 8) for v in im.getdata())
                    rgb = Image.frombytes("L", im.size, grey).convert("RGB")
                else:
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
