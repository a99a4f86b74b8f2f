// The callbacks of the menu items, pop-up items and option buttons that
// open the resize, move, FAT properties and partition dialogs on the
// current partition of the current disk.
#pragma once

void ResizeItemCallback();
// The move items of an extended partition: the resize of its left boundary.
void ResizeLeftItemCallback();
void MoveItemCallback();
void CreateItemCallback();
void DeleteItemCallback();
void FormatItemCallback();
void RootItemCallback();
void FatPropsItemCallback();
void BootableItemCallback();
void BadSectItemCallback();
// Hide, or unhide when the partition offers it.
void HideItemCallback();
