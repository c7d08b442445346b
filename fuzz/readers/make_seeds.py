#!/usr/bin/python3
"""Writes the starting seeds of the reader and colour fuzz targets.

Run from the repository root with Debian's Python (python3-pil):
    /usr/bin/python3 fuzz/readers/make_seeds.py
Crashers that the fuzzers found are kept beside these seeds as regression
inputs (files named crash-* or regression-*); this script never removes them.
"""
import io
import os
import struct
import zlib

from PIL import Image

ROOT = os.path.dirname(os.path.abspath(__file__))
COLOR_ROOT = os.path.join(os.path.dirname(ROOT), "color")
FIXTURES = os.path.join(os.path.dirname(os.path.dirname(ROOT)), "tests", "data", "readers")


def write(target, name, data, root=ROOT):
    folder = os.path.join(root, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def decoder_input(target_size, options, packed):
    """The shared layout: target size (LE16), options byte, packed data."""
    return struct.pack("<HB", target_size, options) + bytes(packed)


def tiff_strips(data):
    """(width, height, strips) of the first image of a TIFF held in memory."""
    im = Image.open(io.BytesIO(data))
    tags = im.tag_v2
    strips = [data[o:o + n] for o, n in zip(tags[273], tags[279])]
    return im.size[0], im.size[1], strips


def fixture_strip(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return tiff_strips(f.read())


def bilevel(width, height):
    im = Image.new("1", (width, height), 1)
    for y in range(height):
        for x in range(width):
            if y % 7 == 2 or (x * x + 5 * y) % 23 < 8:
                im.putpixel((x, y), 0)
    return im


def tiff_bytes(im, **options):
    out = io.BytesIO()
    im.save(out, "TIFF", **options)
    return out.getvalue()


def split_jpeg(jpeg):
    """Splits a JPEG into a tables-only stream and an abbreviated image."""
    tables, image = [b"\xff\xd8"], [b"\xff\xd8"]
    at = 2
    while at < len(jpeg):
        marker = jpeg[at + 1]
        if marker == 0xDA:  # start of scan: the rest is image data
            image.append(jpeg[at:])
            break
        length = struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        segment = jpeg[at:at + 2 + length]
        (tables if marker in (0xDB, 0xC4) else image).append(segment)
        at += 2 + length
    tables.append(b"\xff\xd9")
    return b"".join(tables), b"".join(image)


def main():
    # Run-length decoders: small hand-made packets.
    write("fuzz_targa_rle", "run_raw_8bit", decoder_input(5, 0, [0x82, 7, 0x01, 1, 2]))
    write("fuzz_targa_rle", "rows_24bit", decoder_input(12, 3 + 5, [0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9]))
    write("fuzz_packbits", "run_literal", decoder_input(6, 0, [0xFE, 0xAA, 0x02, 1, 2, 3, 0x80]))
    w, h, strips = fixture_strip("grey_packbits.tif")
    write("fuzz_packbits", "libtiff_strip", decoder_input(w * h, 0, strips[0]))
    write("fuzz_pcx_rle", "runs", decoder_input(8, 0, [0xC3, 5, 0x07, 0xC0, 9, 0xC2, 0xC1, 1]))
    write("fuzz_sgi_rle", "row8", decoder_input(6, 0, [0x83, 1, 2, 3, 0x02, 9, 0x00]))
    write("fuzz_sgi_rle", "row16", decoder_input(8, 1, [0, 0x82, 0x12, 0x34, 0x56, 0x78, 0, 2, 0xAB, 0xCD, 0, 0]))
    write("fuzz_cut_rle", "two_rows", decoder_input(4, 1, [3, 0, 0x82, 5, 0, 4, 0, 0x02, 1, 2, 0]))
    write("fuzz_psp_rle", "copy_run", decoder_input(5, 0, [0x02, 1, 2, 0x83, 9]))
    write("fuzz_rla_rle", "copy_run", decoder_input(5, 0, [0xFE, 1, 2, 0x02, 9]))

    # LZW and deflate: libtiff's strips of the test fixtures.
    w, h, strips = fixture_strip("grey_lzw.tif")
    write("fuzz_tiff_lzw", "libtiff_strip", decoder_input(min(w * h, 65535), 0, strips[0]))
    write("fuzz_tiff_lzw", "short_codes", decoder_input(16, 0, [0x80, 0x10, 0x50, 0x90, 0x70, 0x20]))
    w, h, strips = fixture_strip("grey_deflate.tif")
    write("fuzz_lz77", "libtiff_strip_reset", decoder_input(w * h, 1 | 8, strips[0]))
    write("fuzz_lz77", "stream_in_pieces", decoder_input(300, 2 | 0x20, zlib.compress(bytes(range(200)) * 3)))

    # ThunderScan: runs, deltas and raw pixels for a width of 16.
    write("fuzz_thunder", "codes", decoder_input(16, 15, [0xC5, 0xCA, 0x04, 0x5C, 0x9E, 0xA2, 0x03, 0xC1, 0x3F]))

    # Fax: libtiff-coded strips of a small bilevel pattern.
    for name, options, compression, width in (("group3", 0, "group3", 100), ("group3_fill", 2, "group3", 100)):
        _, height, strips = tiff_strips(tiff_bytes(bilevel(width, 20), compression=compression))
        write("fuzz_fax3", name, decoder_input(height * ((width + 7) // 8), options | (width - 1) << 1, strips[0]))
    _, height, strips = tiff_strips(tiff_bytes(bilevel(48, 20), compression="tiff_ccitt"))
    write("fuzz_fax_mh", "modified_huffman", decoder_input(height * 6, 47 << 2, strips[0]))

    # JPEG strips: a whole stream, and the same split into tables and an abbreviated image.
    rgb = Image.new("RGB", (16, 8))
    for y in range(8):
        for x in range(16):
            rgb.putpixel((x, y), (x * 16, y * 32, 200))
    out = io.BytesIO()
    rgb.save(out, "JPEG", quality=90, subsampling=2)
    jpeg = out.getvalue()
    header = bytes([15, 7, 7, 0, 2, 0, 1, 0, 0x85, 0, 8, 0])
    write("fuzz_tiff_jpeg", "ycbcr_420", header + struct.pack("<H", 0) + jpeg)
    tables, image = split_jpeg(jpeg)
    write("fuzz_tiff_jpeg", "ycbcr_420_tables", header + struct.pack("<H", len(tables)) + tables + image)

    # Colour manager: settings header (32 bytes) followed by sample data.
    def color(source, target, sb, tb, flags=0, tflags=0, count=8, planes=1, extra=b""):
        head = bytearray(32)
        head[0:12] = bytes([source, target, sb, tb, 3, 3, flags, tflags, 0, count, 0, planes])
        head[27] = head[28] = 2  # exact buffer sizes
        return bytes(head) + (extra or bytes(range(256)))
    write("fuzz_color_manager", "rgb8_to_bgr8", color(4, 6, 8, 8), COLOR_ROOT)
    write("fuzz_color_manager", "rgba16_swap_to_bgra", color(5, 7, 16, 8, 4, 2), COLOR_ROOT)
    write("fuzz_color_manager", "cmyk_planar", color(9, 6, 8, 8, planes=4), COLOR_ROOT)
    write("fuzz_color_manager", "lab_to_rgb", color(10, 4, 8, 8, 8 | 16), COLOR_ROOT)
    write("fuzz_color_manager", "ycbcr_to_bgr", color(11, 6, 8, 8), COLOR_ROOT)
    write("fuzz_color_manager", "index4_to_8", color(1, 1, 4, 8), COLOR_ROOT)
    write("fuzz_color_manager", "gray16_to_8", color(2, 2, 16, 8, 4), COLOR_ROOT)


if __name__ == "__main__":
    main()
