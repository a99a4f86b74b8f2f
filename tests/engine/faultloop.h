// Loops over every write of an operation: for each k the operation runs in
// a child process of its own on a fresh copy of the image, with the k-th
// write failing or the process ending right after it, and the child's
// findings come back as a line of text for the test to judge.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/fixtures.h"

namespace faultloop {

// What one whole run of an operation did: its writes, the writes done when
// cancel stopped being offered (0 when it always was) and its result.
struct PROBE {
    uint64_t Writes = 0;
    uint64_t BeforeNoReturn = 0;
    unsigned long Result = 0;
};

// Runs `operation` once on `image` (the engine opened on it) in a child
// process and counts its writes.
PROBE Probe(const std::string& image, const std::function<unsigned long()>& operation);

// For k = 1 .. count, `parallel` at a time: a child runs `child(k)` and
// what it returns reaches `judge(k, text)` here, in the order of k. A
// child that dies gives the text "died N" with its status.
void ForEach(uint64_t count, int parallel, const std::function<std::string(uint64_t)>& child,
             const std::function<void(uint64_t, const std::string&)>& judge);

// Runs `operation` on `image` in a child process that ends right after
// the k-th write; its exit status (the crash status when the plan ended it).
int RunUntilCrash(const std::string& image, uint64_t k, const std::function<unsigned long()>& operation);

// For k = 1 .. writes, `parallel` at a time: `operation` on a fresh copy of
// `original` in `work`, cut short after the k-th write; then, in a child,
// `next(image)` on what it left, and `judge(k, text)` here with what that
// returned ("ran N" when the operation was not cut short).
void CrashAtEveryWrite(const std::string& original, const fixtures::TempDir& work, uint64_t writes, int parallel,
                       const std::function<unsigned long()>& operation,
                       const std::function<std::string(const std::string&)>& next,
                       const std::function<void(uint64_t, const std::string&)>& judge);

// A directory for the images of the children, in memory when it can be
// had (every table write is flushed, and a flush to a real disk is slow).
std::unique_ptr<fixtures::TempDir> FastTempDir();

}  // namespace faultloop
