// The Boot Manager's dialogs: its installation in a free space
// ("INSTBM_WIN"), the current partition's entry on its menu ("ADDBM_WIN",
// "CHGBM_WIN"), its start-up delay and mode ("BMPREFS_WIN"), and the two
// items that act at once (set default, remove).
#pragma once
#include <QString>

#include "engine/core/resultcodes.h"

struct PARTITION_INFO;
class MODAL_DIALOG;
class TEXT_FIELD;

// Each builds its dialog for the current record, centred, not yet shown;
// null when it cannot be built (no record; the preferences not readable).
MODAL_DIALOG* OpenInstallBootManagerWindow();
MODAL_DIALOG* OpenAddToBootManagerWindow();
MODAL_DIALOG* OpenChangeBootManagerNameWindow();
MODAL_DIALOG* OpenBootManagerPrefsWindow();

// The menu items.
void BtmnInstItemCallback();
void BtmnAddItemCallback();
void BtmnChgItemCallback();
void BtmnPrefItemCallback();
void BtmnDelItemCallback();
void BtmnDefaultItemCallback();

// 0, 971 (more than 8 characters) or 972 (a control character in a name
// that differs from the current one); with `show` the error's box.
RC CheckBootManagerName(const QString& name, bool show);
// The name fields' check when left or on Enter: 0, or -1 with the focus
// back on the field.
int BootManagerNameFieldCallback(TEXT_FIELD* field);
// The first record of any disk that is the menu's default entry (null when
// none); 0 or the engine's code.
RC FindBootManagerPartition(PARTITION_INFO** out);
// A record's menu name in the program's character set.
QString BootManagerName(const PARTITION_INFO* pi);
