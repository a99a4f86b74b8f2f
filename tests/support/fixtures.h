// Test fixtures: scratch directories, disk images, running the real tools.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// A scratch directory removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Creates (or truncates) a sparse file of the given size.
void MakeSparseFile(const std::string& path, uint64_t bytes);
// Runs a shell command; returns its exit status and, when out is given, stdout.
int Run(const std::string& command, std::string* out = nullptr);
// Runs a command and fails the current test when its status is not 0.
std::string RunOk(const std::string& command);
// Quotes a text for the shell.
std::string Quote(const std::string& s);

// Points CORVALE_DISKS at the given images and forgets the layer's state.
void UseDisks(const std::vector<std::string>& paths);

// Reads or writes sectors of an image file directly (not through the engine).
std::vector<uint8_t> ReadImage(const std::string& path, uint64_t sector, uint32_t count);
void WriteImage(const std::string& path, uint64_t sector, const std::vector<uint8_t>& data);
// A checksum of a byte range of a file, for unchanged-region checks.
std::string Sha256(const std::string& path, uint64_t offset = 0, uint64_t length = UINT64_MAX);

// True when a command exists on PATH.
bool HaveTool(const std::string& name);

// A loop device over an image, detached when the object goes away; `dev`
// is empty when none could be had (the test then skips).
struct LoopDevice {
    std::string dev;
    explicit LoopDevice(const std::string& image);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
};

}  // namespace fixtures
