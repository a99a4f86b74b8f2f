// Booting a disk image in QEMU and reading the text its boot code shows.
#pragma once
#include <string>

namespace fixtures {

// The QEMU that can boot a PC image, or null.
const char* FindQemu();
// Boots `image` as the first disk and returns the VGA text screen once it
// holds `waitFor` (or after about 15 s); `dir` takes the monitor socket and
// the memory dump.
std::string BootScreen(const std::string& image, const std::string& waitFor, const std::string& dir);

}  // namespace fixtures
