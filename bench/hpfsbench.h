// What the HPFS and conversion benchmarks share: shell commands that must
// succeed, a fresh image holding one partition at sector 63, the engine
// opened on an image, volumes copied out of and into images, and a tree of
// files in 100 directories.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/benchutil.h"
#include "engine/core/kvlib.h"
#include "engine/ops/enops.h"
#include "engine/ops/switches.h"
#include "engine/tables/ptable.h"
#include "platform/plat.h"

namespace bench {

constexpr uint32_t START = 63;
constexpr uint64_t CYL = 255 * 63;

// Runs a shell command; the benchmark ends when it fails.
inline void Run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
}

inline double Timed(const std::string& cmd) {
    const auto t0 = std::chrono::steady_clock::now();
    Run(cmd);
    return Seconds(t0);
}

// The image emptied, with one partition of `sectors` at START of the type
// `type` (hex) and a cylinder of free space after it.
inline void Fresh(const std::string& image, uint32_t sectors, const char* type) {
    const uint64_t bytes = ((START + sectors + CYL - 1) / CYL + 1) * CYL * 512;
    Run("truncate -s 0 " + Q(image) + " && truncate -s " + std::to_string(bytes) + " " + Q(image) +
        " && printf 'start=63, size=" + std::to_string(sectors) + ", type=" + type + "\\n' | sfdisk -q " + Q(image));
}

// The engine opened anew on the image alone; its partition at START, or
// null.
inline PARTITION_INFO* OpenEngine(const std::string& image, char* program) {
    for (auto& disk : g_Disks) FreeDiskList(&disk);
    (void)kvLibClose();   // tear-down
    setenv("CORVALE_DISKS", image.c_str(), 1);
    plat::Reset();
    static char* args[2];
    args[0] = program;
    g_Start = ENGINE_START_VALUES{};
    g_Start.Mode = START_HAS_ARGV;
    g_Start.Argv = args;
    g_Start.Argc = 1;
    g_LibFlags |= LF_TOLERATE_TABLE_ERRORS;
    if (kvLibOpen() != RC_OK) return nullptr;
    DISK_INFO* disk = nullptr;
    (void)kvGetDiskList(&disk);   // without a list, disk stays null
    for (PARTITION_INFO* p = disk != nullptr ? disk->FirstPi : nullptr; p != nullptr; p = p->Next)
        if (p->StartSect == START && p->Kind != FS_FREE) return p;
    return nullptr;
}

// `files` files over "Directory 1" to "Directory 100", file i named
// "File number i.txt" and holding what the shell command `content` writes
// for $i.
inline void MakeTree(const std::string& tree, uint32_t files, const std::string& content) {
    Run("rm -rf " + Q(tree) + " && mkdir -p " + Q(tree) + " && cd " + Q(tree) +
        " && for d in $(seq 1 100); do mkdir \"Directory $d\"; done && for i in $(seq 1 " + std::to_string(files) +
        "); do " + content + " > \"Directory $((i % 100 + 1))/File number $i.txt\"; done");
}

// `sectors` of the image from START on, copied sparsely into the file `volume`.
inline void TakeVolume(const std::string& image, const std::string& volume, uint32_t sectors) {
    Run("dd if=" + Q(image) + " of=" + Q(volume) + " bs=512 skip=63 count=" + std::to_string(sectors) +
        " conv=sparse status=none");
}

// The file `volume` written into the image from START on.
inline void PutVolume(const std::string& volume, const std::string& image) {
    Run("dd if=" + Q(volume) + " of=" + Q(image) + " bs=512 seek=63 conv=notrunc,sparse status=none");
}

}  // namespace bench
