#!/bin/sh
# Builds the example images with a kelvane binary that need not be on PATH,
# for instance the one in a build tree: example.nes, which uploads a palette,
# and frames.nes, which uploads a name table over frames from its NMI
# handler through the runtime's queue:
#
#   examples/build.sh build/release/kelvane [output directory]
#
# or, installed, share/kelvane/example/build.sh bin/kelvane out.  The output
# directory defaults to this script's own.  The runtime is taken from the
# directory above this one when that is the installed share/kelvane, with
# its library kelvane.lib, or else from runtime/ in the source tree, whose
# sources are assembled into a kelvane.lib in the output directory.  ca65,
# ld65 and ar65 come from PATH, or from $CA65, $LD65 and $AR65.  Besides
# the images it leaves upload.s and frames_upload.s (kelvane's output), the
# object files (with debug information) and example.labels and
# frames.labels, ld65's label files (-Ln), for debuggers.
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
ar65=${AR65:-ar65}
if [ -f "$here/../kelvane.inc" ]; then
  runtime=$(cd "$here/.." && pwd)
else
  runtime=$(cd "$here/../runtime" && pwd)
fi

"$kelvane" -O3 --output "$out/upload.s" "$here/palette.bin"
# ca65 looks for an include beside the including file first, so main.s is
# assembled from the output directory, next to this build's upload.s.
if [ "$out" != "$here" ]; then
  cp "$here/main.s" "$here/frames.s" "$out/"
fi
"$ca65" -g -I "$runtime" "$out/main.s" -o "$out/main.o"
library=$runtime/kelvane.lib
if [ ! -f "$library" ]; then
  library=$out/kelvane.lib
  rm -f "$library"
  for family in sta stx sty copy queue; do
    "$ca65" -g "$runtime/kelvane_$family.s" -o "$out/kelvane_$family.o"
    "$ar65" a "$library" "$out/kelvane_$family.o"
  done
fi
"$ld65" -C "$here/nrom.cfg" "$out/main.o" "$library" -o "$out/example.nes" -Ln "$out/example.labels"
echo "built $out/example.nes"

# The name table over frames of the NTSC vblank, for the handler of
# frames.s (24 cycles to its jsr queue_nmi), which queues the routines by
# their table, upload_table, and its count.
"$kelvane" --video ntsc --nmi-cycles 24 --queued --address 2000 --output "$out/frames_upload.s" "$here/nametable.bin"
"$ca65" -g -I "$runtime" "$out/frames.s" -o "$out/frames.o"
"$ld65" -C "$here/nrom.cfg" "$out/frames.o" "$library" -o "$out/frames.nes" -Ln "$out/frames.labels"
echo "built $out/frames.nes: $(sed -n 's/^upload_count = //p' "$out/frames_upload.s") frames"
