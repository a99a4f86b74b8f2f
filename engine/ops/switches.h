// The values the engine was started with, and the switch lookup.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

enum : uint32_t { START_HAS_PATH = 0x01, START_HAS_ARGV = 0x02 };

struct ENGINE_START_VALUES {
    uint32_t Mode;
    uint32_t CharSet;          // the interface's character set for names
    const char* ProgramPath;
    char** Argv;
    uint32_t Argc;
};
extern ENGINE_START_VALUES g_Start;

// Finds "/NAME" or "-NAME" (case ignored, NAME a prefix of the argument).
// With wantsValue the value follows '=' or is the next argument.
RC FindSwitch(const char* name, const char** value, int wantsValue);
