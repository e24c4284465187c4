; Instructions whose cycle counts the end-to-end test relies on, each timed
; on its own in the emulator.  A label cal_<cycles>_<what> starts each item
; and the next label by address ends it; <cycles> is the count from the
; 6502 data sheet, which the harness checks the emulator against.  Items run
; straight through, in address order, from the first label to cal_end.

.include "kelvane.inc"

.segment "HEADER"
        .byte "NES", $1A, 2, 1, $00, $00
        .res 8, 0

.segment "ZEROPAGE"
zp:     .res 1
vec:    .res 2
ptr:    .res 2

.segment "CODE"
; This module comes first in the image, so the branch below sits at $80FC
; and jumps over a page boundary to $8100.
        .res $FC, $EA
cal_4_bne_taken_cross:
        bne cal_3_bne_taken
        .res 2, $EA
cal_3_bne_taken:
        bne cal_2_beq_not_taken
cal_2_beq_not_taken:
        beq cal_2_lda_imm
cal_2_lda_imm:
        lda #$08
cal_2_ldx_imm:
        ldx #$34
cal_2_ldy_imm:
        ldy #$08
cal_2_inx:
        inx
cal_2_iny:
        iny
cal_2_dex:
        dex
cal_2_dey:
        dey
cal_4_sta_abs:
        sta $2007
cal_4_stx_abs:
        stx $2007
cal_4_sty_abs:
        sty $2007
cal_2_tya:
        tya
cal_3_pha:
        pha
cal_4_pla:
        pla
cal_3_sta_zp:
        sta zp
cal_2_clc:
        clc
cal_3_adc_zp:
        adc zp
cal_3_bcc_taken:
        bcc cal_2_sec
cal_2_sec:
        sec
cal_2_bcc_not_taken:
        bcc cal_5_inc_zp
cal_5_inc_zp:
        inc zp
cal_5_lda_indirect_y:                   ; $80F0 + $08: same page
        lda (ptr),y
cal_2_ldy_imm_2:
        ldy #$20
cal_6_lda_indirect_y_cross:             ; $80F0 + $20: next page
        lda (ptr),y
cal_3_jmp_abs:
        jmp cal_5_jmp_indirect
cal_5_jmp_indirect:
        jmp (vec)
cal_12_jsr_rts:
        jsr just_rts

.macro calls reg
  .repeat 7, i
    .ident(.sprintf("cal_%d_jsr_st%s%d", 4 * (i + 2) + 12, reg, i + 2)):
        jsr .ident(.sprintf("st%s%d", reg, i + 2))
  .endrep
.endmacro
        calls "a"
        calls "x"
        calls "y"

cal_end:
        jmp cal_end

just_rts:
        rts

reset:  sei
        ldx #$FF
        txs
        lda #$F0
        sta ptr
        lda #$80
        sta ptr+1
        lda #<cal_12_jsr_rts
        sta vec
        lda #>cal_12_jsr_rts
        sta vec+1                       ; leaves z clear for the first bne
        jmp cal_4_bne_taken_cross

nmi:
irq:    rti

.segment "VECTORS"
        .word nmi, reset, irq

.assert cal_4_bne_taken_cross = $80FC, lderror, "calibration must start the image"
