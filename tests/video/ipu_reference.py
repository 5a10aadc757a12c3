#!/usr/bin/env python3
"""Reference of the IPU's BDEC and CSC arithmetic, written from the formulas alone.

Reads JSON cases (one list) from the file named by the first argument and prints one line per
case: BDEC gives 384 samples then 384 tie flags (1 where the IDCT value lies on a .5 tie); CSC
gives the output bytes in hex.
"""
import json
import math
import sys

import numpy as np

ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34,
          27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44,
          51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
ALTERNATE = [0, 8, 16, 24, 1, 9, 2, 10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3, 11, 4,
             12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5, 13, 6, 14, 21, 29, 36, 44, 52,
             60, 37, 45, 53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63]


def basis():
    b = np.zeros((8, 8))
    for n in range(8):
        for k in range(8):
            c = 1 / math.sqrt(2) if k == 0 else 1.0
            b[n, k] = c / 2 * math.cos((2 * n + 1) * k * math.pi / 16)
    return b


B = basis()


def dequantise(case, block, predictors, component):
    """Coefficients of one block in raster order, and whether mismatch control applies."""
    f = np.zeros(64, dtype=np.int64)
    scan = ALTERNATE if case.get("alternate") else ZIGZAG
    intra = case["intra"]
    index = 0
    if intra:
        if block.get("dc") is None:
            return f, False
        predictors[component] += block["dc"]
        f[0] = predictors[component] << (3 - case.get("idp", 0))
        index = 1
    for run, level in block.get("coefficients", []):
        i = index + run
        if i >= 64:
            break
        m = abs(level)
        v = ((m if intra else 2 * m + 1) * case["matrix"][i] * case["qscale"]) >> (4 if intra else 5)
        if case.get("mpeg1") and v != 0:
            v = (v - 1) | 1
        v = -v if level < 0 else v
        f[scan[i]] = max(-2048, min(2047, v))
        index = i + 1
    return f, not case.get("mpeg1")


def bdec(case):
    samples = [0] * 384
    ties = [0] * 384
    predictors = list(case.get("predictors", [128, 128, 128]))
    for b, block in enumerate(case["blocks"]):
        if not block.get("coded", True):
            continue
        component = 0 if b < 4 else b - 3
        f, mismatch = dequantise(case, block, predictors, component)
        if mismatch and int(f.sum()) % 2 == 0:
            f[63] ^= 1
        values = B @ f.reshape(8, 8).astype(np.float64) @ B.T
        for row in range(8):
            for x in range(8):
                v = values[row, x]
                s = max(-256, min(255, math.floor(v + 0.5)))
                if case["intra"]:
                    s = max(0, min(255, s))
                tie = abs((v - math.floor(v)) - 0.5) < 1e-9
                if b < 4:
                    y = 2 * row + (b >> 1) if case.get("dt") else 8 * (b >> 1) + row
                    at = y * 16 + 8 * (b & 1) + x
                else:
                    at = 256 + (b - 4) * 64 + row * 8 + x
                samples[at] = s
                ties[at] = int(tie)
    return " ".join(map(str, samples)) + " " + " ".join(map(str, ties))


DITHER = [[-4, 0, -3, 1], [2, -2, 3, -1], [-3, 1, -4, 0], [3, -1, 2, -2]]


def csc(case):
    data = bytes.fromhex(case["input"])
    out = bytearray()
    for y in range(16):
        for x in range(16):
            luma = max(0, ((data[y * 16 + x] - 16) * 298) >> 7)
            c = (y >> 1) * 8 + (x >> 1)
            cb = data[256 + c] - 128
            cr = data[320 + c] - 128
            offsets = [((cr * 204) >> 6) + 1,
                       ((cr * -104) >> 6) + ((cb * -50) >> 6) + 1,
                       ((cb * 258) >> 6) + 1]
            rgb = []
            for o in offsets:
                v = (luma + o) >> 1
                rgb.append(0 if v <= 0 else min(v, 255))
            if all(v < case["th0"] for v in rgb):
                alpha = 0
            elif any(v >= case["th1"] for v in rgb):
                alpha = 0x80
            else:
                alpha = 0x40
            if not case.get("rgb16"):
                out += bytes(rgb + [alpha])
                continue
            d = DITHER[y & 3][x & 3] if case.get("dither") else 0
            r, g, b = (max(0, min(255, v + d)) for v in rgb)
            word = (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (0x8000 if alpha else 0)
            out += word.to_bytes(2, "little")
    return out.hex()


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    for case in cases:
        print(bdec(case) if case["kind"] == "bdec" else csc(case))


if __name__ == "__main__":
    main()
