// Moving a logical partition: as a primary one, with its EPBR moving along
// one track in front of it. Moving to the left past the extended partition's
// start moves that start first; a partition that becomes or stops being the
// first of the chain leaves the container's first EPBR in order.
#include <new>

#include "engine/core/callback.h"
#include "engine/core/errorcounter.h"
#include "engine/core/kvlib.h"
#include "engine/move/move.h"
#include "engine/core/progress.h"
#include "engine/tables/ptable.h"

namespace {

struct LOGICAL_MOVE : MOVE_JOB {
    bool Placed = false;                // the entry's start or size was changed
};


// Towards the start: the container's start first when the new EPBR lies in
// front of it; then the partition's EPBR at its new place holds the span of
// both areas, and the data follow.
RC MoveLeft(LOGICAL_MOVE* m) {
    PARTITION_INFO* pi = m->Pi;
    PARTITION_INFO* x = pi->Disk->Extended;
    const uint32_t epbr = m->NewStart - pi->Disk->SectsPerTrack;
    const uint64_t oldEnd = uint64_t(pi->SavedStart) + pi->SavedSize;
    RC rc = RC_OK;
    if (epbr < x->StartSect) rc = MoveExtendedStart(x, epbr);
    if (rc == RC_OK) rc = EraseNewPlace(m);
    if (rc != RC_OK) return rc;
    *m->Undo = UNDO_TABLES;
    if (epbr == x->StartSect) {
        // The partition's EPBR becomes the first one: an empty first EPBR
        // in front of it goes.
        PARTITION_INFO* first = FirstEpbrRecord(x);
        if (first != nullptr && first != FindEpbrBefore(pi)) DropPi(&first);
    }
    rc = SetPiType(pi, MOVING_TYPE, pi->Kind);
    m->Copy->State = pi->State;
    if (rc != RC_OK) return rc;
    m->Placed = true;
    rc = PlaceLogical(pi, m->NewStart, uint32_t(oldEnd - m->NewStart));
    if (rc == RC_OK) rc = CopyPartitionData(pi, m->Copy, m->Undo, m->Flags, COPY_MODE_MOVE);
    return rc;
}

// Towards the end: the entry (and its link) grow to the span of both areas
// in place; the EPBR moves once the data are there.
RC MoveRight(LOGICAL_MOVE* m) {
    PARTITION_INFO* pi = m->Pi;
    PARTITION_INFO* link = FindEpbrBefore(pi);
    if (link == nullptr) return RC_NO_EPBR;
    const uint64_t newEnd = uint64_t(m->NewStart) + pi->SavedSize;
    RC rc = EraseNewPlace(m);
    if (rc != RC_OK) return rc;
    *m->Undo = UNDO_TABLES;
    rc = SetPiType(pi, MOVING_TYPE, pi->Kind);
    m->Copy->State = pi->State;
    if (rc != RC_OK) return rc;
    m->Placed = true;
    rc = SetEntryExtent(link, link->StartSect, newEnd);
    if (rc == RC_OK) rc = SetEntryExtent(pi, pi->SavedStart, newEnd);
    m->Copy->StartSect = m->NewStart;
    m->Copy->NumSects = pi->SavedSize;
    if (rc == RC_OK) rc = CopyPartitionData(m->Copy, pi, m->Undo, m->Flags, COPY_MODE_MOVE);
    return rc;
}

// The data are at the new place: the EPBR and the entry follow, still
// marked, and the chain's first EPBR stays in order.
RC WriteFinalExtent(MOVE_JOB* m) {
    PARTITION_INFO* pi = m->Pi;
    RC rc = PlaceLogical(pi, m->NewStart, pi->SavedSize);
    if (rc == RC_OK) rc = KeepFirstEpbr(pi);
    return rc;
}

// Clean-up on every path; while the undo state holds, the old EPBR, entry
// and type come back. Every failure is reported (the first one counts).
RC Finish(LOGICAL_MOVE* m, RC rc) {
    PARTITION_INFO* pi = m->Pi;
    if (*m->Undo == UNDO_TABLES) {
        const bool marked = pi->State & PS_MOVING;
        RC undo = m->Placed ? PlaceLogical(pi, pi->SavedStart, pi->SavedSize) : RC_OK;
        RC type = marked ? SetPiType(pi, pi->SavedType, pi->SavedKind) : RC_OK;
        RC first = KeepFirstEpbr(pi);
        if (rc == RC_OK) rc = undo != RC_OK ? undo : type != RC_OK ? type : first;
        kvTrace("MoveLogical: rolled back to %lu (%lu, %lu, %lu)\n", (unsigned long)pi->SavedStart,
                (unsigned long)undo, (unsigned long)type, (unsigned long)first);
    }
    return EndMoveJob(m, rc);
}

}  // namespace

RC KeepFirstEpbr(PARTITION_INFO* pi) {
    PARTITION_INFO* x = pi->Disk->Extended;
    if (x == nullptr || FirstEpbrRecord(x) != nullptr || x->StartSect >= pi->TableSect) return RC_OK;
    RC rc = WriteFirstEpbr(x, x->StartSect);
    if (rc == RC_OK) rc = AddFirstEpbrRecord(x);
    return rc;
}

RC MoveLogical(PARTITION_INFO* pi, uint32_t newStart, uint8_t* undo, uint32_t flags) {
    LOGICAL_MOVE m{{pi, newStart, undo, flags}};
    *undo = UNDO_NONE;
    if (pi->Disk->Extended == nullptr) return RC_NO_EXTENDED;
    m.Node = new (std::nothrow) PROGRESS_NODE(PROGRESS_CANCEL_ALLOWED);
    if (m.Node == nullptr) return RC_NO_MEMORY;
    RC rc = VerifyMoveJob(&m, 0, 4);
    if (rc == RC_OK) {
        m.Node->SetRange(5, 95);
        rc = BeginMoveJob(&m);
    }
    if (rc == RC_OK) rc = newStart < pi->SavedStart ? MoveLeft(&m) : MoveRight(&m);
    rc = CompleteMoveJob(&m, rc, m.Placed, WriteFinalExtent);
    return Finish(&m, rc);
}
