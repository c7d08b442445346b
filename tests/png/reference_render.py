#!/usr/bin/env python3
"""Reference rendering of PNG files for the conformance test.

Pillow decodes the samples (inflate, filters, interlacing, bit depths); this
script then applies the conversion rules of the working bitmap: 16-bit samples
keep their high byte, grey goes through a ramp, colour samples and palettes
through the gamma table of the file's gAMA chunk, key-coloured pixels show the
white background, and alpha is blended over white with
(s*a + (255-a)*d + 255) >> 8.

usage: reference_render.py OUTPUT_DIR FILE...
Writes OUTPUT_DIR/<name>.rgb: width and height as 4-byte big-endian numbers,
then red, green, blue bytes per pixel, top row first.
"""
import os
import struct
import sys

from PIL import Image


def chunks(data):
    pos = 8
    while pos + 8 <= len(data):
        length, ctype = struct.unpack(">I4s", data[pos:pos + 8])
        yield ctype.decode("latin-1"), data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if ctype == b"IEND":
            break


def gamma_table(value):
    if value == 0 or value > 0x7FFFFFFF:
        return list(range(256))
    exponent = 1.0 / (value / 100000.0 * 2.2)
    return [0 if i == 0 else round((i / 255.0) ** exponent * 255.0) for i in range(256)]


def blend(s, a, d):
    return (s * a + (255 - a) * d + 255) >> 8


def render(path):
    data = open(path, "rb").read()
    info = {}
    gamma = list(range(256))
    for ctype, body in chunks(data):
        if ctype == "IHDR":
            info["depth"], info["ctype"] = body[8], body[9]
        elif ctype == "gAMA" and len(body) == 4 and "idat" not in info:
            gamma = gamma_table(struct.unpack(">I", body)[0])
        elif ctype == "PLTE" and "plte" not in info:
            info["plte"] = [tuple(gamma[c] for c in body[i:i + 3]) for i in range(0, len(body), 3)]
        elif ctype == "tRNS":
            info["trns"] = bytes(body)
        elif ctype == "IDAT":
            info["idat"] = True
    depth, ctype = info["depth"], info["ctype"]
    image = Image.open(path)
    image.load()
    width, height = image.size
    samples = list(image.getdata())
    white = (255, 255, 255)
    trns = info.get("trns")
    out = []

    if ctype == 0:
        levels = 16 if depth in (2, 4) else (2 if depth == 1 else 256)
        def index_of(v):
            if depth == 16:
                return v >> 8
            s = v // (255 // ((1 << depth) - 1)) if depth < 8 else v
            return 5 * s if depth == 2 else s
        def grey(idx):
            level = gamma[idx * 255 // (levels - 1)]
            return (level, level, level)
        key = None
        if trns is not None:
            k = struct.unpack(">H", (trns + b"\xff\xff")[:2])[0]
            if depth == 16:
                key = grey(k >> 8)
            elif k < (1 << depth):
                key = grey(5 * k if depth == 2 else k)
        for v in samples:
            colour = grey(index_of(v))
            out.append(white if colour == key else colour)
    elif ctype == 2:
        key = None
        if trns is not None:
            raw = (trns + b"\xff" * 6)[:6]
            low = 0 if depth == 16 else 1
            key = tuple(gamma[raw[low + 2 * i]] for i in range(3))
        for r, g, b in samples:
            colour = (gamma[r], gamma[g], gamma[b])
            out.append(white if colour == key else colour)
    elif ctype == 3:
        palette = info.get("plte", [])
        def entry(i):
            return palette[i] if i < len(palette) else (0, 0, 0)
        alphas = list(trns or b"") + [255] * 256
        below = [a for a in (trns or b"") if a != 255]
        if trns is None:
            out = [entry(i) for i in samples]
        elif len(below) == 1 and 0 in alphas[:256]:
            key = entry(alphas.index(0))
            out = [white if entry(i) == key else entry(i) for i in samples]
        else:
            out = [tuple(blend(c, alphas[i], 255) for c in entry(i)) for i in samples]
    elif ctype == 4:
        for px in samples:  # Pillow gives 16-bit grey with alpha as RGBA
            s, a = px[0], px[-1]
            v = blend(s, a, 255)
            out.append((v, v, v))
    elif ctype == 6:
        for r, g, b, a in samples:
            colour = (gamma[r], gamma[g], gamma[b])
            if a == 0:
                out.append(white)
            elif a == 255:
                out.append(colour)
            else:
                out.append(tuple(blend(c, a, 255) for c in colour))
    return width, height, out


def main():
    out_dir = sys.argv[1]
    for path in sys.argv[2:]:
        width, height, pixels = render(path)
        name = os.path.splitext(os.path.basename(path))[0]
        with open(os.path.join(out_dir, name + ".rgb"), "wb") as f:
            f.write(struct.pack(">II", width, height))
            f.write(bytes(c for p in pixels for c in p))


if __name__ == "__main__":
    main()
