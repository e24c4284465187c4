; The program around one generated routine (kelvane --label kv_routine): the
; call runs from kv_start, its jsr, to kv_end, the instruction after it; the
; routine's bytes run from kv_routine to kv_routine_end.

.include "kelvane.inc"

.segment "HEADER"
        .byte "NES", $1A, 2, 1, $00, $00
        .res 8, 0

.segment "CODE"
base:
kv_start:
        jsr kv_routine
kv_end: jmp kv_end

reset:  sei
        ldx #$FF
        txs
        jmp kv_start

nmi:
irq:    rti

; With ROUTINE_AT defined the routine starts that many bytes into a page,
; which places a copy loop's table where the test wants it.
.ifdef ROUTINE_AT
        .res (base + ROUTINE_AT - *) & $FF, $EA
.endif
        .include "upload.s"
kv_routine_end:

; The runtime, linked next, starts on a page of its own, where copy's
; branches stay within their pages.
        .res (base - *) & $FF, $EA

.segment "VECTORS"
        .word nmi, reset, irq
