#!/usr/bin/env bash
# Makes the test title's disc in three forms: ks2test.iso (xorriso), ks2test.cue with its raw
# MODE2/2352 track ks2test.bin, and ks2test.chd (chdman, from the cue sheet).
# Usage: make_disc.sh OUT_DIR BOOT_ELF FILES_DIR MAKE_RAW_BIN STREAM [IOP_MODULE]
# STREAM (or - for none) goes to DATA\STREAM.STR, the disc sound stream of the frame loop.
# IOP_MODULE, when given, goes to the disc's root as TITLEIOP.IRX, the title's IOP module.
set -euo pipefail
out=$1 elf=$2 files=$3 make_raw_bin=$4 stream=$5 module=${6:-}
stage=$out/disc_stage
# Tools print progress and banners; show their output only when they fail.
quiet() { local log; log=$(mktemp); "$@" > "$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; return 1; }; rm -f "$log"; }
rm -rf "$stage"
mkdir -p "$stage"
cp -R "$files"/. "$stage"/
cp "$elf" "$stage/SLUS_297.61"
if [ "$stream" != "-" ]; then mkdir -p "$stage/DATA"; cp "$stream" "$stage/DATA/STREAM.STR"; fi
if [ -n "$module" ]; then cp "$module" "$stage/TITLEIOP.IRX"; fi
printf 'BOOT2 = cdrom0:\\SLUS_297.61;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n' > "$stage/SYSTEM.CNF"
# Fixed dates keep the image identical from build to build and from tree to tree: the volume's
# and every file's, whenever its inputs were made.
export SOURCE_DATE_EPOCH=946684800
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
quiet xorriso -no_rc -report_about FAILURE -as mkisofs -quiet -V KS2TEST -sysid PLAYSTATION \
  -o "$out/ks2test.iso.tmp" "$stage"
mv "$out/ks2test.iso.tmp" "$out/ks2test.iso"
"$make_raw_bin" mode2 "$out/ks2test.iso" "$out/ks2test.bin"
printf 'FILE "ks2test.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n' \
  > "$out/ks2test.cue"
quiet chdman createcd -f -i "$out/ks2test.cue" -o "$out/ks2test.chd"
rm -rf "$stage"
