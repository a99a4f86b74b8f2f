// The partition queries of CORVALOT's screens: every screen walks the
// engine's disk list from the current disk and partition numbers instead of
// keeping records. Disks count from 1 in list order; the partitions of a disk
// count from 1 in list order, leaving out the extended boot record links.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

// What one row of a partition table shows.
struct PARTITION_ROW {
    uint8_t Logical;        // 1 inside the extended partition
    char Letter;            // '*' when none
    char Label[17];
    char TypeText[32];
    char KindWord[18];      // "Primary"/"Logical" (+ "Bootable"), "Check Failed", "Unformatted"
    char Size[32];          // megabytes with one decimal and thousands separators
    char Used[32];
    char Free[32];
    char PriLog[18];        // "Primary" or "Logical"
    char Status[18];
    uint32_t TableError;    // error number of an unusable table, else 0
    uint8_t Flags;
};

// The disk of that number (1 up), null past the end.
DISK_INFO* DiskOfNumber(uint16_t disk);
uint16_t CountDisks();
// Cylinders x (heads / 2) x sectors per track / 1024; 0 for an unusable MBR
// or a number past the end.
uint32_t DiskSizeMB(uint16_t disk);
// " C:, D:" (message 938 between), the table error text, or " ".
std::string DiskLetters(uint16_t disk);
// The first disk holding a partition with that letter, else 0.
uint16_t DiskOfLetter(char letter);
// The disk's partition with that letter, else 0.
uint16_t PartitionOfLetter(uint16_t disk, char letter);
uint16_t CountPartitions(uint16_t disk);
// flags[k] = 1 when partition k carries the copy-target state, flags[0] the
// number of such partitions; returns the number of partitions.
uint16_t CopyTargetFlags(uint16_t disk, std::vector<uint16_t>* flags);
// Finds partition `partition` of disk `disk`. 0 or the engine's code; when
// the numbers name no partition the result is 0 and *record stays null.
RC FindPartition(uint16_t disk, uint16_t partition, PARTITION_INFO** record, PARTITION_ROW* row);
// The type text of the tables (one buffer, overwritten by every call).
const char* PartitionTypeText(PARTITION_INFO* pi);
// A sector count as megabytes with one decimal and thousands separators.
std::string MegabyteText(uint32_t sectors);

// The current disk's current partition: 0 and the record, the engine's code,
// or 977 when the numbers name no partition (nothing is shown for 977).
RC FindCurrentPartition(PARTITION_INFO** record);

// "6 (Hex)  FAT": the type byte, the engine's type name, and the kind's word
// for free space, extended, unusable tables and the Boot Manager.
std::string PartitionTypeLine(PARTITION_INFO* pi);
// "C: LABEL (FAT)": the letter, the label and the type text.
std::string PartitionDescription(PARTITION_INFO* pi);
// "Selected Partition: C: LABEL (FAT) Serial Number: 1234:ABCD".
std::string SelectedPartitionLine(PARTITION_INFO* pi);
// The description of the disk's active primary partition; else, on a disk
// other than the first, of its first primary that can be hidden; else
// "(No Active on Drive)".
std::string ActivePartitionText(uint16_t disk);
// The sectors from the record's start to the disk's 1024-cylinder limit when
// start + size reaches past it, else 0.
uint32_t CylinderLimitRoom(PARTITION_INFO* pi, uint32_t size);
// 0, 971 (more than 11 characters), 972 (a character a label cannot hold:
// " * + , / : ; < = > ? [ \ ] |, a control character or DEL, and with
// `fatVolume` also '.') or 973 (a leading blank, also when too long). A
// valid label loses its trailing blanks.
RC ValidateLabel(char* text, bool fatVolume = false);
