// The programs' own files: the log, the error-code file, the preference record.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace plat {

namespace {

// The kernel's proc and sys files look regular, but what is written to them
// is no text kept: a command to the kernel, or refused.
bool IsKernelFile(int fd) {
    constexpr unsigned long PROC_FS = 0x9fa0, SYS_FS = 0x62656572;
    struct statfs fs;
    // When the file system can't be queried the answer is yes, so OpenLogFile turns the file away.
    if (fstatfs(fd, &fs) != 0) return true;
    return (unsigned long)fs.f_type == PROC_FS || (unsigned long)fs.f_type == SYS_FS;
}

}  // namespace

// lstat does not follow a link, so one whose target is missing still counts as existing.
bool NameExists(const std::string& name) {
    struct stat st;
    return !name.empty() && lstat(name.c_str(), &st) == 0;
}

// A name that is already gone counts as success, so CreateFreshFile can call this without looking
// first.
bool RemoveRegularFile(const std::string& name) {
    struct stat st;
    if (name.empty() || lstat(name.c_str(), &st) != 0) return true;
    if (!S_ISREG(st.st_mode)) return false;
    return unlink(name.c_str()) == 0;
}

FILE* CreateFreshFile(const std::string& name) {
    if (name.empty() || !RemoveRegularFile(name)) return nullptr;
    // O_EXCL makes the open fail if the name has come back since the removal, so an existing file
    // is never written here.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "w");
    if (!file) close(fd);
    return file;
}

// A write of no bytes asks the file system without adding any.
FILE* OpenLogFile(const std::string& name) {
    if (name.empty()) return nullptr;
    // O_NONBLOCK makes a FIFO without a reader fail at once instead of holding up the open.
    int fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IsKernelFile(fd) || write(fd, "", 0) != 0) {
        close(fd);
        return nullptr;
    }
    // Non-blocking mode served only the opening and the checks; later log writes block normally.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* log = fdopen(fd, "a");
    if (!log) close(fd);
    return log;
}

bool ReadRecordFile(const std::string& name, void* data, size_t size) {
    int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // With size 64, a 40-byte file fails and a 100-byte file yields its first 64 bytes.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, data, size) == ssize_t(size);
    close(fd);
    return ok;
}

bool MakePrivateDirectories(const std::string& dir) {
    size_t pos = 1;
    // "/a/b/c" makes "/a", then "/a/b"; the last mkdir makes the rest and alone decides the
    // result, since it fails if a parent is missing.
    while ((pos = dir.find('/', pos)) != std::string::npos) {
        mkdir(dir.substr(0, pos).c_str(), 0700);
        pos++;
    }
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteRecordFile(const std::string& name, const void* data, size_t size) {
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st;
    // Overwriting leaves an old tail, so the cut comes after: a 100-byte file given a 64-byte
    // record ends at 64.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pwrite(fd, data, size, 0) == ssize_t(size) &&
              ftruncate(fd, off_t(size)) == 0;
    // A delayed write error may first show up at close.
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace plat
