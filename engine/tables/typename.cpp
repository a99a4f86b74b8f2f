// Display names of partition types.
#include <cstdio>

#include "engine/tables/ptable.h"

namespace {

// Turns a partition record into display text and answers questions about type bytes. TypeName
// decides by the kind of file system first and uses the kTypes lookup in ByType for the remaining
// kinds and for detailed names of FAT and extended partitions. Each text is returned in the one
// static buffer g_typeName, so a caller must use or copy it before asking for the next, and two
// threads must not ask at once.
struct TypeText {
    uint8_t type;
    const char* text;
};

// Searched from the top, so the first line with a type would win over a later one. Types missing
// here get the fallback in ByType.
constexpr TypeText kTypes[] = {
    {0x01, "FAT12"},           {0x02, "XENIX"},          {0x03, "XENIX2"},
    {0x04, "FAT16"},           {0x05, "Extended"},       {0x06, "FAT16B"},
    {0x07, "QNX, UN*X"},       {0x08, "AIX, SplitDrive"}, {0x09, "AIX or Coherent"},
    {0x0A, "Boot Manager"},    {0x0B, "FAT32"},          {0x0C, "FAT32X"},
    {0x0E, "FAT16X"},          {0x0F, "ExtendedX"},      {0x10, "OPUS"},
    {0x11, "Hidden FAT12"},    {0x14, "Hidden FAT16"},   {0x16, "Hidden FAT16B"},
    {0x17, "Hidden IFS"},      {0x18, "AST Swap"},       {0x1B, "Hidden FAT32"},
    {0x1C, "Hidden FAT32X"},   {0x1E, "Hidden FAT16X"},  {0x24, "NEC DOS"},
    {0x3C, "ZaZE"},            {0x40, "VENIX 80286"},    {0x50, "Disk Manager"},
    {0x51, "Disk Manager"},    {0x52, "CP/M, Sys V"},    {0x54, "Disk Manager"},
    {0x55, "EZ-Drive"},        {0x56, "VFeature"},       {0x5C, "Priam EDISK"},
    {0x61, "SpeedStor"},       {0x63, "Hurd or UN*X"},   {0x64, "NetWare 286"},
    {0x65, "NetWare"},         {0x70, "DiskSecure"},     {0x75, "PC/IX"},
    {0x80, "Old MINIX"},       {0x81, "MINIX/Linux"},    {0x82, "Linux Swap"},
    {0x83, "Linux"},           {0x86, "NT Stripe/Vol Set"}, {0x87, "NT Stripe/Vol Set"},
    {0x93, "Amoeba"},          {0x94, "Amoeba BBT"},     {0xA0, "SaveToDisk"},
    {0xA5, "FreeBSD/386"},     {0xA7, "NextStep"},       {0xB7, "BSDI Swap2"},
    {0xB8, "BSDI Swap"},       {0xC0, "CTOS"},           {0xC1, "DR-DOS FAT12"},
    {0xC4, "DR-DOS FAT16"},    {0xC6, "NT Stripe/Vol Set"}, {0xC7, "NT Stripe/Vol Set"},
    {0xDB, "CP/M, Concurrent DOS, CTOS"}, {0xE1, "SpeedStor FAT12"}, {0xE3, "SpeedStor"},
    {0xE4, "SpeedStor FAT16"}, {0xF1, "SpeedStor"},      {0xF2, "DOS 3.3+"},
    {0xF4, "SpeedStor"},       {0xFE, "LANstep"},        {0xFF, "Xenix BBT"},
};

// Longer texts are cut to 39 characters and a terminator by snprintf.
char g_typeName[40];

const char* Put(const char* text) {
    snprintf(g_typeName, sizeof g_typeName, "%s", text);
    return g_typeName;
}

const char* ByType(uint8_t type, int detailed) {
    for (const auto& t : kTypes)
        if (t.type == type) return Put(t.text);
    // An unlisted 0x12 reads "Type 12" when detailed and is an empty string otherwise; the result
    // is never null.
    if (detailed) snprintf(g_typeName, sizeof g_typeName, "Type %02X", unsigned(type));
    else g_typeName[0] = 0;
    return g_typeName;
}

}  // namespace

const char* TypeName(const PARTITION_INFO* pi, int detailed) {
    bool hidden = (pi->Type & TYPE_HIDDEN) != 0;
    switch (pi->Kind) {
    case FS_FAT:
        // The detailed name keeps the FAT variants apart: type 0x06 reads "FAT16B" here but plain
        // "FAT" below.
        if (detailed) return ByType(pi->Type, detailed);
        if (IsFat32Type(pi->Type)) return Put(hidden ? "Hidden FAT32" : "FAT32");
        return Put(hidden ? "Hidden FAT" : "FAT");
    case FS_FREE: return Put("Free Space");
    case FS_NTFS: return Put(hidden ? "Hidden NTFS" : "NTFS");
    case FS_HPFS: return Put(hidden ? "Hidden HPFS" : "HPFS");
    case FS_EPBR: return Put("EPBR");
    case FS_EXT2: return Put("Linux Ext2");
    case FS_EXTENDED:
        if (!detailed) return Put("Extended");
        return ByType(pi->Type, detailed);
    default: return ByType(pi->Type, detailed);
    }
}

// Compares whole values instead of testing the TYPE_HIDDEN bit, because unrelated types can have
// that bit set too.
int IsHiddenType(uint8_t type) {
    return type == TYPE_HIDDEN_FAT12 || type == TYPE_HIDDEN_FAT16_SMALL || type == TYPE_HIDDEN_FAT16 ||
           type == TYPE_HIDDEN_IFS || type == TYPE_HIDDEN_FAT32;
}

// Types that cannot be hidden come back unchanged, as does every type when hide is 0; the hidden
// bit is not taken off here.
uint8_t HideType(uint8_t type, int hide) {
    bool hideable = IsDosFatType(type) || type == TYPE_IFS || type == TYPE_FAT32;
    return hide && hideable ? uint8_t(type | TYPE_HIDDEN) : type;
}

// The type byte and the kind must agree. A FAT type whose record is not of kind FS_FAT does not
// count, and an IFS type counts for HPFS but not for NTFS.
int IsLetterBearing(const PARTITION_INFO* pi) {
    return (IsDosFatType(pi->Type) && pi->Kind == FS_FAT) || (pi->Type == TYPE_IFS && pi->Kind == FS_HPFS);
}
