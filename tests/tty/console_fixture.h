// A console for tests: the screen and the log go into memory streams, the
// keys come from a script.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/kvlib.h"
#include "tty/console.h"
#include "tty/keysource.h"

// A FILE* whose bytes can be read back.
class MEMORY_STREAM {
public:
    MEMORY_STREAM() { file_ = open_memstream(&data_, &size_); }
    ~MEMORY_STREAM() {
        if (file_) fclose(file_);
        free(data_);
    }
    MEMORY_STREAM(const MEMORY_STREAM&) = delete;
    MEMORY_STREAM& operator=(const MEMORY_STREAM&) = delete;
    FILE* File() const { return file_; }
    std::string Text() {
        fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_ = nullptr;
};

class ConsoleFixture : public ::testing::Test {
protected:
    MEMORY_STREAM screen;
    MEMORY_STREAM log;

    void SetUp() override {
        ConsoleSetOutput(screen.File());
        SetConsoleEncoding(TERM_OEM);
        InitNumberFormat();
        while (kvTestUserBreak() != RC_OK) {}
    }
    void TearDown() override {
        ConsoleSetKeySource(nullptr);
        ConsoleDetachLog();
        ConsoleSetOutput(nullptr);
    }
    // The keys to come.
    void Keys(const std::string& bytes) { ConsoleSetKeySource(new SCRIPT_KEY_SOURCE(bytes)); }
    void WithLog() { ConsoleAttachLog(log.File()); }
};
