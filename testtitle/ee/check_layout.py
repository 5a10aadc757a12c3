#!/usr/bin/env python3
"""Checks the boot executable's layout with binutils' own readers: every symbol of the saved list
keeps its address, type and size (the boot's entry and StRunAll may only grow, as ranges are
added), the code range is the first loaded segment, and no two loaded segments overlap."""
import subprocess
import sys

# The boot's entry and the routine that runs every range grow with each range; nothing else may.
MAY_GROW = {"_start", "StRunAll"}
CODE_RANGE = (0x00100000, 0x00180000)


def symbols(lines):
    table = {}
    for line in lines:
        fields = line.split()
        if len(fields) == 4:
            address, size, kind, name = fields
        elif len(fields) == 3:
            address, kind, name = fields
            size = None
        else:
            continue
        table.setdefault(name, set()).add(
            (int(address, 16), kind, int(size, 16) if size is not None else None))
    return table


def load_segments(elf, readelf):
    out = subprocess.run([readelf, "-lW", elf], check=True, capture_output=True,
                         text=True).stdout
    segments = []
    for line in out.splitlines():
        fields = line.split()
        if fields and fields[0] == "LOAD":
            segments.append((int(fields[2], 16), int(fields[4], 16), int(fields[5], 16)))
    return segments


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: check_layout.py ELF NM READELF SAVED_SYMBOLS")
    elf, nm, readelf, saved = sys.argv[1:]
    now = symbols(subprocess.run([nm, "-S", "--defined-only", elf], check=True,
                                 capture_output=True, text=True).stdout.splitlines())
    with open(saved, encoding="ascii") as f:
        before = symbols(f)
    faults = []
    for name, entries in sorted(before.items()):
        current = now.get(name, set())
        for address, kind, size in sorted(entries, key=str):
            if (address, kind, size) in current:
                continue
            grown = [s for (a, k, s) in current
                     if a == address and k == kind and size is not None and s is not None and
                     s > size]
            if name in MAY_GROW and grown:
                continue
            faults.append("%s: was 0x%08X %s size %s, now %s" % (
                name, address, kind, "-" if size is None else "0x%X" % size,
                ", ".join("0x%08X %s %s" % (a, k, "-" if s is None else "0x%X" % s)
                          for (a, k, s) in sorted(current, key=str)) or "missing"))
    segments = load_segments(elf, readelf)
    if not segments or segments[0][0] != CODE_RANGE[0] or \
            segments[0][0] + segments[0][1] != CODE_RANGE[1]:
        faults.append("the first loaded segment is not the code range 0x%08X-0x%08X: %s" % (
            CODE_RANGE[0], CODE_RANGE[1] - 1, segments[:1]))
    ordered = sorted(segments)
    for (a, _, am), (b, _, bm) in zip(ordered, ordered[1:]):
        if a + am > b:
            faults.append("loaded segments overlap: 0x%08X+0x%X and 0x%08X+0x%X" % (a, am, b, bm))
    for fault in faults:
        print(fault)
    print("%d symbols kept, %d loaded segments, %d faults" % (
        sum(len(e) for e in before.values()), len(segments), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
