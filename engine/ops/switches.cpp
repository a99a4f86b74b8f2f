// Command-line switch lookup.
#include <cstring>

#include "engine/ops/switches.h"

// Looks switches up by scanning the argument vector held in g_Start, which has to be filled before
// a lookup can find anything.
ENGINE_START_VALUES g_Start;

namespace {
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; text++, prefix++) {
        char a = *text, b = *prefix;
        if (a >= 'a' && a <= 'z') a = char(a - 32);
        if (b >= 'a' && b <= 'z') b = char(b - 32);
        // The terminating null of a shorter text differs from the prefix character, so the loop
        // stops before reading past it.
        if (a != b) return false;
    }
    return true;
}
}  // namespace

RC FindSwitch(const char* name, const char** value, int wantsValue) {
    *value = nullptr;
    if (!(g_Start.Mode & START_HAS_ARGV) || !g_Start.Argv)
        return (g_Start.Mode & START_HAS_PATH) ? 1 : 0;
    // The scan runs on past a match, so with /X=1 and /X=2 the value is 2.
    for (uint32_t i = 1; i < g_Start.Argc; i++) {
        const char* arg = g_Start.Argv[i];
        if (!arg || (arg[0] != '/' && arg[0] != '-') || !StartsWithNoCase(arg + 1, name)) continue;
        *value = arg;
        if (!wantsValue) continue;
        const char* eq = strchr(arg, '=');
        if (eq) {
            *value = eq + 1;
        } else if (i + 1 < g_Start.Argc && g_Start.Argv[i + 1]) {
            *value = g_Start.Argv[++i];
        } else {
            return RC_BAD_ARGUMENT;
        }
    }
    return RC_OK;
}
