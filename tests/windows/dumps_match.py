#!/usr/bin/env python3
"""The picture dumps (BMP) of two programs agree: some byte for byte, others but for one line of
text (the path each platform shows there), whose differing pixels must lie in a band no taller
than a line. NAME is a dump's file name without ".bmp".

    dumps_match.py DIR_A DIR_B --same NAME... --but-a-line NAME...
"""
import argparse
import struct
import sys

LINE_ROWS = 16


def pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    width, height = struct.unpack("<ii", data[18:26])
    return width, abs(height), data[54:]


def differing_rows(a, b):
    width, height, left = pixels(a)
    width_b, height_b, right = pixels(b)
    if (width, height) != (width_b, height_b):
        raise SystemExit(f"{a}: {width}x{height}, {b}: {width_b}x{height_b}")
    stride = width * 4
    return [y for y in range(height)
            if left[y * stride:(y + 1) * stride] != right[y * stride:(y + 1) * stride]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("--same", nargs="*", default=[])
    parser.add_argument("--but-a-line", nargs="*", default=[])
    args = parser.parse_args()
    failed = False
    for name in args.same:
        a, b = f"{args.a}/{name}.bmp", f"{args.b}/{name}.bmp"
        with open(a, "rb") as fa, open(b, "rb") as fb:
            if fa.read() != fb.read():
                rows = differing_rows(a, b)
                print(f"dumps_match: {name} differs in rows {rows[0]}..{rows[-1]}")
                failed = True
    for name in args.but_a_line:
        rows = differing_rows(f"{args.a}/{name}.bmp", f"{args.b}/{name}.bmp")
        if rows and rows[-1] - rows[0] >= LINE_ROWS:
            print(f"dumps_match: {name} differs beyond one line"
                  f" (rows {rows[0]}..{rows[-1]})")
            failed = True
    if failed:
        sys.exit(1)
    said = []
    if args.same:
        said.append(", ".join(args.same) + " equal")
    if args.but_a_line:
        said.append(", ".join(args.but_a_line) + " equal but for one line")
    print("dumps_match: " + "; ".join(said))


if __name__ == "__main__":
    main()
