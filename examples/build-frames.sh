#!/bin/sh
# Builds frames.nes, the name table uploaded over frames, with a kelvane
# binary that need not be on PATH:
#
#   examples/build-frames.sh build/release/kelvane [output directory [budget]]
#
# The output directory defaults to examples/ itself, the budget per frame to
# 2000 cycles. ca65 and ld65 come from PATH, or from $CA65 and $LD65.
# Besides the image it leaves frames_upload.s, the object files and
# frames.labels, ld65's label file (-Ln).
set -eu
if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: $0 path/to/kelvane [output directory [cycles per frame]]" >&2
  exit 2
fi
kelvane=$1
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$here}
budget=${3:-2000}
mkdir -p "$out"
out=$(cd "$out" && pwd)
ca65=${CA65:-ca65}
ld65=${LD65:-ld65}

"$kelvane" --frame-cycles "$budget" --address 2000 "$here/nametable.bin" > "$out/frames_upload.s"
frames=$(grep -c '^;frame ' "$out/frames_upload.s")
if [ "$out" != "$here" ]; then
  cp "$here/frames.s" "$out/frames.s"
fi
"$ca65" -g -I "$here/../runtime" -D FRAMES="$frames" "$out/frames.s" -o "$out/frames.o"
"$ca65" -g "$here/../runtime/kelvane.s" -o "$out/kelvane.o"
"$ld65" -C "$here/nrom.cfg" "$out/kelvane.o" "$out/frames.o" -o "$out/frames.nes" -Ln "$out/frames.labels"
echo "built $out/frames.nes: $frames frames"
