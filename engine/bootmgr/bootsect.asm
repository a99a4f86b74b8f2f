; Sector 0 of the boot manager partition: the loader. The engine patches in
; the BIOS drive, the CHS bytes of sector 1 and the read list; the loader
; reads the partition's first 27 sectors with that list, checks that the
; boot program arrived whole, and starts it with DL the drive.
;
; A read-list entry is laid out so that it loads straight into the BIOS
; disk-read registers: AL count, AH 2 (read), CL sector (cylinder bits 8-9
; in bits 6-7), CH cylinder bits 0-7, DL drive, DH head. The list ends at
; the first entry whose sector and cylinder bytes are both 0, after 15
; entries at most.
bits 16
cpu 386
%include "layout.inc"
org BOOT_ADDR

start:
        jmp     near loader             ; 3 bytes, so the identifier is at 3
        db      'APJ&WN'
        db      ' Corvale Boot Manager', 0
        times BS_DRIVE - ($ - $$) db 0
        times ($ - $$) - BS_DRIVE db 0  ; the fields must sit where the engine patches
drive:  db      0x80
chs1:   db      0, 0, 0
readlist:
        times READ_ENTRIES * READ_ENTRY_SIZE db 0

loader:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, BOOT_ADDR
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, readlist
        mov     bx, LOAD_BASE
        mov     di, READ_ENTRIES
.entry:
        cmp     word [si + 2], 0        ; sector and cylinder bytes both 0: end
        je      .loaded
        mov     bp, 3                   ; tries
.read:
        mov     ax, [si]
        mov     cx, [si + 2]
        mov     dx, [si + 4]
        int     0x13
        jnc     .done
        xor     ax, ax                  ; reset the drive and try again
        mov     dl, [si + 4]
        int     0x13
        dec     bp
        jnz     .read
        mov     si, msg_read
        jmp     fail
.done:
        movzx   ax, byte [si]
        shl     ax, 9
        add     bx, ax
        add     si, READ_ENTRY_SIZE
        dec     di
        jnz     .entry
.loaded:
        mov     si, msg_missing
        cmp     bx, LOAD_BASE + BM_SECTORS * 512
        jne     fail                    ; the list did not cover the 27 sectors
        cmp     dword [LOAD_BASE + 3], 'APJ&'
        jne     fail
        cmp     dword [PROGRAM_BASE + 2], PROGRAM_MAGIC
        jne     fail
        cmp     dword [PROGRAM_BASE + PROGRAM_SIZE - 4], PROGRAM_MAGIC
        jne     fail
        mov     dl, [drive]
        jmp     0:PROGRAM_BASE

; Shows the text at SI on the screen and the first serial port, then waits.
fail:
        lodsb
        test    al, al
        jz      .halt
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        mov     dx, COM1 + 5
        mov     cx, 0xFFFF
.busy:
        in      al, dx
        test    al, 0x20
        loopz   .busy
        mov     al, [si - 1]
        mov     dx, COM1
        out     dx, al
        jmp     fail
.halt:
        hlt
        jmp     .halt

msg_read:       db 'Boot Manager: disk read error', 13, 10, 0
msg_missing:    db 'Boot Manager: boot program missing', 13, 10, 0

        times SIG_OFFSET - ($ - $$) db 0
        dw      SIGNATURE
