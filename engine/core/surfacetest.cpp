// The surface test: 63 sectors per read, single sectors only for a chunk
// that failed.
#include "engine/core/surfacetest.h"

#include <new>

#include "engine/core/badsectors.h"
#include "engine/core/callback.h"
#include "engine/core/heap.h"
#include "engine/core/kvlib.h"
#include "engine/core/progress.h"
#include "engine/core/slots.h"

namespace {

// Reads a sector range through a partition slot and collects the numbers of the sectors that fail.
// TestSectors checks the range, sets up the progress node and the buffer and releases both.
// TestRange reads in chunks and reports progress, and RetestChunk goes through a failed chunk
// sector by sector. An error that StopsTest picks out ends the test at once; any other marks a bad
// sector once a single read confirms it.
constexpr uint32_t CHUNK_SECTORS = 63;
constexpr uint32_t SECTOR_BYTES = 512;

// Conditions that make further reading pointless; the test ends with them.
bool StopsTest(RC rc) {
    switch (rc) {
    case RC_BAD_POINTER:
    case RC_BAD_HANDLE:
    case RC_DISK_INACCESSIBLE:
    case RC_WRITE_PROTECTED:
    case RC_NOT_READY:
    case RC_LOCK_VIOLATION:
    case RC_INTERNAL:
        return true;
    default:
        return false;
    }
}

// Reads the chunk one sector at a time and lists each that fails.
RC RetestChunk(BAD_SECTOR_LIST* list, int slot, uint32_t sector, uint32_t count,
               uint8_t* buffer, uint32_t* budget) {
    for (uint32_t i = 0; i < count; i++) {
        RC rc = kvLogRead(slot, sector + i, buffer, 1);
        if (rc == RC_OK) continue;
        if (StopsTest(rc)) return rc;
        // Added before the budget is counted, so the sector that ends the test is in the list too.
        rc = list->Add(sector + i);
        if (rc != RC_OK) return rc;
        if (*budget != TEST_NO_LIMIT) {
            // budget points at TestRange's copy, so the count runs on across chunks: with 3, the
            // third bad sector brings it to 0 and ends the test.
            if (*budget != 0) (*budget)--;
            if (*budget == 0) return RC_TOO_MANY_BAD_SECTORS;
        }
    }
    return RC_OK;
}

RC TestRange(BAD_SECTOR_LIST* list, int slot, uint32_t first, uint32_t count,
             PROGRESS_NODE* node, uint8_t* buffer, uint32_t budget) {
    uint32_t lastPercent = 0xFFFFFFFFu;
    uint32_t tested = 0;
    while (tested < count) {
        // Taken in 64 bits, since tested * 100 no longer fits 32 bits from 42949673 sectors on.
        uint32_t percent = uint32_t(uint64_t(tested) * 100 / count);
        if (percent != lastPercent) {
            lastPercent = percent;
            RC rc = node->Report(percent, 0);
            if (rc != RC_OK) return rc;
        }
        uint32_t remaining = count - tested;
        uint32_t chunk = remaining < CHUNK_SECTORS ? remaining : CHUNK_SECTORS;
        RC rc = kvLogRead(slot, first + tested, buffer, chunk);
        if (rc != RC_OK) {
            if (StopsTest(rc)) return rc;
            rc = RetestChunk(list, slot, first + tested, chunk, buffer, &budget);
            if (rc != RC_OK) return rc;
        }
        tested += chunk;
    }
    // Reached with bad sectors found as well; the caller learns of those from the list, not from
    // the result.
    return node->Finish();
}

}  // namespace

RC TestSectors(BAD_SECTOR_LIST* list, int slot, uint32_t first, uint32_t count,
               uint32_t message, uint32_t budget) {
    kvTrace("Testing %lu sectors starting at sector %lu\n", (unsigned long)count,
            (unsigned long)first);
    if (count == 0) return RC_OK;
    // Sector numbers are 32-bit: a range that wraps lies past any partition.
    if (uint64_t(first) + count > 0x100000000ull) return RC_INTERNAL;

    PROGRESS_NODE* node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (node == nullptr) return RC_NO_MEMORY;
    node->SetMessage(message);

    void* buffer = nullptr;
    RC rc = kvGetMemory(CHUNK_SECTORS * SECTOR_BYTES, &buffer);
    if (rc == RC_OK && buffer == nullptr) rc = RC_NO_MEMORY;
    if (rc == RC_OK) {
        rc = TestRange(list, slot, first, count, node, static_cast<uint8_t*>(buffer), budget);
        kvFreeMemoryT(&buffer);
    }
    // Runs on success and failure alike, since the node has to leave the progress stack before the
    // caller's own node reports again.
    delete node;
    return rc;
}
