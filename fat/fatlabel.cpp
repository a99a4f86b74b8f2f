// The volume label: the label entry of the root directory, or the 11
// blank-padded bytes of the boot sector, both in the OEM code page.
#include <cstring>
#include <new>

#include "engine/core/charset.h"
#include "engine/core/diskio.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "engine/ops/switches.h"
#include "fat/bootsector.h"
#include "fat/fatvolume.h"

namespace {

constexpr uint8_t LABEL_ARCHIVE = ATTR_LABEL | ATTR_ARCHIVE;
constexpr uint32_t RECORD_LABEL_BYTES = 16;

bool IsLabelEntry(const uint8_t* e) { return e[DE_ATTR] == ATTR_LABEL || e[DE_ATTR] == LABEL_ARCHIVE; }

// The label text as the FAT stores it: 11 bytes, upper case, blank-padded.
// 971 too long, 972 a character no short name holds, 973 a leading blank.
RC BuildLabelName(const char* label, uint8_t name[FAT_LABEL_CHARS], uint32_t* length) {
    std::memset(name, ' ', FAT_LABEL_CHARS);
    uint32_t n = label != nullptr ? uint32_t(std::strlen(label)) : 0;
    while (n > 0 && label[n - 1] == ' ') n--;
    *length = n;
    if (n > FAT_LABEL_CHARS) return RC_LABEL_TOO_LONG;
    for (uint32_t i = 0; i < n; i++) {
        uint8_t c = uint8_t(label[i]);
        if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
        if (c < 0x20 || c == 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) return RC_LABEL_INVALID_CHARS;
        name[i] = c;
    }
    if (n > 0 && name[0] == ' ') return RC_LABEL_LEADING_SPACES;
    if (name[0] == DIRENT_FREE) name[0] = DIRENT_KANJI_E5;
    return RC_OK;
}

}  // namespace

RC FAT_VOLUME::GetLabel(char* label) {
    label[0] = 0;
    if (Table == nullptr) return RC_FAT_NOT_LOADED;
    // The root's label entry: the fixed area, or the root's first cluster.
    DIR_READER r;
    RC rc = r.Start(this, 0);
    const uint32_t first = r.Cluster;
    bool ended = false;
    while (rc == RC_OK && !ended) {
        for (uint32_t i = 0; i < r.EntriesPerSector() && !ended; i++) {
            const uint8_t* e = r.EntryAt(i);
            if (e[0] == DIRENT_END) {
                ended = true;
            } else if (e[0] != DIRENT_FREE && IsLabelEntry(e)) {
                std::memcpy(label, e, FAT_LABEL_CHARS);
                if (uint8_t(label[0]) == DIRENT_KANJI_E5) label[0] = char(DIRENT_FREE);
                label[FAT_LABEL_CHARS] = 0;
                return RC_OK;
            }
        }
        if (ended) break;
        if (first != 0 && r.Sector + 1 >= Table->SectsPerCluster) break;
        rc = r.Next();
        if (rc == RC_OK && r.Done) break;
    }
    if (rc != RC_OK) return rc;
    // Else the boot sector's label field.
    uint8_t* buf = AllocSectorBuffer();
    if (buf == nullptr) return RC_NO_MEMORY;
    rc = kvLogRead(Slot, 0, buf, 1);
    if (rc == RC_OK) {
        const uint8_t* field = buf + BootLabelOffset(buf);
        for (uint32_t i = 0; i < FAT_LABEL_CHARS; i++) label[i] = field[i] != 0 ? char(field[i]) : ' ';
        label[FAT_LABEL_CHARS] = 0;
        // The field's mark for a volume without a label reads as no label.
        if (std::memcmp(label, FAT_NO_LABEL, FAT_LABEL_CHARS) == 0) std::memset(label, ' ', FAT_LABEL_CHARS);
    }
    FreeSectorBuffer(&buf);
    return rc;
}

RC FAT_VOLUME::SetLabel(const char* label) {
    if (Table == nullptr || !Table->Loaded() || ClusterBuf == nullptr) return RC_FAT_NOT_LOADED;
    uint8_t name[FAT_LABEL_CHARS];
    uint32_t length = 0;
    RC rc = BuildLabelName(label, name, &length);
    if (rc != RC_OK) return rc;

    // The boot sector's field (and its FAT32 backup) first, then the root
    // entry; when a later write fails, the old boot sector goes back, so
    // that both places keep naming one label.
    uint8_t* buf = AllocSectorBuffer();
    uint8_t* old = AllocSectorBuffer();
    if (buf == nullptr || old == nullptr) {
        FreeSectorBuffer(&buf);
        FreeSectorBuffer(&old);
        return RC_NO_MEMORY;
    }
    const bool backup = Table->Kind == FAT_KIND_32 && BackupBootPlaced(Table);
    const uint32_t backupAt = uint32_t(Table->BackupBootSector) * Partition->SectMultiplier;
    rc = kvLogRead(Slot, 0, buf, 1);
    if (rc == RC_OK) {
        std::memcpy(old, buf, SECTOR_SIZE);
        std::memcpy(buf + BootLabelOffset(buf), length != 0 ? reinterpret_cast<const char*>(name) : FAT_NO_LABEL,
                    FAT_LABEL_CHARS);
        if (buf[BootLabelOffset(buf)] == DIRENT_KANJI_E5) buf[BootLabelOffset(buf)] = DIRENT_FREE;
        rc = kvLogWrite(Slot, 0, buf, 1);
    }
    bool bootWritten = rc == RC_OK;
    if (rc == RC_OK && backup) rc = kvLogWrite(Slot, backupAt, buf, 1);
    if (rc == RC_OK) rc = WriteLabelEntry(name, length);
    if (rc != RC_OK && bootWritten) {
        // Putting the old sectors back; the first failure is the result.
        (void)kvLogWrite(Slot, 0, old, 1);
        if (backup) (void)kvLogWrite(Slot, backupAt, old, 1);
    }
    FreeSectorBuffer(&buf);
    FreeSectorBuffer(&old);
    if (rc != RC_OK) return rc;
    char text[FAT_LABEL_CHARS + 1] = {};
    std::memcpy(text, name, length);
    if (length != 0 && uint8_t(text[0]) == DIRENT_KANJI_E5) text[0] = char(DIRENT_FREE);
    std::memset(Partition->Label, 0, sizeof Partition->Label);
    ConvertString(int(g_Start.CharSet), Partition->Label, CS_OEM, text, RECORD_LABEL_BYTES);
    return RC_OK;
}

RC FAT_VOLUME::WriteLabelEntry(const uint8_t* name, uint32_t length) {
    // The label entry, looked for over the whole root directory.
    DIR_READER r;
    RC rc = r.Start(this, 0);
    bool found = false, ended = false;
    while (rc == RC_OK && !found && !ended) {
        for (uint32_t i = 0; i < r.EntriesPerSector(); i++) {
            uint8_t* e = r.EntryAt(i);
            if (e[0] == DIRENT_END) {
                ended = true;
                break;
            }
            if (e[0] == DIRENT_FREE || !IsLabelEntry(e)) continue;
            found = true;
            if (length == 0) {
                e[0] = DIRENT_FREE;
            } else {
                std::memcpy(e, name, FAT_LABEL_CHARS);
                uint16_t date, time;
                Now(&date, &time);
                Put16(e + DE_TIME, time);
                Put16(e + DE_DATE, date);
            }
            rc = r.Write();
            break;
        }
        if (rc != RC_OK || found || ended) break;
        rc = r.Next();
        if (rc == RC_OK && r.Done) break;
    }
    if (rc != RC_OK || found || length == 0) return rc;
    uint8_t entry[DIRENT_SIZE] = {};
    std::memcpy(entry, name, FAT_LABEL_CHARS);
    entry[DE_ATTR] = ATTR_LABEL;
    uint16_t date, time;
    Now(&date, &time);
    Put16(entry + DE_TIME, time);
    Put16(entry + DE_DATE, date);
    SLOT slot;
    rc = FindFreeSlot(RootStart(), &slot);
    if (rc != RC_OK) return rc;
    if (slot.Added != 0) rc = WriteFat(0);
    if (rc == RC_OK) rc = WriteEntryAt(slot.Pos, entry);
    if (rc != RC_OK) {
        // A root cluster added for the entry goes again.
        UndoSlot(slot);
        if (slot.Added != 0) (void)WriteFat(0);   // the first failure is the result
    }
    return rc;
}

RC FatGetLabel(PARTITION_INFO* pi, char* label) {
    label[0] = 0;
    FAT_VOLUME* v = new (std::nothrow) FAT_VOLUME(pi);
    if (v == nullptr) return RC_NO_MEMORY;
    RC rc = v->ReadBootSector();
    if (rc == RC_OK) rc = v->GetLabel(label);
    delete v;
    return rc;
}
