#!/usr/bin/env python3
"""What the Direct3D 11 display's blit pixel shader draws, worked out in double precision.

Writes a C++ header with a table of cases (a texel, the HdrParams constants) and, for each, the
RGBA value the blit must write at every pixel of a small float target. The Windows suite draws
each case with the system's compiler and device and compares (tests/windows/d3d11_blit_test.cpp).

    blit_model.py OUTPUT_HEADER
"""
import math
import sys

SIDE = 4  # the target is SIDE x SIDE pixels, one texel stretched over it

# (r, g, b, a) of the texel as 8-bit values, mode, peak_nits, paper_white
CASES = [
    ((128, 128, 128, 200), 0, 1000.0, 200.0),  # unchanged, alpha kept
    ((128, 128, 128, 255), 1, 1000.0, 200.0),  # HDR10: expanded, PQ, dithered
    ((0, 0, 0, 255), 1, 1000.0, 200.0),  # black: the PQ code of 0 nits is not dithered
    ((10, 10, 10, 255), 1, 1000.0, 200.0),  # the linear foot of the sRGB curve
    ((128, 128, 128, 255), 2, 1000.0, 200.0),  # scRGB: expanded, units of 80 nits
    ((200, 200, 200, 100), 3, 600.0, 150.0),  # overlay on HDR10: paper white, alpha kept
    ((200, 200, 200, 100), 4, 600.0, 150.0),  # overlay on scRGB
    ((255, 255, 255, 255), 2, 50.0, 5000.0),  # both limits clamp: peak 200, white 200
    ((255, 255, 255, 255), 1, 20000.0, 10.0),  # peak 10000, white 80: the full headroom
    ((230, 40, 90, 255), 2, 1000.0, 200.0),  # a colour: saturation and the luma weights
    ((230, 40, 90, 255), 1, 1000.0, 200.0),  # ... and the BT.2020 matrix
]


def clamp(v, lo, hi):
    return min(max(v, lo), hi)


def frac(x):
    return x - math.floor(x)


def srgb_to_linear(v):
    v = clamp(v, 0.0, 1.0)
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def linear_to_pq(l):
    l = clamp(l, 0.0, 1.0)
    m1, m2 = 0.1593017578125, 78.84375
    c1, c2, c3 = 0.8359375, 18.8515625, 18.6875
    p = l**m1
    return clamp(((c1 + c2 * p) / (1 + c3 * p)) ** m2, 0.0, 1.0)


def rec709_to_rec2020(v):
    rows = (
        (0.6274040, 0.3292820, 0.0433136),
        (0.0690970, 0.9195400, 0.0113612),
        (0.0163916, 0.0880132, 0.8955950),
    )
    return [max(sum(a * b for a, b in zip(row, v)), 0.0) for row in rows]


def ign(x, y):
    return frac(52.9829189 * frac(0.06711056 * x + 0.00583715 * y))


def blit(texel, mode, peak_nits, paper_white, px, py):
    """The pixel at the centre (px, py) of the target."""
    c = [t / 255.0 for t in texel]
    if mode == 0:
        return c
    lin = [srgb_to_linear(v) for v in c[:3]]
    peak = clamp(peak_nits, 200.0, 10000.0)
    white = min(clamp(paper_white, 80.0, 1000.0), peak)
    if mode in (3, 4):
        nits = [v * white for v in lin]
        if mode == 4:
            return [n / 80.0 for n in nits] + [c[3]]
        return [linear_to_pq(v / 10000.0) for v in rec709_to_rec2020(nits)] + [c[3]]
    headroom = max(peak / max(white, 1.0), 1.0)
    y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]
    m = max(lin)
    energy = clamp(0.45 * y + 0.55 * m, 0.0, 1.0)
    t = energy**2.6 if energy > 0 else 0.0
    gain = 1 + (headroom - 1) * t
    saturation = 1 + 0.08 * t if headroom > 1 else 1.0
    boosted = [max(y + (v - y) * saturation, 0.0) for v in lin]
    nits = [clamp(b * gain * white, 0.0, peak) for b in boosted]
    if mode == 2:
        return [n / 80.0 for n in nits] + [1.0]
    pq = [linear_to_pq(v / 10000.0) for v in rec709_to_rec2020(nits)]
    dither = (ign(px, py) + ign(px + 17, py + 31) - 1) / 1023.0
    pq = [clamp(v + dither, 0.0, 1.0) if v >= 1e-6 else v for v in pq]
    return pq + [1.0]


def main():
    lines = [
        "#pragma once",
        "// Made by tests/windows/blit_model.py: do not edit.",
        "#include <cstdint>",
        "",
        "namespace ps2gpu::blit_model {",
        "",
        f"inline constexpr int kSide = {SIDE};",
        "",
        "struct Case {",
        "  uint8_t r, g, b, a;",
        "  uint32_t mode;",
        "  float peakNits, paperWhite;",
        "  double expected[kSide][kSide][4];  // [y][x][rgba]",
        "};",
        "",
        "inline constexpr Case kCases[] = {",
    ]
    for texel, mode, peak, white in CASES:
        rows = []
        for y in range(SIDE):
            pixels = []
            for x in range(SIDE):
                value = blit(texel, mode, peak, white, x + 0.5, y + 0.5)
                pixels.append("{" + ", ".join(repr(v) for v in value) + "}")
            rows.append("{" + ", ".join(pixels) + "}")
        lines.append(f"    {{{', '.join(str(t) for t in texel)}, {mode}, {peak!r}f, {white!r}f,")
        lines.append("     {" + ",\n      ".join(rows) + "}},")
    lines += ["};", "", "}  // namespace ps2gpu::blit_model", ""]
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
