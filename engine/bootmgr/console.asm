; Output to the screen and the first serial port, keyboard input.

; 115200 baud, 8 data bits, no parity, one stop bit, FIFO on.
SerialInit:
        push    ax
        push    dx
        mov     dx, COM1 + 1
        xor     al, al
        out     dx, al                  ; no interrupts
        mov     dx, COM1 + 3
        mov     al, 0x80
        out     dx, al                  ; divisor latch
        mov     dx, COM1
        mov     al, 1
        out     dx, al
        mov     dx, COM1 + 1
        xor     al, al
        out     dx, al
        mov     dx, COM1 + 3
        mov     al, 0x03
        out     dx, al
        mov     dx, COM1 + 2
        mov     al, 0xC7
        out     dx, al
        mov     dx, COM1 + 4
        mov     al, 0x03
        out     dx, al
        pop     dx
        pop     ax
        ret

; AL to the screen and the serial port (the wait for the port is bounded,
; so a machine without one still runs). Keeps every register.
PutChar:
        pusha
        mov     ah, 0x0E
        mov     bx, 7
        push    ax
        int     0x10
        pop     ax
        mov     ah, al
        mov     dx, COM1 + 5
        mov     cx, 0xFFFF
.busy:
        in      al, dx
        test    al, 0x20
        loopz   .busy
        mov     al, ah
        mov     dx, COM1
        out     dx, al
        popa
        ret

; The NUL-terminated text at SI.
PutStr:
        push    ax
        push    si
.next:
        lodsb
        test    al, al
        jz      .end
        call    PutChar
        jmp     .next
.end:
        pop     si
        pop     ax
        ret

NewLine:
        push    si
        mov     si, crlf
        call    PutStr
        pop     si
        ret

; The 8-character name at SI; bytes below the blank show as '?'.
PutName:
        push    ax
        push    cx
        push    si
        mov     cx, NAME_SIZE
.next:
        lodsb
        cmp     al, ' '
        jae     .put
        mov     al, '?'
.put:
        call    PutChar
        loop    .next
        pop     si
        pop     cx
        pop     ax
        ret

; AX as an unsigned decimal number.
PutDec:
        pusha
        mov     bx, 10
        xor     cx, cx
.divide:
        xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .divide
.put:
        pop     ax
        add     al, '0'
        call    PutChar
        loop    .put
        popa
        ret

; AL as two hexadecimal digits.
PutHex8:
        push    ax
        push    ax
        shr     al, 4
        call    .digit
        pop     ax
        and     al, 0x0F
        call    .digit
        pop     ax
        ret
.digit:
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:
        call    PutChar
        ret

; ZF clear when a key is waiting.
KeyReady:
        push    ax
        mov     ah, 0x01
        int     0x16
        pop     ax
        ret

; AX: the next key (AH scan code, AL character).
ReadKey:
        xor     ah, ah
        int     0x16
        ret

crlf:   db 13, 10, 0
