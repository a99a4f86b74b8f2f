// File search over FAT and NTFS volumes with wildcards, and the lookup of
// the Windows NT system directory built on it.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/core/dirlist.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/repairs/repairs.h"
#include "engine/volumes/volume.h"

namespace {

// FileFind walks a directory tree with an explicit stack instead of recursion: it lists one
// directory, tests each name with WildcardMatch, pushes subdirectories and pops the next one until
// the stack is empty. IsNtSystemRoot calls it once per required file, and FindNtSystemRoot first
// tries fixed directory names, then derives candidates from a search of the whole volume. Paths
// are limited to 260 characters throughout, so the path buffers hold 261 bytes with the closing
// zero.
constexpr uint32_t MAX_PATH_CHARS = 260;
constexpr char ANY_FILE[] = "*.*";
constexpr uint8_t DIRECTORY_ATTRIBUTE = 0x10;

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// A name without an extension stands for "NAME.": the rest of a pattern
// matches it when it is a "." and stars, or stars only.
bool MatchesEmpty(const char* p) {
    if (*p == '.') p++;
    while (*p == '*') p++;
    return *p == 0;
}

// The paths still to be searched; heap copies.
class PATH_STACK {
public:
    // The stack owns its copies, so paths left over when a search stops on an error are freed
    // here.
    ~PATH_STACK() {
        while (count_) kvFreeMemoryT(&items_[--count_]);
        if (items_) kvFreeMemoryT(&items_);
    }
    bool Empty() const { return count_ == 0; }
    // The array doubles from 64 slots. When either allocation fails, the paths already stacked
    // stay intact and count_ is unchanged.
    RC Push(const char* path) {
        if (count_ == capacity_) {
            const uint32_t capacity = capacity_ ? capacity_ * 2 : 64;
            char** grown = nullptr;
            if (kvGetMemoryT(capacity, &grown) != RC_OK || !grown) return RC_NO_MEMORY;
            if (count_) memcpy(grown, items_, count_ * sizeof *items_);
            if (items_) kvFreeMemoryT(&items_);
            items_ = grown;
            capacity_ = capacity;
        }
        const uint32_t n = uint32_t(strlen(path)) + 1;
        char* copy = nullptr;
        if (kvGetMemoryT(n, &copy) != RC_OK || !copy) return RC_NO_MEMORY;
        memcpy(copy, path, n);
        items_[count_++] = copy;
        return RC_OK;
    }
    // The last path pushed, into a buffer of MAX_PATH_CHARS + 1.
    void Pop(char* path) {
        // The caller must check Empty() first: with count_ at 0 the decrement would wrap around.
        char* top = items_[--count_];
        snprintf(path, MAX_PATH_CHARS + 1, "%s", top);
        kvFreeMemoryT(&top);
    }

private:
    char** items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

// Only the FAT volume is compared with pi; when it stands on another partition the choice falls to
// ntfs, and a null choice gives RC_BAD_ARGUMENT.
RC ListEntries(PARTITION_INFO* pi, VOLUME* fat, VOLUME* ntfs, DIRLIST* list, const char* path) {
    VOLUME* v = fat && (!pi || fat->Partition == pi) ? fat : ntfs;
    return v ? v->ListDirectory(list, path) : RC(RC_BAD_ARGUMENT);
}

// A name read from a disk that can stand in a path: no separator, drive
// colon or control character, not "." or "..".
bool IsPathName(const char* name) {
    // Following "." or ".." would lead the walk back into directories it has already listed.
    if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    for (const char* c = name; *c; c++)
        if (*c == '\\' || *c == '/' || *c == ':' || uint8_t(*c) < 0x20) return false;
    return true;
}

// Cuts the copy at size - 1 characters and always closes it, so size must be at least 1. Each
// character keeps its position, which FindNtSystemRoot relies on.
void UpperCopy(char* dst, const char* src, uint32_t size) {
    uint32_t i = 0;
    for (; src[i] && i + 1 < size; i++) dst[i] = Upper(src[i]);
    dst[i] = 0;
}

}  // namespace

// Walks both strings in step and calls itself only for what follows a star. With "*.*" and "WINNT"
// the star tries each suffix of the name against ".*"; all fail until the empty one, which
// MatchesEmpty accepts.
uint32_t WildcardMatchAt(const char* p, const char* n) {
    if (!p || !n) return WILDCARD_MISMATCH;
    for (;;) {
        if (*p == '\\') return WILDCARD_BACKSLASH;
        if (*p == 0) return *n == 0 ? WILDCARD_MATCH : WILDCARD_NAME_LONGER;
        if (*p == '*') {
            while (*p == '*') p++;
            if (*p == 0) return WILDCARD_MATCH;
            // The star takes ever more of the name; where it cannot take
            // the rest, the name did not fit.
            for (const char* s = n;; s++) {
                const uint32_t r = WildcardMatchAt(p, s);
                if (r == WILDCARD_MATCH || r == WILDCARD_BACKSLASH) return r;
                // The empty rest of the name has been tried too, so no longer run is left for the
                // star. If the name was already empty on entry, the inner code is passed on.
                if (!*s) return s == n ? r : WILDCARD_MISMATCH;
            }
        }
        if (*n == 0) return MatchesEmpty(p) ? WILDCARD_MATCH : WILDCARD_NAME_ENDED;
        if (*p != '?' && Upper(*p) != Upper(*n)) return WILDCARD_MISMATCH;
        p++;
        n++;
    }
}

uint32_t WildcardMatch(const char* pattern, const char* name) { return WildcardMatchAt(pattern, name); }

// Matches are appended to result, which is not cleared first; those added before an error stay in
// it. Finding nothing is still RC_OK, so callers have to look at Count.
RC FileFind(PARTITION_INFO* pi, VOLUME* fat, VOLUME* ntfs, uint32_t flags, const char* path,
            DIRLIST* result) {
    if (!path || path[0] != '\\') return RC_PATH_NOT_FOUND;
    const size_t length = strlen(path);
    if (length > MAX_PATH_CHARS) return RC_INVALID_PATH;
    const char* last = strrchr(path, '\\');
    char current[MAX_PATH_CHARS + 1], pattern[MAX_PATH_CHARS + 1];
    const uint32_t dirLength = uint32_t(last - path);
    // "\NTLDR" has its only separator at 0 and is searched in "\"; "\DIR\*.EXE" gives the
    // directory "\DIR" and the pattern "*.EXE".
    if (dirLength == 0) snprintf(current, sizeof current, "\\");
    else snprintf(current, sizeof current, "%.*s", int(dirLength), path);
    UpperCopy(pattern, last[1] ? last + 1 : ANY_FILE, sizeof pattern);

    // A loop of directories ends at the volume's limit; without a volume the
    // first listing fails.
    const uint32_t bound = fat ? fat->DirectoryLimit() : ntfs ? ntfs->DirectoryLimit() : 1;
    PATH_STACK stack;
    uint32_t visited = 0;
    RC rc = RC_OK;
    for (;;) {
        kvTrace("\nFileFind: Getting Files from %s", current);
        DIRLIST entries;
        rc = ++visited > bound ? RC_BAD_SUBDIRECTORY : ListEntries(pi, fat, ntfs, &entries, current);
        // A failed Push or Add sets rc, which ends this loop and is then returned below.
        for (uint32_t i = 0; rc == RC_OK && i < entries.Count; i++) {
            const char* name = entries.Items[i].Name;
            const uint32_t attributes = entries.Items[i].Value;
            if (!IsPathName(name)) continue;
            char full[MAX_PATH_CHARS + 1];
            // The root already is a "\", so it is replaced by an empty string; otherwise its
            // entries would begin with two separators.
            const int n = snprintf(full, sizeof full, "%s\\%s", strcmp(current, "\\") == 0 ? "" : current, name);
            // An entry whose full path is too long is passed over without an error, and such a
            // directory is not entered.
            if (n < 0 || uint32_t(n) > MAX_PATH_CHARS) continue;
            // In a subdirectory search a directory is only queued and never compared with the
            // pattern.
            if ((flags & SEARCH_SUBDIRECTORIES) && (attributes & DIRECTORY_ATTRIBUTE)) {
                kvTrace("\nFileFind: Push directory %s", full);
                rc = stack.Push(full);
                continue;
            }
            char upper[MAX_PATH_CHARS + 1];
            UpperCopy(upper, name, sizeof upper);
            if (WildcardMatch(pattern, upper) == WILDCARD_MATCH && result) rc = result->Add(full, 0);
        }
        if (rc != RC_OK) {
            kvTrace("\nError %d traversing directories at %s", int(rc), current);
            return rc;
        }
        if (stack.Empty()) {
            kvTrace("\nFileFind: No more directories on stack");
            break;
        }
        // The directory pushed last is listed next, so the walk goes deep before it goes wide.
        stack.Pop(current);
        kvTrace("\nFileFind: Pop directory %s", current);
    }
    if (result) {
        kvTrace("\nFileFind: View List\n------------------------");
        for (uint32_t i = 0; i < result->Count; i++) kvTrace("\nFileFind: %s", result->Items[i].Name);
    }
    return RC_OK;
}

// Each format takes dir without a trailing "\": "\WINNT" gives "\WINNT\system32\ntoskrnl.exe". The
// first file that fails ends the check.
RC IsNtSystemRoot(PARTITION_INFO* pi, VOLUME* fat, VOLUME* ntfs, const char* dir) {
    static const char* const FILES[] = {
        "%s\\system32\\ntoskrnl.exe",     "%s\\system32\\config\\sam",      "%s\\system32\\config\\software",
        "%s\\system32\\config\\security", "%s\\system32\\config\\system",   "%s\\system32\\config\\system.alt",
    };
    if (!dir) return RC_BAD_ARGUMENT;
    for (const char* format : FILES) {
        char path[MAX_PATH_CHARS + 1];
        const int n = snprintf(path, sizeof path, format, dir);
        if (n < 0 || uint32_t(n) > MAX_PATH_CHARS) return RC_INVALID_PATH;
        // A search without a list tells only that the directory exists; the
        // file itself must be found.
        DIRLIST found;
        RC rc = FileFind(pi, fat, ntfs, SEARCH_STANDARD, path, &found);
        if (rc == RC_OK && found.Count == 0) rc = RC_FILE_NOT_FOUND;
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

RC FindNtSystemRoot(PARTITION_INFO* pi, VOLUME* fat, VOLUME* ntfs, char* dir, uint32_t size) {
    if (!dir || size == 0) return RC_BAD_ARGUMENT;
    dir[0] = 0;
    // A root that does not fit with its closing zero is refused, not cut; "\WINNT" needs a size of
    // 7. The caller then goes on to the next candidate.
    auto take = [&](const char* root) {
        if (strlen(root) + 1 > size) return false;
        snprintf(dir, size, "%s", root);
        return true;
    };
    // The usual names cost a few directory listings, while the search below reads the whole tree.
    // An error from a candidate only rules that candidate out.
    for (const char* root : {"\\WINNT", "\\WINNT35"})
        if (IsNtSystemRoot(pi, fat, ntfs, root) == RC_OK && take(root)) return RC_OK;

    DIRLIST hits;
    RC rc = FileFind(pi, fat, ntfs, SEARCH_SUBDIRECTORIES, "\\ntoskrnl.exe", &hits);
    if (rc != RC_OK) return rc;
    for (uint32_t i = 0; i < hits.Count; i++) {
        char upper[MAX_PATH_CHARS + 1];
        UpperCopy(upper, hits.Items[i].Name, sizeof upper);
        // A hit outside a system32 directory is skipped. The match is on the upper-case copy, but
        // the root is cut from the original name at the same offset:
        // "\WinNT\System32\ntoskrnl.exe" has it at 6 and gives "\WinNT".
        const char* system32 = strstr(upper, "\\SYSTEM32");
        if (!system32) continue;
        char root[MAX_PATH_CHARS + 1];
        snprintf(root, sizeof root, "%.*s", int(system32 - upper), hits.Items[i].Name);
        if (IsNtSystemRoot(pi, fat, ntfs, root) == RC_OK && take(root)) return RC_OK;
    }
    return RC_OK;
}
