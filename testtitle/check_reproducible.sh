#!/usr/bin/env bash
# Builds the test title's boot executable and disc again in two trees of different paths, from
# two copies of the sources, at two different dates, and checks that both trees give the bytes
# of this build's own executable and one disc.
# Usage: check_reproducible.sh GCC SOURCE_DIR BUILD_ELF MAKE_RAW_BIN STREAM MODULE INCLUDE_DIR...
set -euo pipefail
gcc=$1 source=$2 build_elf=$3 make_raw_bin=$4 stream=$5 module=$6
shift 6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_tree() {
  local tree=$1 date=$2
  mkdir -p "$tree"
  cp -R "$source/testtitle/ee" "$source/testtitle/disc" "$tree/"
  find "$tree" -exec touch -d "$date" {} +
  local sources=("$tree"/ee/*.S)
  "$tree/ee/link_title.sh" "$gcc" "$tree/ee/title.ld" "$tree/objects" "$tree/SLUS_297.61" "$@" \
    -- "${sources[@]}"
  touch -d "$date" "$tree/SLUS_297.61"
  "$tree/disc/make_disc.sh" "$tree" "$tree/SLUS_297.61" "$tree/disc/files" "$make_raw_bin" \
    "$stream" "$module"
}
make_tree "$work/a" "2001-02-03 04:05:06" "$@"
make_tree "$work/a much longer tree name/b" "2031-12-30 23:59:58" "$@"
b="$work/a much longer tree name/b"
status=0
for file in SLUS_297.61 ks2test.iso ks2test.bin; do
  cmp "$work/a/$file" "$b/$file" || { echo "two trees give two $file"; status=1; }
done
cmp "$work/a/SLUS_297.61" "$build_elf" || { echo "this build's SLUS_297.61 differs"; status=1; }
[ "$status" = 0 ] && echo "two trees gave one executable and one disc"
exit "$status"
