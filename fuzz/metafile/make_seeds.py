#!/usr/bin/python3
"""Writes the starting seeds of the WMF and EMF fuzz targets.

Run from the repository root:
    /usr/bin/python3 fuzz/metafile/make_seeds.py [path to the shared corpus]
Each seed is a small metafile exercising one family of records (state,
objects, shapes, paths, text, bitmaps, clipping). With the corpus path, the
two Pillow test drawings (MIT-CMU licence: Pillow's LICENSE file) are copied in
as pillow-drawing.*; the corpus files under other licences are only read in
place by the fuzz replay.
"""
import os
import shutil
import struct
import sys

ROOT = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(ROOT, "seeds", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def i32(*values):
    return struct.pack("<%di" % len(values), *values)


def u32(*values):
    return struct.pack("<%dI" % len(values), *values)


def dib24(w, h, colour):
    stride = (w * 3 + 3) // 4 * 4
    rows = b"".join(bytes([colour >> 16 & 255, colour >> 8 & 255, colour & 255]) * w +
                    b"\0" * (stride - 3 * w) for _ in range(h))
    return u32(40) + i32(w, h) + struct.pack("<HH", 1, 24) + u32(0, len(rows)) + \
        i32(3780, 3780) + u32(0, 0) + rows


def dib1(w, h):
    stride = (w + 31) // 32 * 4
    rows = bytes([0xAA] * stride) * h
    return u32(40) + i32(w, h) + struct.pack("<HH", 1, 1) + u32(0, len(rows)) + \
        i32(3780, 3780) + u32(2, 0) + u32(0x000000, 0xFFFFFF) + rows


class Emf:
    def __init__(self, w=32, h=32):
        self.w, self.h, self.records = w, h, []

    def rec(self, kind, body=b""):
        body += b"\0" * (-len(body) % 4)
        self.records.append(u32(kind, 8 + len(body)) + body)
        return self

    def finish(self):
        body = b"".join(self.records) + u32(14, 20, 0, 16, 20)
        fw, fh = (self.w * 2540 + 48) // 96, (self.h * 2540 + 48) // 96
        header = u32(1, 108) + i32(0, 0, self.w - 1, self.h - 1, 0, 0, fw, fh)
        header += u32(0x464D4520, 0x10000, 108 + len(body), len(self.records) + 2)
        header += struct.pack("<HH", 16, 0) + u32(0, 0, 0)
        header += i32(self.w * 100, self.h * 100, fw, fh) + u32(0, 0, 0) + i32(fw * 1000, fh * 1000)
        return header + body


def stretch_dib(x, y, w, h, dib, rop=0x00CC0020):
    header = 40 + (8 if dib[14] == 1 else 0)
    dw, dh = struct.unpack_from("<ii", dib, 4)
    return i32(0, 0, 0, 0, x, y, 0, 0, dw, dh) + u32(80, header, 80 + header, len(dib) - header) + \
        u32(0, rop) + i32(w, h) + dib


def font(index, height, escapement, face):
    name = face.encode("utf-16-le")[:64]
    return u32(index) + i32(height, 0, escapement, 0, 700) + bytes([1, 1, 0, 0]) + u32(0) + \
        name + b"\0" * (64 - len(name))


def text_w(x, y, s, dx=None, options=0):
    chars = s.encode("utf-16-le")
    off_dx = 76 + (len(chars) + 3) // 4 * 4 if dx else 0
    body = i32(0, 0, 0, 0) + u32(1) + struct.pack("<ff", 1, 1) + i32(x, y)
    body += u32(len(s), 76, options) + i32(0, 0, 20, 20) + u32(off_dx)
    body += chars + b"\0" * (-len(chars) % 4)
    if dx:
        body += i32(*dx)
    return body


def emf_seeds():
    shapes = Emf()
    shapes.rec(38, u32(1, 0) + i32(2, 0) + u32(0x0000FF)).rec(37, u32(1))
    shapes.rec(39, u32(2, 2, 0x00FF00, 3)).rec(37, u32(2))
    shapes.rec(43, i32(1, 1, 20, 12)).rec(42, i32(4, 4, 28, 28)).rec(44, i32(2, 2, 30, 30, 8, 8))
    shapes.rec(45, i32(0, 0, 31, 31, 31, 16, 16, 0)).rec(46, i32(0, 0, 31, 31, 0, 16, 16, 31))
    shapes.rec(47, i32(0, 0, 31, 31, 16, 0, 31, 16)).rec(57, u32(2))
    shapes.rec(55, i32(3, 3, 29, 29, 29, 16, 3, 16)).rec(41, i32(16, 16) + u32(10) + struct.pack("<ff", 30, 200))
    shapes.rec(86, i32(0, 0, 0, 0) + u32(3) + struct.pack("<6h", 1, 1, 30, 5, 10, 30))
    shapes.rec(91, i32(0, 0, 0, 0) + u32(2, 8, 4, 4) + struct.pack("<16h", 0, 0, 30, 0, 30, 30, 0, 30, 8, 8, 20, 8, 20, 20, 8, 20))
    shapes.rec(19, u32(2)).rec(20, u32(7))
    shapes.rec(85, i32(0, 0, 0, 0) + u32(4) + struct.pack("<8h", 0, 0, 10, 30, 20, -5, 31, 31))
    shapes.rec(27, i32(5, 5)).rec(54, i32(25, 28))
    shapes.rec(56, i32(0, 0, 0, 0) + u32(4) + i32(1, 1, 5, 9, 9, 5, 20, 20) + bytes([6, 2, 4 | 0, 3]))
    write("fuzz_emf", "shapes.emf", shapes.finish())

    mapping = Emf(48, 32)
    mapping.rec(17, u32(8)).rec(9, i32(100, 100)).rec(11, i32(48, -32)).rec(12, i32(0, 32))
    mapping.rec(10, i32(-10, -10)).rec(33).rec(31, i32(2, 1, 1, 2)).rec(32, i32(1, 3, 3, 1))
    mapping.rec(35, struct.pack("<6f", 0.8, 0.6, -0.6, 0.8, 4, 2))
    mapping.rec(36, struct.pack("<6f", 1, 0, 0.3, 1, 0, 0) + u32(2))
    mapping.rec(39, u32(1, 0, 0x336699, 0)).rec(37, u32(1)).rec(43, i32(10, 10, 90, 60))
    mapping.rec(34, i32(-1)).rec(17, u32(2)).rec(43, i32(10, -10, 200, -200))
    mapping.rec(17, u32(7)).rec(17, u32(6)).rec(42, i32(0, 0, 500, -500))
    write("fuzz_emf", "mapping.emf", mapping.finish())

    clip = Emf()
    region = u32(32, 1, 2, 32) + i32(0, 0, 0, 0) + i32(2, 2, 10, 10, 12, 12, 30, 20)
    clip.rec(75, u32(len(region), 5) + region).rec(30, i32(0, 0, 20, 20)).rec(29, i32(4, 4, 8, 8))
    clip.rec(26, i32(3, 3)).rec(37, u32(0x80000004)).rec(43, i32(0, 0, 32, 32))
    clip.rec(75, u32(0, 5)).rec(59).rec(27, i32(1, 1)).rec(54, i32(30, 4)).rec(54, i32(16, 30))
    clip.rec(61).rec(60).rec(67, u32(1)).rec(39, u32(1, 0, 0xFF, 0)).rec(37, u32(1))
    clip.rec(43, i32(0, 0, 32, 32)).rec(59).rec(42, i32(2, 2, 20, 20)).rec(60).rec(63, i32(0, 0, 0, 0))
    clip.rec(59).rec(43, i32(5, 5, 15, 15)).rec(60).rec(64, i32(0, 0, 0, 0)).rec(68)
    clip.rec(71, i32(0, 0, 0, 0) + u32(len(region) - 0, 1) + region)
    clip.rec(72, i32(0, 0, 0, 0) + u32(len(region), 1) + i32(2, 2) + region)
    clip.rec(73, i32(0, 0, 0, 0) + u32(len(region)) + region)
    write("fuzz_emf", "clip-paths-regions.emf", clip.finish())

    text = Emf(64, 32)
    text.rec(82, font(1, -12, 0, "Arial")).rec(37, u32(1)).rec(24, u32(0xFF0000)).rec(25, u32(0x00FFFF))
    text.rec(22, u32(6)).rec(84, text_w(32, 2, "Hello", [7, 7, 7, 7, 7]))
    text.rec(82, font(2, 14, 450, "Symbol")).rec(37, u32(2)).rec(18, u32(1)).rec(22, u32(24 | 1))
    text.rec(84, text_w(2, 28, "\uf061\uf062D", None, 6))
    text.rec(83, text_w(2, 20, "ab")[:68] + b"ab\0\0")
    write("fuzz_emf", "text.emf", text.finish())

    bitmaps = Emf()
    bitmaps.rec(81, stretch_dib(0, 0, 32, 32, dib24(4, 4, 0x123456)))
    bitmaps.rec(81, stretch_dib(4, 4, 8, 8, dib1(8, 8), 0x008800C6))
    bitmaps.rec(81, stretch_dib(4, 4, 8, 8, dib24(2, 2, 0x00FF00), 0x00EE0086))
    brush = dib24(2, 2, 0xFF00FF)
    bitmaps.rec(94, u32(3, 0, 32, 40, 72, len(brush) - 40) + brush).rec(37, u32(3))
    mono = dib1(8, 8)
    bitmaps.rec(93, u32(4, 0, 32, 48, 80, len(mono) - 48) + mono)
    blt = dib24(3, 3, 0x808080)
    bitmaps.rec(76, i32(0, 0, 0, 0, 10, 10, 3, 3) + u32(0x00660046) + i32(0, 0) +
                struct.pack("<6f", 1, 0, 0, 1, 0, 0) + u32(0, 0, 100, 40, 140, len(blt) - 40) + blt)
    bitmaps.rec(77, i32(0, 0, 0, 0, 12, 12, 9, 6) + u32(0x00CC0020) + i32(0, 0) +
                struct.pack("<6f", 1, 0, 0, 1, 0, 0) + u32(0, 0, 108, 40, 148, len(blt) - 40) +
                i32(3, 3) + blt)
    bitmaps.rec(76, i32(0, 0, 0, 0, 20, 20, 8, 8) + u32(0x005A0049) + i32(0, 0) +
                struct.pack("<6f", 1, 0, 0, 1, 0, 0) + u32(0, 0, 0, 0, 0, 0))
    bitmaps.rec(80, i32(0, 0, 0, 0, 1, 1, 0, 0, 3, 3) + u32(76, 40, 116, len(blt) - 40, 0, 0, 3) + blt)
    bitmaps.rec(15, i32(31, 31) + u32(0xFF))
    write("fuzz_emf", "bitmaps.emf", bitmaps.finish())


class Wmf:
    def __init__(self, w=32, h=32, placeable=True):
        self.w, self.h, self.placeable, self.records = w, h, placeable, []

    def rec(self, function, *words, raw=b""):
        body = struct.pack("<%dh" % len(words), *words) + raw
        body += b"\0" * (len(body) % 2)
        self.records.append(u32(3 + len(body) // 2) + struct.pack("<H", function) + body)
        return self

    def finish(self):
        body = b"".join(self.records) + u32(3) + b"\0\0"
        header = struct.pack("<HHHIHIH", 1, 9, 0x300, 9 + len(body) // 2, 8, 64, 0)
        out = header + body
        if self.placeable:
            p = u32(0x9AC6CDD7) + struct.pack("<Hhhhh", 0, 0, 0, self.w * 15, self.h * 15) + \
                struct.pack("<HI", 1440, 0)
            checksum = 0
            for i in range(0, len(p), 2):
                checksum ^= struct.unpack_from("<H", p, i)[0]
            out = p + struct.pack("<H", checksum) + out
        return out


def wmf_seeds():
    shapes = Wmf()
    shapes.rec(0x0103, 8).rec(0x020B, 0, 0).rec(0x020C, 480, 480)
    shapes.rec(0x02FA, 0, 15, 0, 0x00FF, 0).rec(0x02FC, 2, 0x7700, 0, 4)
    shapes.rec(0x012D, 0).rec(0x012D, 1).rec(0x041B, 200, 300, 20, 20)
    shapes.rec(0x0418, 400, 400, 100, 100).rec(0x061C, 60, 60, 470, 470, 250, 250)
    shapes.rec(0x0817, 0, 240, 240, 480, 480, 480, 0, 0).rec(0x081A, 240, 0, 0, 240, 480, 480, 0, 0)
    shapes.rec(0x0830, 480, 240, 240, 0, 480, 480, 0, 0)
    shapes.rec(0x0324, 3, 10, 10, 470, 10, 240, 470).rec(0x0325, 3, 0, 0, 100, 400, 400, 100)
    shapes.rec(0x0538, 2, 4, 3, 0, 0, 200, 0, 200, 200, 0, 200, 50, 50, 150, 50, 100, 150)
    shapes.rec(0x0214, 5, 5).rec(0x0213, 470, 300).rec(0x0104, 7).rec(0x0106, 2)
    shapes.rec(0x041F, 0xFF, 0, 30, 30).rec(0x001E).rec(0x0127, -1).rec(0x01F0, 0)
    write("fuzz_wmf", "shapes.wmf", shapes.finish())

    text = Wmf(64, 32)
    face = b"Times New Roman\0"
    text.rec(0x02FB, -200, 0, 0, 0, 400, raw=bytes([1, 0, 0, 0, 0, 0, 0, 0]) + face)
    text.rec(0x012D, 0).rec(0x0209, 0xFF, 0).rec(0x0201, 0, 0xFF).rec(0x0102, 2).rec(0x012E, 6)
    text.rec(0x0108, 5).rec(0x0521, 5, raw=b"Hello\0" + struct.pack("<hh", 100, 480))
    text.rec(0x0A32, 200, 40, 3, 6, 0, 0, 900, 300, raw=b"abc\0" + struct.pack("<3h", 100, 100, 100))
    symbol = b"Symbol\0"
    text.rec(0x02FB, 300, 0, 900, 0, 700, raw=bytes([0, 1, 1, 2, 0, 0, 0, 0]) + symbol)
    text.rec(0x012D, 1).rec(0x0A32, 400, 400, 2, 0, raw=b"aD")
    write("fuzz_wmf", "text.wmf", text.finish())

    bitmaps = Wmf()
    d = dib24(4, 4, 0x00FFFF)
    bitmaps.rec(0x0F43, 0x0020, 0x00CC, 0, 4, 4, 0, 0, 300, 300, 0, 0, raw=d)
    bitmaps.rec(0x0B41, 0x00C6, 0x0088, 4, 4, 0, 0, 200, 200, 40, 40, raw=dib1(4, 4))
    bitmaps.rec(0x0940, 0x0086, 0x00EE, 0, 0, 4, 4, 100, 100, raw=d)
    bitmaps.rec(0x0D33, 0, 4, 0, 0, 0, 4, 4, 200, 200, raw=d)
    bitmaps.rec(0x0142, 5, 0, raw=dib24(2, 2, 0xFF00FF)).rec(0x012D, 0)
    bitmaps.rec(0x061D, 0x0021, 0x00F0, 100, 100, 300, 300)
    pattern = struct.pack("<hhhhBBI", 0, 8, 8, 2, 1, 1, 0) + b"\0" * 18 + bytes([0x55, 0] * 8)
    bitmaps.rec(0x01F9, raw=pattern).rec(0x012D, 1).rec(0x061D, 0x0049, 0x005A, 100, 100, 0, 0)
    write("fuzz_wmf", "bitmaps.wmf", bitmaps.finish())

    regions = Wmf(32, 32, placeable=False)
    regions.rec(0x020C, 32, 32)
    region = struct.pack("<hhihhh4h", 0, 6, 0, 34, 1, 2, 0, 0, 20, 20) + \
        struct.pack("<hhh2hh", 2, 0, 20, 0, 20, 2)
    regions.rec(0x06FF, raw=region).rec(0x02FC, 0, 0x00FF, 0, 0)
    regions.rec(0x0228, 0, 1).rec(0x0429, 0, 1, 2, 2).rec(0x012A, 0).rec(0x012B, 0)
    regions.rec(0x012C, 0).rec(0x0416, 30, 30, 2, 2).rec(0x0415, 10, 10, 5, 5).rec(0x0220, 1, 1)
    regions.rec(0x012D, 1).rec(0x061D, 0x0021, 0x00F0, 32, 32, 0, 0)
    write("fuzz_wmf", "regions-plain-header.wmf", regions.finish())


def main():
    emf_seeds()
    wmf_seeds()
    if len(sys.argv) > 1:
        for fmt in ("wmf", "emf"):
            source = os.path.join(sys.argv[1], fmt, "drawing." + fmt)
            if os.path.exists(source):
                shutil.copy(source, os.path.join(ROOT, "seeds", "fuzz_" + fmt, "pillow-drawing." + fmt))


if __name__ == "__main__":
    main()
