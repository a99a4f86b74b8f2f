// The user's preferences: the object both programs keep, and its stored form.
#pragma once
#include <cstdint>
#include <string>
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

#pragma pack(push, 1)
struct PREFERENCE_RECORD {
    uint32_t Version;      // 1; 0 means no record was found
    uint32_t Flags;        // PREF_*
    uint32_t BadSectorMask;  // bit d-1: operations on drive d test for bad sectors
};
#pragma pack(pop)
static_assert(sizeof(PREFERENCE_RECORD) == 12);

enum : uint32_t {
    PREF_ADVANCED_MENUS = 0x01,
    PREF_IGNORE_EA_ERRORS = 0x02,
    PREF_FAT32_AUTOMATIC = 0x04,
    PREF_FAT32_ENABLED = 0x08,
};

enum : uint8_t { FAT32_MODE_AUTOMATIC = 0, FAT32_MODE_ENABLED = 1, FAT32_MODE_DISABLED = 2 };

class PREFERENCES {
public:
    PREFERENCE_RECORD Record{};

    PREFERENCES();

    uint8_t GetAdvancedMenus() const { return advancedMenus_; }
    void SetAdvancedMenus(uint8_t on);
    uint8_t GetIgnoreOS2EAErrors() const { return ignoreEaErrors_; }
    void SetIgnoreOS2EAErrors(uint8_t on);
    uint8_t GetAllowNT64K() const { return allowNt64k_; }
    void SetAllowNT64K(uint8_t on) { allowNt64k_ = on ? 1 : 0; }
    uint8_t GetBadSectorCheck(uint32_t drive) const;
    void SetBadSectorCheck(uint32_t drive, uint8_t on);
    uint8_t GetFAT32Enabled() const { return fat32Enabled_; }
    uint8_t GetFAT32Mode() const { return fat32Mode_; }
    RC SetFAT32Mode(uint8_t mode);

    RC Load();
    RC Save();

private:
    uint8_t advancedMenus_ = 0;
    uint8_t ignoreEaErrors_ = 0;
    uint8_t allowNt64k_ = 0;
    uint8_t fat32Enabled_ = 0;
    uint8_t fat32Mode_ = 0;
    uint8_t badSectorCheck_[33];
};

// The store: the marked sector of the first disk's first track, else the file.
RC LoadPreferenceRecord(const char* programPath, PREFERENCE_RECORD* record);
RC SavePreferenceRecord(const char* programPath, const PREFERENCE_RECORD* record);
RC LocatePreferenceSector(DISK_INFO* firstDisk);

// Where the record lives: 0 not yet known, 1 the file, else the sector.
extern uint16_t g_PrefLocation;
// The preferences file ("KVDATA.002" in the user's configuration directory).
std::string PreferenceFilePath();

// Engine entry points.
RC enLoadPreferences(PREFERENCE_RECORD* record);
RC enSavePreferences(const PREFERENCE_RECORD* record);
RC enDetectFat32Support(uint32_t* flag);
