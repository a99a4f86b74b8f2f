// The information notebook ("INFO_NOTEBOOK" in its window "INFO_WIN"): the
// pages of a partition by its kind, and the file-system statistics fetched
// while it is open, with their progress on the page being viewed.
#pragma once
#include <QTabWidget>

struct PARTITION_INFO;
class INFO_WINDOW;

// The notebook: a change of page posts the window's page event.
class INFO_NOTEBOOK : public QTabWidget {
    Q_OBJECT
public:
    explicit INFO_NOTEBOOK(QWidget* parent);
};

// Builds and shows the notebook of the current partition and, for FAT,
// HPFS and NTFS, fetches the statistics at once. The window while it still
// exists afterwards; null when the partition's details cannot be had.
INFO_WINDOW* OpenInfoNotebook();
// The statistics run (FAT, HPFS and NTFS only); the pages are filled after it.
void FetchFsStatistics(INFO_WINDOW* w, PARTITION_INFO* pi);
// The menu item and button.
void InfoItemCallback();
