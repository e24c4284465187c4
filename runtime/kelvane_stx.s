; stx2 .. stx8: k stores of x to $2007, then rts (4k + 12 cycles with
; the jsr; no register or flag changes).  Names and segment: kelvane_setup.inc.

.include "kelvane_setup.inc"

kelvane_stores "x", stx
