; An upload spread over frames, through the runtime's queue: the main loop
; queues the routines upload_0, upload_1, ... that kelvane made for the
; NTSC vblank, by their table upload_table and its count upload_count, and
; the NMI handler calls queue_nmi once a vertical blank, which calls one of
; them a frame until the name table at $2000 is whole, and puts PPUCTRL
; and the scroll back after each. Each routine sets the PPU address of its
; own first byte, so nothing else touches $2006 in between. Built in this
; directory by
;
;   kelvane --video ntsc --nmi-cycles 24 --queued --address 2000 --output frames_upload.s nametable.bin
;   ca65 -g -I ../runtime frames.s -o frames.o
;   ld65 -C nrom.cfg frames.o kelvane.lib -o frames.nes -Ln frames.labels
;
; with the runtime's library kelvane.lib (build.sh makes one, or takes the
; installed one), after the palette example. Assembled with -D SPRITES, the
; handler first copies the sprites to the PPU, as a game's would, and the
; first line takes --nmi-cycles 36 --sprite-dma instead.
;
; The frame budget. With rendering on, every write to $2006 and $2007 must
; land within the vertical blank: on NTSC, 2273 cycles from the setting of
; the vblank flag (line 241, dot 1) to the pre-render line. A routine's
; last write to $2007 is its store's last cycle, and at least the routine's
; rts (6 cycles) comes after it, so a routine of C cycles whose jsr comes H
; cycles into the vblank has written everything by H + C - 6. Hence
;
;   --frame-cycles  2273 - H + 6
;
; with H the most cycles that the handler can take before the jsr, from the
; start of vblank: the NMI's latency (the rest of the instruction it
; interrupts: up to one cycle more than that instruction takes), the NMI's
; 7-cycle entry, the handler's own instructions, any OAM DMA (513 or 514
; cycles after the write to $4014), and the queue's 11 (jsr queue_nmi, 6,
; and its jmp through the routine's address, 5). Here, up to jsr queue_nmi,
; a latency of 1 to 4 behind "jmp forever", 7 cycles of entry and 13 of
; saving the registers: --nmi-cycles 24, which --video ntsc and --queued
; make 2273 - 35 + 6 = 2244, two frames for the name table. With -D
; SPRITES, 12 cycles of instructions and the DMA: --nmi-cycles 36
; --sprite-dma, 1718. A main loop that waits with "jsr queue_pending" has
; longer instructions for the NMI to wait for: 6 cycles, a latency of up
; to 7. The test e2e_frames holds this program to these figures in an
; emulator, and finds a write past the vblank at 2270.

.include "kelvane.inc"

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
OAMDMA    = $4014

.segment "HEADER"
        .byte "NES", $1A
        .byte 2                 ; 32 KiB of PRG ROM
        .byte 1                 ; 8 KiB of CHR ROM
        .byte $01, $00          ; mapper 0 (NROM), vertical mirroring
        .res 8, 0

.ifdef SPRITES
.segment "BSS"
oam:    .res 256                ; the sprites, a page for $4014 (BSS starts at $0200)
.endif

.segment "CODE"
reset:  sei
        cld
        ldx #$FF
        txs
        inx
        stx PPUCTRL             ; no NMI yet
        stx PPUMASK             ; rendering off
.ifdef SPRITES
        lda #$FF                ; every sprite below the screen
@hide:  sta oam,x
        inx
        bne @hide
.endif
        lda #%10000000          ; the PPUCTRL to keep: NMI on, name table $2000
        jsr queue_init          ; which also sets the scroll to 0, 0
        lda #upload_count
        ldx #<upload_table
        ldy #>upload_table
        jsr queue_add           ; one routine a frame from the second NMI on
        bit PPUSTATUS
@wait1: bit PPUSTATUS           ; the PPU takes two frames to accept writes
        bpl @wait1
@wait2: bit PPUSTATUS
        bpl @wait2
        lda #%10000000
        sta PPUCTRL             ; NMI at every vertical blank
        lda #%00001010
        sta PPUMASK             ; the background on, as it fills in
forever:
        jmp forever

; Vertical blank. Every cycle before the routine's jsr is one the routine
; cannot have, so the handler only saves the registers (and copies the
; sprites) before it calls the queue.
nmi:    pha
        txa
        pha
        tya
        pha
.ifdef SPRITES
        lda #0
        sta OAMADDR
        lda #>oam
        sta OAMDMA              ; the CPU stops for 513 or 514 cycles
.endif
        jsr queue_nmi           ; this frame's part, if any, then the scroll
nmi_exit:
        pla
        tay
        pla
        tax
        pla
irq:    rti

        .include "frames_upload.s"
upload_end:

.segment "VECTORS"
        .word nmi, reset, irq
