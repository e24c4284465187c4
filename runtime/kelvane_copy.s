; copy: the level-0 output's loop.  Names and segments: kelvane_setup.inc.
;
;   ldy #n / jsr copy / .byte <the n bytes, the last input byte first>
;
; Writes the n bytes of the table (n = 0 .. 255, 0 writes nothing) to $2007
; from the table's last byte to its first, then continues with the
; instruction after the table.  It reads the Z flag that ldy #n leaves (jsr
; changes no flag), so nothing that changes Z may come between the two.
; Uses a, y, the flags and the four bytes of copy_ptr (in the zero-page
; segment, exported): the return address while the loop runs, and the
; address after the table, which the loop ends by jumping to.  Needs the
; decimal flag clear, except on the NES, whose CPU has no decimal mode.
;
; Cycles, from the ldy to the instruction after the table, with L the low
; byte of the address of the jsr's last byte (the return address it pushes):
;
;   n = 0:         17
;   n = 1 .. 255:  14n + 43
;                  + max(0, L + n - 255), a cycle for each table byte on a
;                    later page than the jsr's last byte
;
; So 14n + 43 when the jsr's last byte and the table share a page, and
; never more than 15n + 43.  kelvane's report counts 15n + 24 for the same
; code.  The figures hold while none of copy's own branches crosses a page,
; which the asserts at the end make ld65 check.

.include "kelvane_setup.inc"

.define PTR .ident(.concat(KELVANE_PREFIX, "copy_ptr"))
.define COPY .ident(.concat(KELVANE_PREFIX, "copy"))

.segment KELVANE_ZEROPAGE: zeropage
PTR:    .res 4                  ; the return address, then the address after the table
.exportzp PTR

.segment KELVANE_CODE
.export COPY

; The return address that jsr pushed is the table's address minus 1, so
; (PTR),y with y = n .. 1 walks the table from its last byte down to its
; first.  The address after the table, the return address + n + 1, is
; worked out before the loop, whose end then jumps straight to it.
COPY:
        beq @none               ; n = 0: the return address is already right
        pla
        sta PTR
        tya
        sec
        adc PTR                 ; + n + 1, low byte
        sta PTR+2
        pla
        sta PTR+1
        adc #0                  ; and its carry into the high byte
        sta PTR+3
@loop:  lda (PTR),y
        sta KELVANE_PPUDATA
        dey
        bne @loop
@looped:
        jmp (PTR+2)
@none:  rts

; A taken branch into another page costs a cycle more, which the figures
; above leave out.  And (ptr),y and jmp (ptr) with ptr at $FF would read
; its high byte from $00, not $100.
.define KELVANE_PAGE_ADVICE .sprintf("copy: a branch in it crosses a page; start segment %s on a page (align = $100 in the ld65 config) and link kelvane_copy.o first in it, or give the runtime a segment of its own", KELVANE_CODE)
.assert >@none = >(COPY + 2), lderror, KELVANE_PAGE_ADVICE
.assert >@loop = >@looped, lderror, KELVANE_PAGE_ADVICE
.assert PTR <= $FC, lderror, "copy_ptr must not reach $FF"
