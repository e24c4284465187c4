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
; installed one), after the palette example. Assembled with -D SPRITES, the
; handler first copies the sprites to the PPU, as a game's would.
;
; Choosing --frame-cycles. With rendering on, every write to $2006 and
; $2007 must land within the vertical blank: on NTSC, 2273 cycles from the
; setting of the vblank flag (line 241, dot 1) to the pre-render line. A
; routine's last write to $2007 is its store's last cycle, and at least the
; routine's rts (6 cycles) comes after it, so a routine of C cycles whose
; jsr comes H cycles into the vblank has written everything by H + C - 6.
; Hence
;
;   --frame-cycles  2273 - H + 6
;
; with H the most cycles that the handler can take before the jsr, from the
; start of vblank: the NMI's latency (the rest of the instruction it
; interrupts: up to one cycle more than that instruction takes), the NMI's
; 7-cycle entry, the handler's own instructions, and any OAM DMA (513 or
; 514 cycles after the write to $4014). Here H is 26 to 29: a latency of 1
; to 4 behind "jmp forever", 7 cycles of entry, 13 of saving the registers
; and 5 of the jmp (routine), which count as the handler's. So at most 2250
; cycles, which take the name table in 2 frames; the 2000 above leave 250 to
; spare. With -D SPRITES, 12 cycles of instructions and the DMA make H 551
; to 555, and the budget 1724. The test e2e_frames holds this program to
; these figures in an emulator, and finds a write past the vblank at 2270.

.include "kelvane.inc"

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
OAMDMA    = $4014

.segment "HEADER"
        .byte "NES", $1A
        .byte 2                 ; 32 KiB of PRG ROM
        .byte 1                 ; 8 KiB of CHR ROM
        .byte $01, $00          ; mapper 0 (NROM), vertical mirroring
        .res 8, 0

.segment "ZEROPAGE"
frame:  .res 1                  ; the routines called so far
routine: .res 2                 ; the next one's address, for the jmp through it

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
        stx frame
.ifdef SPRITES
        lda #$FF                ; every sprite below the screen
@hide:  sta oam,x
        inx
        bne @hide
.endif
        jsr point               ; the first vblank's routine
        bit PPUSTATUS
@wait1: bit PPUSTATUS           ; the PPU takes two frames to accept writes
        bpl @wait1
@wait2: bit PPUSTATUS
        bpl @wait2
        lda #$80
        sta PPUCTRL             ; NMI at every vertical blank
forever:
        jmp forever

; Vertical blank. Every cycle before the jsr is one the routine cannot
; have, so the handler only saves the registers (and copies the sprites)
; before it calls, and looks up the next frame's routine afterwards. The
; call goes through call_routine's jmp (routine), 5 cycles more than a jsr
; straight to it. Then the scroll, which the writes to $2006 have
; disturbed: those writes need only come before the pre-render line's
; dot 257 (85 cycles after the end of vblank), where the PPU copies it.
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
call:   jsr call_routine        ; this frame's part, or idle once all is there
        lda frame
        cmp #upload_count
        bcs nmi_exit            ; nothing written, nothing to restore
        lda #0
        sta PPUSCROLL
        sta PPUSCROLL
        lda #%00001010          ; show the background once any of it is there
        sta PPUMASK
        inc frame
        jsr point
nmi_exit:
        pla
        tay
        pla
        tax
        pla
irq:    rti

; Points routine at upload_<frame> from kelvane's table, or at idle once
; frame has reached upload_count. The index is doubled in a, so this takes
; up to 128 routines.
point:  lda frame
        cmp #upload_count
        bcs @whole
        asl
        tax
        lda upload_table,x
        sta routine
        lda upload_table+1,x
        sta routine+1
        rts
@whole: lda #<idle
        sta routine
        lda #>idle
        sta routine+1
idle:   rts

call_routine:
        jmp (routine)

        .include "frames_upload.s"
upload_end:

.segment "VECTORS"
        .word nmi, reset, irq
