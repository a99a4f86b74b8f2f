; The loader code of the MBR that the engine writes to a disk without one
; (bytes 0-445 of engine/mbrtemplate.cpp). It moves itself out of the way,
; finds the one active entry, loads that partition's first sector to 0:7C00
; (LBA through the BIOS extensions when present, else CHS) and starts it
; with DS:SI at the entry and DL the boot drive.
;   nasm -f bin -o mbrloader.bin tools/mbrloader.asm
;   xxd -i -l 446 mbrloader.bin    (the bytes of g_MbrTemplate)
bits 16
org 0x0600

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, 0x7C00
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, 0x7C00
        mov     di, 0x0600
        mov     cx, 256
        rep movsw
        jmp     0:relocated

relocated:
        mov     [drive], dl
        mov     si, table
        xor     bx, bx                  ; the active entry, none yet
        mov     cx, 4
.scan:  mov     al, [si]
        test    al, al
        jz      .next
        cmp     al, 0x80
        jne     invalid
        test    bx, bx
        jnz     invalid                 ; a second active entry
        mov     bx, si
.next:  add     si, 16
        loop    .scan
        test    bx, bx
        jnz     load
        int     0x18                    ; nothing to start: the BIOS goes on
        jmp     halt

load:
        mov     bp, bx
        mov     di, 5                   ; tries
.try:   mov     dl, [drive]
        mov     ah, 0x41
        mov     bx, 0x55AA
        int     0x13
        jc      .chs
        cmp     bx, 0xAA55
        jne     .chs
        test    cl, 1
        jz      .chs
        mov     eax, [bp + 8]
        mov     [dap_lba], eax
        mov     si, dap
        mov     ah, 0x42
        mov     dl, [drive]
        int     0x13
        jnc     .loaded
        jmp     .retry
.chs:   mov     dh, [bp + 1]
        mov     cx, [bp + 2]
        mov     bx, 0x7C00
        mov     ax, 0x0201
        mov     dl, [drive]
        int     0x13
        jnc     .loaded
.retry: xor     ax, ax
        mov     dl, [drive]
        int     0x13
        dec     di
        jnz     .try
        mov     si, msg_load
        jmp     fail
.loaded:
        cmp     word [0x7DFE], 0xAA55
        jne     missing
        mov     si, bp
        mov     dl, [drive]
        jmp     0:0x7C00

invalid:
        mov     si, msg_table
        jmp     fail
missing:
        mov     si, msg_missing
fail:   lodsb
        test    al, al
        jz      halt
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        jmp     fail
halt:   hlt
        jmp     halt

dap:            db 16, 0
                dw 1                    ; one sector
                dw 0x7C00, 0            ; to 0:7C00
dap_lba:        dd 0, 0
drive:          db 0x80
msg_table:      db "Invalid partition table", 0
msg_load:       db "Error loading operating system", 0
msg_missing:    db "Missing operating system", 0

        times 446 - ($ - $$) db 0
table:  times 64 db 0
        dw 0xAA55
