// The console on a real terminal: a child process runs on a pseudo-terminal
// and the test types into it and watches its settings.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tty/console.h"
#include "tty/keysource.h"

namespace {

// Checks from outside the process that raw mode starts, keys and lines decode, and the old
// settings return after exit, ConsoleClose or a fatal signal. StartOnPty forks a child running one
// body function; ReadUntil waits for READY, which shows that ConsoleOpen has run, before the keys
// under test are typed. PTY_CHILD carries process, terminal ends and gathered output between the
// helpers. Finish must precede the last look at the settings, and Close follow it.
struct PTY_CHILD {
    pid_t Pid = -1;
    int Master = -1;
    int Slave = -1;     // kept open by the test to look at the settings
    std::string Output; // everything the child wrote so far
};

PTY_CHILD StartOnPty(void (*body)()) {
    PTY_CHILD c;
    if (openpty(&c.Master, &c.Slave, nullptr, nullptr, nullptr) != 0) return c;
    c.Pid = fork();
    if (c.Pid == 0) {
        close(c.Master);
        // Ctrl+C typed into the master raises SIGINT only if this is the child's controlling
        // terminal, which login_tty arranges.
        if (login_tty(dup(c.Slave)) != 0) _exit(99);
        close(c.Slave);
        body();
        // _exit does not flush stdio, so the last output of a body that returns would be lost.
        fflush(stdout);
        _exit(0);
    }
    return c;
}

void Type(const PTY_CHILD& c, const std::string& bytes) {
    ASSERT_EQ(write(c.Master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// Everything the child wrote, once `marker` has appeared (or five seconds
// have passed).
std::string ReadUntil(PTY_CHILD& c, const std::string& marker) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The search covers all output so far, so a marker seen earlier returns at once. Polling in
    // 100 ms slices keeps the deadline in force while the child is silent.
    while (c.Output.find(marker) == std::string::npos && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {c.Master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        ssize_t n = read(c.Master, buffer, sizeof buffer);
        if (n <= 0) break;
        c.Output.append(buffer, size_t(n));
    }
    return c.Output;
}

tcflag_t LocalFlags(const PTY_CHILD& c) {
    // Settings belong to the terminal, not to a descriptor, so the test's slave end shows what the
    // child changed, even after its death.
    struct termios t = {};
    tcgetattr(c.Slave, &t);
    return t.c_lflag;
}

int Finish(PTY_CHILD& c) {
    int status = 0;
    waitpid(c.Pid, &status, 0);
    return status;
}

void Close(PTY_CHILD& c) {
    close(c.Master);
    close(c.Slave);
}

void ReadKeysUntilQ() {
    usleep(300000);     // the test types ahead meanwhile
    ConsoleOpen();
    printf("READY\n");
    for (;;) {
        int k = ReadKey();
        printf("[%d]", k);
        if (k == 'q' || k == KEY_END) break;
    }
    printf("DONE\n");
    fflush(stdout);
    exit(0);    // the terminal is put back at exit
}

TEST(Terminal, RawModeDecodesKeysKeepsTypeAheadAndIsRestoredAtExit) {
    PTY_CHILD c = StartOnPty(ReadKeysUntilQ);
    ASSERT_GT(c.Pid, 0);
    tcflag_t before = LocalFlags(c);
    Type(c, "x");   // typed before the program reads
    ASSERT_NE(ReadUntil(c, "READY").find("READY"), std::string::npos);
    tcflag_t raw = LocalFlags(c);
    EXPECT_FALSE(raw & ECHO);
    EXPECT_FALSE(raw & ICANON);
    EXPECT_TRUE(raw & ISIG) << "signals stay on";
    // The early x gives 120; then a is 97, each of the three escape sequences one 256, DEL (0x7f)
    // becomes 8 and Enter stays 13.
    Type(c, "a\x1b[11~\x1bOP" "b\x7f\x1b[A\rq");
    std::string out = ReadUntil(c, "DONE");
    EXPECT_NE(out.find("[120][97][256][256][98][8][256][13][113]DONE"), std::string::npos) << out;
    EXPECT_TRUE(WIFEXITED(Finish(c)));
    EXPECT_EQ(LocalFlags(c), before) << "the settings are back after exit";
    Close(c);
}

void ReadOneLine() {
    ConsoleOpen();
    printf("READY\n");
    char line[80];
    int r = ReadLine(line, sizeof line);
    printf("\nRESULT %d <%s> pending=%d\n", r, line, int(UserBreakPending()));
    r = ReadLine(line, sizeof line);
    printf("\nNEXT %d <%s>\n", r, line);
    // The body returns into _exit, which runs no exit handlers, so the terminal must be put back
    // here.
    ConsoleClose();
}

TEST(Terminal, CtrlCEndsALineReadAtOnce) {
    PTY_CHILD c = StartOnPty(ReadOneLine);
    ASSERT_GT(c.Pid, 0);
    ASSERT_NE(ReadUntil(c, "READY").find("READY"), std::string::npos);
    Type(c, "ab");
    // The letters must be consumed before Ctrl+C is typed, as the interrupt makes the terminal
    // discard unread input.
    ASSERT_NE(ReadUntil(c, "ab").find("ab"), std::string::npos) << "echoed by the program";
    Type(c, "\x03");    // the terminal turns it into SIGINT
    std::string out = ReadUntil(c, "pending");
    EXPECT_NE(out.find("RESULT 0 <ab> pending=0"), std::string::npos) << out;
    Type(c, "cd\r");
    out = ReadUntil(c, "<cd>");
    EXPECT_NE(out.find("NEXT 1 <cd>"), std::string::npos) << out;
    EXPECT_TRUE(WIFEXITED(Finish(c)));
    EXPECT_TRUE(LocalFlags(c) & ECHO);
    Close(c);
}

void AbortAfterAKey() {
    ConsoleOpen();
    printf("READY\n");
    ReadKey();
    // abort runs no exit handlers either, so the restore has to come from signal handling.
    abort();
}

TEST(Terminal, RestoredWhenTheProgramDiesOfASignal) {
    PTY_CHILD c = StartOnPty(AbortAfterAKey);
    ASSERT_GT(c.Pid, 0);
    ASSERT_NE(ReadUntil(c, "READY").find("READY"), std::string::npos);
    EXPECT_FALSE(LocalFlags(c) & ECHO);
    Type(c, "k");
    int status = Finish(c);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    EXPECT_TRUE(LocalFlags(c) & ECHO);
    EXPECT_TRUE(LocalFlags(c) & ICANON);
    Close(c);
}

TEST(Terminal, PipeInputIsReadByteByByteToItsEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        freopen("/dev/null", "w", stdout);
        close(fds[0]);
        // A write end left open in the child would keep its own input from ever ending.
        close(fds[1]);
        ConsoleOpen();
        char line[80];
        int a = ReadLine(line, sizeof line);
        std::string first = line;
        int b = ReadLine(line, sizeof line);
        int k = ReadKey();
        // CR LF must count as one line end, or the left-over LF would end the second line; "ab"
        // without a line end gives 0.
        _exit((a == 1 && first == "yes" && b == 0 && k == KEY_END && ConsoleInputEnded()) ? 0 : 1);
    }
    close(fds[0]);
    ASSERT_EQ(write(fds[1], "yes\r\nab", 7), 7);
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
