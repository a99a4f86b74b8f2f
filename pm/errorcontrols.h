// The controls that show a check's findings, on the check window and the
// notebook's Errors page: the list "ERR_LIST", the text of the chosen error
// "ERR_TEXT" and its More button; and the status prompt with its bar that
// show the check's progress.
#pragma once

class CELL_GRID;
class QLabel;

// The list and its text at `column` (rows 1 to 11), More at `moreColumn`.
void AddErrorControls(CELL_GRID& grid, int column, int moreColumn);
// The status prompt (identifier given) and the bar "PROGRESS_ALL" beside
// it, at a column and row; the prompt reads one blank.
QLabel* AddStatusControls(CELL_GRID& grid, const char* promptId, int column, int row);
