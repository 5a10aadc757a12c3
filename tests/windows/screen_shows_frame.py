#!/usr/bin/env python3
"""Does a screenshot of the program's window show one of its dumped frames, letterboxed?

    screen_shows_frame.py SHOT.xwd FRAMES_DIR ASPECT EXPECTED.ppm

The letterbox: the frame at its own size, centred in a box of the window's height times ASPECT
(or of its width over ASPECT, whichever fits), black around it; only frames of exactly the box's
size are candidates, since a scaled frame is filtered. Prints the frame that matches; writes it
letterboxed to EXPECTED.ppm, so that another tool can compare that with the screenshot too.
Exit status 0 when a frame matches in every pixel.
"""
import glob
import os
import struct
import sys


def read_xwd(path):
    """(width, height, rows of B, G, R, X bytes) of a 32-bit ZPixmap xwd."""
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _version, pixmap_format = fields[0], fields[1], fields[2]
    width, height, byte_order = fields[4], fields[5], fields[7]
    bits_per_pixel, bytes_per_line = fields[11], fields[12]
    masks, colours = fields[14:17], fields[19]
    if pixmap_format != 2 or bits_per_pixel != 32:
        sys.exit(f"{path}: not a 32-bit ZPixmap")
    if masks != (0x00FF0000, 0x0000FF00, 0x000000FF):
        sys.exit(f"{path}: unexpected colour masks {masks}")
    start = header_size + 12 * colours
    rows = []
    for y in range(height):
        row = data[start + y * bytes_per_line : start + y * bytes_per_line + width * 4]
        if byte_order == 1:  # most significant byte first: X, R, G, B
            row = bytes(b for i in range(0, len(row), 4) for b in reversed(row[i : i + 4]))
        rows.append(row)
    return width, height, rows


def read_bmp(path):
    """(width, height, rows of B, G, R, A bytes) of a 32-bit bitmap."""
    data = open(path, "rb").read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    if struct.unpack_from("<H", data, 28)[0] != 32:
        sys.exit(f"{path}: not 32 bits a pixel")
    rows = [data[offset + y * width * 4 : offset + (y + 1) * width * 4] for y in range(abs(height))]
    if height > 0:
        rows.reverse()
    return width, abs(height), rows


def letterbox(width, height, aspect):
    wide = height * aspect
    if width > wide:
        box = (int(wide + 0.5), height)
    else:
        box = (width, int(width / aspect + 0.5))
    return (width - box[0]) // 2, (height - box[1]) // 2, box[0], box[1]


def colour(row):
    return row[0::4], row[1::4], row[2::4]


def main():
    shot, frames, aspect_text, expected_path = sys.argv[1:5]
    num, den = (float(v) for v in aspect_text.split(":"))
    width, height, rows = read_xwd(shot)
    x, y, box_width, box_height = letterbox(width, height, num / den)
    bars = 0
    for r, row in enumerate(rows):
        outside = row if not y <= r < y + box_height else row[: x * 4] + row[(x + box_width) * 4 :]
        if any(any(channel) for channel in colour(outside)):
            bars += 1
    if bars:
        print(f"screen_shows_frame: {bars} rows show something outside the {box_width}x{box_height} box")
        return 1
    inside = [colour(row[x * 4 : (x + box_width) * 4]) for row in rows[y : y + box_height]]
    best = None
    for path in sorted(glob.glob(os.path.join(frames, "frame_*.bmp"))):
        frame_width, frame_height, frame_rows = read_bmp(path)
        if (frame_width, frame_height) != (box_width, box_height):
            continue
        differing = sum(1 for a, b in zip(inside, frame_rows) if a != colour(b))
        if best is None or differing < best[0]:
            best = (differing, path, frame_rows)
        if differing == 0:
            break
    if best is None:
        print(f"screen_shows_frame: no dumped frame is {box_width}x{box_height}")
        return 1
    differing, path, frame_rows = best
    with open(expected_path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (width, height))
        for r in range(height):
            line = bytearray(width * 3)
            if y <= r < y + box_height:
                b, g, rr = colour(frame_rows[r - y])
                line[x * 3 : (x + box_width) * 3 : 3] = rr
                line[x * 3 + 1 : (x + box_width) * 3 : 3] = g
                line[x * 3 + 2 : (x + box_width) * 3 : 3] = b
            out.write(line)
    name = os.path.basename(path)
    print(f"screen_shows_frame: {name} in a {box_width}x{box_height} box at {x},{y} of "
          f"{width}x{height}: {differing} rows differ")
    return 0 if differing == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
