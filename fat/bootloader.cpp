// The boot code of a boot sector the format writes: the volume holds no
// system, so the code says so and restarts the machine on a key press.
// 16-bit real mode, entered at 0000:7C00 or 07C0:0000; it finds its message
// relative to itself, so the same bytes serve after the FAT12/16 parameter
// block (offset 0x3E) and after the FAT32 one (offset 0x5A).
#include "fat/fatformat.h"

const uint8_t g_FatLoader[] = {
    0xFA,              //  0 start: cli
    0x31, 0xC0,        //  1        xor   ax, ax
    0x8E, 0xD0,        //  3        mov   ss, ax
    0xBC, 0x00, 0x7C,  //  5        mov   sp, 0x7C00
    0xFB,              //  8        sti
    0x0E,              //  9        push  cs
    0x1F,              // 10        pop   ds             ; the message lies in our own segment
    0xE8, 0x00, 0x00,  // 11        call  here
    0x5E,              // 14 here:  pop   si             ; si = offset of here
    0x83, 0xC6, 0x1C,  // 15        add   si, text - here
    0xFC,              // 18        cld
    0xAC,              // 19 next:  lodsb
    0x84, 0xC0,        // 20        test  al, al
    0x74, 0x09,        // 22        jz    wait
    0xB4, 0x0E,        // 24        mov   ah, 0x0E       ; teletype output
    0xBB, 0x07, 0x00,  // 26        mov   bx, 0x0007     ; page 0, light grey
    0xCD, 0x10,        // 29        int   0x10
    0xEB, 0xF2,        // 31        jmp   next
    0x32, 0xE4,        // 33 wait:  xor   ah, ah         ; read a key
    0xCD, 0x16,        // 35        int   0x16
    0xCD, 0x19,        // 37        int   0x19           ; boot again
    0xF4,              // 39 halt:  hlt
    0xEB, 0xFD,        // 40        jmp   halt
    // 42 text:
    'T', 'h', 'i', 's', ' ', 'p', 'a', 'r', 't', 'i', 't', 'i', 'o', 'n', ' ', 'i', 's', ' ', 'n', 'o', 't', ' ',
    'b', 'o', 'o', 't', 'a', 'b', 'l', 'e', '.', '\r', '\n',
    'I', 'n', 's', 'e', 'r', 't', ' ', 'a', ' ', 's', 'y', 's', 't', 'e', 'm', ' ', 'd', 'i', 's', 'k', ' ',
    'a', 'n', 'd', ' ', 'p', 'r', 'e', 's', 's', ' ', 'a', 'n', 'y', ' ', 'k', 'e', 'y', '.', '\r', '\n', 0,
};
const uint32_t g_FatLoaderSize = sizeof g_FatLoader;
const uint32_t g_FatLoaderTextOffset = 42;
