#!/usr/bin/env python3
"""Draws the launcher's two pictures (the small logo and the large emblem, 256 x 256 RGBA) and
writes them as PNG files (colour type 6, 8 bits) into one C++ source.

usage: make_launcher_logos.py OUTPUT.cpp
"""

import math
import struct
import sys
import zlib

SIZE = 256


def png(pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\x00" + bytes(pixels[y * SIZE * 4:(y + 1) * SIZE * 4]) for y in range(SIZE))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def hexagon_distance(x, y, radius):
    """How far inside a flat-topped hexagon of this radius the point lies (negative outside)."""
    ax, ay = abs(x), abs(y)
    return min(radius * math.sqrt(3) / 2 - ay, (radius * math.sqrt(3) - ax * math.sqrt(3) - ay) / 2)


def draw(layers):
    pixels = bytearray(SIZE * SIZE * 4)
    for py in range(SIZE):
        for px in range(SIZE):
            x = (px + 0.5 - SIZE / 2) / (SIZE / 2)
            y = (py + 0.5 - SIZE / 2) / (SIZE / 2)
            r = g = b = a = 0.0
            for inside, colour in layers:
                cover = max(0.0, min(1.0, inside(x, y) * SIZE / 2 + 0.5))
                if cover <= 0:
                    continue
                cr, cg, cb, ca = colour
                alpha = ca * cover
                r = cr * alpha + r * (1 - alpha)
                g = cg * alpha + g * (1 - alpha)
                b = cb * alpha + b * (1 - alpha)
                a = alpha + a * (1 - alpha)
            out = (py * SIZE + px) * 4
            if a > 0:
                pixels[out:out + 4] = bytes(
                    [round(r / a * 255) if a else 0, round(g / a * 255) if a else 0,
                     round(b / a * 255) if a else 0, round(a * 255)])
    return pixels


def ring(outer, width):
    return lambda x, y: min(hexagon_distance(x, y, outer), -hexagon_distance(x, y, outer - width))


def chevron(x, y):
    # A chevron pointing up, made of two slanted bars.
    bar = min(0.09 - abs(abs(x) * 0.9 - (y + 0.35) * 0.6), 0.42 - abs(x))
    return min(bar, 0.45 - abs(y))


GOLD = (0.77, 0.62, 0.17, 1.0)
ORANGE = (1.0, 0.42, 0.18, 1.0)
NAVY = (0.05, 0.10, 0.22, 0.92)


def main():
    logo = draw([(lambda x, y: hexagon_distance(x, y, 0.96), NAVY), (ring(0.96, 0.1), GOLD),
                 (chevron, ORANGE)])
    emblem = draw([(lambda x, y: hexagon_distance(x, y, 0.98), NAVY), (ring(0.98, 0.05), GOLD),
                   (ring(0.8, 0.03), GOLD), (ring(0.62, 0.02), (0.77, 0.62, 0.17, 0.6)),
                   (chevron, ORANGE)])
    blobs = [png(logo), png(emblem)]
    lines = ["// Made by the build (cmake/make_launcher_logos.py); not to be edited.",
             "#include <cstddef>", "#include <cstdint>", "", '#include "launcher/launcher_logos.h"',
             "", "namespace {", ""]
    for index, blob in enumerate(blobs):
        lines.append("const uint8_t kPng%d[] = {" % index)
        for start in range(0, len(blob), 24):
            lines.append("    " + ",".join(str(b) for b in blob[start:start + 24]) + ",")
        lines.append("};")
    lines += ["", "}  // namespace", "", "namespace ks2 {", "",
              "const uint8_t* EmbeddedLogoPng(int index, size_t* size) {",
              "  if (index == 0) {", "    *size = sizeof kPng0;", "    return kPng0;", "  }",
              "  if (index == 1) {", "    *size = sizeof kPng1;", "    return kPng1;", "  }",
              "  *size = 0;", "  return nullptr;", "}", "", "}  // namespace ks2", ""]
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
