// Shared pieces of the screens that ask for sizes, labels and file systems.
#include "tty/sizeprompts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/callback.h"
#include "engine/volumes/limits.h"
#include "fat/fatlimits.h"
#include "engine/messages/messages.h"
#include "engine/prefs/preferences.h"
#include "tty/console.h"
#include "tty/queries.h"
#include "tty/startup.h"
#include "tty/ttycallback.h"

namespace {

// Supplies the steps that several operation screens have in common. Sizes are typed in megabytes
// and handed on in sectors; questions read into the shared g_Answer buffer, so an answer must be
// used or copied before the next read. HELD_LIMITS keeps the limits object alive while a screen
// works with it, and LoadScreenFatLimits fills it after finding the current partition. Functions
// that look up records return pointers into the engine's list, which stay usable only until that
// list is rebuilt.
constexpr uint32_t MSG_NEW_LABEL = 1133;
constexpr uint32_t MSG_LABEL_LEADING = 1135;
constexpr uint32_t MSG_LABEL_INVALID = 1134;

constexpr uint32_t SECTORS_PER_MB = 2048;
// More records than any disk's list holds: the bound of every walk here.
constexpr uint32_t MAX_WALK = 1u << 16;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

std::string MessageText(uint32_t number) { return GetMessageText(number); }

// Goes through the text so that a bound equals the figure a user reads and types: 3000 sectors are
// 1.46 megabytes, printed as "1.5" and read back as 1.5.
double MegabyteValue(uint32_t sectors) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", sectors / double(SECTORS_PER_MB));
    return strtod(text, nullptr);
}

// Both bounds are compared as rounded figures. From 2048 to 4096 sectors the figures are 1.0 and
// 2.0, so a typed 1.25 passes and gives 2560 sectors. *sectors is written only on success.
bool TypedMegabytes(const char* answer, uint32_t low, uint32_t high, uint32_t* sectors) {
    double value = 0;
    if (!ParseDecimal(answer, &value) || value < 0) return false;
    if (value < MegabyteValue(low) || value > MegabyteValue(high)) return false;
    // Refused before the conversion: the sectors must fit 32 bits.
    if (value * SECTORS_PER_MB > double(UINT32_MAX)) return false;
    *sectors = uint32_t(value * SECTORS_PER_MB);
    return true;
}

uint32_t ScreenFlags(bool eaBit) {
    uint32_t flags = 0;
    if (g_Prefs && g_Prefs->GetBadSectorCheck(g_CurrentDisk)) flags |= SCREEN_FLAG_BAD_SECTORS;
    // The preference says ignore while the flag says report, hence the negation. Without a
    // preferences object neither flag is set.
    if (eaBit && g_Prefs && !g_Prefs->GetIgnoreOS2EAErrors()) flags |= SCREEN_FLAG_EA_ERRORS;
    return flags;
}

// 512 gives "512" and 4096 gives "4 K". The division drops any remainder, so sizes from 1024 up
// should be whole kilobytes.
std::string ClusterSizeText(uint32_t bytes, const char* kbSuffix) {
    char text[32];
    if (bytes < 1024) snprintf(text, sizeof text, "%u", unsigned(bytes));
    else snprintf(text, sizeof text, "%u%s", unsigned(bytes / 1024), kbSuffix ? kbSuffix : "");
    return text;
}

// The holder is settled here for the object's whole life. When g_Callback is null or of another
// type the cast gives null, and this object then owns the limits itself.
HELD_LIMITS::HELD_LIMITS(LIMITS* limits) : limits_(limits), holder_(dynamic_cast<TTY_CALLBACK*>(g_Callback)) {
    if (holder_ && limits_) holder_->SetLimits(limits_);
}

// Frees through the holder if it still has this object, or directly if there is no holder. When
// the holder has since been given another object, only the pointer is dropped, since this one is
// no longer ours to delete. A second call does nothing.
void HELD_LIMITS::Clear() {
    if (!limits_) return;
    // The callback object still holds this one unless something replaced it.
    if (holder_ && holder_->Limits == limits_) holder_->ClearLimits();
    else if (!holder_) delete limits_;
    limits_ = nullptr;
}

void HELD_LIMITS::Hold(LIMITS* limits) {
    // The old object goes first, so the new one must not be the pointer already held: it would be
    // deleted and then stored.
    Clear();
    limits_ = limits;
    if (holder_ && limits_) holder_->SetLimits(limits_);
}

FAT_LIMITS* HELD_LIMITS::Fat() const { return dynamic_cast<FAT_LIMITS*>(limits_); }

RC LoadScreenFatLimits(HELD_LIMITS* held, PARTITION_INFO** record, FAT_LIMITS** limits) {
    RC rc = FindScreenPartition(record);
    if (rc != RC_OK) return rc;
    LIMITS* made = nullptr;
    rc = enGetLimits(*record, &made, nullptr);
    // Taken over before rc is tested, so that an object made by a failing call is released too.
    held->Hold(made);
    if (rc != RC_OK) {
        DisplayError(rc);
        return rc;
    }
    *limits = held->Fat();
    if (!*limits) {
        DisplayError(RC_WRONG_KIND);
        return RC_WRONG_KIND;
    }
    return RC_OK;
}

std::string RecordLabel(const PARTITION_INFO* pi) {
    // The length is bounded by the field, because a label that fills it may have no terminating
    // zero.
    std::string label(pi->Label, strnlen(pi->Label, sizeof pi->Label));
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
}

bool AnswerIsKeyAlone(const char* answer, char key) {
    std::string a = answer ? answer : "";
    while (!a.empty() && a.back() == ' ') a.pop_back();
    // A zero key matches nothing, so a key that was never set cannot accept an answer.
    return a.size() == 1 && key && Upper(a[0]) == Upper(key);
}

int AskNewLabel(std::string* label, bool fatVolume) {
    PrintFormat("%s ", {MessageText(MSG_NEW_LABEL)});
    if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return 0;
    for (;;) {
        // The label is checked as typed; upper case is applied only once it has passed.
        RC check = ValidateLabel(g_Answer, fatVolume);
        if (check == RC_OK) break;
        PrintFormat("%s ", {MessageText(check == RC_LABEL_LEADING_SPACES ? MSG_LABEL_LEADING : MSG_LABEL_INVALID)});
        if (!ReadLine(g_Answer, ANSWER_CAPACITY)) return 0;
    }
    std::string text = g_Answer;
    for (char& c : text) c = Upper(c);
    *label = text;
    PrintAndLog("\n");
    return 1;
}

int AskListedKind(size_t count, uint32_t invalid, size_t* chosen) {
    LoadAnswerKeys(invalid);
    // Separates Esc at the very first answer (1) from Esc after a refused one (2); it is cleared
    // only when an answer is refused.
    bool first = true;
    for (;;) {
        if (!ReadLineRaw(g_Answer, ANSWER_CAPACITY)) return first ? 1 : 2;
        if (AnswerIs(g_Answer, 1)) return 2;
        if (g_Answer[0] == 0) {
            PrintAndLog("1\n");
            *chosen = 0;
            return 0;
        }
        uint32_t number = 0;
        if (ParseUnsigned(g_Answer, &number) && number >= 1 && number <= count) {
            PrintAndLog("\n");
            *chosen = number - 1;
            return 0;
        }
        PrintAndLog("\n");
        PrintAndLog(StripAnswerTags(invalid));
        first = false;
    }
}

PARTITION_INFO* RecordAt(uint32_t start, uint8_t kind) {
    DISK_INFO* disk = DiskOfNumber(g_CurrentDisk);
    uint32_t steps = 0;
    for (PARTITION_INFO* pi = disk ? disk->FirstPi : nullptr; pi && steps < MAX_WALK; pi = pi->Next, steps++) {
        // The walk goes on after a match of the sector alone, since records of different kinds can
        // share a start.
        if (pi->StartSect != start) continue;
        if (kind == 0xFF ? (pi->Kind != FS_FREE && pi->Kind != FS_EPBR) : pi->Kind == kind) return pi;
    }
    return nullptr;
}

RC FindScreenPartition(PARTITION_INFO** record) {
    RC rc = FindCurrentPartition(record);
    if (rc == RC_PARTITION_INVALID) DisplayError(rc);
    // Only RC_PARTITION_INVALID has been shown at this point; any other failure is returned
    // without a message.
    return rc;
}

// A cancel counts as success for the caller. The layout must take exactly one string.
RC ScreenCancelled(uint32_t message, const char* layout) {
    PrintFormat(layout, {MessageText(message)});
    return RC_OK;
}
