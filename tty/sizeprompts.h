// What the size, FAT, create, format, move and copy screens share: the
// megabyte figures and typed sizes, the engine flags, the limits object held
// in the callback object, the cluster-size and root-capacity questions and
// the new-label question.
#pragma once
#include <cstdint>
#include <string>

#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

class LIMITS;
class FAT_LIMITS;
class TTY_CALLBACK;

// ---- Megabytes ------------------------------------------------------------

// The figure a typed megabyte value is compared with: the sectors' "%.1f"
// megabyte text read back as a number.
double MegabyteValue(uint32_t sectors);
// A typed megabyte value from the figure of `low` to that of `high` (both
// included), in sectors (value x 2048, truncated). false for an answer that
// is not a number, one outside the range, and one whose sectors would not
// fit 32 bits (refused before it is converted).
bool TypedMegabytes(const char* answer, uint32_t low, uint32_t high, uint32_t* sectors);

// ---- Engine flags ---------------------------------------------------------

enum : uint32_t {
    SCREEN_FLAG_BAD_SECTORS = 0x01,     // bad-sector checking on for the current disk
    SCREEN_FLAG_EA_ERRORS = 0x02,       // OS/2 extended-attribute errors not ignored
};
// The flags of an engine call: bit 0 always considered, bit 1 with `eaBit`.
uint32_t ScreenFlags(bool eaBit);

// ---- Cluster sizes --------------------------------------------------------

// "%lu" below 1024 bytes, else "%lu" and `kbSuffix` with the size in KB.
std::string ClusterSizeText(uint32_t bytes, const char* kbSuffix = " K");

// The two numbers as whole percentages of their sum that add up to 100 (0
// and 0 when both are 0); sums past 32 bits are computed in 64 bits.
void ClusterSplit(uint32_t first, uint32_t second, uint32_t* firstPercent, uint32_t* secondPercent);
// The table of every cluster size from 512 bytes to 64 KB: used and wasted
// shares, the waste in megabytes and the partition sizes it allows.
void ClusterTable(FAT_LIMITS* limits);
// The cluster-size question: the current size and the allowed others,
// numbered. `mustChoose` offers C and no empty answer; otherwise the empty
// line keeps the size. 0 when a size was chosen or kept (the limits object
// has it), 1 when cancelled.
int ChooseClusterSize(FAT_LIMITS* limits, bool mustChoose, bool compact);
// The root-directory capacity question, on its own page or embedded in
// another screen (where the empty line keeps the capacity). 0 with *count,
// 1 when cancelled (*count untouched).
int ChooseRootCapacity(FAT_LIMITS* limits, uint32_t* count, bool embedded);

// ---- The held limits object -------------------------------------------------

// Holds a limits object for a screen's life: in the current TTY_CALLBACK
// (SetLimits) when there is one, otherwise itself; the end of the hold
// deletes it (ClearLimits).
class HELD_LIMITS {
public:
    explicit HELD_LIMITS(LIMITS* limits = nullptr);
    ~HELD_LIMITS() { Clear(); }
    HELD_LIMITS(const HELD_LIMITS&) = delete;
    HELD_LIMITS& operator=(const HELD_LIMITS&) = delete;
    LIMITS* Get() const { return limits_; }
    // The FAT form, null for other kinds.
    FAT_LIMITS* Fat() const;
    // Deletes the object now (ClearLimits); Get() is null afterwards.
    void Clear();
    // Gives the callback a new object to hold in place of the present one.
    void Hold(LIMITS* limits);

private:
    LIMITS* limits_;
    TTY_CALLBACK* holder_;
};

// ---- Labels and answers -----------------------------------------------------

// The new-label question of create and format: "%s " with message 1133,
// validated as the label screen does. 1 with the label in upper case (empty
// for none), 0 after Esc.
int AskNewLabel(std::string* label, bool fatVolume);
// The file-system question of create and format: the names numbered from
// 1 and the prompt (with the first name as the default) are already shown;
// reads with ReadLineRaw. 0 with *chosen (0-based; the empty line takes 0
// and writes "1"), 1 after Esc at the first answer, 2 after C or after Esc
// at a later answer.
int AskListedKind(size_t count, uint32_t invalid, size_t* chosen);
// The label's text without trailing blanks.
std::string RecordLabel(const PARTITION_INFO* pi);
// Whether the answer, trailing blanks aside, is the one key alone.
bool AnswerIsKeyAlone(const char* answer, char key);

// The record of the current disk that starts at `start` and is of `kind`
// (any kind but free space and links when kind is 0xFF), found again in the
// rebuilt list; null when gone.
PARTITION_INFO* RecordAt(uint32_t start, uint8_t kind = 0xFF);

// The current partition of the screen: 0 and the record, or the code of the
// search (977, shown, when the numbers name no partition).
RC FindScreenPartition(PARTITION_INFO** record);
// The current partition and its FAT limits, taken into `held`; the error is
// shown and returned when there is no partition, no limits or no FAT.
RC LoadScreenFatLimits(HELD_LIMITS* held, PARTITION_INFO** record, FAT_LIMITS** limits);

// "\n\n%s\n" (or the given layout) with a cancel message; returns 0.
RC ScreenCancelled(uint32_t message, const char* layout = "\n\n%s\n");
// The message's text.
std::string MessageText(uint32_t number);
