; queue: the NMI side of uploads.  The main loop queues tables of routines,
; such as the NAME_table and NAME_count of a frame split or a batch; the
; NMI handler calls queue_nmi once a vertical blank, which calls the next
; routine that is due and then puts PPUCTRL and the scroll back.  Names and
; segments: kelvane_setup.inc.
;
;   queue_init      a = the PPUCTRL value to keep (NMI on: bit 7 set).
;                   Empties the queue and clears the scroll.  Call it
;                   before NMIs reach queue_nmi, as at reset.
;   queue_add       a = the table's count, x/y = its address (low/high),
;                   queue_gap = the frames to leave idle between its
;                   entries (queue_add sets it back to 0).  C = 0: queued
;                   (a count of 0 queues nothing); C = 1: the queue holds
;                   4 tables already and nothing changed, so that
;                   "@again: jsr queue_add / bcs @again" waits for room.
;                   Keeps a, x and y.  Main loop only, never from the NMI.
;   queue_pending   a = the tables queued and not finished (Z set: none,
;                   every queued routine has run).  Keeps x and y.
;   queue_nmi       from the NMI handler, which saves the registers first:
;                   a, x, y and the flags are changed.
;   queue_ctrl, queue_scroll_x, queue_scroll_y
;                   the game's PPUCTRL value and scroll: after each
;                   routine queue_nmi writes queue_ctrl to $2000, reads
;                   $2002 (the latch of $2005 and $2006 at its first
;                   write) and writes queue_scroll_x and queue_scroll_y to
;                   $2005.  Each byte is taken as the NMI finds it.
;
; Entries of a table run one a vertical blank, in order, queue_gap idle
; ones between them; tables run one after another in the order queued,
; the next table's first entry in the vertical blank after the last one's
; last.  An entry runs in the second vertical blank after its table was
; queued at the earliest (the first looks it up), and a table counts as
; finished in the vertical blank after its last entry ran.
;
; The routines need the PPU's address increment at 1 (bit 2 of PPUCTRL,
; so of queue_ctrl, clear), as kelvane's uploads do, and while NMIs are on
; the main loop must not write $2005, $2006 or $2007, as a routine and the
; scroll would come between its writes.
;
; Cycles.  With a routine whose whole call takes C cycles (kelvane's
; figure, from its jsr to its return), from the first cycle of the
; handler's jsr queue_nmi:
;
;   11 + C + 215 to queue_nmi's return, always the same for a C, every
;                frame, wherever the code and the tables lie;
;   11           to the routine's first instruction, less the routine's
;                own jsr: 6 for jsr queue_nmi, 5 for the jmp through
;                ROUTINE after the routine's jsr; what kelvane --queued
;                adds to the handler's cycles;
;   215          from the routine's return to queue_nmi's, of which the
;                last write to $2005 is the 25th: at kelvane's budget
;                for the frames, at most 31 cycles into the pre-render
;                line, long before its dot 257 (85 cycles in), where
;                the PPU takes the scroll.
;
; A vertical blank with nothing due calls IDLE, a bare rts (C = 12).  The
; code after the call has no branch, so no page it lies on can change a
; figure: it selects with masks, and reads a record that stands for no
; table (NONE: IDLE's table, one entry that is never used up, no wait)
; when nothing is due.
;
; The main loop and the NMI.  The queue is a ring of 4 records, one a
; table: its next entry's address, the entries it has left and its gap.
; TAIL counts the tables queued and only queue_add writes it; HEAD counts
; those finished and only queue_nmi writes it.  queue_add fills the record
; at TAIL, which the NMI does not read until TAIL moves past it, and then
; hands the table over with one instruction, inc TAIL: an NMI before that
; instruction does not see the table, one after it sees it whole, so none
; is lost or seen twice.  Each side reads the other's counter once per
; call, and a counter read late is only lower, which makes the ring seem
; fuller or emptier than it is, never the other way.  queue_nmi works on
; the record at HEAD in place and moves HEAD past it in the vertical blank
; after its last entry has run.
;
; Memory: 246 bytes of code (KELVANE_CODE) and 32 of zero page
; (KELVANE_ZEROPAGE).  The test e2e_queue holds the queue to all of this in
; an emulator.

.include "kelvane_setup.inc"

.define QINIT    .ident(.concat(KELVANE_PREFIX, "queue_init"))
.define QADD     .ident(.concat(KELVANE_PREFIX, "queue_add"))
.define QPENDING .ident(.concat(KELVANE_PREFIX, "queue_pending"))
.define QNMI     .ident(.concat(KELVANE_PREFIX, "queue_nmi"))
.define QGAP     .ident(.concat(KELVANE_PREFIX, "queue_gap"))
.define QCTRL    .ident(.concat(KELVANE_PREFIX, "queue_ctrl"))
.define QSCROLLX .ident(.concat(KELVANE_PREFIX, "queue_scroll_x"))
.define QSCROLLY .ident(.concat(KELVANE_PREFIX, "queue_scroll_y"))

SLOTS = 4                       ; tables the ring holds (a power of two)
NONE_AT = 4 * SLOTS             ; NONE's offset from RING

PPUCTRL   = $2000
PPUSTATUS = $2002
PPUSCROLL = $2005

.segment KELVANE_ZEROPAGE: zeropage
RING:    .res 4 * SLOTS         ; per table: next entry (2), entries left, gap
NONE:    .res 4                 ; the record of no table
ROUTINE: .res 2                 ; what the next vertical blank calls
QCTRL:   .res 1
QSCROLLX: .res 1
QSCROLLY: .res 1
QGAP:    .res 1
HEAD:    .res 1                 ; tables finished (queue_nmi's)
TAIL:    .res 1                 ; tables queued (queue_add's)
WAIT:    .res 1                 ; frames to stay idle before the next entry
DONE:    .res 1                 ; 1: ROUTINE is its table's last entry
IDLEM:   .res 1                 ; queue_nmi's: $FF when nothing is due
TEMP:    .res 1                 ; queue_nmi's
.exportzp QCTRL, QSCROLLX, QSCROLLY, QGAP

.segment KELVANE_CODE
.export QINIT, QADD, QPENDING, QNMI

QINIT:
        sta QCTRL
        lda #0
        sta QSCROLLX
        sta QSCROLLY
        sta QGAP
        sta HEAD
        sta TAIL
        sta WAIT
        sta DONE
        sta NONE+3
        lda #1
        sta NONE+2
        lda #<IDLE_TABLE
        sta NONE
        lda #>IDLE_TABLE
        sta NONE+1
        lda #<IDLE
        sta ROUTINE
        lda #>IDLE
        sta ROUTINE+1
        rts

; The record is written through y (abs,y: there is no zp,y store for a),
; which the ring's place in zero page allows, see the asserts.  C stays 0
; from the cmp to the rts: nothing in between changes it.
QADD:
        cmp #1
        bcc @out                ; no entries: nothing to queue, C = 0
        pha                     ; the count, for the record and the return
        lda TAIL
        sec
        sbc HEAD                ; the tables not finished
        cmp #SLOTS
        bcs @full               ; no room: C = 1
        tya
        pha                     ; the table's high byte
        lda TAIL
        and #SLOTS - 1
        asl
        asl
        tay                     ; the free record
        txa
        sta RING,y
        pla
        sta RING+1,y
        pla
        sta RING+2,y
        pha
        lda QGAP
        sta RING+3,y
        lda #0
        sta QGAP
        inc TAIL                ; the table is the NMI's from here on
        lda RING+1,y
        tay
@full:  pla
@out:   rts

QPENDING:
        lda TAIL
        sec
        sbc HEAD
        rts

QNMI:
        jsr @run                ; the routine's own jsr, which its figure counts
; The picture first: the routine's writes to $2006 have moved the scroll.
        lda QCTRL
        sta PPUCTRL
        bit PPUSTATUS
        lda QSCROLLX
        sta PPUSCROLL
        lda QSCROLLY
        sta PPUSCROLL
; A table whose last entry has just run is finished.
        lda HEAD
        clc
        adc DONE
        sta HEAD
; IDLEM: $FF when nothing is due, for no table is queued or frames are
; still to wait; the wait goes down by one frame.
        eor TAIL
        cmp #1                  ; C: a table is queued
        lda #0
        sbc #0                  ; $FF for none
        sta TEMP
        lda #0
        cmp WAIT                ; C: no frames to wait
        lda #0
        sbc #0                  ; $FF while waiting
        tay
        clc
        adc WAIT
        sta WAIT
        tya
        ora TEMP
        sta IDLEM
; x: the record of the table at HEAD, or NONE when nothing is due.
        lda HEAD
        and #SLOTS - 1
        asl
        asl
        tay
        eor #NONE_AT
        and IDLEM
        sta TEMP
        tya
        eor TEMP
        tax
; The next routine, read through the record's pointer, one byte at a time:
; (RING,x) has no index to carry across a page.
        lda (RING,x)
        sta ROUTINE
        lda RING,x
        clc
        adc #1
        sta RING,x
        lda RING+1,x
        adc #0
        sta RING+1,x
        lda (RING,x)
        sta ROUTINE+1
; The pointer on to the next entry, 1 more; NONE's back by 1, as it was.
        lda IDLEM
        ora #1
        clc
        adc RING,x
        sta RING,x
        lda RING+1,x
        adc IDLEM
        sta RING+1,x
; One entry fewer (NONE keeps its one).
        lda IDLEM
        eor #$FF
        clc
        adc RING+2,x
        sta RING+2,x
; After a table's last entry no wait, and the table is finished once the
; entry has run; after any other, the table's gap (NONE's is 0, and WAIT
; is 0 whenever an entry is due).
        cmp #1                  ; C: entries left
        lda #0
        sbc #0                  ; $FF for the last
        tay
        and #1
        sta DONE
        tya
        eor #$FF
        and RING+3,x
        ora WAIT
        sta WAIT
        rts
@run:   jmp (ROUTINE)

IDLE:   rts
IDLE_TABLE:
        .word IDLE

; jmp (ROUTINE) and (RING,x) with a pointer at $FF would take its high
; byte from $00, not $100; the records are written with abs,y, which must
; not leave page zero.
.assert ROUTINE <= $FE, lderror, "queue: its zero page must not reach $FF"
.assert NONE + 3 <= $FF, lderror, "queue: its zero page must not reach $FF"
