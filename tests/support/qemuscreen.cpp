/*
 * Starts QEMU in the background through the shell and drives it over its monitor, a Unix socket.
 * BootScreen connects, then has the text memory dumped to a file again and again until the wanted
 * text shows or the rounds run out. QEMU is told to quit and then killed, whether or not the text
 * came.
 */
#include "tests/support/qemuscreen.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/fixtures.h"

namespace fixtures {

namespace {

// The socket appears only some time after QEMU is started, so this tries 100 times, 50 ms apart,
// with a new socket each time; -1 when none connects.
int ConnectMonitor(const std::string& path) {
    for (int i = 0; i < 100; i++) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// The text on the VGA screen, read from QEMU's text-mode memory: every
// other byte of the 80 x 25 cells.
std::string ScreenText(int monitor, const std::string& dump) {
    const std::string cmd = "pmemsave 0xb8000 4000 \"" + dump + "\"\n";
    if (write(monitor, cmd.data(), cmd.size()) != ssize_t(cmd.size())) return "";
    // The monitor's reply is not read; the pause gives QEMU time to write the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ifstream f(dump, std::ios::binary);
    std::string cells((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string text;
    // Skips the attribute bytes. Rows follow one another without line breaks, 80 characters each.
    for (size_t i = 0; i < cells.size(); i += 2) text += cells[i];
    return text;
}

}  // namespace

const char* FindQemu() {
    // The last tool found wins, so qemu-system-x86_64 is preferred when both exist.
    const char* qemu = nullptr;
    for (const char* q : {"qemu-system-i386", "qemu-system-x86_64"})
        if (HaveTool(q)) qemu = q;
    return qemu;
}

std::string BootScreen(const std::string& image, const std::string& waitFor, const std::string& dir) {
    const char* qemu = FindQemu();
    if (!qemu) return "";
    const std::string sock = dir + "/monitor", dump = dir + "/screen";
    // QEMU's output is redirected so that the shell prints only the process id from echo $!,
    // needed for the kill below.
    const std::string cmd = std::string(qemu) + " -display none -no-reboot -m 16 -drive file=" + Quote(image) +
                            ",format=raw,if=ide -monitor unix:" + Quote(sock) + ",server,nowait >/dev/null 2>&1 & echo $!";
    std::string pid;
    if (Run(cmd, &pid) != 0) return "";
    const int monitor = ConnectMonitor(sock);
    std::string screen;
    for (int i = 0; monitor >= 0 && i < 60 && screen.find(waitFor) == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        screen = ScreenText(monitor, dump);
    }
    if (monitor >= 0) {
        const std::string quit = "quit\n";
        (void)!write(monitor, quit.data(), quit.size());
        close(monitor);
    }
    // Also ends a QEMU whose monitor never answered; the final true hides the failure when it has
    // already quit.
    Run("kill " + pid + " 2>/dev/null; true");
    return screen;
}

}  // namespace fixtures
