#!/usr/bin/env python3
"""Makes the movie range's PSS movie and the figures the title checks it against.

Usage: make_movie_data.py <tests/fixtures/pss folder> <output folder>

Encodes 12 pictures of testsrc2 (160 x 112, I, P and B pictures) with ffmpeg, wraps them with
private stream 1 payloads through the test tree's muxer (pss_mux.py) into movie.pss, and writes
movie_data.inc: MOVIE_STREAM (the movie's bytes) and MOVIE_FIGURES (its size, the picture count,
width and height, and the checksum and length of the channel-0 private payloads, h = h * 33 ^ byte
over the bytes in stream order). movie.m2v stays beside it for the end-to-end tests.
"""
import os
import subprocess
import sys

FRAMES, WIDTH, HEIGHT = 12, 160, 112


def main():
    muxer_dir, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    m2v = os.path.join(out, "movie.m2v")
    stem = os.path.join(out, "movie")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%dx%d:rate=25" % (WIDTH, HEIGHT), "-frames:v", str(FRAMES),
                    "-c:v", "mpeg2video", "-g", "6", "-bf", "2", "-qscale:v", "3", "-f",
                    "mpeg2video", m2v], check=True)
    subprocess.run([sys.executable, os.path.join(muxer_dir, "pss_mux.py"), m2v, stem], check=True)
    stream = open(stem + ".pss", "rb").read()
    payloads = open(stem + ".privbin", "rb").read()
    h = 0
    length = 0
    at = 0
    for line in open(stem + ".private"):
        sub_id, _, size = (int(x) for x in line.split())
        if sub_id == 0x80:
            for byte in payloads[at:at + size]:
                h = ((h * 33) ^ byte) & 0xFFFFFFFF
            length += size
        at += size
    with open(os.path.join(out, "movie_data.inc"), "w") as f:
        f.write("# Made by make_movie_data.py.\n")
        f.write("        .macro  MOVIE_STREAM\n")
        f.write('        .incbin "%s"\n' % os.path.abspath(stem + ".pss"))
        f.write("        .endm\n")
        f.write("        .macro  MOVIE_FIGURES\n")
        f.write("        .word   %d, %d, %d, %d, 0x%08X, %d\n" %
                (len(stream), FRAMES, WIDTH, HEIGHT, h, length))
        f.write("        .endm\n")


main()
