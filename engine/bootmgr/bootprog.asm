; The boot program of the boot manager partition (sectors 6-26, 9,841
; bytes). The loader has read the whole partition head to LOAD_BASE, so the
; preference sector and the menu table are in memory. The program collects
; the menu entries (primary partitions from the table, logical ones from
; their extended boot records), shows the menu on the screen and the first
; serial port, waits for a key or the time-out, and boots the partition
; chosen.
bits 16
cpu 386
%include "layout.inc"
org PROGRAM_BASE

program:
        jmp     short main
        dd      PROGRAM_MAGIC

main:
        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, BOOT_ADDR
        sti
        cld
        call    SerialInit
        mov     si, msg_banner
        call    PutStr
        call    CollectEntries
.menu:
        call    RunMenu                 ; BX: the item chosen
        call    BootItem                ; returns only when it could not
        mov     si, msg_cannot
        call    PutStr
        lea     si, [bx + IT_NAME]
        call    PutName
        call    NewLine
        mov     byte [timeout_on], 0    ; after a failure the menu waits
        jmp     .menu

%include "console.asm"
%include "disk.asm"
%include "entries.asm"
%include "menu.asm"
%include "chain.asm"

msg_banner:     db 13, 10, 'Corvale Boot Manager', 13, 10, 0
msg_cannot:     db 'Cannot start ', 0

        times PROGRAM_SIZE - 4 - ($ - $$) db 0
        dd      PROGRAM_MAGIC
