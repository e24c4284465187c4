; sta2 .. sta8: k stores of a to $2007, then rts (4k + 12 cycles with
; the jsr; no register or flag changes).  Names and segment: kelvane_setup.inc.

.include "kelvane_setup.inc"

kelvane_stores "a", sta
