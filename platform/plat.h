// What the layer offers beyond the control-program calls: the disk table read
// from CORVALE_DISKS, the fault plan for tests, and test hooks.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

constexpr int MAX_PHYS_DISKS = 8;
constexpr uint16_t DEFAULT_HEADS = 255;
constexpr uint16_t DEFAULT_SECTORS = 63;

// Forgets every disk, handle and fault rule, so the next call reads
// CORVALE_DISKS again. For tests.
void Reset();

// Number of disks named in CORVALE_DISKS (at most eight).
int DiskCount();
// Path of disk i as named, or "" when there is none.
std::string DiskPath(int index);
// True when disk i is an image file (not a block device).
bool DiskIsImage(int index);
// Index of the disk behind a physical-disk handle, or -1.
int DiskOfHandle(uint32_t handle);
// Size in bytes of an opened disk; 0 when not open.
uint64_t DiskBytes(int index);
// Number of track and run read and write requests served since the last Reset.
uint64_t TransferCount();
// Number of flushes that reached the medium since the last Reset.
uint64_t FlushCount();

// ---------------------------------------------------------------- fault plan
enum class FaultOp { Read, Write };

// Sectors first..first+count-1 of disk `disk` fail with `os2Error` on the given
// operation; tries < 0 means always, else only for the first `tries` transfers
// that touch them. The first `skip` transfers that touch them still succeed.
void AddFault(FaultOp op, int disk, uint64_t first, uint64_t count, uint32_t os2Error, int tries = -1,
              int skip = 0);
// The process ends (status CRASH_EXIT_STATUS) right after the n-th
// successful disk write; 0 turns it off.
void CrashAfterWrites(uint64_t n);
void ClearFaults();
uint64_t WriteCount();
constexpr int CRASH_EXIT_STATUS = 86;

// Parses a plan in the form of CORVALE_FAULTS:
//   r:DISK:SECTOR[:COUNT[:ERROR[:TRIES]]]  read fault
//   w:DISK:SECTOR[:COUNT[:ERROR[:TRIES]]]  write fault
//   crash:N                                end after the N-th write
// entries separated by ';'. Returns false on a malformed plan.
bool ParseFaultPlan(const std::string& plan, std::string* error);

// ---------------------------------------------------------------- test hooks
// Overrides the memory figures the system-value query reports (0 restores).
void SetMemoryFigures(uint64_t physical, uint64_t available);

// Directory of the trace FIFO (KVPIPE lives in it).
std::string TracePipeDir();

// ---------------------------------------------------------------- logical drives
// Letter the layer gave the partition of disk `disk` that starts at `start`,
// or 0. The letters are assigned at the first query after a Reset.
char DriveLetterOf(int disk, uint64_t start);
// True while an open handle holds the drive's lock.
bool DriveLocked(char letter);
// Every lock request fails with this error (0 turns it off).
void FailDriveLock(uint32_t os2Error);
// Every redetermine-media request fails with this error (0 turns it off).
void FailRedetermineMedia(uint32_t os2Error);
// Set device parameters succeeds but keeps nothing, so a later get tells
// the old values: the system does not take the new geometry.
void RefuseDeviceParams(bool refuse);
// Every open of the reboot device "\DEV\DOS$" fails with this error (0 turns
// it off).
void FailRebootDevice(uint32_t os2Error);
// Reads the mount table from `path` instead of /proc/self/mounts ("" restores).
void SetMountTable(const std::string& path);

}  // namespace plat
