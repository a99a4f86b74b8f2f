/*
 * Gives tests scratch directories, sparse images, raw sector access and shell commands. Most of
 * the outside work goes through Run, which starts a shell and collects its output; RunOk adds a
 * test failure on a bad status. Arguments pasted into a command must pass through Quote first.
 */
#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/plat.h"

namespace fixtures {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/corvale-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    // mkdtemp writes the final name into the buffer, which is why a mutable copy of the template
    // is made.
    if (!mkdtemp(buf.data())) abort();
    path_ = buf.data();
}

TempDir::~TempDir() {
    if (!getenv("CORVALE_KEEP_TEST_FILES")) Run("rm -rf " + Quote(path_));
}

void MakeSparseFile(const std::string& path, uint64_t bytes) {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path;
    // Extends the file without writing data, so the image reads as zeros and takes almost no disk
    // space.
    ASSERT_EQ(ftruncate(fd, off_t(bytes)), 0);
    close(fd);
}

// Returns -1 when no shell could be started and 128 plus the signal number when the shell was
// killed, so SIGKILL gives 137. Stderr is not captured unless the command redirects it.
int Run(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string RunOk(const std::string& command) {
    std::string out;
    // In a pipeline the redirection applies to the last command, whose status is also the one
    // checked.
    int rc = Run(command + " 2>&1", &out);
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
        // quote added and the text reopened: a'b becomes 'a'\''b'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

void UseDisks(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ":") + p;
    // The variable is set before the reset, so that state built afterwards comes from the new
    // list.
    setenv("CORVALE_DISKS", list.c_str(), 1);
    plat::Reset();
}

std::vector<uint8_t> ReadImage(const std::string& path, uint64_t sector, uint32_t count) {
    // The buffer starts as zeros and keeps its full length even when the read fails; the test
    // failure is what tells the two apart.
    std::vector<uint8_t> data(size_t(count) * 512);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return data;
    ssize_t n = pread(fd, data.data(), data.size(), off_t(sector * 512));
    EXPECT_EQ(n, ssize_t(data.size()));
    close(fd);
    return data;
}

void WriteImage(const std::string& path, uint64_t sector, const std::vector<uint8_t>& data) {
    // Opened without create or truncate: the image must exist, and sectors outside the written
    // range stay as they were.
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t(sector * 512)), ssize_t(data.size()));
    close(fd);
}

std::string Sha256(const std::string& path, uint64_t offset, uint64_t length) {
    // tail counts bytes from 1, so offset 0 becomes +1.
    std::string cmd = "tail -c +" + std::to_string(offset + 1) + " " + Quote(path);
    if (length != UINT64_MAX) cmd += " | head -c " + std::to_string(length);
    std::string out;
    Run(cmd + " | sha256sum", &out);
    return out.substr(0, 64);
}

bool HaveTool(const std::string& name) { return Run("command -v " + Quote(name) + " >/dev/null 2>&1") == 0; }

LoopDevice::LoopDevice(const std::string& image) {
    if (Run("losetup -f --show " + Quote(image) + " 2>/dev/null", &dev) != 0) dev.clear();
    while (!dev.empty() && dev.back() == '\n') dev.pop_back();
}

LoopDevice::~LoopDevice() {
    if (!dev.empty()) Run("losetup -d " + Quote(dev));
}

}  // namespace fixtures
