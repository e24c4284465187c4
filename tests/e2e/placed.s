; A program around one generated upload whose runtime starts RUNTIME_AT
; bytes into a page: this module comes first in CODE, at $8000, and the
; library's routines follow it there (or go to a segment of their own, if
; the runtime was assembled so).  With CLAIM_COPY defined the program has a
; label copy of its own, as a program whose runtime names carry a prefix
; may.

.include "kelvane.inc"

.ifndef RUNTIME_AT
RUNTIME_AT = 0
.endif

.segment "HEADER"
        .byte "NES", $1A, 2, 1, $00, $00
        .res 8, 0

.segment "CODE"
base:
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

        .res (base + RUNTIME_AT - *) & $FF, $EA

.segment "VECTORS"
        .word nmi, reset, irq
