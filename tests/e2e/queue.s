; The program around uploads queued through the runtime's queue (e2e.mjs,
; queue mode).  upload.s, from the harness, holds kelvane's routines and
; tables, the tables to queue as records `requests` (.byte count, gap;
; .word table), request_count of them, and the PPUCTRL value and scroll to
; keep (QUEUE_CTRL, QUEUE_X, QUEUE_Y).  At reset the program queues every
; record, turns the NMI and the background on and idles in "jmp forever".
; The NMI handler saves the registers and calls queue_nmi: up to its jsr,
; 1 to 4 cycles of latency, 7 of entry and 13 of pushes, 24 in all, and
; with -D EXTRA a bit $00 more, 27, so that the budget's parity is the
; other one.
;
; With -D RACE the NMI stays off (QUEUE_CTRL has bit 7 clear) and the
; harness makes each NMI itself, at the instructions it chooses: the main
; loop queues the records as fast as the queue takes them (waiting on a
; full one), asks queue_pending after each (after every 8th until it says
; none) and notes a fault in `fault` if it says none while fewer entries
; have run than were queued, and stops at kv_done once the queue is
; empty.  The routines of its tables
; are note_0 .. note_255, each of which appends its number to `log`.

.include "kelvane.inc"

; The queue's names, with the runtime's prefix (kelvane_setup.inc's).
.define Q_INIT .ident(.concat(KELVANE_PREFIX, "queue_init"))
.define Q_ADD .ident(.concat(KELVANE_PREFIX, "queue_add"))
.define Q_PENDING .ident(.concat(KELVANE_PREFIX, "queue_pending"))
.define Q_NMI .ident(.concat(KELVANE_PREFIX, "queue_nmi"))
.define Q_GAP .ident(.concat(KELVANE_PREFIX, "queue_gap"))
.define Q_SCROLL_X .ident(.concat(KELVANE_PREFIX, "queue_scroll_x"))
.define Q_SCROLL_Y .ident(.concat(KELVANE_PREFIX, "queue_scroll_y"))

.segment "HEADER"
        .byte "NES", $1A, 2, 1, $01, $00
        .res 8, 0

.segment "ZEROPAGE"
request: .res 2                 ; the next record
left:    .res 1                 ; records still to queue
count:   .res 1
.ifdef RACE
logp:    .res 2                 ; where the next note goes
queued:  .res 2                 ; entries queued so far
fault:   .res 1                 ; 1: queue_pending said none too early
.endif

.ifdef RACE
.segment "BSS"
log:     .res 1280
.endif

.segment "CODE"
reset:  sei
        cld
        ldx #$FF
        txs
        inx
        stx $2000
        stx $2001
.ifdef RACE
        stx queued
        stx queued+1
        stx fault
        lda #<log
        sta logp
        lda #>log
        sta logp+1
.endif
        lda #QUEUE_CTRL
        jsr Q_INIT
        lda #QUEUE_X
        sta Q_SCROLL_X
        lda #QUEUE_Y
        sta Q_SCROLL_Y
.ifndef RACE
        jsr add_all
        bit $2002
@wait1: bit $2002
        bpl @wait1
@wait2: bit $2002
        bpl @wait2
        lda #QUEUE_CTRL
        sta $2000
        lda #%00001010
        sta $2001
forever:
        jmp forever
.else
        jsr add_all
@empty: jsr Q_PENDING
        bne @empty
kv_done:
        jmp kv_done
.endif

; Queues every record, each as soon as the queue has room.
add_all:
        lda #<requests
        sta request
        lda #>requests
        sta request+1
        lda #request_count
        sta left
        beq queued_all
next_request:  ldy #0
        lda (request),y
        sta count
        iny
        lda (request),y
        sta Q_GAP
        iny
        lda (request),y
        tax
        iny
        lda (request),y
        tay
        lda count
call_add:
        jsr Q_ADD
        bcs call_add            ; full: again, once an NMI has made room
.ifdef RACE
        clc
        adc queued
        sta queued
        bcc counted
        inc queued+1
counted:
call_pending:
        jsr Q_PENDING
        bne busy
        ; None pending: every entry queued has run.
        lda logp
        sec
        sbc #<log
        tax
        lda logp+1
        sbc #>log
        cmp queued+1
        bne faulty
        cpx queued
        beq checked
faulty: lda #1
        sta fault
        bne checked
busy:   lda left
        and #7
        beq call_pending        ; every 8th table: until the queue is empty
checked:
.endif
        lda request
        clc
        adc #4
        sta request
        bcc same_page
        inc request+1
same_page:  dec left
        bne next_request
queued_all:   rts
main_end:

nmi:    pha
        txa
        pha
        tya
        pha
.ifdef EXTRA
        bit $00
.endif
        jsr Q_NMI
nmi_exit:
        pla
        tay
        pla
        tax
        pla
irq:    rti

.ifdef RACE
.repeat 256, k
        .ident(.sprintf("note_%d", k)):
        lda #k
        jmp note
.endrep
note:   ldy #0
        sta (logp),y
        inc logp
        bne @same
        inc logp+1
@same:  rts
.endif

        .include "upload.s"

.segment "VECTORS"
        .word nmi, reset, irq
