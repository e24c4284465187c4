; The program around one generated upload: the code in upload.s runs
; between kv_start and kv_end.  This module's code comes first in the image,
; so kv_start is at $8000 + PAD, which lets the test place a copy-loop table
; across a page boundary wherever it likes.  Nothing else writes to the PPU:
; the harness records the CPU's writes, not what the PPU made of them.
; The library's routines follow in CODE (unless the runtime was assembled
; into a segment of its own), RUNTIME_AT bytes into a page.  With CLAIM_COPY
; defined the program has a label copy of its own, as a program whose
; runtime names carry a prefix may.

.include "kelvane.inc"

.ifndef PAD
PAD = 0
.endif
.ifndef RUNTIME_AT
RUNTIME_AT = 0
.endif

.segment "HEADER"
        .byte "NES", $1A, 2, 1, $00, $00
        .res 8, 0

.segment "CODE"
base:   .res PAD, $EA
kv_start:
        .include "upload.s"
kv_end: jmp kv_end

reset:  sei
        ldx #$FF
        txs
        jmp kv_start

.ifdef CLAIM_COPY
copy:
.endif
nmi:
irq:    rti

; By default the runtime starts on a page of its own, where copy's branches
; stay within their pages.
        .res (base + RUNTIME_AT - *) & $FF, $EA

.segment "VECTORS"
        .word nmi, reset, irq
