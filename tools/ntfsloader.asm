; The loader code of the NTFS boot sector the format writes (bytes 0x54 to
; 0x1FF of the sector, g_NtfsLoader in ntfs/ntfsloader.cpp). It reads the
; sector after the boot sector through the BIOS (LBA when the extensions are
; there, else CHS from the boot sector's geometry); a failed read shows the
; read-error message, else the message that no kernel file was found. Then
; it asks for a system diskette and stops.
;   nasm -f bin -o ntfsloader.bin tools/ntfsloader.asm
;   xxd -i ntfsloader.bin    (the bytes of g_NtfsLoader)
bits 16
org 0x7C54

        times 9 db 0            ; 0x54 to 0x5C, the jump lands at 0x5D
start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, 0x7C00
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     [drive], dl
        mov     eax, [0x7C1C]           ; hidden sectors: the volume's start
        inc     eax
        mov     [packet + 8], eax
        mov     ah, 0x41
        mov     bx, 0x55AA
        int     0x13
        jc      chs
        cmp     bx, 0xAA55
        jne     chs
        mov     si, packet
        mov     ah, 0x42
        mov     dl, [drive]
        int     0x13
        jc      readerror
        jmp     missing
chs:    mov     ax, [packet + 8]        ; sector number in DX:AX
        mov     dx, [packet + 10]
        div     word [0x7C18]           ; sectors per track
        mov     cl, dl
        inc     cl                      ; sector, 1-based
        xor     dx, dx
        div     word [0x7C1A]           ; heads
        mov     dh, dl                  ; head
        mov     ch, al                  ; cylinder, low 8 bits
        shl     ah, 6
        or      cl, ah
        mov     dl, [drive]
        mov     bx, 0x8000
        mov     ax, 0x0201
        int     0x13
        jnc     missing
readerror:
        mov     si, msg_read
        jmp     show
missing:
        mov     si, msg_missing
show:   call    print
        mov     si, msg_insert
        call    print
stop:   hlt
        jmp     stop

print:  lodsb
        test    al, al
        jz      .done
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        jmp     print
.done:  ret

drive:  db 0
packet: db 16, 0
        dw 1, 0x8000, 0
        dd 0, 0

msg_read:       db "A disk read error occurred.", 13, 10, 0
msg_missing:    db "A kernel file is missing from the disk.", 13, 10, 0
msg_split:      db "A kernel file is too discontiguous.", 13, 10, 0
msg_insert:     db "Insert a system diskette and restart", 13, 10, "the system.", 13, 10, 0
msg_compressed: db "\NTLDR is compressed.", 13, 10, 0

        times 426 - ($ - $$) db 0
        db 0x55, 0xAA
