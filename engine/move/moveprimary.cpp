// Moving a primary partition: check, mark the entry as moving and let it
// span both areas, copy the used blocks, write the final extent, check
// again, give the type back. Until the first write into the old area every
// step is rolled back; after it a failure leaves the entry marked.
#include <new>

#include "engine/core/callback.h"
#include "engine/core/errorcounter.h"
#include "engine/core/kvlib.h"
#include "engine/move/move.h"
#include "engine/core/progress.h"
#include "engine/tables/ptable.h"

namespace {

using PRIMARY_MOVE = MOVE_JOB;

// A primary partition may not land on the extended partition; the private
// record of the old place is made and the free-space records go.
RC Plan(PRIMARY_MOVE* m) {
    PARTITION_INFO* pi = m->Pi;
    DISK_INFO* disk = pi->Disk;
    const uint64_t last = uint64_t(m->NewStart) + pi->SavedSize - 1;
    if (FindRecord(disk->FirstPi, m->NewStart, last, PC_CONTAINER)) return RC_WRONG_KIND;
    return BeginMoveJob(m);
}

// The entry is marked and spans the old and the new area; the data follow.
RC MarkAndCopy(PRIMARY_MOVE* m) {
    PARTITION_INFO* pi = m->Pi;
    const uint32_t start = pi->SavedStart, size = pi->SavedSize;
    const uint64_t oldEnd = uint64_t(start) + size, newEnd = uint64_t(m->NewStart) + size;
    RC rc = EraseNewPlace(m);
    if (rc != RC_OK) return rc;
    *m->Undo = UNDO_TABLES;
    rc = SetPiType(pi, MOVING_TYPE, pi->Kind);
    m->Copy->State = pi->State;
    if (rc != RC_OK) return rc;
    if (m->NewStart < start) {
        rc = SetEntryExtent(pi, m->NewStart, oldEnd);
        if (rc == RC_OK) rc = CopyPartitionData(pi, m->Copy, m->Undo, m->Flags, COPY_MODE_MOVE);
    } else {
        rc = SetEntryExtent(pi, start, newEnd);
        m->Copy->StartSect = m->NewStart;
        m->Copy->NumSects = size;
        if (rc == RC_OK) rc = CopyPartitionData(m->Copy, pi, m->Undo, m->Flags, COPY_MODE_MOVE);
    }
    return rc;
}

// The data are at the new place: the entry follows them, still marked.
RC WriteFinalExtent(MOVE_JOB* m) {
    PARTITION_INFO* pi = m->Pi;
    return SetEntryExtent(pi, m->NewStart, uint64_t(m->NewStart) + pi->SavedSize);
}

// Clean-up on every path. While the undo state holds, the old entry and type
// come back; their failures count only when nothing failed before.
RC Finish(PRIMARY_MOVE* m, RC rc) {
    PARTITION_INFO* pi = m->Pi;
    if (*m->Undo == UNDO_TABLES) {
        RC undo = SetEntryExtent(pi, pi->SavedStart, uint64_t(pi->SavedStart) + pi->SavedSize);
        RC type = SetPiType(pi, pi->SavedType, pi->SavedKind);
        if (rc == RC_OK) rc = undo != RC_OK ? undo : type;
        kvTrace("MovePrimary: rolled back to %lu, result %lu\n", (unsigned long)pi->SavedStart, (unsigned long)rc);
    }
    return EndMoveJob(m, rc);
}

}  // namespace

RC MovePrimary(PARTITION_INFO* pi, uint32_t newStart, uint8_t* undo, uint32_t flags) {
    PRIMARY_MOVE m{pi, newStart, undo, flags};
    *undo = UNDO_NONE;
    m.Node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (m.Node == nullptr) return RC_NO_MEMORY;
    RC rc = VerifyMoveJob(&m, 0, 4);
    if (rc == RC_OK) {
        m.Node->SetRange(5, 95);
        rc = Plan(&m);
    }
    if (rc == RC_OK) rc = MarkAndCopy(&m);
    rc = CompleteMoveJob(&m, rc, m.Copy != nullptr, WriteFinalExtent);
    return Finish(&m, rc);
}
