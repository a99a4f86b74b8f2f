// The checks the Boot Manager screens share.
#pragma once
#include "engine/tables/partinfo.h"
#include "engine/core/resultcodes.h"

// 0, 971 (9 or more characters) or 972 (a character below the blank in a
// name that is not the current partition's present menu name); shown with
// `showErrors`. A valid name loses its trailing blanks.
RC ValidateBootManagerName(char* text, bool showErrors);
// The first record of any disk that is the Boot Manager's default entry;
// null when there is none.
PARTITION_INFO* FindDefaultEntry();
