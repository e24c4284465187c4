; An upload spread over frames: the NMI handler calls one of the routines
; upload_0, upload_1, ... that kelvane made with --frame-cycles, one per
; frame, until the name table at $2000 is whole. It finds them through
; kelvane's table upload_table, upload_count entries long. Each routine sets
; the PPU address of its own first byte, so nothing else touches $2006 in
; between. Built in this directory by
;
;   kelvane --frame-cycles 2000 --address 2000 --output frames_upload.s nametable.bin
;   ca65 -g -I ../runtime frames.s -o frames.o
;   ld65 -C nrom.cfg frames.o kelvane.lib -o frames.nes -Ln frames.labels
;
; with the runtime's library kelvane.lib (build.sh makes one, or takes the
; installed one), after the palette example.

.include "kelvane.inc"

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUSCROLL = $2005

.segment "HEADER"
        .byte "NES", $1A
        .byte 2                 ; 32 KiB of PRG ROM
        .byte 1                 ; 8 KiB of CHR ROM
        .byte $01, $00          ; mapper 0 (NROM), vertical mirroring
        .res 8, 0

.segment "ZEROPAGE"
frame:  .res 1                  ; the next routine to call
routine: .res 2                 ; its address, for the jmp through it

.segment "CODE"
reset:  sei
        cld
        ldx #$FF
        txs
        inx
        stx PPUCTRL             ; no NMI yet
        stx PPUMASK             ; rendering off
        stx frame
        bit PPUSTATUS
@wait1: bit PPUSTATUS           ; the PPU takes two frames to accept writes
        bpl @wait1
@wait2: bit PPUSTATUS
        bpl @wait2
        lda #$80
        sta PPUCTRL             ; NMI at every vertical blank
forever:
        jmp forever

; Vertical blank: the next part of the upload, then the scroll, which the
; writes to $2006 have disturbed. The call goes through call_routine's
; jmp (routine), 5 cycles more than a jsr straight to it; the index into
; the table is doubled in a, so this handler takes up to 128 routines.
nmi:    pha
        txa
        pha
        tya
        pha
        lda frame
        cmp #upload_count
        bcs nmi_exit            ; all of it is there
        asl
        tax
        lda upload_table,x
        sta routine
        lda upload_table+1,x
        sta routine+1
call:   jsr call_routine
        inc frame
        lda #0
        sta PPUSCROLL
        sta PPUSCROLL
        lda #%00001010          ; show the background once any of it is there
        sta PPUMASK
nmi_exit:
        pla
        tay
        pla
        tax
        pla
irq:    rti

call_routine:
        jmp (routine)

        .include "frames_upload.s"
upload_end:

.segment "VECTORS"
        .word nmi, reset, irq
