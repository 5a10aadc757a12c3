#!/usr/bin/env python3
"""Writes the launcher's font files into one C++ source: the files one after another in one
read-only array, with a table of where each begins and how long it is.

usage: embed_font_files.py OUTPUT.cpp FONT.ttf...
"""

import sys


def main():
    output, fonts = sys.argv[1], sys.argv[2:]
    blobs = [open(path, "rb").read() for path in fonts]
    lines = [
        "// Made by the build from the subset font files; not to be edited.",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        '#include "canvas/launcher_font_files.h"',
        "",
        "namespace {",
        "",
        "alignas(4) const uint8_t kBytes[] = {",
    ]
    offsets = []
    offset = 0
    for blob in blobs:
        offsets.append((offset, len(blob)))
        for start in range(0, len(blob), 24):
            lines.append("    " + ",".join(str(b) for b in blob[start:start + 24]) + ",")
        # Each file begins on a four-byte boundary, as the font tables' offsets assume.
        padding = (-len(blob)) % 4
        if padding:
            lines.append("    " + ",".join("0" for _ in range(padding)) + ",")
        offset += len(blob) + padding
    lines += ["};", "", "const ks2::LauncherFontFile kFiles[] = {"]
    lines += ["    {kBytes + %d, %d}," % pair for pair in offsets]
    lines += [
        "};",
        "",
        "}  // namespace",
        "",
        "namespace ks2 {",
        "",
        "const LauncherFontFile* LauncherFontFiles(int* count) {",
        "  *count = static_cast<int>(sizeof(kFiles) / sizeof(kFiles[0]));",
        "  return kFiles;",
        "}",
        "",
        "}  // namespace ks2",
        "",
    ]
    with open(output, "w") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
