#!/usr/bin/env python3
"""Writes the small PNG fixtures of this folder (run from anywhere).

Each file is named by what it exercises; all are valid PNG files that Pillow
reads, so the conformance test compares them with its reference rendering too.
"""
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(ctype, data):
    body = ctype.encode("latin-1") + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def ihdr(w, h, depth, ctype, interlace=0):
    return chunk("IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, interlace))


def pack(samples, depth):
    """Packs one row of samples of `depth` bits (1..16) into bytes."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]


def raw_rows(pixels, w, h, depth, channels, interlace, filters=(0,)):
    """Filtered image data for pixels[y][x] (a tuple of channel samples)."""
    def rows_of(coords_rows):
        out = bytearray()
        for n, row in enumerate(coords_rows):
            samples = [c for (x, y) in row for c in pixels[y][x]]
            out.append(0)  # filter None; other filters are covered by the suite
            out += pack(samples, depth)
        return out
    if not interlace:
        return bytes(rows_of([[(x, y) for x in range(w)] for y in range(h)]))
    out = bytearray()
    for sy, sx, dy, dx in ADAM7:
        rows = [[(x, y) for x in range(sx, w, dx)] for y in range(sy, h, dy)]
        rows = [r for r in rows if r]
        out += rows_of(rows)
    return bytes(out)


def write(name, chunks):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + b"".join(chunks))


def main():
    rnd = random.Random(5)

    w, h = 11, 7
    px = [[(rnd.randrange(4),) for _ in range(w)] for _ in range(h)]
    write("grey2_adam7_11x7.png", [ihdr(w, h, 2, 0, 1),
                                   chunk("IDAT", zlib.compress(raw_rows(px, w, h, 2, 1, 1))),
                                   chunk("IEND", b"")])

    w, h = 9, 5
    px = [[(rnd.randrange(16),) for _ in range(w)] for _ in range(h)]
    palette = bytes(rnd.randrange(256) for _ in range(16 * 3))
    write("indexed4_trns_key_9x5.png", [ihdr(w, h, 4, 3), chunk("PLTE", palette),
                                        chunk("tRNS", bytes([255, 255, 0])),
                                        chunk("IDAT", zlib.compress(raw_rows(px, w, h, 4, 1, 0))),
                                        chunk("IEND", b"")])

    write("indexed4_trns_alpha_9x5.png", [ihdr(w, h, 4, 3), chunk("PLTE", palette),
                                          chunk("tRNS", bytes([0, 64, 128, 200, 255, 30])),
                                          chunk("IDAT", zlib.compress(raw_rows(px, w, h, 4, 1, 0))),
                                          chunk("IEND", b"")])

    w, h = 10, 6
    px = [[tuple(rnd.randrange(65536) for _ in range(4)) for _ in range(w)] for _ in range(h)]
    write("rgba16_adam7_10x6.png", [ihdr(w, h, 16, 6, 1),
                                    chunk("IDAT", zlib.compress(raw_rows(px, w, h, 16, 4, 1))),
                                    chunk("IEND", b"")])

    w, h = 6, 4
    px = [[(rnd.choice([0x1234, 0x12FF, 0xABCD]),) for _ in range(w)] for _ in range(h)]
    write("grey16_trns_6x4.png", [ihdr(w, h, 16, 0), chunk("tRNS", struct.pack(">H", 0x1234)),
                                  chunk("IDAT", zlib.compress(raw_rows(px, w, h, 16, 1, 0))),
                                  chunk("IEND", b"")])

    w, h = 5, 5
    px = [[(rnd.randrange(256), rnd.randrange(256)) for _ in range(w)] for _ in range(h)]
    write("greyalpha8_5x5.png", [ihdr(w, h, 8, 4),
                                 chunk("IDAT", zlib.compress(raw_rows(px, w, h, 8, 2, 0))),
                                 chunk("IEND", b"")])

    w, h = 8, 8
    px = [[tuple(rnd.randrange(256) for _ in range(3)) for _ in range(w)] for _ in range(h)]
    data = zlib.compress(raw_rows(px, w, h, 8, 3, 0))
    write("rgb8_ancillary_gamma_8x8.png", [
        ihdr(w, h, 8, 2), chunk("gAMA", struct.pack(">I", 100000)), chunk("cHRM", bytes(32)),
        chunk("tEXt", b"Title\x00fixture"), chunk("zTXt", b"Comment\x00\x00" + zlib.compress(b"x" * 400)),
        chunk("tIME", struct.pack(">HBBBBB", 2026, 12, 16, 9, 30, 0)),
        chunk("pHYs", struct.pack(">IIB", 3780, 3780, 1)), chunk("prVt", b"private"),
        chunk("tRNS", struct.pack(">HHH", *px[0][0])),
        chunk("IDAT", data), chunk("IEND", b"")])

    # The same image data spread over IDAT chunks of 1 to 5 bytes.
    pieces, pos = [], 0
    while pos < len(data):
        n = 1 + pos % 5
        pieces.append(chunk("IDAT", data[pos:pos + n]))
        pos += n
    write("rgb8_split_idat_8x8.png", [ihdr(w, h, 8, 2)] + pieces + [chunk("IEND", b"")])


if __name__ == "__main__":
    main()
