// What the engine asks of and tells the system about logical drives:
// local drives, serial numbers, labels, new geometry, the reboot.
#pragma once
#include <cstdint>
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

int DriveIsLocal(char letter);
RC Letter2SerialNum(char letter, uint32_t* serial);
int IsFsSupported(const PARTITION_INFO* pi);
RC SetVolumeLabel(PARTITION_INFO* pi, const char* label);
RC NotifyPartitionSize(PARTITION_INFO* pi, const uint8_t* bootSector, uint32_t* restart);
RC NotifyPartitionChange(PARTITION_INFO* pi, uint32_t* restart, uint32_t oldStart, uint32_t newStart);
[[noreturn]] void kvReboot(const char* text);
int CheckRebootDevice();
