// The trace pipe, the echo, the break flag and the small utilities.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/kvlib.h"
#include "platform/plat.h"
#include "tests/support/fixtures.h"
#include "tests/support/tracecapture.h"

namespace {

// A listener on the trace FIFO in a private runtime directory.
class Listener {
public:
    // kvTrace finds its FIFO through XDG_RUNTIME_DIR, so the variable is set before the first
    // trace call. It belongs to the whole process, hence the unset in the destructor.
    explicit Listener(const fixtures::TempDir& dir) {
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        path_ = dir.file("KVPIPE");
        EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
        // A blocking read-only open of a FIFO would wait for a writer, and none exists yet.
        // O_NONBLOCK also lets Drain return once the pipe is empty.
        fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(fd_, 0);
    }
    ~Listener() {
        if (fd_ >= 0) close(fd_);
        unsetenv("XDG_RUNTIME_DIR");
    }
    // Reads until read gives 0 (no writer has the FIFO open) or -1 (a writer has it open but
    // nothing is queued), so it fetches what is there and does not wait for more.
    std::string Drain() {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
        return s;
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

TEST(Trace, WithoutAListenerTheLineIsLost) {
    fixtures::TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(kvTrace("nobody %d\n", 1), -1) << "no FIFO at all";
    ASSERT_EQ(mkfifo(dir.file("KVPIPE").c_str(), 0600), 0);
    EXPECT_EQ(kvTrace("nobody %d\n", 2), -1) << "a FIFO without a reader";
    {
        TraceCapture echo;
        EXPECT_EQ(kvTrace("echoed %s\n", "line"), -1);
        EXPECT_EQ(echo.Text(), "echoed line\n") << "the echo does not need a listener";
    }
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(Trace, AListenerGetsEachLine) {
    fixtures::TempDir dir;
    Listener l(dir);
    // The result is the count of bytes sent after formatting: 34 for the first line with 48 filled
    // in and its newline, 7 for the second.
    EXPECT_EQ(kvTrace("LibOpenDisk: Error %u reading MBR\n", 48u), 34);
    EXPECT_EQ(kvTrace("second\n"), 7);
    EXPECT_EQ(l.Drain(), "LibOpenDisk: Error 48 reading MBR\nsecond\n");
}

TEST(Trace, LongLinesAreCut) {
    fixtures::TempDir dir;
    Listener l(dir);
    std::string big(3000, 'x');
    EXPECT_EQ(kvTrace("%s", big.c_str()), 1023);
    EXPECT_EQ(l.Drain().size(), 1023u);
}

TEST(Trace, OnlyTheUsersOwnFifoIsUsed) {
    fixtures::TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // A regular file or a symbolic link in place of the FIFO is never written.
    std::string target = dir.file("target");
    fixtures::MakeSparseFile(target, 0);
    ASSERT_EQ(symlink(target.c_str(), dir.file("KVPIPE").c_str()), 0);
    EXPECT_EQ(kvTrace("through a link\n"), -1);
    struct stat st;
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_size, 0);
    unlink(dir.file("KVPIPE").c_str());
    fixtures::MakeSparseFile(dir.file("KVPIPE"), 0);
    EXPECT_EQ(kvTrace("into a file\n"), -1);
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(Trace, ABusyListenerIsWaitedFor) {
    fixtures::TempDir dir;
    Listener l(dir);
    // flock locks belong to the open file description, so this second open holds a lock that other
    // opens in the same process have to respect.
    int lockFd = open(l.path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
    std::thread release([&] {
        // Holding for 600 ms while the test asks for at least 500 leaves room for the thread
        // starting before t0 is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        flock(lockFd, LOCK_UN);
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(kvTrace("after the wait\n"), 15);
    auto waited = std::chrono::steady_clock::now() - t0;
    release.join();
    close(lockFd);
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    EXPECT_EQ(l.Drain(), "after the wait\n");
}

TEST(Trace, AListenerBusyForeverDropsTheLineInBoundedTime) {
    fixtures::TempDir dir;
    Listener l(dir);
    int lockFd = open(l.path().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
    auto t0 = std::chrono::steady_clock::now();
    // The lock is held through the whole call, so kvTrace has to give up by itself; 3 seconds is
    // the limit the test sets.
    EXPECT_EQ(kvTrace("dropped\n"), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    close(lockFd);
}

TEST(Trace, ASlowListenerNeverBlocksTheEngine) {
    fixtures::TempDir dir;
    Listener l(dir);
    std::string line(1000, 'y');
    line += '\n';
    int delivered = 0, dropped = 0;
    auto t0 = std::chrono::steady_clock::now();
    // Nobody drains the pipe: 200 lines of 1001 bytes are 200200 bytes, far above the 65536 a
    // Linux pipe holds by default, so later lines find no room. The conditional picks the counter
    // that ++ raises.
    for (int i = 0; i < 200; i++) (kvTrace("%s", line.c_str()) > 0 ? delivered : dropped)++;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_GT(delivered, 0);
    EXPECT_GT(dropped, 0) << "the FIFO filled up and lines were dropped";
}

// Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process.
// Getting as far as the -1 is therefore part of the check.
TEST(Trace, AListenerThatLeftDoesNotKillTheProcess) {
    fixtures::TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    ASSERT_EQ(mkfifo(dir.file("KVPIPE").c_str(), 0600), 0);
    int fd = open(dir.file("KVPIPE").c_str(), O_RDONLY | O_NONBLOCK);
    close(fd);
    EXPECT_EQ(kvTrace("gone\n"), -1);
    unsetenv("XDG_RUNTIME_DIR");
}

// Both signals arrive before the flag is read, so they merge into one cancel, and reading the flag
// clears it for the next call.
TEST(BreakFlag, TwoBreaksGiveOneCancel) {
    kvInstallBreakHandler();
    EXPECT_EQ(kvTestUserBreak(), RC_OK);
    raise(SIGINT);
    raise(SIGINT);
    EXPECT_EQ(kvTestUserBreak(), RC_CANCELLED);
    EXPECT_EQ(kvTestUserBreak(), RC_OK);
    for (int sig : {SIGQUIT, SIGTERM}) {
        raise(sig);
        EXPECT_EQ(kvTestUserBreak(), RC_CANCELLED) << "handler stays installed for " << sig;
    }
}

// Only spaces at the end are cut, in place: a closing tab stays, as do blanks before other
// characters, and a string of spaces becomes empty.
TEST(LibUtil, TrimTrailingBlanks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"AB  ", "AB"}, {"A B", "A B"}, {"   ", ""}, {"AB\t", "AB\t"}, {"", ""}, {"A \tB ", "A \tB"}};
    for (const auto& c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        TrimTrailingBlanks(buf);
        EXPECT_STREQ(buf, c.out) << "'" << c.in << "'";
    }
}

TEST(LibUtil, FloppyLettersAndDate) {
    for (char c : {'A', 'B', 'a', 'b'}) EXPECT_EQ(IsFloppyLetter(c), 1) << c;
    for (char c : {'C', 'c', 'Z', '1'}) EXPECT_EQ(IsFloppyLetter(c), 0) << c;
    DATE_INFO d;
    kvGetDate(&d);
    EXPECT_GE(d.Year, 2024);
    EXPECT_GE(d.Month, 1);
    EXPECT_LE(d.Month, 12);
    TIME_INFO t;
    kvGetTime(&t);
    EXPECT_LT(t.Hours, 24);
    EXPECT_LT(t.Hundredths, 100);
}

TEST(LibUtil, RebootNeededPassesTheCodeThrough) {
    // Cleared first so that the bit can only come from the call below; it stays set when the test
    // ends.
    g_LibFlags = 0;
    EXPECT_EQ(kvSetRebootNeeded(RC_WRITE_FAULT), RC_WRITE_FAULT);
    EXPECT_TRUE(g_LibFlags & LF_REBOOT_NEEDED);
}
