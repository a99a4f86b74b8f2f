// Captures the engine's trace lines (the echo to standard output) in a test.
#pragma once
#include <cstdint>
#include <string>

class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    // Everything traced since construction or the last Clear.
    std::string Text();
    void Clear();
    bool Contains(const std::string& s) { return Text().find(s) != std::string::npos; }

private:
    int savedStdout_;
    int fd_;
    uint8_t savedFlags_;
};
