; The routines that kelvane's output calls but does not contain.
;
;   sta2 .. sta8, stx2 .. stx8, sty2 .. sty8
;       k stores of the register to $2007, then rts.  Each name is an entry
;       into one fall-through chain per register, so a call costs exactly
;       6 (jsr) + 4k + 6 (rts) = 4k + 12 cycles and changes no register
;       and no flag.
;
;   copy
;       ldy #n / jsr copy / .byte <n bytes, last input byte first>
;       Writes the n bytes of the table (n = 0 .. 255, 0 writes nothing) to
;       $2007 from the table's last byte to its first, then continues with
;       the instruction after the table.  Uses a, y, the flags, one byte of
;       stack and the zero-page pointer copy_ptr (2 bytes), which holds the
;       address of the table minus 1 while it runs.  Needs the decimal flag
;       clear, except on the NES, whose CPU has no decimal mode.
;       Cycles, from the ldy to the instruction after the table:
;           14n + 48 (n = 1 .. 255) or 50 (n = 0),
;           plus 1 for each table byte on a later page than the jsr's
;           last byte,
;           plus 4 if the instruction after the table is on a later page
;           than the jsr's last byte.
;       That is at most 15n + 52 for n >= 1, and 14n + 48 when the jsr, its
;       table and the next instruction share one page.

PPUDATA = $2007

.exportzp copy_ptr
.export copy
.export sta2, sta3, sta4, sta5, sta6, sta7, sta8
.export stx2, stx3, stx4, stx5, stx6, stx7, stx8
.export sty2, sty3, sty4, sty5, sty6, sty7, sty8

.segment "ZEROPAGE"
copy_ptr: .res 2

.segment "CODE"

; The return address that jsr pushed is the table's address minus 1, so
; (copy_ptr),y with y = n .. 1 walks the table from its last byte down to
; its first.  The count goes to the stack because y ends at 0.
copy:
        pla
        sta copy_ptr
        pla
        sta copy_ptr+1
        tya
        pha
        beq @done
@loop:  lda (copy_ptr),y
        sta PPUDATA
        dey
        bne @loop
@done:  pla                     ; copy_ptr += n + 1: the code after the table
        sec
        adc copy_ptr
        sta copy_ptr
        bcc @jump
        inc copy_ptr+1
@jump:  jmp (copy_ptr)

; A taken branch into another page costs a cycle more, which the figures
; above leave out, so the loop and the bcc must each stay within a page;
; copy comes first in this module to make that likely.  And jmp (ptr) with
; ptr at $FF would read its high byte from $00, not $100.
.assert >@loop = >@done, lderror, "copy: its loop crosses a page; move kelvane.o"
.assert >(@jump - 2) = >@jump, lderror, "copy: its bcc crosses a page; move kelvane.o"
.assert copy_ptr <> $FF, lderror, "copy_ptr must not be at $FF"

sta8: sta PPUDATA
sta7: sta PPUDATA
sta6: sta PPUDATA
sta5: sta PPUDATA
sta4: sta PPUDATA
sta3: sta PPUDATA
sta2: sta PPUDATA
      sta PPUDATA
      rts

stx8: stx PPUDATA
stx7: stx PPUDATA
stx6: stx PPUDATA
stx5: stx PPUDATA
stx4: stx PPUDATA
stx3: stx PPUDATA
stx2: stx PPUDATA
      stx PPUDATA
      rts

sty8: sty PPUDATA
sty7: sty PPUDATA
sty6: sty PPUDATA
sty5: sty PPUDATA
sty4: sty PPUDATA
sty3: sty PPUDATA
sty2: sty PPUDATA
      sty PPUDATA
      rts
