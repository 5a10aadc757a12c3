"""Per-pixel lighting of lit native meshes on the CPU, from the lighting formulas alone.

Reads one JSON object from the file named by its argument: "rows" (the header's rows of four floats), "program" (0 for the
room, otherwise the characters), "eye", "shade" (the vertex shade, 0-1) and "pixels", a list of
objects with "place", "normal" (interpolated, its length in "length") and "colour". Prints one
line "r g b a" (0-255) per pixel. An optional "detail" object gives the detail map's texel
("rgba", 0-1) and the screen derivatives of the place and of the texture coordinate ("dpdx",
"dpdy", "duvdx", "duvdy"), which bend the normal and add highlights by the texel's shine.
"""
import json
import sys

import numpy as np


def normalize(v):
    return v / np.linalg.norm(v)


def highlight(n, light, view, shine):
    return max(normalize(n).dot(normalize(light + view)), 0.0) ** (8 + 56 * shine)


def lit_shade(rows, program, eye, shade, pixel, detail):
    h = lambda i: rows[i] if i < len(rows) else np.zeros(4)
    place = np.asarray(pixel["place"], dtype=np.float64)
    n = np.asarray(pixel["normal"], dtype=np.float64)
    length = np.linalg.norm(n)
    if length > 0:
        n = n * (pixel["length"] / length)
    shine = 0.0
    if detail is not None and np.any(n != 0):
        d = np.asarray(detail["rgba"], dtype=np.float64)
        dpdx, dpdy = (np.asarray(detail[k], dtype=np.float64) for k in ("dpdx", "dpdy"))
        duvdx, duvdy = (np.asarray(detail[k], dtype=np.float64) for k in ("duvdx", "duvdy"))
        un = n / max(pixel["length"], 1e-6)
        q1, q2 = np.cross(dpdy, un), np.cross(un, dpdx)
        tx = q1 * duvdx[0] + q2 * duvdy[0]
        ty = q1 * duvdx[1] + q2 * duvdy[1]
        k = 1.0 / np.sqrt(max(tx.dot(tx), ty.dot(ty), 1e-30))
        l = d[:3] * 2 - 1
        n = normalize(tx * k * l[0] + ty * k * l[1] + un * l[2]) * pixel["length"]
        shine = d[3]
    view = normalize(np.asarray(eye, dtype=np.float64) - place)
    if program == 0:
        l = np.array([h(28)[0] - place[0], h(29)[0] - place[1], h(30)[0] - place[2]])
        rs = 1.0 / np.sqrt(max(l.dot(l), 1e-30))
        atten = min(h(25)[0] * rs, 1.0)
        lambert = max((l * rs).dot(n), 0.0)
        col = np.asarray(pixel["colour"][:3], dtype=np.float64)
        c = (h(26)[:3] * lambert + h(27)[:3] * col) * atten + h(0)[:3] * col
        if shine > 0:
            c = c + h(26)[:3] * shine * highlight(n, l * rs, view, shine) * atten
        c = np.minimum(c, 128.0) * h(1)[:3]
    else:
        light = [np.array([h(11)[0], h(12)[0], h(13)[0]])]
        atten = [1.0]
        for j in (1, 2):
            l = np.array([h(11)[j] - place[0], h(12)[j] - place[1], h(13)[j] - place[2]])
            inverse = 1.0 / np.sqrt(max(l.dot(l), 1e-30))
            light.append(l * inverse)
            atten.append(min(h(14)[j] * inverse, 1.0))
        diffuse = [max(light[j].dot(n), 0.0) * atten[j] for j in range(3)]
        c = (h(15)[:3] * diffuse[0] + h(16)[:3] * diffuse[1] + h(17)[:3] * diffuse[2] + h(18)[:3]
             + h(19)[:3] * atten[1] + h(20)[:3] * atten[2] + h(21)[:3])
        if shine > 0:
            for j in range(3):
                c = c + h(15 + j)[:3] * shine * highlight(n, normalize(light[j]), view, shine) * atten[j]
        c = np.minimum(c, 128.0) * h(9)[:3]
    rgb = np.clip(np.floor(c), 0, 255)
    return [int(v) for v in rgb] + [int(round(shade[3] * 255))]


def main():
    with open(sys.argv[1]) as f:
        scene = json.load(f)
    rows = [np.asarray(r, dtype=np.float64) for r in scene["rows"]]
    for pixel in scene["pixels"]:
        print(*lit_shade(rows, scene["program"], scene["eye"], scene["shade"], pixel,
                         scene.get("detail")))


if __name__ == "__main__":
    main()
