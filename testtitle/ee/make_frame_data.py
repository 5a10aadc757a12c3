#!/usr/bin/env python3
"""Makes the frame loop range's data and the disc sound stream it plays.

Usage: make_frame_data.py <output folder>

frame_data.inc: FRAME_SINCOS, the cosine and sine of the mesh's angle for each of 128 steps (one
step a frame, 2 pi / 128), and FRAME_EXPECT, the XYZ2 words (x and y, 12.4 fixed point) that the
VU1 microprogram gives the mesh's first vertex on the loop's fourth frame (step 3, the object at
its start), computed with VU1's float rules: every product and sum rounded toward zero, FTOI4
truncating. STREAM.STR: the disc sound stream, a header sector ("SShd", the data's length at byte
36) and a 1000 Hz tone as the sound core's input takes it: blocks of 256 left samples followed by
256 right samples, 16-bit little-endian, at 48000 Hz.
"""
import math
import os
import struct
import sys

import numpy as np

STEPS = 128
START = (320, 224)
FIRST_VERTEX = (-60.0, -25.0)
CHECK_STEP = 3
TONE_HZ, RATE, AMPLITUDE = 1000, 48000, 8000
STREAM_FRAMES = 282 * 256  # 1.5 s, whole blocks: 141 sectors of data


def to_zero(value):
    """Rounds a float64 to float32 toward zero."""
    rounded = np.float32(value)
    if abs(float(rounded)) > abs(value):
        rounded = np.nextafter(rounded, np.float32(0))
    return rounded


def transform(vertex, cos, sin, position):
    """ACC = M0 * x; ACC += M1 * y; out = ACC + M3 * 1 (vf0.w), then FTOI4."""
    m0 = (cos, sin)
    m1 = (-sin, cos)
    out = []
    for lane in range(2):
        acc = to_zero(float(m0[lane]) * vertex[0])
        acc = to_zero(float(acc) + float(to_zero(float(m1[lane]) * vertex[1])))
        value = to_zero(float(acc) + float(position[lane]))
        out.append(int(math.trunc(float(value) * 16.0)) & 0xFFFFFFFF)
    return out


def sincos(step):
    angle = 2.0 * math.pi * step / STEPS
    return np.float32(math.cos(angle)), np.float32(math.sin(angle))


def word(value):
    return struct.unpack("<I", struct.pack("<f", float(value)))[0]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = ["# Made by make_frame_data.py.", "        .macro FRAME_SINCOS"]
    for step in range(STEPS):
        cos, sin = sincos(step)
        lines.append("        .word   0x%08X, 0x%08X" % (word(cos), word(sin)))
    lines.append("        .endm")
    cos, sin = sincos(CHECK_STEP)
    x, y = transform(FIRST_VERTEX, cos, sin, START)
    lines += ["        .macro FRAME_EXPECT", "        .word   0x%08X, 0x%08X" % (x, y),
              "        .endm", ""]
    with open(os.path.join(out, "frame_data.inc"), "w") as f:
        f.write("\n".join(lines))

    t = np.arange(STREAM_FRAMES)
    tone = np.round(AMPLITUDE * np.sin(2.0 * math.pi * TONE_HZ * t / RATE)).astype("<i2")
    blocks = tone.reshape(-1, 256)
    data = np.concatenate([blocks, blocks], axis=1).tobytes()  # left block, then right block
    header = bytearray(2048)
    header[0:4] = b"SShd"
    header[36:40] = struct.pack("<I", len(data))
    with open(os.path.join(out, "STREAM.STR"), "wb") as f:
        f.write(bytes(header) + data)


if __name__ == "__main__":
    main()
