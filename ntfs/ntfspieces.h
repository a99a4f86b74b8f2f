// The headers of one non-resident attribute across its records: the header of
// VCN 0, then, through the base record's attribute list, the later pieces in
// extension records in VCN order.
#pragma once
#include <cstdint>
#include "engine/core/resultcodes.h"

class NTFS_ATTRIBUTE;
class NTFS_FRS;

typedef RC (*PIECE_VISIT)(void* context, const uint8_t* header, uint32_t record);
RC ForEachPiece(NTFS_ATTRIBUTE* a, PIECE_VISIT visit, void* context);
// Reads an extension record of `base` into `buffer`: in use, valid, pointing
// back at the base record with its sequence number; `sequence` is the one
// the list entry names.
RC ReadExtensionRecord(NTFS_FRS* base, uint32_t number, uint16_t sequence, uint8_t* buffer);
