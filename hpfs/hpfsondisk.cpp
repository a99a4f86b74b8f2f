// HPFS_VOLUME on disk: the band bitmaps read and edited where they lie, the
// bad-block list, and the used maps of move and copy.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/badsectors.h"
#include "engine/core/bitmap.h"
#include "engine/core/kvlib.h"
#include "engine/core/slots.h"
#include "hpfs/hpfsvolume.h"

namespace {

// The bitmap list is kept in blocks of 4 sectors; at 4 bytes an entry and 512 bytes a sector that
// is 512 bands a block.
constexpr uint32_t LIST_ENTRIES = BANDS_PER_LIST_BLOCK;   // u32 LSNs in 4 sectors

// Walks the band bitmaps of a volume in band order, reading the bitmap
// list a block at a time.
class BAND_WALK {
public:
    // Keeps a reference to the superblock, so that object must outlive the walk. No disk access
    // happens until the first Read.
    BAND_WALK(int slot, const HPFS_SUPERBLOCK& sb) : slot_(slot), sb_(sb) {}
    uint32_t Bands() const { return BandCount(sb_.ulSectsOnVol); }
    // Reads band b's bitmap into Bitmap; Lsn names where it lies.
    RC Read(uint32_t b) {
        RC rc = LsnOf(b, &Lsn);
        if (rc == RC_OK) rc = kvLogRead(slot_, Lsn, Bitmap, BAND_BITMAP_SECTORS);
        return rc;
    }
    // Writes Bitmap back to the place the last Read found, so a successful Read has to come first
    // and Bitmap must still belong to that band.
    RC Write() { return kvLogWrite(slot_, Lsn, Bitmap, BAND_BITMAP_SECTORS); }
    // The sectors of band b inside the volume.
    uint32_t Span(uint32_t b) const {
        // The last band is usually cut short: with two full bands and 100 sectors more, Span(2) is
        // 100. The subtraction needs b below Bands(), or it wraps around.
        const uint64_t left = uint64_t(sb_.ulSectsOnVol) - uint64_t(b) * BAND_SECTORS;
        return left < BAND_SECTORS ? uint32_t(left) : BAND_SECTORS;
    }
    // One bit a sector, lowest bit first, and a set bit means free. This is the reverse of the
    // BITMAP that GetUsedMap builds.
    uint8_t Bitmap[BAND_BITMAP_BYTES];
    uint32_t Lsn = 0;

private:
    // Finds the list block that holds entry b and then the entry in it. With 512 entries a block,
    // band 600 is entry 88 of block 1, which lies 4 sectors after the start of the list. The last
    // block read is kept, so a walk in band order reads each block once.
    RC LsnOf(uint32_t b, uint32_t* lsn) {
        const uint32_t block = b / LIST_ENTRIES;
        if (block != loaded_) {
            const uint64_t at = uint64_t(sb_.lsnBitmapList) + uint64_t(block) * 4;
            if (sb_.lsnBitmapList == 0 || at + 4 > sb_.ulSectsOnVol) return RC_HPFS_SYSTEM_SECTOR_FREE;
            RC rc = kvLogRead(slot_, uint32_t(at), list_, 4);
            if (rc != RC_OK) return rc;
            loaded_ = block;
        }
        *lsn = list_[b % LIST_ENTRIES];
        // The entry comes from disk and is used as a read and write address, so it must lie past
        // the system sectors with the whole bitmap inside the volume.
        if (*lsn < SYSTEM_SECTORS || uint64_t(*lsn) + BAND_BITMAP_SECTORS > sb_.ulSectsOnVol)
            return RC_HPFS_SYSTEM_SECTOR_FREE;
        return RC_OK;
    }
    int slot_;
    const HPFS_SUPERBLOCK& sb_;
    uint32_t list_[LIST_ENTRIES];
    // No block number reaches this value, so the first lookup has to read the list.
    uint32_t loaded_ = 0xFFFFFFFFu;
};

// Blocks of the bad-block list a count of entries can fill.
uint32_t BlocksFor(uint32_t entries) { return entries / BADBLOCK_ENTRIES + 1; }

bool InsideVolume(uint32_t lsn, uint32_t count, uint32_t sects) {
    // The sum is made in 64 bits so that an lsn near the top of the 32-bit range cannot wrap and
    // pass.
    return lsn >= SYSTEM_SECTORS && uint64_t(lsn) + count <= sects;
}

}  // namespace

// First fit from the start of the volume. A run never spans two bands, because the count restarts
// with each bitmap. Nothing is marked used here: the caller must do that with EditOnDisk before it
// searches again, or it gets the same sectors.
RC HPFS_VOLUME::FindFreeOnDisk(uint32_t* lsn, uint32_t count) {
    if (count == 0) return RC_HPFS_NO_FREE_SECTOR;
    BAND_WALK walk(Slot, Superblock);
    for (uint32_t b = 0; b < walk.Bands(); b++) {
        RC rc = walk.Read(b);
        if (rc != RC_OK) return rc;
        const uint32_t span = walk.Span(b);
        uint32_t run = 0;
        for (uint32_t i = 0; i < span; i++) {
            // A zero byte holds no free sector, so eight are passed at once: 7 here and one by the
            // loop. At the end of a short band this can step past span, which just ends the loop.
            if ((i & 7) == 0 && walk.Bitmap[i >> 3] == 0) {
                i += 7;
                run = 0;
                continue;
            }
            const bool free = (walk.Bitmap[i >> 3] >> (i & 7)) & 1;
            if (!free) {
                run = 0;
                continue;
            }
            // With count 4 and sectors 2 to 7 free, 2 and 3 are passed over, the run starts at 4,
            // and at i = 7 the result is 7 - 4 + 1 = 4. Single sectors need no alignment.
            if (run == 0 && count > 1 && (i & 3) != 0) continue;   // runs start 4-aligned
            if (++run == count) {
                *lsn = b * BAND_SECTORS + i - count + 1;
                return RC_OK;
            }
        }
    }
    return RC_HPFS_NO_FREE_SECTOR;
}

// Marks sectors used by clearing their bits, or free by setting them. A range that runs past the
// volume is cut at its end, but a start past the end is an error. Each band is read, edited and
// written before the next one, so after a failure the earlier bands already carry the change.
RC HPFS_VOLUME::EditOnDisk(uint32_t first, uint32_t count, bool used) {
    const uint32_t sects = Superblock.ulSectsOnVol;
    if (first >= sects) return RC_OUT_OF_RANGE;
    if (uint64_t(first) + count > sects) count = sects - first;
    BAND_WALK walk(Slot, Superblock);
    while (count > 0) {
        const uint32_t b = first / BAND_SECTORS;
        RC rc = walk.Read(b);
        if (rc != RC_OK) return rc;
        uint32_t i = first % BAND_SECTORS;
        const uint32_t n = std::min(count, BAND_SECTORS - i);
        for (uint32_t k = 0; k < n;) {
            const uint32_t bit = i + k;
            // Whole bytes are set in one step and the ragged ends bit by bit. For i = 5 and n =
            // 12, bits 5 to 7 go singly, byte 1 at once, then bit 16 singly.
            if ((bit & 7) == 0 && n - k >= 8) {
                walk.Bitmap[bit >> 3] = used ? 0x00 : 0xFF;
                k += 8;
                continue;
            }
            const uint8_t mask = uint8_t(1u << (bit & 7));
            if (used) walk.Bitmap[bit >> 3] &= uint8_t(~mask);
            else walk.Bitmap[bit >> 3] |= mask;
            k++;
        }
        rc = walk.Write();
        if (rc != RC_OK) return rc;
        first += n;
        count -= n;
    }
    return RC_OK;
}

// Follows the chain of list blocks, whose word 0 links to the next block and whose entries start
// at word 1. On success the caller's block buffer holds the last block, lastLsn its place and next
// the first unused word, which is what AddBadSectors needs to append. A null out only seeks the
// end.
RC HPFS_VOLUME::ReadBadList(BAD_SECTOR_LIST* out, uint32_t* lastLsn, uint32_t* block, uint32_t* next) {
    const uint32_t sects = Superblock.ulSectsOnVol;
    uint32_t lsn = Superblock.lsnBadBlockList;
    if (!InsideVolume(lsn, 4, sects)) return RC_HPFS_BAD_SECTOR_LIST;
    uint32_t left = Superblock.BadSectors;
    for (uint32_t blocks = 0;; blocks++) {
        if (blocks >= BlocksFor(Superblock.BadSectors)) return RC_HPFS_BAD_SECTOR_LIST;
        RC rc = kvLogRead(Slot, lsn, block, 4);
        if (rc != RC_OK) return rc;
        // The superblock's count, not the block, says how many entries are valid. When it is an
        // exact multiple of BADBLOCK_ENTRIES the walk ends on a full block, and next comes out as
        // BADBLOCK_ENTRIES + 1.
        const uint32_t here = std::min(left, BADBLOCK_ENTRIES);
        for (uint32_t i = 1; out != nullptr && i <= here; i++) {
            rc = out->Add(block[i]);
            if (rc != RC_OK) return rc;
        }
        left -= here;
        *lastLsn = lsn;
        *next = here + 1;
        if (left == 0) return RC_OK;
        lsn = block[0];
        if (!InsideVolume(lsn, 4, sects)) return RC_HPFS_BAD_SECTOR_LIST;
    }
}

// Takes sectors relative to the volume and appends those not yet listed to the last block of the
// chain, marking each used so it is not handed out. The superblock's count rises only after the
// last block is written.
RC HPFS_VOLUME::AddBadSectors(BAD_SECTOR_LIST* list) {
    if (list == nullptr || list->Count == 0) return RC_OK;
    BAD_SECTOR_LIST listed, fresh;
    uint32_t block[DIRBLK_BYTES / 4];
    uint32_t lsn = 0, n = 0;
    RC rc = ReadBadList(&listed, &lsn, block, &n);
    for (uint32_t i = 0; rc == RC_OK && i < list->Count; i++) {
        uint32_t at = 0;
        const uint32_t s = list->Items[i];
        if (s >= Superblock.ulSectsOnVol) {
            kvTrace("HPFS_VOLUME::AddBadSectors: sector %lu lies past the volume\n", (unsigned long)s);
            continue;
        }
        // Checks both lists, so a sector already on disk or given twice is stored and counted
        // once.
        if (!listed.Find(s, &at) && !fresh.Find(s, &at)) rc = fresh.Add(s);
    }
    fresh.Sort();
    uint32_t added = 0;
    for (uint32_t i = 0; rc == RC_OK && i < fresh.Count; i++) {
        // The last block is full, so a new one is taken and marked used before the old block is
        // written with a link to it. The new block itself is written later, when it fills or after
        // the loop.
        if (n > BADBLOCK_ENTRIES) {
            uint32_t next = 0;
            rc = FindFreeOnDisk(&next, 4);
            if (rc == RC_OK) rc = EditOnDisk(next, 4, true);
            block[0] = next;
            if (rc == RC_OK) rc = kvLogWrite(Slot, lsn, block, 4);
            if (rc != RC_OK) break;
            std::memset(block, 0, sizeof block);
            lsn = next;
            n = 1;
        }
        block[n++] = fresh.Items[i];
        rc = EditOnDisk(fresh.Items[i], 1, true);
        added++;
    }
    if (rc == RC_OK && added) rc = kvLogWrite(Slot, lsn, block, 4);
    if (rc == RC_OK && added) {
        Superblock.BadSectors += added;
        rc = WriteSuperblock();
    }
    return rc;
}

// Empties the list: frees the listed sectors in the bitmaps and zeroes the blocks. The first block
// stays allocated, since the superblock still points to it; the later ones are freed.
RC HPFS_VOLUME::ClearBadSectors() {
    const uint32_t sects = Superblock.ulSectsOnVol;
    uint32_t lsn = Superblock.lsnBadBlockList;
    if (!InsideVolume(lsn, 4, sects)) return RC_HPFS_BAD_SECTOR_LIST;
    uint32_t left = Superblock.BadSectors;
    uint32_t block[DIRBLK_BYTES / 4];
    for (uint32_t blocks = 0; blocks < BlocksFor(Superblock.BadSectors); blocks++) {
        RC rc = kvLogRead(Slot, lsn, block, 4);
        if (rc != RC_OK) return rc;
        const uint32_t here = std::min(left, BADBLOCK_ENTRIES);
        for (uint32_t i = 1; i <= here; i++) {
            if (block[i] < sects) rc = EditOnDisk(block[i], 1, false);
            if (rc != RC_OK) return rc;
        }
        left -= here;
        // The link must be saved before the buffer is zeroed, or the rest of the chain is lost.
        const uint32_t next = block[0];
        std::memset(block, 0, sizeof block);
        rc = kvLogWrite(Slot, lsn, block, 4);
        if (rc == RC_OK && blocks > 0) rc = EditOnDisk(lsn, 4, false);
        if (rc != RC_OK) return rc;
        if (left == 0 || !InsideVolume(next, 4, sects)) break;
        lsn = next;
    }
    Superblock.BadSectors = 0;
    return WriteSuperblock();
}

// Replaces the list rather than adding to it; a null list just clears it. Items count from the
// start of the disk, so each is made relative to the partition: with StartSect 63, sector 100
// becomes 37. Sectors outside the partition are dropped.
RC HPFS_VOLUME::SetBadSectors(BAD_SECTOR_LIST* list) {
    RC rc = ValidImages();
    if (rc == RC_OK) rc = ClearBadSectors();
    BAD_SECTOR_LIST relative;
    const PARTITION_INFO* pi = Partition;
    for (uint32_t i = 0; rc == RC_OK && list != nullptr && i < list->Count; i++) {
        const uint32_t s = list->Items[i];
        if (s >= pi->StartSect && s - pi->StartSect < pi->NumSects) rc = relative.Add(s - pi->StartSect);
    }
    if (rc == RC_OK) rc = AddBadSectors(&relative);
    if (pi->Letter >= 'A' && pi->Letter <= 'Z') NoteRebootNeeded();
    return rc;
}

// The caller supplies the list, and the sectors added to it are relative to the volume.
RC HPFS_VOLUME::GetBadSectors(BAD_SECTOR_LIST** list) {
    if (list == nullptr || *list == nullptr) return RC_BAD_ARGUMENT;
    if (Superblock.BadSectors == 0) return RC_OK;
    uint32_t block[DIRBLK_BYTES / 4];
    uint32_t lsn = 0, n = 0;
    return ReadBadList(*list, &lsn, block, &n);
}

RC HPFS_VOLUME::GetUsedMap(BITMAP** map, uint32_t* sectsPerBit, uint32_t* bitCount) {
    // The volume owns the map it hands out, so a pointer from an earlier call is dead from here
    // on.
    delete UsedMap;
    UsedMap = nullptr;
    *map = nullptr;
    RC rc = ValidImages();
    if (rc != RC_OK) return rc;
    const uint32_t sects = Superblock.ulSectsOnVol;
    BITMAP* m = new (std::nothrow) BITMAP;
    if (m == nullptr || m->Create(sects) != RC_OK) {
        delete m;
        return RC_NO_MEMORY;
    }
    BAND_WALK walk(Slot, Superblock);
    for (uint32_t b = 0; rc == RC_OK && b < walk.Bands(); b++) {
        rc = walk.Read(b);
        if (rc != RC_OK) break;
        const uint32_t base = b * BAND_SECTORS, span = walk.Span(b);
        for (uint32_t i = 0; i < span; i += 8) {
            const uint8_t v = walk.Bitmap[i >> 3];
            // Free bytes are skipped, which relies on the new map starting with its bits clear.
            if (v == 0xFF) continue;
            // The last byte of a volume can be partly padding; only bits inside the band may reach
            // the map.
            const uint32_t bits = std::min(8u, span - i);
            if (v == 0x00) {
                m->SetRange(base + i, bits);
                continue;
            }
            for (uint32_t k = 0; k < bits; k++)
                if (!((v >> k) & 1)) m->Set(base + i + k);
        }
    }
    // Bad sectors are marked used on disk but hold no data to carry over, so they are cleared
    // again. This has to follow the band loop, which has just set them.
    if (rc == RC_OK && Superblock.BadSectors) {
        BAD_SECTOR_LIST bad;
        uint32_t block[DIRBLK_BYTES / 4];
        uint32_t lsn = 0, n = 0;
        rc = ReadBadList(&bad, &lsn, block, &n);
        for (uint32_t i = 0; rc == RC_OK && i < bad.Count; i++) {
            if (bad.Items[i] < sects) m->Clear(bad.Items[i]);
            else kvTrace("HPFS_VOLUME::GetUsedMap: bad sector %lu lies past the volume\n", (unsigned long)bad.Items[i]);
        }
    }
    if (rc != RC_OK) {
        delete m;
        return rc;
    }
    UsedMap = m;
    *map = m;
    *sectsPerBit = 1;
    *bitCount = sects;
    return RC_OK;
}

// Builds the volume's used map, then fails if a used sector would land on a bad sector of the
// target. Without a bad list or a target it gives the plain map. Items of bad count from the start
// of the disk, and the caller's list may grow.
RC HPFS_VOLUME::GetTargetUsedMap(BITMAP** map, BAD_SECTOR_LIST* bad, PARTITION_INFO* target,
                                 uint32_t* sectsPerBit, uint32_t* bitCount) {
    RC rc = GetUsedMap(map, sectsPerBit, bitCount);
    if (rc != RC_OK || bad == nullptr || target == nullptr) return rc;
    const PARTITION_INFO* s = Partition;
    if (target->Disk == s->Disk && Superblock.BadSectors) {
        // The area both occupy: from the later start to the earlier end.
        const uint64_t from = std::max<uint64_t>(s->StartSect, target->StartSect);
        const uint64_t to = std::min<uint64_t>(PiEnd(s), PiEnd(target));
        BAD_SECTOR_LIST own;
        uint32_t block[DIRBLK_BYTES / 4];
        uint32_t lsn = 0, n = 0;
        // On the same disk the volume's own bad sectors matter where both areas overlap. With a
        // source at 1000 and a target at 1200, each 500 long, the overlap is 1200 to 1499, and own
        // sector 300 is disk sector 1300.
        if (from < to) rc = ReadBadList(&own, &lsn, block, &n);
        for (uint32_t i = 0; rc == RC_OK && i < own.Count; i++) {
            const uint64_t absolute = uint64_t(own.Items[i]) + s->StartSect;
            uint32_t at = 0;
            if (absolute >= from && absolute < to && !bad->Find(uint32_t(absolute), &at))
                rc = bad->Add(uint32_t(absolute));
        }
    }
    for (uint32_t i = 0; rc == RC_OK && i < bad->Count; i++) {
        const uint32_t a = bad->Items[i];
        if (a < target->StartSect || a - target->StartSect >= target->NumSects) {
            kvTrace("HPFS_VOLUME::GetTargetUsedMap: bad sector %lu lies outside the target\n", (unsigned long)a);
            continue;
        }
        // The volume keeps its layout at the target, so target offset and volume sector are the
        // same number: disk sector 1300 in a target at 1200 tests bit 100.
        const uint32_t bit = a - target->StartSect;
        if (bit < *bitCount && (*map)->IsSet(bit)) rc = RC_BAD_SECTOR_IN_AREA;
    }
    if (rc != RC_OK) {
        delete UsedMap;
        UsedMap = nullptr;
        *map = nullptr;
    }
    return rc;
}
