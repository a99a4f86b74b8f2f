// The engine's side of the FAT benchmarks, run in a child process of its own
// so that its time and peak memory are its alone: the check and the resize
// entry points a user runs, on the FAT partition at sector 63 of one image.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/benchutil.h"
#include "engine/core/diskio.h"
#include "engine/core/errorcounter.h"
#include "engine/core/kvlib.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "engine/prefs/preferences.h"
#include "engine/volumes/limits.h"
#include "platform/plat.h"

namespace bench {

constexpr uint32_t FAT_START = 63;

// Opens the image's disk; the FAT partition at FAT_START, or null.
inline PARTITION_INFO* OpenFatPartition(const std::string& disk, char* self) {
    setenv("CORVALE_DISKS", disk.c_str(), 1);
    plat::Reset();
    static char* args[2];
    args[0] = self;
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = args;
    g_Start.Argc = 1;
    if (kvLibOpen() != RC_OK) return nullptr;
    DISK_INFO* list = nullptr;
    kvGetDiskList(&list);
    for (PARTITION_INFO* p = list != nullptr ? list->FirstPi : nullptr; p != nullptr; p = p->Next)
        if (p->StartSect == FAT_START && p->Kind == FS_FAT) return p;
    return nullptr;
}

// enResize of the partition to `sectors`, with the FAT32 choice enabled;
// the exit status of the child: 0 on success.
inline int EngineResize(const std::string& disk, uint32_t sectors, char* self) {
    PREFERENCES prefs;
    prefs.SetFAT32Mode(FAT32_MODE_ENABLED);
    QUIET_CALLBACK cb(&prefs);
    g_Callback = &cb;
    PARTITION_INFO* pi = OpenFatPartition(disk, self);
    if (pi == nullptr) return 3;
    LIMITS* limits = nullptr;
    if (enGetLimits(pi, &limits, nullptr) != RC_OK || limits == nullptr) return 4;
    limits->SetNewSize(sectors);
    const RC rc = enResize(pi, limits, 0);
    delete limits;
    kvLibClose();
    if (rc != RC_OK) std::fprintf(stderr, "enResize: %lu\n", (unsigned long)rc);
    return rc == RC_OK ? 0 : 1;
}

// enCheckPartition; 0 when it ends without a finding.
inline int EngineCheck(const std::string& disk, char* self) {
    QUIET_CALLBACK cb;
    g_Callback = &cb;
    PARTITION_INFO* pi = OpenFatPartition(disk, self);
    if (pi == nullptr) return 3;
    const RC rc = enCheckPartition(pi, 0);
    kvLibClose();
    if (rc != RC_OK || cb.Findings != 0)
        std::fprintf(stderr, "enCheckPartition: %lu, %u findings\n", (unsigned long)rc, cb.Findings);
    return rc == RC_OK && cb.Findings == 0 ? 0 : 1;
}

}  // namespace bench
