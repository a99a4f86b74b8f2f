/*
 * Runs an operation of the engine in child processes, so that a crash or leftover state in one run
 * cannot touch the test or the next run. ForEach forks a batch of children, each sending its
 * findings through a pipe as text, and passes the texts to the judge in the parent. Probe uses it
 * once to learn how many writes the operation makes; that number can then bound CrashAtEveryWrite,
 * which ends the operation after each write in turn and examines the image left behind.
 */
#include "tests/engine/faultloop.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "engine/core/callback.h"
#include "platform/plat.h"
#include "tests/support/ptfixtures.h"
#include "tests/support/recording_callback.h"

namespace faultloop {

namespace {

// Notes how many writes were done when cancel stopped being offered.
class PROBE_CALLBACK : public RECORDING_CALLBACK {
public:
    uint64_t WritesBeforeNoReturn = 0;
    RC ShowProgress(PROGRESS_BLOCK* block, uint32_t mode) override {
        // Zero doubles as not yet seen, so the count from the first call without cancel that
        // follows a write is the one kept.
        if (!(mode & PROGRESS_MODE_CANCEL) && WritesBeforeNoReturn == 0) WritesBeforeNoReturn = plat::WriteCount();
        return RECORDING_CALLBACK::ShowProgress(block, mode);
    }
};

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    return text;
}

}  // namespace

PROBE Probe(const std::string& image, const std::function<unsigned long()>& operation) {
    PROBE probe;
    ForEach(
        1, 1,
        [&](uint64_t) {
            PROBE_CALLBACK cb;
            if (ptfix::Open({image}) != 0) return std::string("open failed");
            plat::CrashAfterWrites(0);
            const unsigned long rc = operation();
            std::ostringstream out;
            out << plat::WriteCount() << " " << cb.WritesBeforeNoReturn << " " << rc;
            ptfix::Close();
            return out.str();
        },
        [&](uint64_t, const std::string& text) {
            // Text that is not numbers, such as "open failed", leaves the probe at zeros.
            std::istringstream in(text);
            in >> probe.Writes >> probe.BeforeNoReturn >> probe.Result;
        });
    return probe;
}

void ForEach(uint64_t count, int parallel, const std::function<std::string(uint64_t)>& child,
             const std::function<void(uint64_t, const std::string&)>& judge) {
    // parallel has to be at least 1 or the loop would not advance. With count 10 and parallel 4
    // the batches are 1 to 4, 5 to 8 and 9 to 10.
    for (uint64_t batch = 1; batch <= count; batch += uint64_t(parallel)) {
        std::map<uint64_t, std::pair<pid_t, int>> children;
        for (uint64_t k = batch; k < batch + uint64_t(parallel) && k <= count; k++) {
            int fds[2];
            if (pipe(fds) != 0) {
                judge(k, "no pipe");
                continue;
            }
            pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                const std::string text = child(k);
                size_t done = 0;
                while (done < text.size()) {
                    ssize_t n = write(fds[1], text.data() + done, text.size() - done);
                    if (n <= 0) break;
                    done += size_t(n);
                }
                // Leaves without running the exit handlers or flushing the stdio buffers inherited
                // from the parent, which would otherwise act twice.
                _exit(0);
            }
            // The child must hold the only writing end, or ReadAll would never see the end of the
            // text.
            close(fds[1]);
            children[k] = {pid, fds[0]};
        }
        for (auto& [k, c] : children) {
            // Read before waiting: a child whose text fills the pipe cannot exit until it is read.
            const std::string text = ReadAll(c.second);
            close(c.second);
            const int status = Wait(c.first);
            judge(k, status == 0 ? text : "died " + std::to_string(status));
        }
    }
}

int RunUntilCrash(const std::string& image, uint64_t k, const std::function<unsigned long()>& operation) {
    pid_t pid = fork();
    if (pid == 0) {
        RECORDING_CALLBACK cb;
        if (ptfix::Open({image}) != 0) _exit(2);
        // Set after the open, which this plan therefore cannot cut short.
        plat::CrashAfterWrites(k);
        _exit(operation() == 0 ? 0 : 1);
    }
    return Wait(pid);
}

void CrashAtEveryWrite(const std::string& original, const fixtures::TempDir& work, uint64_t writes, int parallel,
                       const std::function<unsigned long()>& operation,
                       const std::function<std::string(const std::string&)>& next,
                       const std::function<void(uint64_t, const std::string&)>& judge) {
    ForEach(
        writes, parallel,
        [&](uint64_t k) {
            const std::string image = work.file("crash" + std::to_string(k) + ".img");
            fixtures::Run("cp --sparse=always " + fixtures::Quote(original) + " " + fixtures::Quote(image));
            // Forks once more, because the crash ends the process it happens in and this child
            // must live on to examine the image.
            const int status = RunUntilCrash(image, k, operation);
            const std::string report = status == plat::CRASH_EXIT_STATUS ? next(image) : "ran " + std::to_string(status);
            fixtures::Run("rm -f " + fixtures::Quote(image));
            return report;
        },
        judge);
}

std::unique_ptr<fixtures::TempDir> FastTempDir() {
    const char* saved = getenv("TMPDIR");
    // Copied, because setenv may invalidate what getenv returned.
    const std::string kept = saved ? saved : "";
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    auto dir = std::make_unique<fixtures::TempDir>();
    if (saved) setenv("TMPDIR", kept.c_str(), 1);
    else unsetenv("TMPDIR");
    return dir;
}

}  // namespace faultloop
