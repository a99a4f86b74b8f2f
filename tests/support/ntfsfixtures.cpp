/*
 * Finds the prepared NTFS images, loads what is known about them and checks images against their
 * manifests. Each fixture is an image with .info, .manifest and .stamp files beside it. A test
 * asks Unavailable first, then calls Load, and works on a Copy when it means to write, so the
 * shared image stays unchanged. Verify then compares an image with a manifest through the Python
 * tool.
 */
#include "tests/support/ntfsfixtures.h"

#include <sys/stat.h>

#include <fstream>

#include "tests/support/fixtures.h"

namespace ntfsfixtures {

namespace {

std::string Dir() { return CORVALE_NTFS_FIXTURES_DIR; }
std::string Image(const std::string& name) { return Dir() + "/" + name + ".img"; }

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A missing key and an empty value both give 0, so callers cannot tell them from a real zero.
uint64_t Number(const std::map<std::string, std::string>& info, const std::string& key) {
    auto it = info.find(key);
    return it == info.end() || it->second.empty() ? 0 : std::stoull(it->second);
}

// Cuts the line into at most `most` fields, the last taking the rest with its separators: "a,b,c"
// cut at commas with most 2 gives "a" and "b,c". An empty line gives one empty field.
std::vector<std::string> Split(const std::string& line, char sep, size_t most) {
    std::vector<std::string> out;
    size_t at = 0;
    while (out.size() + 1 < most) {
        size_t next = line.find(sep, at);
        if (next == std::string::npos) break;
        out.push_back(line.substr(at, next - at));
        at = next + 1;
    }
    out.push_back(line.substr(at));
    return out;
}

}  // namespace

std::vector<std::string> Names() { return {"v12", "v12-4k", "v30", "v31", "v12-empty"}; }

std::string Unavailable(const std::string& name) {
    // Judged by the stamp file, not by the image itself.
    if (Exists(Image(name) + ".stamp")) return "";
    // The first line of this file, when there is one, is passed on as the reason.
    std::ifstream why(Dir() + "/UNAVAILABLE");
    std::string text;
    if (why && std::getline(why, text)) return "NTFS fixture " + name + " not made: " + text;
    return "NTFS fixture " + name + " not made in " + Dir() + " (the test ntfs.fixtures makes it)";
}

// Resets *f first, so a reused Fixture keeps nothing of the last one. On false it may be partly
// filled and should not be used.
bool Load(const std::string& name, Fixture* f) {
    *f = Fixture();
    f->name = name;
    f->image = Image(name);
    f->manifest = f->image + ".manifest";
    std::ifstream info(f->image + ".info"), manifest(f->manifest);
    if (!info || !manifest) return false;
    std::string line;
    while (std::getline(info, line)) {
        // Keys may hold spaces, as "records in use" does; only the first colon and space divide
        // the line.
        size_t colon = line.find(": ");
        if (colon != std::string::npos) f->info[line.substr(0, colon)] = line.substr(colon + 2);
    }
    f->version = f->info["version"];
    f->cluster = uint32_t(Number(f->info, "cluster"));
    f->record = uint32_t(Number(f->info, "record"));
    f->clusters = Number(f->info, "clusters");
    f->records = Number(f->info, "records");
    f->recordsInUse = Number(f->info, "records in use");
    struct stat st;
    if (stat(f->image.c_str(), &st) != 0) return false;
    // Uses the file's length, which includes holes, not the space it takes on disk.
    f->sectors = uint64_t(st.st_size) / 512;
    while (std::getline(manifest, line)) {
        // The columns are kind, checksum, size and path. The path comes last and takes the
        // remainder, so a tab in it does not make a fifth column.
        std::vector<std::string> col = Split(line, '\t', 4);
        if (col.size() != 4) return false;
        Entry e;
        e.path = col[3];
        // For "a/b.txt" the name is "b.txt"; a path without a slash is its own name.
        size_t slash = e.path.rfind('/');
        e.name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
        // A directory's checksum and size columns are not read, so they need not hold a number.
        if (col[0] == "dir") {
            f->directories.push_back(e);
        } else {
            e.md5 = col[1];
            e.size = std::stoull(col[2]);
            f->files.push_back(e);
        }
    }
    return true;
}

// The copy takes the fixture's name, so a second copy into the same directory replaces the first.
std::string Copy(const Fixture& fixture, const std::string& dir) {
    std::string path = dir + "/" + fixture.name + ".img";
    fixtures::RunOk("cp --sparse=always " + fixtures::Quote(fixture.image) + " " + fixtures::Quote(path));
    return path;
}

bool Verify(const std::string& image, const std::string& manifest, std::string* report) {
    std::string out;
    // Stderr is merged in, so *report also shows why the tool itself failed to run.
    int rc = fixtures::Run("python3 " + fixtures::Quote(std::string(CORVALE_TOOLS_DIR) +
                                                        "/ntfs-fixtures/ntfsfixture.py") +
                               " verify " + fixtures::Quote(image) + " " + fixtures::Quote(manifest) + " 2>&1",
                           &out);
    if (report) *report = out;
    return rc == 0;
}

std::string Md5(const std::string& data) {
    fixtures::TempDir t;
    std::string p = t.file("data");
    // The stream is a temporary that closes at the end of this statement, which puts the data in
    // the file before md5sum reads it.
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    std::string out;
    fixtures::Run("md5sum < " + fixtures::Quote(p), &out);
    // md5sum prints 32 hex digits and then the input's name, which is cut off.
    return out.substr(0, 32);
}

}  // namespace ntfsfixtures
