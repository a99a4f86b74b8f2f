; The menu entries: for every BIOS hard disk, the primary partitions that its
; block of the menu table puts on the menu, then the logical partitions whose
; extended boot records carry the menu flag.
;
; A table entry names its partition by CHS bytes only, and those repeat every
; 1024 cylinders. An entry is taken when exactly one partition of the disk's
; MBR starts at a sector whose CHS bytes (computed as the engine computes
; them, from the BIOS geometry) equal the entry's; the partition is then
; booted by its sector number.

ITEMS           equ 0x1000
MAX_ITEMS       equ 32
MAX_DISKS       equ 8
MAX_LINKS       equ 64                  ; extended boot records per disk

IT_NAME         equ 0                   ; 8 bytes
IT_DRIVE        equ 8
IT_LOGICAL      equ 9
IT_DISK         equ 10
IT_TYPE         equ 11
IT_LBA          equ 12                  ; absolute first sector
IT_ENTRY        equ 16                  ; the partition's table entry
ITEM_SIZE       equ 32

CollectEntries:
        mov     byte [item_count], 0
        movzx   cx, byte [0x475]        ; hard disks the BIOS found
        cmp     cx, MAX_DISKS
        jbe     .count
        mov     cx, MAX_DISKS
.count:
        test    cx, cx
        jnz     .have
        inc     cx
.have:
        xor     bp, bp                  ; disk index
.disk:
        push    cx
        mov     dx, bp
        add     dl, 0x80
        call    DiskOpen
        jc      .skip
        call    PrimaryEntries
        call    LogicalEntries
.skip:
        pop     cx
        inc     bp
        loop    .disk
        ret

; Reads the MBR of the open disk into mbr_table (64 bytes); CF on failure.
ReadMbr:
        xor     eax, eax
        mov     bx, SECBUF
        call    ReadSector
        jc      .end
        cmp     word [SECBUF + SIG_OFFSET], SIGNATURE
        jne     .bad
        mov     si, SECBUF + PT_OFFSET
        mov     di, mbr_table
        mov     cx, 32
        rep movsw
        clc
        ret
.bad:
        stc
.end:
        ret

; AL: a type byte. ZF set for an empty or extended entry.
IsNotBootable:
        test    al, al
        jz      .end
        cmp     al, 0x05
        je      .end
        cmp     al, 0x0F
.end:
        ret

; BP: disk index (the open disk).
PrimaryEntries:
        call    ReadMbr
        jc      .end
        mov     si, bp
        shl     si, 6
        add     si, TABLE_BASE          ; this disk's block
        mov     cx, 4
.entry:
        test    byte [si + TE_FLAG], 1
        jz      .next
        test    byte [si + TE_DISK], 0x80
        jnz     .next                   ; the boot manager itself
        test    byte [si + TE_CHS + 1], 0x3F
        jz      .next                   ; no partition there
        call    MatchPrimary            ; DI: the MBR entry, CF when none
        jc      .next
        push    si
        push    cx
        lea     bx, [si + TE_NAME]
        mov     ax, 0                   ; primary
        call    AddItem
        pop     cx
        pop     si
.next:
        add     si, TB_ENTRY_SIZE
        loop    .entry
.end:
        ret

; SI: a table entry. DI: the one MBR entry whose start has the entry's CHS
; bytes; CF set when none or more than one has.
MatchPrimary:
        push    eax
        push    bx
        push    cx
        push    dx
        xor     bx, bx                  ; the match
        xor     dx, dx                  ; matches
        mov     di, mbr_table
        mov     cx, 4
.entry:
        mov     al, [di + 4]
        call    IsNotBootable
        jz      .next
        mov     eax, [di + 8]
        test    eax, eax
        jz      .next
        call    ChsBytes
        mov     al, [chs_bytes]
        cmp     al, [si + TE_CHS]
        jne     .next
        mov     ax, [chs_bytes + 1]
        cmp     ax, [si + TE_CHS + 1]
        jne     .next
        inc     dx
        mov     bx, di
.next:
        add     di, 16
        loop    .entry
        mov     di, bx
        cmp     dx, 1
        pop     dx
        pop     cx
        pop     bx
        pop     eax
        je      .one
        stc
        ret
.one:
        clc
        ret

; BP: disk index. Walks the extended chain forwards only, bounded.
LogicalEntries:
        call    ReadMbr
        jc      .end
        mov     si, mbr_table
        mov     cx, 4
.find:
        mov     al, [si + 4]
        cmp     al, 0x05
        je      .found
        cmp     al, 0x0F
        je      .found
        add     si, 16
        loop    .find
.end:
        ret
.found:
        mov     eax, [si + 8]
        test    eax, eax
        jz      .end
        mov     [ext_base], eax
        mov     [ext_cur], eax
        mov     cx, MAX_LINKS
.link:
        push    cx
        mov     eax, [ext_cur]
        mov     bx, SECBUF
        call    ReadSector
        jc      .stop
        cmp     word [SECBUF + SIG_OFFSET], SIGNATURE
        jne     .stop
        call    EpbrPartition
        call    EpbrLink                ; EAX: the next EPBR, CF at the end
        jc      .stop
        cmp     eax, [ext_cur]
        jbe     .stop                   ; never backwards or in place
        mov     [ext_cur], eax
        pop     cx
        loop    .link
        ret
.stop:
        pop     cx
        ret

; The logical partition of the EPBR in SECBUF, when it is on the menu.
EpbrPartition:
        test    byte [SECBUF + EPBR_FLAG], 1
        jz      .end
        mov     di, SECBUF + PT_OFFSET
        mov     cx, 4
.entry:
        mov     al, [di + 4]
        call    IsNotBootable
        jnz     .found
        add     di, 16
        loop    .entry
.end:
        ret
.found:
        mov     eax, [di + 8]
        test    eax, eax
        jz      .end
        add     eax, [ext_cur]
        jc      .end
        mov     [di + 8], eax           ; absolute, as the boot sector sees it
        mov     bx, SECBUF + EPBR_NAME
        mov     ax, 1                   ; logical
        call    AddItem
        ret

; EAX: the absolute start of the next EPBR; CF when the EPBR has no link.
EpbrLink:
        mov     di, SECBUF + PT_OFFSET
        mov     cx, 4
.entry:
        mov     al, [di + 4]
        cmp     al, 0x05
        je      .found
        cmp     al, 0x0F
        je      .found
        add     di, 16
        loop    .entry
        stc
        ret
.found:
        mov     eax, [di + 8]
        add     eax, [ext_base]
        ret                             ; CF from the add: past 32 bits ends it

; BX: name, DI: table entry (start absolute), AL: 1 for logical, BP: disk.
AddItem:
        pusha
        movzx   dx, byte [item_count]
        cmp     dx, MAX_ITEMS
        jae     .full
        push    ax
        mov     ax, ITEM_SIZE
        mul     dx
        add     ax, ITEMS
        mov     dx, ax                  ; the item
        pop     ax
        push    di
        mov     si, bx
        mov     di, dx
        mov     cx, NAME_SIZE
        rep movsb
        pop     si                      ; the table entry
        mov     di, dx
        mov     [di + IT_LOGICAL], al
        mov     al, [disk_drive]
        mov     [di + IT_DRIVE], al
        mov     ax, bp
        mov     [di + IT_DISK], al
        mov     al, [si + 4]
        mov     [di + IT_TYPE], al
        mov     eax, [si + 8]
        mov     [di + IT_LBA], eax
        add     di, IT_ENTRY
        mov     cx, 16
        rep movsb
        inc     byte [item_count]
.full:
        popa
        ret

item_count:     db 0
                align 4, db 0
ext_base:       dd 0
ext_cur:        dd 0
mbr_table:      times 64 db 0
