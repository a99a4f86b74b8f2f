// Fault injection for tests: unreadable or unwritable sectors, and a crash
// after a given number of writes.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/faults.h"

namespace plat {
namespace {

// Decides from one process-wide list of rules which sector transfers fail, and from a separate
// write counter when the process ends. AddFault and ParseFaultPlan append rules. CheckFault
// answers with the first one that applies and uses up its skip and tries counts, so it must be
// asked once per transfer: asking again can give another answer. NoteWrite advances the counter.
struct Rule {
    FaultOp op;
    int disk;
    uint64_t first, count;
    uint32_t error;
    int tries;  // < 0: always
    int skip;   // transfers that still succeed first
};

std::vector<Rule>& Rules() {
    static std::vector<Rule> rules;
    return rules;
}
uint64_t g_writes = 0;
uint64_t g_crashAfter = 0;

bool ParseNumber(const std::string& s, uint64_t* out) {
    // Nineteen digits always fit in 64 bits, so the sum below cannot wrap.
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    *out = v;
    return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t pos = 0;
    for (;;) {
        size_t end = s.find(sep, pos);
        parts.push_back(s.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return parts;
}

}  // namespace

void AddFault(FaultOp op, int disk, uint64_t first, uint64_t count, uint32_t os2Error, int tries, int skip) {
    if (count == 0 || os2Error == 0) return;
    Rules().push_back(Rule{op, disk, first, count, os2Error, tries, skip < 0 ? 0 : skip});
}

void CrashAfterWrites(uint64_t n) {
    g_crashAfter = n;
    // Counting restarts here, so n means writes from this call on.
    g_writes = 0;
}

void ClearFaults() {
    Rules().clear();
    g_crashAfter = 0;
    g_writes = 0;
}

uint64_t WriteCount() { return g_writes; }

APIRET CheckFault(FaultOp op, int disk, uint64_t lba, uint32_t n) {
    for (Rule& r : Rules()) {
        if (r.op != op || r.disk != disk || r.tries == 0) continue;
        // One shared sector is enough: a rule for sector 100 fails a transfer of 96 to 103, but
        // not one starting at 101.
        if (lba + n <= r.first || lba >= r.first + r.count) continue;
        // A rule still skipping lets the search go on, so a later rule for the same sectors can
        // fail this very transfer.
        if (r.skip > 0) {
            r.skip--;
            continue;
        }
        if (r.tries > 0) r.tries--;
        return r.error;
    }
    return NO_ERROR;
}

void NoteWrite() {
    g_writes++;
    // With a limit of 3 the third write is flushed too before the process ends; _exit runs no
    // destructors or exit handlers.
    if (g_crashAfter != 0 && g_writes >= g_crashAfter) {
        FlushAllDisks();
        _exit(CRASH_EXIT_STATUS);
    }
}

void LimitFaultsToImages() {
    auto& rules = Rules();
    // After an erase the next rule moves into slot i, so i stays.
    for (size_t i = 0; i < rules.size();) {
        if (!DiskIsImage(rules[i].disk)) rules.erase(rules.begin() + long(i));
        else i++;
    }
}

bool ParseFaultPlan(const std::string& plan, std::string* error) {
    // Rules are gathered here first, so a bad entry leaves the active plan unchanged.
    std::vector<Rule> parsed;
    uint64_t crash = 0;
    for (const std::string& entry : Split(plan, ';')) {
        if (entry.empty()) continue;
        std::vector<std::string> f = Split(entry, ':');
        if (f[0] == "crash" && f.size() == 2) {
            if (!ParseNumber(f[1], &crash) || crash == 0) { *error = "bad crash count in '" + entry + "'"; return false; }
            continue;
        }
        if ((f[0] != "r" && f[0] != "w") || f.size() < 3 || f.size() > 6) {
            *error = "unknown entry '" + entry + "'";
            return false;
        }
        // "r:0:100" means one sector, error 23, failing without limit; "w:1:63:2:29:3" fails three
        // writes touching sectors 63 or 64.
        uint64_t disk, first, count = 1, err = f[0] == "r" ? 23 : 29, tries = 0;
        bool ok = ParseNumber(f[1], &disk) && disk < MAX_PHYS_DISKS && ParseNumber(f[2], &first);
        if (ok && f.size() > 3) ok = ParseNumber(f[3], &count) && count > 0;
        if (ok && f.size() > 4) ok = ParseNumber(f[4], &err) && err > 0 && err < 0x10000;
        if (ok && f.size() > 5) ok = ParseNumber(f[5], &tries) && tries > 0 && tries < 0x7FFFFFFF;
        if (!ok) { *error = "bad numbers in '" + entry + "'"; return false; }
        parsed.push_back(Rule{f[0] == "r" ? FaultOp::Read : FaultOp::Write, int(disk), first, count,
                              uint32_t(err), f.size() > 5 ? int(tries) : -1, 0});
    }
    for (const Rule& r : parsed) Rules().push_back(r);
    if (crash) CrashAfterWrites(crash);
    return true;
}

}  // namespace plat
