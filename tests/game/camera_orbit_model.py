#!/usr/bin/python3
"""The mouse camera's turn in float32, written from the rules alone: prints yaw, pitch and the
camera position for the cases of controls_overrides_test.cpp's orbit table."""
import math

import numpy as np

f = np.float32
PI = f(3.1415927)
TWO_PI = f(6.2831855)


def turn(yaw, pitch, mdx, mdy, lo, hi, pos, pivot, height, sens=100, invert=False):
    if not (-PI <= lo < f(0) < hi <= PI):
        lo, hi = f(-1.1781), f(1.1781)
    scale = f(sens) / f(100) * f(0.0025)
    d_yaw = f(mdx) * scale
    new_yaw = f(yaw) + d_yaw
    if not np.isfinite(new_yaw):
        new_yaw = f(0)
    else:
        if abs(new_yaw) >= f(64) * PI:
            new_yaw = f(math.remainder(float(new_yaw), float(TWO_PI)))
        while new_yaw > PI:
            new_yaw = f(new_yaw - TWO_PI)
        while new_yaw <= -PI:
            new_yaw = f(new_yaw + TWO_PI)
    new_pitch = f(pitch) + scale * f(mdy if invert else -mdy)
    new_pitch = hi if new_pitch > hi else (lo if new_pitch < lo else new_pitch)
    d_pitch = f(new_pitch - f(pitch))
    pos = np.array(pos, dtype=f)
    pivot = np.array(pivot, dtype=f)
    d = pos - pivot
    dist = np.sqrt(d[0] * d[0] + d[2] * d[2])
    if dist < f(0.001):
        return new_yaw, new_pitch, pos
    pivot_y = pivot[1] - f(height)
    dx, dz, dy = d[0], d[2], pos[1] - pivot_y
    if d_yaw != 0:
        c, s = np.cos(d_yaw), np.sin(d_yaw)
        dx, dz = dx * c + dz * s, dz * c - dx * s
    if d_pitch != 0:
        c, s = np.cos(d_pitch), np.sin(d_pitch)
        h = dist * c - dy * s
        if h > f(0.001):
            dx, dz = dx * (h / dist), dz * (h / dist)
            dy = dy * c + dist * s
    return new_yaw, new_pitch, np.array([pivot[0] + dx, pivot_y + dy, pivot[2] + dz], dtype=f)


CASES = [
    # yaw, pitch, mouse dx, dy, limits, position, pivot, height offset
    (3.1, 0.2, 40, -20, (-1.0, 1.0), (10, 5, 0), (0, 2, 0), 1),
    (0.5, 1.17, -12, -20, (0.0, 0.0), (3, 7, -4), (1, 2, 1), 0.5),
    (-0.3, -0.1, 8, 30, (-1.0, 1.0), (2, 2, 2), (2.0004, 1, 2.0003), 0),
    (0.0, 0.0, 0, -400, (-1.0, 1.0), (0, 10, 6), (0, 0, 0), 0),
]

for yaw, pitch, mdx, mdy, (lo, hi), pos, pivot, height in CASES:
    y, p, q = turn(f(yaw), f(pitch), mdx, mdy, f(lo), f(hi), pos, pivot, height)
    print("{%.7g, %.7g, {%.7g, %.7g, %.7g}}," % (y, p, q[0], q[1], q[2]))
