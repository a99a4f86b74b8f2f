// The information notebook's pages: each built from the partition's details
// (figures of the statistics shown "--" until they arrive), and the filling
// of the pages from the statistics.
#pragma once
#include <QString>
#include <cstdint>

struct PARTITION_INFO;
class INFO_WINDOW;
class QTabWidget;
class QWidget;

// The pages for the details' kind in their order, added to the notebook.
void AddInfoPages(INFO_WINDOW* w, QTabWidget* notebook, PARTITION_INFO* pi);
// After a successful statistics run: the pages show their figures.
void FillInfoPages(INFO_WINDOW* w);
// Whether a page shows check data (has a status prompt).
bool PageShowsCheckData(const QWidget* page);

// A byte count of the statistics as a page shows it, grouped: the word
// while it holds the figure; else (the engines give 0xFFFFFFFF, the HPFS
// check 0 past 0x800000 sectors) the count in units (sectors or clusters)
// times the unit's bytes in 64 bits, or "--" without a unit.
QString StatisticsBytes(uint32_t word, uint64_t units, uint32_t unitBytes);
