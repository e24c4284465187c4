; The smallest NES program that uses kelvane's output: it waits for the PPU
; to warm up, points the PPU at the palette and runs the generated code in
; upload.s between the labels upload and upload_end, then shows the screen.
; Installed, it sits in share/kelvane/example, below the runtime; a copy of
; this directory builds with
;
;   kelvane -O3 --output upload.s palette.bin
;   ca65 -I path/to/share/kelvane main.s -o main.o
;   ld65 -C nrom.cfg main.o path/to/share/kelvane/kelvane.lib -o example.nes
;
; (ld65 takes from kelvane.lib only the routines upload.s calls), which
; build.sh runs with a kelvane binary given by its path:
;
;   examples/build.sh build/release/kelvane
;
; nrom.cfg is a linker configuration to start your own from.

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
