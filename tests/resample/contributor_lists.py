#!/usr/bin/python3
"""Independent computation of Lanczos3 contributor lists and tiny resamples.

Written apart from the C++ code, straight from the numeric rules: float32 where
a value is stored, numpy.longdouble (x87 80-bit) elsewhere, numpy.rint for
half-to-even rounding. Prints the C++ literals pasted into the tests.
Run with Debian's python3 and python3-numpy: /usr/bin/python3 contributor_lists.py
"""
import numpy as np

E = np.longdouble
F = np.float32
assert np.finfo(E).nmant == 63, "needs x87 extended precision"
PI = E("3.14159265358979323846264338327950288")


def sinc(x):
    if x == 0:
        return F(1)
    y = F(PI * E(x))
    return F(np.sin(E(y)) / E(y))


def lanczos3(x):
    a = F(abs(x))
    if a < 3:
        p = sinc(a)
        q = sinc(F(E(a) / E(3)))
        return F(E(q) * E(p))
    return F(0)


def box(x):
    return F(1) if F(-0.5) < x <= F(0.5) else F(0)


def triangle(x):
    a = F(abs(x))
    return F(E(1) - E(a)) if a < 1 else F(0)


def hermite(x):
    a = E(F(abs(x)))
    return F((E(2) * a - E(3)) * (a * a) + E(1)) if a < 1 else F(0)


def bell(x):
    a = F(abs(x))
    if a < F(0.5):
        return F(E("0.75") - E(a) * E(a))
    if a < F(1.5):
        u = E(F(E(a) - E("1.5")))
        return F(E("0.5") * u * u)
    return F(0)


def bspline(x):
    a = F(abs(x))
    if a < 1:
        t = E(F(E(a) * E(a)))
        return F(E("0.5") * t * E(a) - t + E(2) / E(3))
    if a < 2:
        u = E(F(E(2) - E(a)))
        return F(u * u * u / E(6))
    return F(0)


def mitchell(x):
    a = F(abs(x))
    t = E(F(E(a) * E(a)))
    if a < 1:
        s = F(E(7) * E(a) * t - E(12) * t + E(16) / E(3))
        return F(E(s) / E(6))
    if a < 2:
        s = F(-(E(7) / E(3)) * E(a) * t + E(12) * t - E(20) * E(a) + E(32) / E(3))
        return F(E(s) / E(6))
    return F(0)


KERNELS = [box, triangle, hermite, bell, bspline, lanczos3, mitchell]


def pass_scale(t, s):
    if s == 1 or t == 1:
        return F(E(t) / E(s))
    return F(E(t - 1) / E(s - 1))


def source_index(j, n):
    if j < 0:
        j = -j
    elif j >= n:
        j = 2 * n - 1 - j
    return min(max(j, 0), n - 1)


def entry(i, s, r, n):
    shrink = s < 1
    w = F(E(r) / E(s)) if shrink else F(r)
    c = F(E(i) / E(s))
    left = int(np.floor(E(c) - E(w)))
    right = int(np.ceil(E(c) + E(w)))
    out = []
    for j in range(left, right + 1):
        if shrink:
            v = E(lanczos3(F((E(c) - E(j)) * E(s)))) * E(s) * E(256)
        else:
            v = E(lanczos3(F(E(c) - E(j)))) * E(256)
        wt = int(np.rint(v))
        if wt != 0:
            out.append((wt, source_index(j, n)))
    return out


def contributor_list(target, source):
    s = pass_scale(target, source)
    return [entry(i, s, F(3), source) for i in range(target)]


def weighted(values, contributors):
    total = sum(w for w, _ in contributors)
    acc = sum(w * values[k] for w, k in contributors)
    if total == 0:
        v = (acc & 0xFFFFFFFF) >> 8
    else:
        v = abs(acc) // abs(total) * (1 if (acc >= 0) == (total > 0) else -1)
    return min(max(v, 0), 255)


def resample(pixels, sw, sh, tw, th):
    """pixels: rows of (b, g, r) tuples. Returns rows of tuples."""
    cols = contributor_list(tw, sw)
    inter = [[tuple(weighted([p[c] for p in row], cols[i]) for c in range(3)) for i in range(tw)]
             for row in pixels]
    rows = contributor_list(th, sh)
    return [[tuple(weighted([inter[y][x][c] for y in range(sh)], rows[j]) for c in range(3))
             for x in range(tw)] for j in range(th)]


def plain_double_list(target, source):
    """The same lists computed naively in double precision throughout."""
    import math

    def sinc_d(v):
        return 1.0 if v == 0 else math.sin(math.pi * v) / (math.pi * v)

    def lanczos_d(v):
        a = abs(v)
        return sinc_d(a) * sinc_d(a / 3) if a < 3 else 0.0

    s = target / source if source == 1 or target == 1 else (target - 1) / (source - 1)
    out = []
    for i in range(target):
        w = 3 / s if s < 1 else 3.0
        c = i / s
        e = []
        for j in range(math.floor(c - w), math.ceil(c + w) + 1):
            v = lanczos_d((c - j) * s) * s * 256 if s < 1 else lanczos_d(c - j) * 256
            wt = int(np.rint(v))
            if wt:
                e.append((wt, source_index(j, source)))
        out.append(e)
    return out


def cpp_list(lst):
    return "{" + ", ".join("{" + ", ".join("{%d, %d}" % wk for wk in e) + "}" for e in lst) + "}"


if __name__ == "__main__":
    for kernel in KERNELS:
        values = [kernel(F(x)) for x in (0, 0.3, -0.75, 1, 1.2, 1.5, 2.7)]
        print(kernel.__name__, ", ".join(float(v).hex() + "f" for v in values))
    for target, source in [(3, 10), (7, 7), (10, 1), (12, 5)]:
        lst = contributor_list(target, source)
        print("%d -> %d:" % (source, target), cpp_list(lst))
    # Positions where a naive double-precision version gets a different weight.
    for target, source, i in [(128, 160, 102), (95, 217, 71)]:
        print("%d -> %d [%d]:" % (source, target, i), cpp_list([contributor_list(target, source)[i]]),
              "naive double:", cpp_list([plain_double_list(target, source)[i]]))
    # A 4 x 3 picture reduced to 3 x 2 and a 3 x 1 row enlarged to 5 x 1.
    pic = [[(0, 0, 0), (255, 255, 255), (10, 200, 30), (90, 90, 90)],
           [(255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 64, 32)],
           [(17, 34, 51), (250, 5, 128), (3, 3, 3), (200, 100, 50)]]
    print("4x3 -> 3x2:", resample(pic, 4, 3, 3, 2))
    row = [[(0, 0, 0), (255, 128, 64), (0, 0, 0)]]
    print("3x1 -> 5x1:", resample(row, 3, 1, 5, 1))
    # A hard vertical edge enlarged: first-pass ringing is clamped before the second.
    edge = [[(0, 0, 0)] * 3 + [(255, 255, 255)] * 3 for _ in range(6)]
    print("edge 6x6 -> 9x2:", resample(edge, 6, 6, 9, 2))
    # 100 x 100 with a horizontal gradient (blue = 2x, green = 255 - 2x, red = x) to 1 x 1.
    grad = [[(2 * x, 255 - 2 * x, x) for x in range(100)] for _ in range(100)]
    print("gradient 100x100 -> 1x1:", resample(grad, 100, 100, 1, 1))
