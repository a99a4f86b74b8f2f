// Help topics: the table from engine result code to help topic, and the
// topics of the dialogs' Help buttons.
#pragma once
#include <cstdint>

#include "engine/core/resultcodes.h"

// The topic of a result code, 0 when it has none (every code from 5000 on).
uint32_t HelpTopicForCode(RC code);

// Topics of the Help buttons and items.
enum : uint32_t {
    HELP_TOPIC_LIST = 0,
    HELP_BM_ADD = 1,
    HELP_FAT_PROPERTIES = 3,
    HELP_RETEST = 6,
    HELP_BM_RENAME = 9,
    HELP_CONVERT = 10,
    HELP_COPY = 11,
    HELP_CREATE = 12,
    HELP_DELETE = 13,
    HELP_FORMAT = 14,
    HELP_FORMAT_CONFIRM = 15,
    HELP_DEFAULT = 16,
    HELP_HIDE = 17,
    HELP_CLUSTER_WASTE = 18,
    HELP_ERRORS = 19,
    HELP_FAT_INFO = 20,
    HELP_HPFS_INFO = 21,
    HELP_NTFS_INFO = 22,
    HELP_PARTITION_INFO = 23,
    HELP_DISK_USAGE = 24,
    HELP_BM_INSTALL = 25,
    HELP_LABEL = 26,
    HELP_GENERAL = 27,
    HELP_MOVE = 28,
    HELP_BM_PREFERENCES = 31,
    HELP_REBOOT = 34,
    HELP_CLUSTER_WINDOW = 35,
    HELP_RESIZE = 36,
    HELP_RESIZE_LEFT = 37,
    HELP_ROOT = 38,
    HELP_SET_ACTIVE = 39,
    HELP_LAST_TOPIC = 204,
};
