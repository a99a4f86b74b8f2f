// The screens the menus run, and the prompt every operation screen shares.
// Each screen works on the current disk and partition and returns the
// engine's result (0 when cancelled).
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"

// Writes the prompt without its tags and reads lines until the answer is
// the key of slot 1 (0, begin) or slot 2 (1, cancel); Esc and the end of
// input cancel. Any other answer writes `invalid` and reads again.
int AskBeginOrCancel(uint32_t prompt, uint32_t invalid);

struct PARTITION_INFO;
// While another program uses the partition: the close-applications page and
// the resume prompt of the running operation, until the user answers C or
// the partition is free. 1 to go on, 0 to give up (also after Esc or an
// engine failure, which is shown).
int AskRetryWhileInUse(PARTITION_INFO* pi);
// After an operation: the current partition number recomputed in the
// current disk's rebuilt list. Create and delete (by the running operation
// code) place it by the old start sector; any other operation finds the
// partition that starts at oldStart (r itself among several there), or r
// while it is still in the list. r is never read, only compared.
void UpdateCurrentPartition(const PARTITION_INFO* r, uint32_t oldStart);

// Options
RC ClusterAnalyzerScreen();
RC CheckScreen();
RC CopyScreen();
RC CreateScreen();
RC DeleteScreen();
RC FormatScreen();
RC LabelScreen();
RC MoveScreen();
// left: 0 moves the end, 1 the start of an extended partition.
RC ResizeScreen(int left);
// Information pages: 0 and 1 partition, 2 disk usage, 3 cluster waste,
// 4 errors, 5 FAT, 6 HPFS, 7 NTFS.
RC InformationPage(int page);

// Advanced Options
RC FatPropertiesScreen();
RC RetestScreen();
RC UnhideScreen();
RC HideScreen();
RC ResizeRootScreen();
RC SetActiveScreen();
RC ConvertScreen();

// Preferences
RC EaCheckingScreen();
RC Nt64kScreen();
RC Fat32Screen();
RC BadSectorCheckScreen();

// Boot Manager
RC InstallBootManagerScreen();
RC BootManagerPrefsScreen();
RC AddToBootManagerScreen();
RC ChangeBootManagerNameScreen();
RC SetBootManagerDefaultScreen();
RC RemoveFromBootManagerScreen();
