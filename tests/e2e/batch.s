; The program around a batch (kelvane --batch) in upload.s: it calls every
; routine that upload_table lists, upload_count of them, in order, through
; one jsr (kv_call, returning to kv_back) and call's jmp (routine), as a
; game would, then stops at kv_done. A pointer walks the table, so any
; count works. Nothing else writes to the PPU; the header asks for
; vertical mirroring ($2000 and $2400 apart, $2800 the same as $2000).
;
; With FILL defined (ca65 -D FILL), for a sparse upload (kelvane --from or
; --range), it first fills the two name tables, $2000-$27FF, with fill.bin:
; what the PPU holds before. Rendering stays off, so that the PPU's address
; moves only with the writes.

.include "kelvane.inc"

.segment "HEADER"
        .byte "NES", $1A, 2, 1, $01, $00
        .res 8, 0

.segment "ZEROPAGE"
entry:  .res 2                  ; the table entry of the next call, and the fill's pointer
routine: .res 2                 ; the routine it names

.segment "CODE"
base:
reset:  sei
        ldx #$FF
        txs
.ifdef FILL
        bit $2002               ; the $2006 latch at its first write
        lda #$20
        sta $2006
        lda #$00
        sta $2006
        lda #<fill
        sta entry
        lda #>fill
        sta entry+1
        ldx #8                  ; pages
        ldy #0
filling:
        lda (entry),y
        sta $2007
        iny
        bne filling
        inc entry+1
        dex
        bne filling
.endif
        lda #<upload_table
        sta entry
        lda #>upload_table
        sta entry+1
next:   lda entry
        cmp #<(upload_table + 2 * upload_count)
        bne more
        lda entry+1
        cmp #>(upload_table + 2 * upload_count)
        beq kv_done
more:   ldy #0
        lda (entry),y
        sta routine
        iny
        lda (entry),y
        sta routine+1
kv_call:
        jsr call
kv_back:
        clc
        lda entry
        adc #2
        sta entry
        bcc next
        inc entry+1
        jmp next
kv_done:
        jmp kv_done

call:   jmp (routine)

nmi:
irq:    rti

.ifdef FILL
fill:   .incbin "fill.bin"
.endif

        .include "upload.s"
upload_end:

; The runtime, linked next, starts on a page of its own, where copy's
; branches stay within their pages.
        .res (base - *) & $FF, $EA

.segment "VECTORS"
        .word nmi, reset, irq
