// Whether Linux has a partition of one of our block devices mounted: the
// partition's device (found in sysfs by its start sector, else by its number)
// against the sources of the mount table.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/plat.h"

namespace plat {
namespace {

const char* const DEFAULT_MOUNT_TABLE = "/proc/self/mounts";
std::string g_mountTable;  // empty: the default

std::string ReadSmallFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "re");
    if (!f) return "";
    char buf[64];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

struct PartitionDevice {
    std::string name;    // e.g. "sdb1", "loop0p1"
    dev_t dev = 0;       // 0 when sysfs does not know it
};

// The kernel's partition of disk `base` that starts at `start`, else the
// name the kernel gives partition `number`.
PartitionDevice FindPartitionDevice(const std::string& base, int number, uint64_t start) {
    PartitionDevice found;
    std::string dir = "/sys/class/block/" + base;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.compare(0, base.size(), base) != 0 || name == base) continue;
            std::string s = ReadSmallFile(dir + "/" + name + "/start");
            if (s.empty() || strtoull(s.c_str(), nullptr, 10) != start) continue;
            unsigned maj = 0, min = 0;
            std::string devText = ReadSmallFile(dir + "/" + name + "/dev");
            if (sscanf(devText.c_str(), "%u:%u", &maj, &min) == 2) found.dev = makedev(maj, min);
            found.name = name;
            break;
        }
        closedir(d);
    }
    if (found.name.empty()) {
        bool digit = !base.empty() && base.back() >= '0' && base.back() <= '9';
        found.name = base + (digit ? "p" : "") + std::to_string(number);
    }
    return found;
}

// Undoes the octal escapes of a mount-table field ("\040" for a blank).
std::string Unescape(const char* s) {
    std::string out;
    for (; *s; s++) {
        if (s[0] == '\\' && s[1] >= '0' && s[1] <= '3' && s[2] >= '0' && s[2] <= '7' && s[3] >= '0' && s[3] <= '7') {
            out += char((s[1] - '0') * 64 + (s[2] - '0') * 8 + (s[3] - '0'));
            s += 3;
        } else {
            out += *s;
        }
    }
    return out;
}

// The mount point of the partition when the mount table lists its device as
// a source; "" when Linux does not have it mounted.
std::string FindMountPoint(int disk, int linuxNumber, uint64_t start) {
    if (DiskIsImage(disk)) return "";
    char real[PATH_MAX];
    if (!realpath(DiskPath(disk).c_str(), real)) return "";
    const char* slash = strrchr(real, '/');
    std::string base = slash ? slash + 1 : real;
    PartitionDevice part = FindPartitionDevice(base, linuxNumber, start);
    std::string devPath = "/dev/" + part.name;

    const std::string table = g_mountTable.empty() ? DEFAULT_MOUNT_TABLE : g_mountTable;
    FILE* f = fopen(table.c_str(), "re");
    if (!f) return "";
    std::string found;
    char line[4096];
    while (found.empty() && fgets(line, sizeof line, f)) {
        char* space = strchr(line, ' ');
        if (!space) continue;
        *space = 0;
        char* target = space + 1;
        char* end = strchr(target, ' ');
        if (!end || end == target) continue;
        *end = 0;
        std::string source = Unescape(line);
        bool same = source == devPath;
        struct stat st;
        if (!same && part.dev != 0 && source[0] == '/' && stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == part.dev)
            same = true;
        if (same) found = Unescape(target);
    }
    fclose(f);
    return found;
}

}  // namespace

void SetMountTable(const std::string& path) { g_mountTable = path; }

bool PartitionMounted(int disk, int linuxNumber, uint64_t start) {
    return !FindMountPoint(disk, linuxNumber, start).empty();
}

std::string PartitionMountPoint(int disk, int linuxNumber, uint64_t start) {
    return FindMountPoint(disk, linuxNumber, start);
}

}  // namespace plat
