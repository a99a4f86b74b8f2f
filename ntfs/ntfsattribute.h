// NTFS_ATTRIBUTE: one attribute (stream) of a file record, resident or not.
// A non-resident one holds its runs in memory and moves its bytes cluster by
// cluster through the volume's cache.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

class NTFS_FRS;
class NTFS_VOLUME;

// LCNs of unallocated runs: read from a pair without offset bytes, and
// appended by the engine itself (or read as a negative LCN).
constexpr uint32_t LCN_HOLE = 0xFFFFFFFE;
constexpr uint32_t LCN_NONE = 0xFFFFFFFF;
inline bool IsAllocatedLcn(uint32_t lcn) { return lcn < LCN_HOLE; }

struct NTFS_RUN {
    NTFS_RUN* Next;
    NTFS_RUN* Prev;
    uint32_t Lcn;
    uint32_t Length;
};

// Residency wanted by Open.
enum : uint32_t { RES_RESIDENT = 0, RES_NONRESIDENT = 1, RES_EITHER = 3 };
enum : uint32_t { OPEN_CREATE = 1, OPEN_EXISTING = 2 };
enum : uint8_t { NA_OPEN = 0x01, NA_NONRESIDENT = 0x02, NA_IN_EXTENSION = 0x04 };

constexpr uint32_t ATTRIBUTE_NAME_MAX = 255;
constexpr uint64_t ALL_ONES = ~uint64_t(0);

class NTFS_ATTRIBUTE {
public:
    NTFS_FRS* Record = nullptr;
    uint8_t* HeaderBuffer = nullptr;    // the base record's buffer or an owned extension record
    uint8_t* Header = nullptr;          // the header of VCN 0
    uint32_t HeaderRecord = 0;
    uint8_t Flags = 0;
    bool RunsChanged = false;
    NTFS_RUN* FirstRun = nullptr;
    NTFS_RUN* LastRun = nullptr;
    uint32_t RunCount = 0;
    uint32_t Type = 0;
    uint32_t NameLength = 0;
    uint16_t Name[ATTRIBUTE_NAME_MAX] = {};
    const void* InitialValue = nullptr;
    uint32_t InitialLength = 0;
    // The whole stream as ReadAhead read it; Read takes from it while the
    // attribute is unchanged. Null when none.
    uint8_t* Ahead = nullptr;
    uint32_t AheadLength = 0;
    // Nodes for the first runs, so that a short run list takes no heap
    // blocks; bit i of SpareUsed: SpareRuns[i] is in the list.
    NTFS_RUN SpareRuns[4];
    uint8_t SpareUsed = 0;

    NTFS_ATTRIBUTE() = default;
    ~NTFS_ATTRIBUTE();
    NTFS_ATTRIBUTE(const NTFS_ATTRIBUTE&) = delete;
    NTFS_ATTRIBUTE& operator=(const NTFS_ATTRIBUTE&) = delete;

    RC Open(NTFS_FRS* record, uint32_t residency, uint32_t type, uint32_t nameLength, const uint16_t* name,
            uint32_t how);
    void SetInitialValue(uint32_t length, const void* value);
    RC Close();
    bool IsOpen() const { return (Flags & NA_OPEN) != 0; }
    bool IsNonResident() const { return (Flags & NA_NONRESIDENT) != 0; }
    NTFS_VOLUME* Volume() const;

    uint64_t GetStreamSize() const;
    uint64_t GetAllocatedSize() const;
    uint64_t GetInitializedSize() const;
    RC SetSizes(uint64_t dataSize, uint64_t allocated, uint64_t initialized, bool exact, bool updateDirectory);
    RC ResizeResident(uint32_t oldLength, uint32_t newLength, const void* data);
    uint8_t* ResidentValue(uint32_t* length);

    RC FindRun(uint32_t vcn, uint32_t* lcn, uint32_t* left, uint32_t* runLcn, uint32_t* runLength,
               NTFS_RUN** node);
    RC AppendRun(uint32_t lcn, uint32_t length);
    // Finds and appends count clusters; contiguous: in one stretch or none.
    RC AllocateClusters(uint32_t count, bool contiguous = false);
    RC FreeFrom(uint32_t vcn);
    void FreeRuns();
    uint32_t TotalClusters() const;
    RC MapOffset(uint64_t offset, uint64_t* lcn, uint32_t* within);

    RC Read(uint64_t offset, void* buffer, uint32_t length);
    // Reads a non-resident stream of at most maxBytes whole, in large
    // transfers, for the reads that follow; a write, a size change or a
    // change of runs drops it.
    RC ReadAhead(uint32_t maxBytes);
    void DropAhead();
    RC Write(uint64_t offset, const void* data, uint32_t length);
    RC ReadIndexBuffer(uint64_t vcn, uint32_t size, uint8_t* buffer);
    RC WriteIndexBuffer(uint32_t size, uint64_t vcn, uint8_t* buffer);
    RC ReadLogPage(uint32_t page, uint8_t* buffer);
    // Moves the clusters of one run (from `split` on) out of the reserved
    // ranges: to one new home, else piece by piece (728 when a piece finds
    // no room). The targets are set in the cluster bitmap at once; the
    // sources stay set while the volume keeps a move log.
    RC MoveRun(NTFS_RUN* run, uint32_t split);
    // Writes a changed run list back into the record as mapping pairs.
    RC Flush();

    // Moves the header pointer when the record's bytes shift.
    void Moved(uint8_t* buffer, uint8_t* at, int32_t delta);

private:
    RC LoadRuns();
    RC DecodePairs(const uint8_t* header, uint64_t* vcn, int64_t* lcn);
    RC OpenFromList(uint32_t residency);
    RC TakeSlot();
    RC InsertRun(NTFS_RUN* after, uint32_t lcn, uint32_t length, NTFS_RUN** made);
    void DropRun(NTFS_RUN* run);
    NTFS_RUN* NewRun(uint32_t lcn, uint32_t length);
    void DeleteRun(NTFS_RUN* run);
    RC CopyClusters(uint32_t from, uint32_t to, uint32_t count);
    RC MoveInto(NTFS_RUN* run, const uint32_t (*stretches)[2], uint32_t n);
    RC MovePieces(NTFS_RUN* run);
    RC EncodeInto(uint8_t* buffer, uint8_t* header, NTFS_RUN** from, uint64_t* vcn, uint32_t room,
                  uint32_t keepRuns);
    RC Spill(NTFS_RUN* from, uint64_t vcn);
    RC RemoveExtensionPieces();
};

// Mapping pairs: one run's bytes. *size 0 at the end of the list; a count
// above 8 reads as 0.
struct MAPPING_PAIR {
    uint64_t Length;        // read as signed: <= 0 is an error
    int64_t Offset;
    bool HasOffset;
    uint32_t Size;
};
RC DecodePair(const uint8_t* p, const uint8_t* end, MAPPING_PAIR* pair);
// Bytes of one pair; 0 when it does not fit in `room`.
uint32_t EncodePair(uint8_t* p, uint32_t room, uint64_t length, bool hasOffset, int64_t offset);
