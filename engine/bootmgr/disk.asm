; Sector reads on one BIOS drive at a time: through the BIOS extensions by
; sector number when the drive has them, else by CHS below cylinder 1024.

SECBUF          equ 0x0600              ; one sector of table data

; DL: the drive to work on. Reads its geometry and whether it has the
; extensions. CF set when the BIOS knows no such drive.
DiskOpen:
        pushad
        push    es
        mov     [disk_drive], dl
        mov     byte [disk_lba], 0
        mov     ah, 0x08
        xor     di, di
        int     0x13
        pop     es                      ; the call may change ES:DI
        jc      .fail
        movzx   ax, dh
        inc     ax
        mov     [disk_heads], ax
        mov     al, cl
        and     ax, 0x3F
        jz      .fail
        mov     [disk_spt], ax
        mov     ah, 0x41
        mov     bx, 0x55AA
        mov     dl, [disk_drive]
        int     0x13
        jc      .ok
        cmp     bx, 0xAA55
        jne     .ok
        test    cl, 1                   ; packet interface
        jz      .ok
        mov     byte [disk_lba], 1
.ok:
        popad
        clc
        ret
.fail:
        popad
        stc
        ret

; EAX: sector number, BX: buffer (segment 0). One sector is read, three
; tries. CF set on failure.
ReadSector:
        pushad
        mov     bp, 3
.try:
        cmp     byte [disk_lba], 0
        je      .chs
        mov     word [dap], 16
        mov     word [dap + 2], 1
        mov     [dap + 4], bx
        mov     word [dap + 6], 0
        mov     [dap + 8], eax
        mov     dword [dap + 12], 0
        push    eax
        mov     si, dap
        mov     ah, 0x42
        mov     dl, [disk_drive]
        int     0x13
        pop     eax
        jnc     .done
        jmp     .retry
.chs:
        push    eax
        push    bx
        call    ChsOf                   ; CX, DH
        pop     bx
        jc      .beyond
        mov     ax, 0x0201
        mov     dl, [disk_drive]
        int     0x13
        pop     eax
        jnc     .done
.retry:
        push    eax
        xor     ax, ax
        mov     dl, [disk_drive]
        int     0x13
        pop     eax
        dec     bp
        jnz     .try
        popad
        stc
        ret
.beyond:
        pop     eax
        popad
        stc
        ret
.done:
        popad
        clc
        ret

; EAX: sector number. CX and DH as the BIOS read takes them; CF set when
; the cylinder is above 1023.
ChsOf:
        call    Chs
        cmp     eax, 1023
        ja      .far
        mov     ch, al
        shl     ah, 6
        or      cl, ah
        clc
        ret
.far:
        stc
        ret

; EAX: sector number. The three CHS bytes that the engine writes into the
; menu table (head; sector with cylinder bits 8-9; cylinder bits 0-7),
; cylinders above 1023 keeping their low 10 bits, go to chs_bytes.
ChsBytes:
        push    eax
        push    cx
        push    dx
        call    Chs
        mov     [chs_bytes], dh
        mov     ch, ah
        and     ch, 3
        shl     ch, 6
        or      cl, ch
        mov     [chs_bytes + 1], cl
        mov     [chs_bytes + 2], al
        pop     dx
        pop     cx
        pop     eax
        ret

; EAX: sector number. EAX the cylinder, DH the head, CL the sector (1-based).
Chs:
        push    ebx
        push    edx
        movzx   ebx, word [disk_spt]
        xor     edx, edx
        div     ebx
        inc     dl
        mov     cl, dl                  ; sector
        movzx   ebx, word [disk_heads]
        xor     edx, edx
        div     ebx                     ; EAX cylinder, DL head
        mov     bl, dl
        pop     edx
        mov     dh, bl
        pop     ebx
        ret

disk_drive:     db 0
disk_lba:       db 0
disk_heads:     dw 0
disk_spt:       dw 0
chs_bytes:      db 0, 0, 0
                align 4, db 0
dap:            times 16 db 0
