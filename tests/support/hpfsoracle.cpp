/*
 * Turns a list of jobs into one command line for the oracle tool and its printed lines back into
 * reports. Run builds the command, captures the output and hands it to Parse, which opens a report
 * at each job line and gives the lines after it to ParseLine. Parse needs no tool and also works
 * on saved text. Unavailable should be asked before Run or SelfTest.
 */
#include "tests/support/hpfsoracle.h"

#include <sstream>

#include "tests/support/fixtures.h"

namespace hpfsoracle {

namespace {

std::string Tool() { return std::string(CORVALE_TOOLS_DIR) + "/hpfs-oracle/hpfs-oracle"; }

// The part is joined to the image before quoting, so disk.img with part 5 becomes the single
// argument 'disk.img:5'.
std::string ImageArg(const std::string& image, int part) {
    return fixtures::Quote(part ? image + ":" + std::to_string(part) : image);
}

// An empty text counts as 0, while one that does not start with a number makes stoull throw.
uint64_t Number(const std::string& s) { return s.empty() ? 0 : std::stoull(s); }

// "md5: HEX  PATH" and "mtime: SECONDS  PATH" carry two spaces before the path.
bool SplitPair(const std::string& value, std::string* first, std::string* path) {
    // Splits at the first double space, so a path that holds two spaces itself stays whole.
    size_t gap = value.find("  ");
    if (gap == std::string::npos) return false;
    *first = value.substr(0, gap);
    *path = value.substr(gap + 2);
    return true;
}

// Takes words such as "bsize=512 free=100" in whatever order they come. Words without an equals
// sign and unknown keys are passed over, and a field not named keeps its value.
void ParseStatfs(const std::string& value, Statfs* st) {
    std::istringstream in(value);
    std::string field;
    while (in >> field) {
        size_t eq = field.find('=');
        if (eq == std::string::npos) continue;
        std::string key = field.substr(0, eq);
        uint64_t v = Number(field.substr(eq + 1));
        if (key == "bsize") st->bsize = v;
        else if (key == "blocks") st->blocks = v;
        else if (key == "free") st->free = v;
        else if (key == "avail") st->avail = v;
        else if (key == "files") st->files = v;
        else if (key == "ffree") st->ffree = v;
    }
    st->valid = true;
}

// Stores one line in the report by its key. SplitPair is part of the condition, so an md5, mtime
// or owner line without the gap matches no branch and, like a line with an unknown key, survives
// only in the report's text.
void ParseLine(const std::string& key, const std::string& value, Report* r) {
    std::string a, path;
    if (key == "mode") r->mode = value;
    else if (key == "image") r->image = value;
    else if (key == "part") r->part = int(Number(value));
    else if (key == "mount") {
        // Anything but "ok" is the reason the mount failed and is kept as such.
        r->mountOk = value == "ok";
        if (!r->mountOk) r->mountError = value;
    } else if (key == "kernel") r->kernelLines.push_back(value);
    else if (key == "directories") r->directories = uint32_t(Number(value));
    else if (key == "files") r->files = uint32_t(Number(value));
    else if (key == "md5" && SplitPair(value, &a, &path)) r->md5[path] = a;
    else if (key == "mtime" && SplitPair(value, &a, &path)) r->mtimes[path] = int64_t(Number(a));
    else if (key == "owner" && SplitPair(value, &a, &path)) r->owners[path] = uint32_t(Number(a));
    else if (key == "lookup-fail") r->lookupFailures.push_back(value);
    else if (key == "read-fail") r->readFailures.push_back(value);
    else if (key == "walk-fail") r->walkFailures.push_back(value);
    else if (key == "statfs") ParseStatfs(value, &r->statfs);
    else if (key == "statfs-fail") r->statfsFailures.push_back(value);
    else if (key == "fill") r->fillOk = true;
    else if (key == "fill-fail" || key == "fill-missing") r->fillFailures.push_back(key + ": " + value);
    else if (key == "verdict") r->clean = value == "clean";
}

}  // namespace

std::string Unavailable() {
    // Looks only for the emulator on PATH, not for the oracle tool.
    if (!fixtures::HaveTool("qemu-system-x86_64"))
        return "qemu-system-x86_64 is missing (make deps-test installs qemu-system-x86): HPFS oracle tests skipped";
    return "";
}

std::vector<Report> Parse(const std::string& output) {
    std::vector<Report> reports;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first colon and space, so the value may hold more of them; lines without
        // one are noise and are dropped.
        size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        // The new report is added before the line is appended to its text, so the text begins with
        // its own job line. Lines ahead of the first job have no report to go to, and boot and
        // result lines are left out too.
        if (key == "job") {
            reports.emplace_back();
            reports.back().job = int(Number(value));
        } else if (key == "boot" || key == "result" || reports.empty()) {
            continue;
        } else {
            ParseLine(key, value, &reports.back());
        }
        reports.back().text += line + "\n";
    }
    // Settled after the last line because a fill line sets fillOk no matter which failures came
    // before it.
    for (Report& r : reports)
        if (!r.fillFailures.empty()) r.fillOk = false;
    return reports;
}

bool Run(const std::vector<Job>& jobs, std::vector<Report>* reports, const Options& options,
         std::string* output) {
    std::string cmd = Tool();
    if (options.times) cmd += " --times";
    if (!options.fsType.empty()) cmd += " --fs " + fixtures::Quote(options.fsType);
    std::string mode;
    for (const Job& j : jobs) {
        std::string m = j.fillTree.empty() ? "check" : "fill";
        // The mode word is written only where it changes, and the jobs keep their order: checks of
        // a and b, then a fill of c from t, give "check a b fill c t".
        if (m != mode) cmd += " " + m;
        mode = m;
        cmd += " " + ImageArg(j.image, j.part);
        if (!j.fillTree.empty()) cmd += " " + fixtures::Quote(j.fillTree);
    }
    std::string out;
    int rc = fixtures::Run(cmd + " 2>&1", &out);
    if (output) *output = out;
    *reports = Parse(out);
    // 0 clean, 1 a fault: both ran; anything else did not
    return (rc == 0 || rc == 1) && reports->size() == jobs.size();
}

bool SelfTest(const std::string& image, int part, std::string* output) {
    std::string out;
    int rc = fixtures::Run(Tool() + " selftest " + ImageArg(image, part) + " 2>&1", &out);
    if (output) *output = out;
    // Both the exit status and the printed line must agree.
    return rc == 0 && out.find("selftest: ok") != std::string::npos;
}

}  // namespace hpfsoracle
