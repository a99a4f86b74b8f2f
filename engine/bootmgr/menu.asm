; The menu: the default entry from the preference sector, the time-out, the
; keys. Returns BX pointing at the item to boot.

NO_ITEM         equ 0xFF
TICKS_PER_DAY   equ 0x1800B0

RunMenu:
        cmp     byte [item_count], 0
        jne     .have
        mov     si, msg_empty
        call    PutStr
        call    ReadKey
        int     0x18                    ; let the BIOS try the next device
        jmp     RunMenu
.have:
        call    FindDefault
        mov     al, [default_item]
        cmp     al, NO_ITEM
        jne     .select
        xor     al, al
        mov     byte [timeout_on], 0    ; no default: nothing to time out to
.select:
        mov     [selected], al
        mov     ax, [PREFS_BASE + PF_TICKS]
        mov     [timeout_ticks], ax
        cmp     ax, WAIT_FOREVER
        jne     .show
        mov     byte [timeout_on], 0
.show:
        call    ShowMenu
        mov     eax, [0x46C]            ; BIOS timer ticks since midnight
        mov     [wait_start], eax
.wait:
        call    KeyReady
        jnz     .key
        cmp     byte [timeout_on], 0
        je      .idle
        mov     eax, [0x46C]
        sub     eax, [wait_start]
        jnc     .elapsed
        add     eax, TICKS_PER_DAY      ; past midnight
.elapsed:
        movzx   ecx, word [timeout_ticks]
        cmp     eax, ecx
        jae     .timeout
.idle:
        sti
        hlt
        jmp     .wait
.timeout:
        mov     al, [default_item]
        jmp     .boot
.key:
        call    ReadKey
        cmp     byte [timeout_on], 0
        mov     byte [timeout_on], 0    ; any key stops the time-out
        je      .decode
        call    ShowMenu
.decode:
        cmp     al, 13
        je      .enter
        cmp     ah, 0x48
        je      .up
        cmp     ah, 0x50
        je      .down
        cmp     al, '1'
        jb      .wait
        sub     al, '1'
        cmp     al, [item_count]
        jae     .wait
        jmp     .boot
.up:
        mov     al, [selected]
        test    al, al
        jz      .wait
        dec     byte [selected]
        call    ShowMenu
        jmp     .wait
.down:
        mov     al, [selected]
        inc     al
        cmp     al, [item_count]
        jae     .wait
        mov     [selected], al
        call    ShowMenu
        jmp     .wait
.enter:
        mov     al, [selected]
.boot:
        movzx   bx, al
        shl     bx, 5
        add     bx, ITEMS
        ret

; default_item: the first item named as the preference sector's default
; entry, NO_ITEM when the name is blank or on no item.
FindDefault:
        pusha
        mov     byte [default_item], NO_ITEM
        mov     si, PREFS_BASE + PF_DEFAULT
        mov     cx, NAME_SIZE
.blank:
        lodsb
        cmp     al, ' '
        je      .more
        test    al, al
        jnz     .named
.more:
        loop    .blank
        jmp     .end
.named:
        xor     dx, dx
.item:
        cmp     dl, [item_count]
        jae     .end
        mov     di, dx
        shl     di, 5
        add     di, ITEMS + IT_NAME
        mov     si, PREFS_BASE + PF_DEFAULT
        mov     cx, NAME_SIZE
        repe cmpsb
        je      .found
        inc     dx
        jmp     .item
.found:
        mov     [default_item], dl
.end:
        popa
        ret

; One line per item: the selection mark, the number, the name, in advanced
; mode the disk, the kind of partition and its type, and the default mark;
; then the time-out and the keys.
ShowMenu:
        pusha
        call    NewLine
        xor     cx, cx
.item:
        cmp     cl, [item_count]
        jae     .footer
        mov     bx, cx
        shl     bx, 5
        add     bx, ITEMS
        mov     al, ' '
        cmp     cl, [selected]
        jne     .mark
        mov     al, '>'
.mark:
        call    PutChar
        mov     al, ' '
        call    PutChar
        mov     ax, cx
        inc     ax
        call    PutDec
        mov     si, msg_dot
        call    PutStr
        lea     si, [bx + IT_NAME]
        call    PutName
        cmp     byte [PREFS_BASE + PF_MODE], 0
        je      .plain
        mov     si, msg_disk
        call    PutStr
        movzx   ax, byte [bx + IT_DISK]
        inc     ax
        call    PutDec
        mov     si, msg_primary
        cmp     byte [bx + IT_LOGICAL], 0
        je      .kind
        mov     si, msg_logical
.kind:
        call    PutStr
        mov     al, [bx + IT_TYPE]
        call    PutHex8
.plain:
        cmp     cl, [default_item]
        jne     .eol
        mov     si, msg_default
        call    PutStr
.eol:
        call    NewLine
        inc     cx
        jmp     .item
.footer:
        cmp     byte [timeout_on], 0
        je      .keys
        mov     si, msg_timeout
        call    PutStr
        mov     ax, [timeout_ticks]
        xor     dx, dx
        mov     bx, 18
        div     bx
        call    PutDec
        mov     si, msg_seconds
        call    PutStr
.keys:
        mov     si, msg_keys
        call    PutStr
        popa
        ret

msg_empty:      db 'No partition is on the Boot Manager menu.', 13, 10, 0
msg_dot:        db '. ', 0
msg_disk:       db '  Disk ', 0
msg_primary:    db '  Primary  type ', 0
msg_logical:    db '  Logical  type ', 0
msg_default:    db '  (default)', 0
msg_timeout:    db 'Time-out: ', 0
msg_seconds:    db ' s, then the default starts.', 13, 10, 0
msg_keys:       db 'Choose with the arrow keys and Enter, or type the number.', 13, 10, 0

timeout_on:     db 1
selected:       db 0
default_item:   db NO_ITEM
timeout_ticks:  dw 0
                align 4, db 0
wait_start:     dd 0
