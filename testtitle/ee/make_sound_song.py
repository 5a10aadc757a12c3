#!/usr/bin/python3
"""Writes the sound range's song for the boot executable to include: one MIDI track made by mido
(notes apart on one channel, through a tempo change) in the sound driver's Vers, Sequ and Midi
chunks, and beside it the times mido's tempo map gives its channel messages.

Usage: make_sound_song.py OUTPUT_FOLDER
Writes title_song.seq and title_song.txt ("song 0 resolution R", then "event SECONDS HEX" lines)."""

import os
import sys

import mido

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "fixtures", "sound"))
import make_sequences  # noqa: E402  (the test tree's chunk writer and mido helpers)


def title_song():
    messages = [mido.Message("program_change", program=0)]
    for index, gap in enumerate([0, 72, 48, 96]):
        if index == 2:
            messages.append(mido.MetaMessage("set_tempo", tempo=400000, time=gap))
            gap = 0
        messages.append(make_sequences.note(60 + 3 * index, gap))
        messages.append(make_sequences.note(60 + 3 * index, 24, on=False))
    messages.append(make_sequences.end(24))
    return messages, 96


def main():
    folder = sys.argv[1]
    messages, resolution = title_song()
    song = make_sequences.chunks([(make_sequences.track_bytes(messages), resolution)])
    with open(os.path.join(folder, "title_song.seq"), "wb") as out:
        out.write(song)
    with open(os.path.join(folder, "title_song.txt"), "w") as out:
        out.write(f"song 0 resolution {resolution}\n")
        for seconds, message in make_sequences.message_times(messages, resolution):
            out.write(f"event {seconds:.9f} {message.hex()}\n")


if __name__ == "__main__":
    main()
