// CRC-32 (ISO-HDLC): reflected polynomial EDB88320, initial value and final
// complement all ones.
#pragma once
#include <cstdint>

uint32_t Crc32(uint32_t length, const void* bytes);
