; The smallest NES program that uses kelvane's output: it waits for the PPU
; to warm up, points the PPU at the palette and runs the generated code in
; upload.s between the labels upload and upload_end, then shows the screen.
; Built in this directory by
;
;   kelvane -O3 palette.bin > upload.s
;   ca65 -I ../runtime main.s -o main.o
;   ca65 ../runtime/kelvane.s -o kelvane.o
;   ld65 -C nrom.cfg kelvane.o main.o -o example.nes
;
; which build.sh runs with a kelvane binary given by its path:
;
;   examples/build.sh build/release/kelvane
;
; kelvane.o goes first so that the runtime starts the page-aligned CODE
; segment, which keeps the branches of its copy routine within a page.

.include "kelvane.inc"

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUADDR   = $2006

.segment "HEADER"
        .byte "NES", $1A
        .byte 2                 ; 32 KiB of PRG ROM
        .byte 1                 ; 8 KiB of CHR ROM
        .byte $00, $00          ; mapper 0 (NROM)
        .res 8, 0

.segment "CODE"
reset:  sei
        cld
        ldx #$FF
        txs
        inx
        stx PPUCTRL             ; no NMI
        stx PPUMASK             ; rendering off: VRAM is free to write
        bit PPUSTATUS
@wait1: bit PPUSTATUS           ; the PPU takes two frames to accept writes
        bpl @wait1
@wait2: bit PPUSTATUS
        bpl @wait2
        lda #$3F
        sta PPUADDR
        stx PPUADDR             ; $3F00: the palette

upload:
        .include "upload.s"
upload_end:

        lda #%00001010          ; show the background
        sta PPUMASK
forever:
        jmp forever

nmi:
irq:    rti

.segment "VECTORS"
        .word nmi, reset, irq
