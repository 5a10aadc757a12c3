#!/usr/bin/env bash
# Assembles the test title's sources to objects of fixed names and links them by relative name
# from their folder: the linker names every object in the symbol table, so neither the compiler's
# temporary files nor the tree's path reach the executable, and any tree that builds the same
# sources gets the same bytes (and the same digest in the boot check).
# Usage: link_title.sh GCC LINKER_SCRIPT OBJECTS_DIR OUT_ELF INCLUDE_DIR... -- SOURCE...
set -euo pipefail
gcc=$1 script=$2 objects=$3 elf=$4
shift 4
includes=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do includes+=("-I$1" "-Wa,-I$1"); shift; done
shift
flags=(-march=r5900 -msingle-float -mno-abicalls -fno-pic -G0 -EL -ffreestanding)
rm -rf "$objects"
mkdir -p "$objects"
names=()
for source in "$@"; do
  name=$(basename "${source%.*}").o
  "$gcc" "${flags[@]}" "${includes[@]}" -c "$source" -o "$objects/$name"
  names+=("$name")
done
elf=$(cd "$(dirname "$elf")" && pwd)/$(basename "$elf")
cd "$objects"
"$gcc" "${flags[@]}" -nostdlib -static -Wl,--build-id=none -Wl,-n -T "$script" "${names[@]}" \
  -o "$elf"
