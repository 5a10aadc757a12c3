#!/usr/bin/env python3
"""Makes the IPU range's input data and the checksums its output must have.

Usage: make_ipu_data.py <tests/video folder> <output .inc>

Writes assembler macros of data: IP_RAW8 (two RAW8 macroblocks for CSC), IP_BDEC_INPUT (a SETIQ
matrix, then one intra macroblock coded for BDEC and a sequence end code) and IP_FIGURES (the
SETTH command, the BDEC input's quadword count, and the title's checksums of the CSC and BDEC
outputs that the Python reference of the IPU's arithmetic computes).
"""
import sys

sys.path.insert(0, sys.argv[1])
import ipu_reference  # noqa: E402

TH0, TH1 = 40, 120


def lcg(seed):
    state = seed
    while True:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        yield state >> 16


def checksum(data):
    h = 0
    for i in range(0, len(data), 4):
        h = (((h << 5) + h) & 0xFFFFFFFF) ^ int.from_bytes(data[i:i + 4], "little")
    return h


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, pattern):
        self.bits += [int(b) for b in pattern if b in "01"]

    def value(self, v, n):
        self.bits += [(v >> (n - 1 - i)) & 1 for i in range(n)]

    def data(self):
        while len(self.bits) % 8:
            self.bits.append(0)
        return bytes(int("".join(map(str, self.bits[i:i + 8])), 2)
                     for i in range(0, len(self.bits), 8))


DC_LUMA = {0: "100", 1: "00", 2: "01", 3: "101", 4: "110"}
DC_CHROMA = {0: "00", 1: "01", 2: "10", 3: "110"}
# (run, level) -> code of DCT table zero without its sign bit.
AC = {(0, 1): "11", (1, 1): "011", (0, 2): "0100", (2, 1): "0101", (0, 3): "0010 1",
      (3, 1): "0011 1"}


def main():
    rand = lcg(35)
    raw8 = bytes(next(rand) & 0xFF for _ in range(768))
    csc_out = b""
    for m in range(2):
        csc_out += bytes.fromhex(ipu_reference.csc(
            {"input": raw8[384 * m:384 * (m + 1)].hex(), "th0": TH0, "th1": TH1}))

    matrix = [16 + (i % 11) for i in range(64)]
    blocks = []
    bits = Bits()
    for b in range(6):
        dc = [3, -2, 0, 7, -5, 1][b]
        size = 0
        while abs(dc) >= (1 << size):
            size += 1
        bits.put((DC_LUMA if b < 4 else DC_CHROMA)[size])
        if size:
            bits.value(dc if dc > 0 else dc + (1 << size) - 1, size)
        coefficients = [list(AC)[(b + k) % len(AC)] for k in range(3)]
        signed = []
        for k, (run, level) in enumerate(coefficients):
            negative = (b + k) % 2 == 1
            bits.put(AC[(run, level)])
            bits.value(1 if negative else 0, 1)
            signed.append([run, -level if negative else level])
        bits.put("10")  # end of block
        blocks.append({"dc": dc, "coefficients": signed})
    case = {"kind": "bdec", "intra": 1, "qscale": 2, "matrix": matrix, "blocks": blocks}
    line = ipu_reference.bdec(case).split()
    samples = [int(v) for v in line[:384]]
    if any(int(t) for t in line[384:]):
        raise SystemExit("the prepared macroblock has IDCT ties")
    bdec_out = b"".join((s & 0xFFFF).to_bytes(2, "little") for s in samples)
    bdec_input = bytes(matrix) + bits.data() + bytes([0, 0, 1, 0xB7])
    bdec_input += bytes(-len(bdec_input) % 16 + 16)

    with open(sys.argv[2], "w") as out:
        out.write("# Made by make_ipu_data.py; do not edit.\n")
        figures = (0x90000000 | TH1 << 16 | TH0, len(bdec_input) // 16, checksum(csc_out),
                   checksum(bdec_out))
        out.write("        .macro  IP_FIGURES\n")
        out.write("        .word   " + ", ".join(f"{v:#010x}" for v in figures) + "\n")
        out.write("        .endm\n")
        for name, data in (("IP_RAW8", raw8), ("IP_BDEC_INPUT", bdec_input)):
            out.write(f"        .macro  {name}\n")
            for i in range(0, len(data), 16):
                out.write("        .byte   " + ", ".join(f"{b:#04x}" for b in data[i:i + 16]) + "\n")
            out.write("        .endm\n")


if __name__ == "__main__":
    main()
