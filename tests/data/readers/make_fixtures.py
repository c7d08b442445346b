#!/usr/bin/python3
"""Writes the decoder fixtures of this folder with Pillow (libtiff inside).

The pixel patterns are recomputed by the tests (tests/readers/fixture_patterns.h),
so each fixture checks a decoder against an encoder nobody here wrote.
Run from this folder with Debian's Python (python3-pil): /usr/bin/python3 make_fixtures.py
"""
from PIL import Image

W8, H8 = 96, 80      # 8-bit grey pattern
WB, HB = 200, 30     # bilevel pattern (width not a multiple of 8)


def grey_bytes():
    """First half pseudo-random bytes (32-bit LCG), second half a slow ramp."""
    out = bytearray()
    x = 12345
    for i in range(W8 * H8):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF if i < W8 * H8 // 2 else (i // 7) & 0xFF)
    return bytes(out)


def black(x, y):
    """Bilevel pattern: full black rows, long runs and single pixels."""
    if y % 10 == 3:
        return True
    return (x * x + 3 * y) % 37 < 11 or (x > 150 and y % 4 == 0)


def main():
    grey = Image.frombytes("L", (W8, H8), grey_bytes())
    grey.save("grey_lzw.tif", compression="tiff_lzw")
    grey.save("grey_packbits.tif", compression="packbits")
    grey.save("grey_deflate.tif", compression="tiff_adobe_deflate")

    bilevel = Image.new("1", (WB, HB), 1)
    for y in range(HB):
        for x in range(WB):
            if black(x, y):
                bilevel.putpixel((x, y), 0)
    bilevel.save("bilevel_g3.tif", compression="group3")
    bilevel.save("bilevel_mh.tif", compression="tiff_ccitt")


if __name__ == "__main__":
    main()
