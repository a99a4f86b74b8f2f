/*
 * Points descriptor 1 at an unlinked temporary file and turns the trace echo on; the destructor
 * undoes both.
 */
#include "tests/support/tracecapture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "engine/core/kvlib.h"

TraceCapture::TraceCapture() {
    // Sends text buffered earlier to the real output, not into the capture.
    fflush(stdout);
    char name[] = "/tmp/corvale-trace-XXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
    savedStdout_ = dup(1);
    dup2(fd_, 1);
    savedFlags_ = g_LibFlags;
    g_LibFlags |= LF_TRACE_ECHO;
}

TraceCapture::~TraceCapture() {
    fflush(stdout);
    dup2(savedStdout_, 1);
    close(savedStdout_);
    close(fd_);
    // Puts back the echo bit alone; other flags changed meanwhile stay.
    g_LibFlags = uint8_t((g_LibFlags & ~LF_TRACE_ECHO) | (savedFlags_ & LF_TRACE_ECHO));
}

std::string TraceCapture::Text() {
    fflush(stdout);
    std::string text;
    char buf[4096];
    off_t off = 0;
    ssize_t n;
    // pread leaves the file offset alone, which descriptor 1 shares for its writes.
    while ((n = pread(fd_, buf, sizeof buf, off)) > 0) {
        text.append(buf, size_t(n));
        off += n;
    }
    return text;
}

void TraceCapture::Clear() {
    fflush(stdout);
    // Without the seek the next write would land at the old offset, after a gap of zero bytes.
    if (ftruncate(fd_, 0) == 0) lseek(fd_, 0, SEEK_SET);
}
