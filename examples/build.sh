#!/bin/sh
# Builds the example image example.nes with a kelvane binary that need not
# be on PATH, for instance the one in a build tree:
#
#   examples/build.sh build/release/kelvane [output directory]
#
# The output directory defaults to examples/ itself. ca65 and ld65 come from
# PATH, or from $CA65 and $LD65. Besides the image it leaves upload.s, the
# object files (with debug information) and example.labels, ld65's label
# file (-Ln), for debuggers.
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 path/to/kelvane [output directory]" >&2
  exit 2
fi
kelvane=$1
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here}
mkdir -p "$out"
out=$(cd "$out" && pwd)
ca65=${CA65:-ca65}
ld65=${LD65:-ld65}

"$kelvane" -O3 "$here/palette.bin" > "$out/upload.s"
# ca65 looks for an include beside the including file first, so main.s is
# assembled from the output directory, next to this build's upload.s.
if [ "$out" != "$here" ]; then
  cp "$here/main.s" "$out/main.s"
fi
"$ca65" -g -I "$here/../runtime" "$out/main.s" -o "$out/main.o"
"$ca65" -g "$here/../runtime/kelvane.s" -o "$out/kelvane.o"
"$ld65" -C "$here/nrom.cfg" "$out/kelvane.o" "$out/main.o" -o "$out/example.nes" -Ln "$out/example.labels"
echo "built $out/example.nes"
