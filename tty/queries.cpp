// Partition queries over the engine's disk list: disks and partitions by
// number and by letter, disk sizes and letters, and the row record that the
// partition tables print.
#include "tty/queries.h"

#include <cstdio>
#include <cstring>

#include "engine/ops/engine.h"
#include "engine/messages/messages.h"
#include "tty/console.h"
#include "tty/startup.h"

namespace {

constexpr uint32_t MSG_TABLE_ERROR = 412;
constexpr uint32_t MSG_BAD = 415;
constexpr uint32_t MSG_BOOTABLE = 420;
constexpr uint32_t MSG_BOOT_HIDDEN = 422;
constexpr uint32_t MSG_BOOT_MANAGER = 423;
constexpr uint32_t MSG_ACTIVE = 382;
constexpr uint32_t MSG_CHECK_FAILED = 454;
constexpr uint32_t MSG_EXTENDED = 575;
constexpr uint32_t MSG_FREE_SPACE = 595;
constexpr uint32_t MSG_HIDDEN = 610;
constexpr uint32_t MSG_HIDDEN_FAT = 611;
constexpr uint32_t MSG_HIDDEN_FAT32 = 612;
constexpr uint32_t MSG_HIDDEN_HPFS = 613;
constexpr uint32_t MSG_HIDDEN_NTFS = 614;
constexpr uint32_t MSG_LOGICAL = 760;
constexpr uint32_t MSG_NONE = 825;
constexpr uint32_t MSG_PRIMARY = 867;
constexpr uint32_t MSG_LETTER_SEPARATOR = 938;
constexpr uint32_t MSG_TYPE = 968;
constexpr uint32_t MSG_UNFORMATTED = 969;
constexpr uint32_t MSG_NO_ACTIVE = 383;
constexpr uint32_t MSG_SELECTED_PARTITION = 447;
constexpr uint32_t MSG_HEX = 609;
constexpr uint32_t MSG_SERIAL_NUMBER = 939;

constexpr size_t LABEL_MAX = 11;

constexpr uint32_t BM_ON_MENU = 0x02;
// Bounds every walk: no disk list holds more records than this.
constexpr uint32_t MAX_WALK = 1u << 16;

// Shows the engine's error itself, so callers only see null and answer with an empty result such
// as 0 or a blank.
DISK_INFO* FirstDisk() {
    DISK_INFO* disk = nullptr;
    RC rc = enGetFirstDisk(&disk);
    if (rc != RC_OK) {
        DisplayError(rc);
        return nullptr;
    }
    return disk;
}

// For lookups that must not write to the screen; a failure looks the same as an empty list.
DISK_INFO* FirstDiskQuiet() {
    DISK_INFO* disk = nullptr;
    return enGetFirstDisk(&disk) == RC_OK ? disk : nullptr;
}

DISK_INFO* DiskAt(DISK_INFO* first, uint16_t number) {
    // Without this test the loop would not run for 0 and the first disk would be returned. Number
    // 1 follows no link, number 3 follows two.
    if (number == 0) return nullptr;
    DISK_INFO* disk = first;
    for (uint16_t n = 1; disk && n < number; n++) disk = disk->Next;
    return disk;
}

bool Counted(const PARTITION_INFO* pi) { return pi->Kind != FS_EPBR; }

// Calls f(number, record) for each partition of the disk until it returns true.
template <class F>
PARTITION_INFO* WalkPartitions(DISK_INFO* disk, F f) {
    if (!disk) return nullptr;
    uint16_t number = 0;
    uint32_t steps = 0;
    // Steps also counts the skipped links, so a list that loops back on itself ends the walk even
    // if it holds nothing but links.
    for (PARTITION_INFO* pi = disk->FirstPi; pi && steps < MAX_WALK; pi = pi->Next, steps++) {
        if (!Counted(pi)) continue;
        // One more step would wrap the number to 0, which the lookups use for not found.
        if (number == UINT16_MAX) break;
        number++;
        if (f(number, pi)) return pi;
    }
    return nullptr;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// Copies a message into a field, cut to 16 characters when it is longer than 17.
void CopyWord(char* field, size_t size, const std::string& text) {
    // The fields filled here hold 18 bytes, so 17 characters and the terminator just fit. A text
    // of 17 stays whole, while one of 18 is cut to 16.
    std::string t = text.size() > 17 ? text.substr(0, 16) : text;
    snprintf(field, size, "%s", t.c_str());
}

void FillRow(PARTITION_INFO* pi, PARTITION_ROW* row) {
    memset(row, 0, sizeof *row);
    row->Logical = (pi->Flags & PI_LOGICAL) ? 1 : 0;
    // A record without a drive letter holds 0.
    row->Letter = pi->Letter ? char(pi->Letter) : '*';
    snprintf(row->Label, sizeof row->Label, "%.15s", pi->Label);
    // The text is copied because PartitionTypeText returns one static buffer that its next call
    // overwrites.
    snprintf(row->TypeText, sizeof row->TypeText, "%s", PartitionTypeText(pi));

    std::string priLog = GetMessageText(row->Logical ? MSG_LOGICAL : MSG_PRIMARY);
    // The later tests replace the earlier word: an unformatted partition reads as unformatted even
    // when it is also active or unreadable. PriLog keeps the plain word whatever happens to
    // KindWord.
    std::string kind = priLog;
    if (pi->Flags & PI_ACTIVE) kind += std::string(" ") + GetMessageText(MSG_BOOTABLE);
    if (pi->Flags & PI_UNREADABLE) kind = GetMessageText(MSG_CHECK_FAILED);
    if (pi->Kind == FS_NO_FS) kind = GetMessageText(MSG_UNFORMATTED);
    CopyWord(row->KindWord, sizeof row->KindWord, kind);
    CopyWord(row->PriLog, sizeof row->PriLog, priLog);

    snprintf(row->Size, sizeof row->Size, "%s", MegabyteText(pi->NumSects).c_str());
    snprintf(row->Used, sizeof row->Used, "%s", MegabyteText(pi->UsedSects).c_str());
    snprintf(row->Free, sizeof row->Free, "%s", MegabyteText(pi->FreeSects).c_str());

    // The star for a moving partition is put in front of whichever status word follows.
    std::string status = (pi->State & PS_MOVING) ? "*" : "";
    // The first match decides, so an active primary partition is not also shown as hidden or
    // bootable. An active flag on a logical partition is passed over and the later tests apply.
    if ((pi->Flags & PI_ACTIVE) && !row->Logical)
        status += GetMessageText(MSG_ACTIVE);
    else if ((pi->Ops & OP_UNHIDE) && (pi->BmCaps & BM_ON_MENU))
        status += GetMessageText(MSG_BOOT_HIDDEN);
    else if (pi->Ops & OP_UNHIDE)
        status += GetMessageText(MSG_HIDDEN);
    else if (pi->BmCaps & BM_ON_MENU)
        status += GetMessageText(MSG_BOOTABLE);
    else
        status += GetMessageText(MSG_NONE);
    CopyWord(row->Status, sizeof row->Status, status);

    row->TableError = pi->Kind == FS_BAD_TABLE ? pi->TableSect : 0;
    row->Flags = pi->Flags;
}

}  // namespace

DISK_INFO* DiskOfNumber(uint16_t disk) { return DiskAt(FirstDiskQuiet(), disk); }

uint16_t CountDisks() {
    uint16_t count = 0;
    // The limit also ends the count if the list loops back on itself.
    for (DISK_INFO* disk = FirstDisk(); disk && count < MAX_DISKS; disk = disk->Next) count++;
    return count;
}

uint32_t DiskSizeMB(uint16_t number) {
    DISK_INFO* disk = DiskAt(FirstDisk(), number);
    if (!disk || (disk->Flags & DI_BAD_TABLE)) return 0;
    // With 512-byte sectors a megabyte has 2048 of them; half of that factor is taken from the
    // heads and the rest by the division. 1024 cylinders, 16 heads and 63 sectors give 1024 x 8 x
    // 63 / 1024 = 504. The 64-bit product keeps large disks from overflowing before the cap below.
    uint64_t mb = uint64_t(disk->Cylinders) * (disk->Heads / 2) * disk->SectsPerTrack / 1024;
    return mb > UINT32_MAX ? UINT32_MAX : uint32_t(mb);
}

std::string DiskLetters(uint16_t number) {
    DISK_INFO* disk = DiskAt(FirstDisk(), number);
    if (!disk) return " ";
    PARTITION_INFO* first = disk->FirstPi;
    // A lone bad-table record means that the disk has no partitions to list, so its error number
    // is shown in place of letters.
    if (first && !first->Next && first->Kind == FS_BAD_TABLE)
        return FormatText(GetMessageText(MSG_TABLE_ERROR), {first->TableSect});
    std::string text;
    std::string separator = GetMessageText(MSG_LETTER_SEPARATOR);
    WalkPartitions(disk, [&](uint16_t, PARTITION_INFO* pi) {
        if (pi->Letter >= 'A' && pi->Letter <= 'Z') {
            // The separator goes in only when a letter is already there, so the text neither
            // starts nor ends with one.
            if (!text.empty()) text += separator;
            char one[8];
            snprintf(one, sizeof one, " %c:", pi->Letter);
            text += one;
        }
        return false;
    });
    return text.empty() ? " " : text;
}

// Both cases of a letter match. Pass a real letter, since partitions without one hold 0.
uint16_t DiskOfLetter(char letter) {
    letter = Upper(letter);
    uint16_t number = 0;
    for (DISK_INFO* disk = FirstDiskQuiet(); disk && number < MAX_DISKS; disk = disk->Next) {
        number++;
        if (WalkPartitions(disk, [&](uint16_t, PARTITION_INFO* pi) { return pi->Letter == uint8_t(letter); }))
            return number;
    }
    return 0;
}

uint16_t PartitionOfLetter(uint16_t disk, char letter) {
    letter = Upper(letter);
    uint16_t found = 0;
    // An unknown disk gives a null pointer, which WalkPartitions accepts, so the result is 0 just
    // as for a letter not found.
    WalkPartitions(DiskAt(FirstDiskQuiet(), disk), [&](uint16_t n, PARTITION_INFO* pi) {
        if (pi->Letter != uint8_t(letter)) return false;
        found = n;
        return true;
    });
    return found;
}

uint16_t CountPartitions(uint16_t disk) {
    uint16_t count = 0;
    WalkPartitions(DiskAt(FirstDisk(), disk), [&](uint16_t n, PARTITION_INFO*) {
        // The numbers run from 1 without gaps, so the last one seen is the count; it stays 0 when
        // there is no such disk.
        count = n;
        return false;
    });
    return count;
}

uint16_t CopyTargetFlags(uint16_t disk, std::vector<uint16_t>* flags) {
    // Slot 0 is reserved for the total before the walk, which puts partition k at index k. With
    // three partitions of which the second is a target, the vector ends as 1, 0, 1, 0 and the
    // result is 3.
    flags->assign(1, 0);
    uint16_t count = 0;
    WalkPartitions(DiskAt(FirstDisk(), disk), [&](uint16_t n, PARTITION_INFO* pi) {
        uint16_t target = (pi->State & PS_COPY_TARGET) ? 1 : 0;
        flags->push_back(target);
        (*flags)[0] = uint16_t((*flags)[0] + target);
        count = n;
        return false;
    });
    return count;
}

// Either output may be null when the caller does not need it. The row is filled only for a
// partition that was found, so on other results its contents are whatever the caller put there.
RC FindPartition(uint16_t disk, uint16_t partition, PARTITION_INFO** record, PARTITION_ROW* row) {
    if (record) *record = nullptr;
    DISK_INFO* first = nullptr;
    RC rc = enGetFirstDisk(&first);
    if (rc != RC_OK) {
        DisplayError(rc);
        return rc;
    }
    PARTITION_INFO* pi =
        WalkPartitions(DiskAt(first, disk), [&](uint16_t n, PARTITION_INFO*) { return n == partition; });
    // RC_OK alone does not mean found: callers must test the record, as FindCurrentPartition does.
    if (!pi) return RC_OK;
    if (record) *record = pi;
    if (row) FillRow(pi, row);
    return RC_OK;
}

const char* PartitionTypeText(PARTITION_INFO* pi) {
    static char text[32];
    bool hidden = (pi->Type & TYPE_HIDDEN) != 0;
    uint32_t message = 0;
    switch (pi->Kind) {
    case FS_FAT:
        // The two hidden FAT32 types are tested by their exact values first, because the hidden
        // bit alone would give them the general hidden FAT text.
        if (pi->Type == TYPE_HIDDEN_FAT32 || pi->Type == TYPE_HIDDEN_FAT32_LBA) message = MSG_HIDDEN_FAT32;
        else if (hidden) message = MSG_HIDDEN_FAT;
        break;
    case FS_FREE: message = MSG_FREE_SPACE; break;
    case FS_NTFS: if (hidden) message = MSG_HIDDEN_NTFS; break;
    case FS_HPFS: if (hidden) message = MSG_HIDDEN_HPFS; break;
    case FS_EXTENDED: message = MSG_EXTENDED; break;
    case FS_BAD_TABLE: message = MSG_BAD; break;
    case FS_BOOT_MANAGER: message = MSG_BOOT_MANAGER; break;
    default: break;
    }
    // A message of 0 means that no fixed word applies, as for a visible FAT, NTFS or HPFS
    // partition, and the engine's name is used.
    if (message) {
        snprintf(text, sizeof text, "%s", GetMessageText(message));
        return text;
    }
    const char* name = enGetTypeName(pi);
    if (name && name[0]) {
        snprintf(text, sizeof text, "%s", name);
    } else {
        std::string type = GetMessageText(MSG_TYPE);
        snprintf(text, sizeof text, "%s %02X", type.c_str(), unsigned(pi->Kind));
    }
    return text;
}

RC FindCurrentPartition(PARTITION_INFO** record) {
    *record = nullptr;
    RC rc = FindPartition(g_CurrentDisk, g_CurrentPartition, record, nullptr);
    // Turns the silent not-found result into an error code, so that callers who see RC_OK can use
    // the record without a null test.
    if (rc == RC_OK && !*record) rc = RC_PARTITION_INVALID;
    return rc;
}

std::string PartitionTypeLine(PARTITION_INFO* pi) {
    std::string line;
    if (pi->Type == 0) {
        line = " ";
    } else {
        char hex[8];
        // The type has no leading zero: 0x06 is printed as 6 and 0x0C as C.
        snprintf(hex, sizeof hex, "%X ", unsigned(pi->Type));
        line = std::string(hex) + GetMessageText(MSG_HEX) + "  ";
    }
    const char* name = enGetTypeName(pi);
    std::string engineName = name ? name : "";
    line += engineName;
    uint32_t word = 0;
    switch (pi->Kind) {
    case FS_FREE: word = MSG_FREE_SPACE; break;
    case FS_EXTENDED: word = MSG_EXTENDED; break;
    case FS_BAD_TABLE: word = MSG_BAD; break;
    case FS_BOOT_MANAGER: word = MSG_BOOT_MANAGER; break;
    default: break;
    }
    // The engine's name may already be the kind's word.
    if (word && engineName != GetMessageText(word)) line += GetMessageText(word);
    return line;
}

std::string PartitionDescription(PARTITION_INFO* pi) {
    std::string text;
    if (pi->Letter >= 'A' && pi->Letter <= 'Z') {
        text += char(pi->Letter);
        text += ": ";
    }
    // The length is bounded because a label may fill its whole array and have no terminator.
    std::string label(pi->Label, strnlen(pi->Label, sizeof pi->Label));
    while (!label.empty() && label.back() == ' ') label.pop_back();
    if (!label.empty()) text += label + " ";
    text += "(";
    text += PartitionTypeText(pi);
    text += ")";
    return text;
}

std::string SelectedPartitionLine(PARTITION_INFO* pi) {
    std::string line = std::string(GetMessageText(MSG_SELECTED_PARTITION)) + " " + PartitionDescription(pi);
    // The serial number is shown in two halves of 16 bits: 0x1234ABCD is passed as 0x1234 and
    // 0xABCD.
    line += FormatText(GetMessageText(MSG_SERIAL_NUMBER), {pi->Serial >> 16, pi->Serial & 0xFFFF});
    return line;
}

std::string ActivePartitionText(uint16_t disk) {
    DISK_INFO* d = DiskAt(FirstDisk(), disk);
    PARTITION_INFO* active = WalkPartitions(d, [](uint16_t, PARTITION_INFO* pi) {
        return (pi->Flags & PI_ACTIVE) && !(pi->Flags & PI_LOGICAL);
    });
    // The first disk gets no substitute: without an active primary partition it reports that none
    // is active. Other disks fall back to their first primary that can be hidden.
    if (!active && disk != 1)
        active = WalkPartitions(d, [](uint16_t, PARTITION_INFO* pi) {
            return !(pi->Flags & PI_LOGICAL) && (pi->Ops & OP_HIDE);
        });
    return active ? PartitionDescription(active) : std::string(GetMessageText(MSG_NO_ACTIVE));
}

uint32_t CylinderLimitRoom(PARTITION_INFO* pi, uint32_t size) {
    if (!pi || !pi->Disk) return 0;
    const uint64_t limit = pi->Disk->LimitSects;
    // Two cases need no room: the partition ends at or before the limit, or it already starts at
    // or past it. With a limit of 1000 and a start of 400, a size of 500 gives 0 and a size of 700
    // gives 600. The sum is made in 64 bits so that it cannot wrap.
    if (limit >= uint64_t(pi->StartSect) + size || limit <= pi->StartSect) return 0;
    return uint32_t(limit - pi->StartSect);
}

// The text is changed in place, and only when it is valid; a null or empty text passes.
RC ValidateLabel(char* text, bool fatVolume) {
    if (!text) return RC_OK;
    const size_t length = strlen(text);
    // This test precedes the length test, so a label with both faults is reported for its leading
    // blank.
    if (length > 0 && text[0] == ' ') return RC_LABEL_LEADING_SPACES;
    if (length > LABEL_MAX) return RC_LABEL_TOO_LONG;
    for (size_t i = 0; i < length; i++) {
        // As an unsigned byte, a character from 0x80 up is not mistaken for a control character
        // where char is signed.
        const uint8_t c = uint8_t(text[i]);
        if (c < 0x20 || c == 0x7F || strchr("\"*+,/:;<=>?[\\]|", c) || (fatVolume && c == '.'))
            return RC_LABEL_INVALID_CHARS;
    }
    // Trimming comes after the length test, so trailing blanks count towards the 11 characters.
    size_t n = length;
    while (n > 0 && text[n - 1] == ' ') n--;
    text[n] = 0;
    return RC_OK;
}

std::string MegabyteText(uint32_t sectors) {
    char digits[32];
    // Taking 512-byte sectors, 2048 make a megabyte: 3072 sectors become 1.5.
    snprintf(digits, sizeof digits, "%.1f", sectors / 2048.0);
    return FormatThousands(digits);
}
