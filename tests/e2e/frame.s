; The program around one generated upload: the code in upload.s runs
; between kv_start and kv_end.  This module's code comes first in the image,
; so kv_start is at $8000 + PAD, which lets the test place a copy-loop table
; across a page boundary wherever it likes.  Nothing else writes to the PPU:
; the harness records the CPU's writes, not what the PPU made of them.

.include "kelvane.inc"

.ifndef PAD
PAD = 0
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

nmi:
irq:    rti

; The runtime, linked next, starts on a page of its own, where copy's
; branches stay within their pages.
        .res (base - *) & $FF, $EA

.segment "VECTORS"
        .word nmi, reset, irq
