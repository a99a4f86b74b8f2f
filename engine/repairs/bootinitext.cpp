// The text work of the "\BOOT.INI" repair: the ARC paths of one disk's
// partitions renumbered after a partition of that disk went or came, and
// the "default=" entry kept pointing at the same system.
#include <cstring>
#include <string>

#include "engine/core/heap.h"
#include "engine/repairs/repairs.h"

namespace {

constexpr char DEFAULT_KEY[] = "default=";
constexpr char SECTION[] = "[operating systems]";
constexpr char ARC_PREFIX[] = "multi(0)disk(0)rdisk(";
constexpr char PARTITION_KEY[] = "partition(";
constexpr char MULTI_PREFIX[] = "multi(0)";
constexpr char NO_DEFAULT[] = "C:\\";
constexpr uint32_t MAX_DIGITS = 5;     // larger numbers are no partition numbers

constexpr uint32_t Len(const char* s) { return uint32_t(std::char_traits<char>::length(s)); }

// What happens to the default entry.
enum class DefaultFix { None, Replace, Lower, Raise };

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// A view of the text; every position lies in [0, n].
struct TEXT {
    const char* p;
    uint32_t n;

    bool At(uint32_t i, const char* key) const {
        uint32_t k = Len(key);
        return i <= n && n - i >= k && memcmp(p + i, key, k) == 0;
    }
    // The first place of key at or after i, or n.
    uint32_t Find(uint32_t i, const char* key) const {
        for (; i < n; i++)
            if (At(i, key)) return i;
        return n;
    }
    // The first CR or LF at or after i, or n.
    uint32_t LineEnd(uint32_t i) const {
        while (i < n && !IsLineEnd(p[i])) i++;
        return i;
    }
    // The start of the line after the one that ends at e (CR LF, LF or CR).
    uint32_t NextLine(uint32_t e) const {
        if (e >= n) return n;
        if (p[e] == '\r' && e + 1 < n && p[e + 1] == '\n') return e + 2;
        return e + 1;
    }
    uint32_t SkipBlanks(uint32_t i, uint32_t end) const {
        while (i < end && IsBlank(p[i])) i++;
        return i;
    }
    uint32_t TrimEnd(uint32_t start, uint32_t end) const {
        while (end > start && IsBlank(p[end - 1])) end--;
        return end;
    }
    // A decimal number of 1 to MAX_DIGITS digits closed by ")" before end;
    // *i moves to the first digit's end.
    bool Number(uint32_t* i, uint32_t end, uint32_t* value) const {
        uint32_t j = *i, v = 0;
        while (j < end && j - *i < MAX_DIGITS && p[j] >= '0' && p[j] <= '9') v = v * 10 + uint32_t(p[j++] - '0');
        if (j == *i || j >= end || p[j] != ')') return false;
        *i = j;
        *value = v;
        return true;
    }
};

// An output buffer of fixed capacity from the engine heap.
class OUTPUT {
public:
    char* P = nullptr;
    uint32_t N = 0;
    uint32_t Capacity = 0;
    bool Overflow = false;

    ~OUTPUT() {
        if (P) kvFreeMemoryT(&P);
    }
    RC Make(uint64_t capacity) {
        if (capacity > 0xFFFFFFF0u) return RC_NO_MEMORY;
        Capacity = uint32_t(capacity) + 1;
        return kvGetMemoryT(Capacity, &P) == RC_OK && P ? RC_OK : RC_NO_MEMORY;
    }
    void Put(const char* s, uint32_t k) {
        if (Overflow || Capacity - N < k) {
            Overflow = true;
            return;
        }
        memcpy(P + N, s, k);
        N += k;
    }
    void PutNumber(uint32_t v) {
        char digits[12];
        uint32_t k = 0;
        do {
            digits[k++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        while (k) Put(&digits[--k], 1);
    }
    char* Take() {
        char* p = P;
        P = nullptr;
        return p;
    }
};

// The value of the first "default=": [*start, *end) with trailing blanks
// left out; false when there is none.
bool DefaultValue(const TEXT& t, uint32_t* key, uint32_t* start, uint32_t* end) {
    uint32_t k = t.Find(0, DEFAULT_KEY);
    if (k == t.n) return false;
    *key = k;
    *start = k + Len(DEFAULT_KEY);
    *end = t.TrimEnd(*start, t.LineEnd(*start));
    return true;
}

// True when the line's path at i (up to its "=") is the default value.
bool IsDefaultLine(const TEXT& t, uint32_t i, uint32_t lineEnd, const TEXT& value) {
    if (value.n == 0 || lineEnd - i < value.n) return false;
    for (uint32_t k = 0; k < value.n; k++)
        if (Upper(t.p[i + k]) != Upper(value.p[k])) return false;
    uint32_t after = i + value.n;
    return after == lineEnd || t.p[after] == '=' || IsBlank(t.p[after]);
}

// One pass over the entries below the section header.
RC RenumberLines(const TEXT& t, uint32_t mode, uint32_t rdisk, uint32_t n, OUTPUT* out, DefaultFix* fix) {
    *fix = DefaultFix::None;
    uint32_t key = 0, vs = 0, ve = 0;
    TEXT value{t.p, 0};
    if (DefaultValue(t, &key, &vs, &ve)) value = TEXT{t.p + vs, ve - vs};

    uint32_t header = t.Find(0, SECTION);
    if (header == t.n) {
        out->Put(t.p, t.n);
        return RC_OK;
    }
    uint32_t line = t.NextLine(t.LineEnd(header));
    out->Put(t.p, line);
    while (line < t.n) {
        const uint32_t end = t.LineEnd(line), next = t.NextLine(end);
        const uint32_t i = t.SkipBlanks(line, end);
        uint32_t j = i + Len(ARC_PREFIX), disk = 0, k = 0, numStart = 0;
        bool arc = t.At(i, ARC_PREFIX) && j <= end && t.Number(&j, end, &disk) && disk == rdisk;
        if (arc) {
            j++;  // ")"
            arc = t.At(j, PARTITION_KEY) && (numStart = j + Len(PARTITION_KEY)) <= end;
        }
        uint32_t numEnd = numStart;
        if (arc) arc = t.Number(&numEnd, end, &k);
        const bool isDefault = arc && IsDefaultLine(t, i, end, value);

        if (!arc || k < n) {
            out->Put(t.p + line, next - line);
        } else if (mode == BOOTINI_PARTITION_DELETED && k == n) {
            // The line goes with its line end.
            if (isDefault) *fix = DefaultFix::Replace;
        } else {
            const bool lower = mode == BOOTINI_PARTITION_DELETED;
            out->Put(t.p + line, numStart - line);
            out->PutNumber(lower ? k - 1 : k + 1);
            out->Put(t.p + numEnd, next - numEnd);
            if (isDefault) *fix = lower ? DefaultFix::Lower : DefaultFix::Raise;
        }
        line = next;
    }
    return out->Overflow ? RC_INTERNAL : RC_OK;
}

// The new default value: the first "multi(0)" path after the default line
// (or "C:\"), or the old value with its partition number moved by one.
void NewDefault(const TEXT& t, uint32_t vs, uint32_t ve, DefaultFix fix, OUTPUT* out) {
    if (fix == DefaultFix::Replace) {
        for (uint32_t line = t.NextLine(t.LineEnd(ve)); line < t.n;) {
            const uint32_t end = t.LineEnd(line);
            const uint32_t i = t.SkipBlanks(line, end);
            if (t.At(i, MULTI_PREFIX)) {
                uint32_t eq = i;
                while (eq < end && t.p[eq] != '=') eq++;
                out->Put(t.p + i, t.TrimEnd(i, eq) - i);
                return;
            }
            line = t.NextLine(end);
        }
        out->Put(NO_DEFAULT, Len(NO_DEFAULT));
        return;
    }
    uint32_t p = vs;
    while (p < ve && !t.At(p, PARTITION_KEY)) p++;
    uint32_t numStart = p + Len(PARTITION_KEY), numEnd = numStart, k = 0;
    if (p >= ve || numStart > ve || !t.Number(&numEnd, ve, &k) || (fix == DefaultFix::Lower && k == 0)) {
        out->Put(t.p + vs, ve - vs);
        return;
    }
    out->Put(t.p + vs, numStart - vs);
    out->PutNumber(fix == DefaultFix::Lower ? k - 1 : k + 1);
    out->Put(t.p + numEnd, ve - numEnd);
}

}  // namespace

RC RenumberArcPaths(const char* text, uint32_t length, uint32_t mode, uint32_t rdisk, uint32_t n, char** out,
                    uint32_t* outLength, uint32_t* capacity) {
    *out = nullptr;
    *outLength = 0;
    *capacity = 0;
    if (mode != BOOTINI_PARTITION_DELETED && mode != BOOTINI_PARTITION_ADDED) return RC_BAD_ARGUMENT;
    const TEXT t{text, length};

    // A renumbered entry is at least as long as the ARC prefix and grows by
    // one digit at most.
    OUTPUT lines;
    RC rc = lines.Make(uint64_t(length) + length / Len(ARC_PREFIX) + 16);
    DefaultFix fix = DefaultFix::None;
    if (rc == RC_OK) rc = RenumberLines(t, mode, rdisk, n, &lines, &fix);
    if (rc != RC_OK) return rc;

    const TEXT o{lines.P, lines.N};
    uint32_t key = 0, vs = 0, ve = 0;
    if (fix == DefaultFix::None || !DefaultValue(o, &key, &vs, &ve)) {
        if (lines.Capacity < length) return RC_INTERNAL;
        *outLength = lines.N;
        *capacity = lines.Capacity;
        *out = lines.Take();
        return RC_OK;
    }
    // The default rebuilt: the text up to its value, the new value, the rest.
    OUTPUT result;
    rc = result.Make(uint64_t(o.n) * 2 + length + 16);
    if (rc != RC_OK) return rc;
    result.Put(o.p, vs);
    NewDefault(o, vs, ve, fix, &result);
    result.Put(o.p + ve, o.n - ve);
    if (result.Overflow) return RC_INTERNAL;
    *outLength = result.N;
    *capacity = result.Capacity;
    *out = result.Take();
    return RC_OK;
}
