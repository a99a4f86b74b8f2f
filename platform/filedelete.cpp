// File deletion on a logical drive: the drive letter stands for the
// directory where Linux has the partition mounted, and the path is walked
// below it one directory at a time, never through a link or onto another
// file system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/os2.h"

namespace plat {
namespace {

// The parts of "\DIR\NAME.EXT"; false when one is empty, "." or "..", or
// holds a character Linux would read as a separator.
bool SplitPath(const char* path, std::vector<std::string>* parts) {
    if (path[0] != '\\') return false;
    std::string part;
    for (const char* p = path + 1;; p++) {
        if (*p == '\\' || *p == 0) {
            if (part.empty() || part == "." || part == "..") return false;
            parts->push_back(part);
            part.clear();
            if (*p == 0) return true;
        } else if (*p == '/') {
            return false;
        } else {
            part += *p;
        }
    }
}

APIRET FromErrno(int err) {
    if (err == ENOENT) return ERROR_FILE_NOT_FOUND;
    if (err == ENOTDIR || err == ELOOP) return ERROR_PATH_NOT_FOUND;
    return ERROR_ACCESS_DENIED;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

APIRET DeleteBelow(const std::string& root, const std::vector<std::string>& parts) {
    Fd dir(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return ERROR_PATH_NOT_FOUND;
    struct stat st;
    if (fstat(dir.get(), &st) != 0) return ERROR_PATH_NOT_FOUND;
    const dev_t volume = st.st_dev;
    for (size_t i = 0; i + 1 < parts.size(); i++) {
        int next = openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : FromErrno(errno);
        dir.reset(next);
        if (fstat(dir.get(), &st) != 0 || st.st_dev != volume) return ERROR_PATH_NOT_FOUND;
    }
    const char* name = parts.back().c_str();
    if (fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FromErrno(errno);
    if (S_ISLNK(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    if (!S_ISREG(st.st_mode) || st.st_dev != volume) return ERROR_ACCESS_DENIED;
    if (unlinkat(dir.get(), name, 0) != 0) return FromErrno(errno);
    return NO_ERROR;
}

}  // namespace
}  // namespace plat

using namespace plat;

APIRET DosDelete(const char* name) {
    if (!name || !name[0] || name[1] != ':') return ERROR_PATH_NOT_FOUND;
    LogicalDrive* d = FindDrive(name[0]);
    if (!d) return ERROR_INVALID_DRIVE;
    std::vector<std::string> parts;
    if (!SplitPath(name + 2, &parts)) return ERROR_PATH_NOT_FOUND;
    const std::string root = PartitionMountPoint(d->disk, d->linuxNumber, d->start);
    if (root.empty()) return ERROR_PATH_NOT_FOUND;
    return DeleteBelow(root, parts);
}
