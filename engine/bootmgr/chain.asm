; Starting the chosen partition: its first sector at 0x7C00, DL the BIOS
; drive, DS:SI a copy of its table entry (active, absolute start). Returns
; only when the sector cannot be read or lacks the signature.

PART_ENTRY      equ 0x07BE

; BX: the item.
BootItem:
        mov     si, msg_booting
        call    PutStr
        lea     si, [bx + IT_NAME]
        call    PutName
        call    NewLine
        mov     dl, [bx + IT_DRIVE]
        call    DiskOpen
        jc      .fail
        mov     word [BOOT_ADDR + SIG_OFFSET], 0   ; no stale signature passes
        mov     eax, [bx + IT_LBA]
        push    bx
        mov     bx, BOOT_ADDR
        call    ReadSector
        pop     bx
        jc      .fail
        cmp     word [BOOT_ADDR + SIG_OFFSET], SIGNATURE
        jne     .fail
        lea     si, [bx + IT_ENTRY]
        mov     di, PART_ENTRY
        mov     cx, 16
        rep movsb
        mov     byte [PART_ENTRY], 0x80
        mov     si, PART_ENTRY
        mov     dl, [bx + IT_DRIVE]
        jmp     0:BOOT_ADDR
.fail:
        ret

msg_booting:    db 'Booting ', 0
