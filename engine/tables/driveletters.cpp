// Drive letters: the letters the system gives the letter-bearing
// partitions, confirmed by the volumes' serial numbers.
#include "engine/core/kvlib.h"
#include "engine/tables/ptable.h"
#include "engine/core/sysnotify.h"

namespace {

constexpr int MAX_LETTERS = 'Z' - 'C' + 1;

DISK_INFO* FirstDisk() { return g_DiskCount ? &g_Disks[0] : nullptr; }

bool Confirmed(const PARTITION_INFO* pi) { return (pi->State & PS_LETTER_CONFIRMED) != 0; }

// The serial the system reports for a local drive letter; 0 when none.
uint32_t SystemSerial(char letter) {
    if (!DriveIsLocal(letter)) return 0;
    uint32_t serial = 0;
    if (Letter2SerialNum(letter, &serial) != RC_OK) return 0;
    return serial;
}

class LetterPool {
public:
    // Gives the next letter, none past 'Z'.
    void Give(PARTITION_INFO* pi) {
        if (next_ > 'Z') return;
        pi->Letter = uint8_t(next_++);
    }

private:
    char next_ = 'C';
};

// Whether a confirmed record already holds the letter.
bool HeldByConfirmed(char letter) {
    for (DISK_INFO* d = FirstDisk(); d; d = d->Next)
        for (PARTITION_INFO* p = d->FirstPi; p; p = p->Next)
            if (p->Letter == uint8_t(letter) && Confirmed(p)) return true;
    return false;
}

// The letter moves to `to`: an unconfirmed record holding it gives it up.
void TakeLetter(PARTITION_INFO* to, char letter) {
    for (DISK_INFO* d = FirstDisk(); d; d = d->Next)
        for (PARTITION_INFO* p = d->FirstPi; p; p = p->Next)
            if (p != to && p->Letter == uint8_t(letter)) p->Letter = '*';
    to->Letter = uint8_t(letter);
    to->State |= PS_LETTER_CONFIRMED;
}

}  // namespace

RC DriveLetters() {
    for (DISK_INFO* d = FirstDisk(); d; d = d->Next)
        for (PARTITION_INFO* p = d->FirstPi; p; p = p->Next) {
            p->Letter = '*';
            p->State &= uint8_t(~PS_LETTER_CONFIRMED);
        }

    LetterPool pool;
    for (DISK_INFO* d = FirstDisk(); d; d = d->Next) {
        PARTITION_INFO* pick = nullptr;
        for (PARTITION_INFO* p = d->FirstPi; p && !(pick && (pick->Flags & PI_ACTIVE)); p = p->Next) {
            if ((p->Flags & PI_LOGICAL) || !IsLetterBearing(p)) continue;
            if (!pick || (p->Flags & PI_ACTIVE)) pick = p;
        }
        if (pick) pool.Give(pick);
    }
    for (DISK_INFO* d = FirstDisk(); d; d = d->Next)
        for (PARTITION_INFO* p = d->FirstPi; p; p = p->Next)
            if ((p->Flags & PI_LOGICAL) && IsLetterBearing(p)) pool.Give(p);

    // Unconfirmed records that had a letter of their own: the count of them.
    PARTITION_INFO* unconfirmed[MAX_LETTERS];
    uint32_t counted = 0;
    unsigned long nonDefault = 0;
    for (DISK_INFO* d = FirstDisk(); d; d = d->Next)
        for (PARTITION_INFO* p = d->FirstPi; p; p = p->Next) {
            if (p->Letter == '*') continue;
            // A serial number of 0 is no serial number and confirms nothing.
            bool ok = p->Kind == FS_NO_FS || (p->Serial != 0 && SystemSerial(char(p->Letter)) == p->Serial);
            if (ok) {
                p->State |= PS_LETTER_CONFIRMED;
                continue;
            }
            if (counted < MAX_LETTERS) unconfirmed[counted++] = p;
            kvTrace("DriveLetters: ++ulNumNonDefault = %lu Drive %c:\n", ++nonDefault, char(p->Letter));
        }
    if (nonDefault == 0) return RC_OK;

    kvTrace("DriveLetters: ulNumNonDefault = %lu\n", nonDefault);
    for (char letter = 'C'; letter <= 'Z'; letter++) {
        uint32_t serial = SystemSerial(letter);
        // Never a letter twice: one a confirmed record holds stays its own.
        if (serial == 0 || HeldByConfirmed(letter)) continue;
        PARTITION_INFO* match = nullptr;
        for (DISK_INFO* d = FirstDisk(); d; d = d->Next)
            for (PARTITION_INFO* p = d->FirstPi; p; p = p->Next) {
                if (Confirmed(p) || !IsLetterBearing(p) || p->Serial != serial) continue;
                if (match) {
                    kvTrace("DriveLetters: Error #%d, SerialNumber = 0x%08lX\n", int(RC_SAME_SERIAL),
                            (unsigned long)serial);
                    return RC_SAME_SERIAL;
                }
                match = p;
                TakeLetter(p, letter);
                bool wasCounted = false;
                for (uint32_t i = 0; i < counted; i++) wasCounted = wasCounted || unconfirmed[i] == p;
                if (wasCounted && nonDefault > 0) nonDefault--;
                kvTrace("DriveLetters: --ulNumNonDefault = %lu Drive %c:\n", nonDefault, letter);
            }
    }
    if (nonDefault) kvTrace("DriveLetters: Error #117 (ignored), ulNumNonDefault = %lu\n", nonDefault);
    return RC_OK;
}
