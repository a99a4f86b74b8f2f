// The boot-sector template of HPFS volumes. No system can be started from
// them here, so the boot code is our own: it prints that the volume cannot
// start the computer, waits for a key and asks the BIOS for the next boot
// device. The loader sectors are zeros.
//
// Code, at 0x4F where the jump EB 4D lands:
//     cli; xor ax,ax; mov ss,ax; mov sp,7C00h; sti; cld; mov ds,ax
//     mov si,message
//   next: lodsb; test al,al; jz wait; mov ah,0Eh; mov bx,7; int 10h; jmp next
//   wait: xor ah,ah; int 16h; int 19h; jmp $
#include <cstring>

#include "engine/core/diskio.h"
#include "hpfs/hpfsstruct.h"
#include "hpfs/writers.h"

namespace {

constexpr uint32_t CODE_AT = 0x4F;
constexpr uint8_t CODE[] = {0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0xFB, 0xFC, 0x8E, 0xD8, 0xBE,
                            0x00, 0x00,   // the message's address
                            0xAC, 0x84, 0xC0, 0x74, 0x09, 0xB4, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10,
                            0xEB, 0xF2, 0x30, 0xE4, 0xCD, 0x16, 0xCD, 0x19, 0xEB, 0xFE};
constexpr char MESSAGE[] =
    "\r\nThis HPFS volume cannot be started from this disk.\r\n"
    "Remove any disk and press a key to restart.\r\n";
static_assert(CODE_AT + sizeof CODE + sizeof MESSAGE <= 510);

struct TEMPLATE {
    uint8_t sector[512] = {};
    uint8_t loader[LOADER_SECTORS * HPFS_SECTOR] = {};
    TEMPLATE() {
        std::memcpy(sector + CODE_AT, CODE, sizeof CODE);
        const uint32_t message = CODE_AT + sizeof CODE;
        sector[CODE_AT + 13] = uint8_t(0x7C00 + message);
        sector[CODE_AT + 14] = uint8_t((0x7C00 + message) >> 8);
        std::memcpy(sector + message, MESSAGE, sizeof MESSAGE);
        Put16(sector + BS_SIGNATURE, BOOT_SIGNATURE);
    }
};

const TEMPLATE& Template() {
    static const TEMPLATE t;
    return t;
}

}  // namespace

const uint8_t* HpfsBootCode() { return Template().sector + BS_CODE; }
const uint8_t* HpfsLoader() { return Template().loader; }
