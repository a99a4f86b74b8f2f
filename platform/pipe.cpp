// The trace pipe: a FIFO named KVPIPE in a directory of the user's own.
// A line is offered without blocking and dropped when nobody listens or the
// listener is slow. A listener keeps the pipe busy by holding a lock on it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/plat.h"

namespace plat {
namespace {

// The trace runs inside the heap's own paths, so nothing here allocates.
constexpr size_t PATH_MAX_LEN = 512;

bool OwnedDir(const char* dir) {
    struct stat st;
    return lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 022) == 0;
}

// The directory of the FIFO: $XDG_RUNTIME_DIR when it is the user's own,
// else /tmp/corvale-UID.
void PipeDir(char* out) {
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg == '/' && strlen(xdg) < PATH_MAX_LEN - 16 && OwnedDir(xdg))
        snprintf(out, PATH_MAX_LEN, "%s", xdg);
    else
        snprintf(out, PATH_MAX_LEN, "/tmp/corvale-%u", unsigned(getuid()));
}

// Opens the FIFO for writing when it is a FIFO owned by the user and a
// reader has it open; -1 with errno otherwise.
int OpenFifo() {
    char dir[PATH_MAX_LEN], path[PATH_MAX_LEN + 8];
    PipeDir(dir);
    if (!OwnedDir(dir)) {
        errno = ENOENT;
        return -1;
    }
    snprintf(path, sizeof path, "%s/KVPIPE", dir);
    struct stat st;
    if (lstat(path, &st) != 0) return -1;
    if (!S_ISFIFO(st.st_mode) || st.st_uid != getuid()) {
        errno = EPERM;
        return -1;
    }
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st2;
    if (fstat(fd, &st2) != 0 || st2.st_ino != st.st_ino || st2.st_dev != st.st_dev) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool Busy(int fd) {
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    flock(fd, LOCK_UN);
    return false;
}

}  // namespace

std::string TracePipeDir() {
    char dir[PATH_MAX_LEN];
    PipeDir(dir);
    return dir;
}

APIRET PipeOpen(HFILE* ph) {
    int fd = OpenFifo();
    if (fd < 0) return errno == ENXIO ? ERROR_PIPE_NOT_CONNECTED : ERROR_FILE_NOT_FOUND;
    if (Busy(fd)) {
        close(fd);
        return ERROR_PIPE_BUSY;
    }
    OpenHandle h;
    h.kind = HandleKind::Pipe;
    h.fd = fd;
    HFILE handle = NewHandle(h);
    if (!handle) {
        close(fd);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *ph = handle;
    return NO_ERROR;
}

APIRET PipeWrite(OpenHandle* h, const void* buf, ULONG cb, ULONG* actual) {
    // A listener that went away must not end the process with SIGPIPE.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    ssize_t n = write(h->fd, buf, cb);
    int err = errno;
    if (n < 0 && err == EPIPE) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            struct timespec zero = {0, 0};
            sigtimedwait(&block, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n < 0) return err == EAGAIN ? ERROR_NO_DATA : ERROR_BAD_PIPE;
    if (actual) *actual = ULONG(n);
    return NO_ERROR;
}

APIRET PipeWait(ULONG timeoutMs) {
    for (ULONG waited = 0;; waited += 10) {
        int fd = OpenFifo();
        if (fd < 0) return ERROR_BAD_PIPE;
        bool busy = Busy(fd);
        close(fd);
        if (!busy) return NO_ERROR;
        if (waited >= timeoutMs) return ERROR_SEM_TIMEOUT;
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

}  // namespace plat

APIRET DosWaitNPipe(const char* name, ULONG timeoutMs) { return plat::PipeWait(timeoutMs); }
