// The preferences object: option bytes kept in step with the stored record.
#include "engine/prefs/preferences.h"

// Holds the options as bytes that the getters read and as bits in Record, the part that is stored.
// Load fetches Record and rebuilds the bytes from it. The setters change memory only, so a change
// outlasts the run only once Save has written Record. Until Load runs, the bad-sector check is on
// for every drive.
PREFERENCES::PREFERENCES() {
    for (auto& b : badSectorCheck_) b = 1;
}

void PREFERENCES::SetAdvancedMenus(uint8_t on) {
    advancedMenus_ = on ? 1 : 0;
    Record.Flags = on ? Record.Flags | PREF_ADVANCED_MENUS : Record.Flags & ~PREF_ADVANCED_MENUS;
}

void PREFERENCES::SetIgnoreOS2EAErrors(uint8_t on) {
    ignoreEaErrors_ = on ? 1 : 0;
    Record.Flags = on ? Record.Flags | PREF_IGNORE_EA_ERRORS : Record.Flags & ~PREF_IGNORE_EA_ERRORS;
}

uint8_t PREFERENCES::GetBadSectorCheck(uint32_t drive) const {
    return drive >= 1 && drive <= 32 ? badSectorCheck_[drive] : 1;
}

void PREFERENCES::SetBadSectorCheck(uint32_t drive, uint8_t on) {
    if (drive < 1 || drive > 32) return;
    badSectorCheck_[drive] = on ? 1 : 0;
    // The range check above keeps the shift within 0 to 31: drive 1 is bit 0, drive 32 is bit 31.
    uint32_t bit = 1u << (drive - 1);
    Record.BadSectorMask = on ? Record.BadSectorMask | bit : Record.BadSectorMask & ~bit;
}

RC PREFERENCES::SetFAT32Mode(uint8_t mode) {
    fat32Mode_ = mode;
    switch (mode) {
    case FAT32_MODE_AUTOMATIC: {
        // PREF_FAT32_ENABLED may stay set here, since Load tests the automatic bit first.
        Record.Flags |= PREF_FAT32_AUTOMATIC;
        fat32Enabled_ = 0;
        uint32_t present = 0;
        RC rc = enDetectFat32Support(&present);
        if (rc == RC_OK && present) fat32Enabled_ = 1;
        return rc;
    }
    case FAT32_MODE_ENABLED:
        fat32Enabled_ = 1;
        Record.Flags = (Record.Flags & ~PREF_FAT32_AUTOMATIC) | PREF_FAT32_ENABLED;
        return RC_OK;
    case FAT32_MODE_DISABLED:
        fat32Enabled_ = 0;
        Record.Flags &= ~(PREF_FAT32_AUTOMATIC | PREF_FAT32_ENABLED);
        return RC_OK;
    default:
        return RC_OK;
    }
}

RC PREFERENCES::Load() {
    (void)enLoadPreferences(&Record);  // the defaults cover every failure
    advancedMenus_ = (Record.Flags & PREF_ADVANCED_MENUS) ? 1 : 0;
    ignoreEaErrors_ = (Record.Flags & PREF_IGNORE_EA_ERRORS) ? 1 : 0;
    // This option has no bit in the record, so each load turns it off.
    allowNt64k_ = 0;
    uint8_t mode = (Record.Flags & PREF_FAT32_AUTOMATIC) ? FAT32_MODE_AUTOMATIC
                   : (Record.Flags & PREF_FAT32_ENABLED) ? FAT32_MODE_ENABLED
                                                          : FAT32_MODE_DISABLED;
    // Automatic mode's probe failing leaves FAT32 off, as without a system.
    (void)SetFAT32Mode(mode);
    for (uint32_t d = 1; d <= 32; d++) badSectorCheck_[d] = (Record.BadSectorMask >> (d - 1)) & 1;
    return RC_OK;
}

RC PREFERENCES::Save() { return enSavePreferences(&Record); }
