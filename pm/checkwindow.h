// The check of a partition's file system in the window "CHECK_WIN", which
// lists every error the check reports; the window stays open for reading
// when the check is done.
#pragma once

struct PARTITION_INFO;
class INFO_WINDOW;

// Builds the check window (shown, centred) and checks the partition in it.
// The window, while it still exists afterwards.
INFO_WINDOW* RunPartitionCheck(PARTITION_INFO* pi);
// The menu item: checks the current partition.
void CheckItemCallback();
