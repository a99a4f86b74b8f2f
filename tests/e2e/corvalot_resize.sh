#!/usr/bin/env bash
# The resize screen on piped input: FAT16 and FAT32 grown and shrunk, the
# same size, refused sizes and the cancels; each image judged by sfdisk,
# fsck.fat and the files' checksums, each log checked for the whole session.
source "$(dirname "$0")/corvalot_sizes.bash"

D="$WORK/d.img"
export CORVALE_DISKS="$D"

# Whether the partition ends on a cylinder within one cylinder of `mb` MB.
size_near() {   # image number mb
  local extent start size want
  extent=$(part_extent "$1" "$2")
  set -- "$1" "$2" "$3" $extent
  start=$4 size=$5 want=$(($3 * 2048))
  [ $(((start + size) % CYL)) -eq 0 ] && [ $((size > want ? size - want : want - size)) -le "$CYL" ]
}

# ---- FAT16: grow, shrink, then the refusals
make_primary_disk "$D" 40 20 6 16 SYSTEM
run '1\no\nr\n250\n\nb\n\nx\n'
check "FAT16 grow: the screen's range" has "Valid range: "
check "FAT16 grow: cluster question" has "Select a new cluster size (<Enter> for current size): "
check "FAT16 grow: confirmation" has "--- Resize Confirmation ---"
check "FAT16 grow: progress title" has "Resizing partition from 156.9 MB to "
check "FAT16 grow: no error" lacks "ERROR #"
check "FAT16 grow: the completion text and its key wait" completed
check "FAT16 grow: new size in the table" size_near "$D" 1 250
check "FAT16 grow: still FAT16" [ "$(part_type "$D" 1)" = 6 ]
check "FAT16 grow: fsck clean" fsck_clean "$D" 1
check "FAT16 grow: files unchanged" files_same "$D" 1 "$P1_START"
check "FAT16 grow: log without carriage returns" log_plain
check "FAT16 grow: log holds the typed size" log_has "Enter a new partition size or 'C' to Cancel: 250"
check "FAT16 grow: log holds the confirmation" log_has "Enter 'B' to Begin the resize or 'C' to Cancel: b"

run '1\no\nr\n100\n\nb\n\nx\n'
check "FAT16 shrink: no error" lacks "ERROR #"
check "FAT16 shrink: the completion text and its key wait" completed
check "FAT16 shrink: the space recovered" has " bytes of disk space recovered."
check "FAT16 shrink: new size in the table" size_near "$D" 1 100
check "FAT16 shrink: fsck clean" fsck_clean "$D" 1
check "FAT16 shrink: files unchanged" files_same "$D" 1 "$P1_START"
check "FAT16 shrink: log without carriage returns" log_plain

cp "$D" "$WORK/before.img"
shown=$(sfdisk -d "$D" | awk '/ : start=/ { s = $0; sub(/.*size= */, "", s); sub(/,.*/, "", s); printf "%.1f", s / 2048; exit }')
run "1\no\nr\n$shown\nx\n"
check "the same size: 952" has "ERROR #952: Value entered is the same as the current value."
check "the same size: the log has the report" log_has "ERROR #952"
check "the same size: no confirmation" lacks "--- Resize Confirmation ---"

run '1\no\nr\n99999\n4294967296\n12abc\n-5\nc\nx\n'
check "out of range, past 32 bits and unreadable sizes refused" [ "$(count "Invalid size. Enter a size in the valid range or 'C' to Cancel: ")" -eq 4 ]
check "C cancels" has "Resize operation cancelled!"
run '1\no\nr\n120\n\nc\nx\n'
check "cancel at the confirmation" has "Resize operation cancelled!"
run '1\no\nr\n120\n\033x\n'
check "Esc at the cluster question keeps the size and goes on" has "--- Resize Confirmation ---"
check "refusals and cancels change nothing" same_disk "$D" "$WORK/before.img"

# ---- a grow typed at a terminal
if command -v tmux >/dev/null; then
  make_primary_disk "$D" 40 20 6 16 SYSTEM
  tmux_start
  check "tmux: partition question" wait_for "Enter a partition number for drive 1 (1-2): "
  type_line 1
  check "tmux: main menu" wait_for "_ Main Menu _"
  type_line o
  check "tmux: options" wait_for "R - Resize Selected Partition"
  type_line r
  check "tmux: size question" wait_for "Enter a new partition size or 'C' to Cancel: "
  type_line 400
  check "tmux: 400 MB refused" wait_for "Invalid size. Enter a size in the valid range or 'C' to Cancel: "
  type_line 200
  check "tmux: cluster question" wait_for "Select a new cluster size (<Enter> for current size): "
  type_line ""
  check "tmux: confirmation" wait_for "Enter 'B' to Begin the resize or 'C' to Cancel: "
  type_line b
  check "tmux: progress" wait_for "Resizing partition from 156.9 MB to "
  check "tmux: the whole at 100 %" wait_for "Entire Process: 100%"
  check "tmux: the completion text" wait_for "      The operation completed successfully."
  check "tmux: the key wait" wait_for "Press Any Key to Continue"
  press Enter
  check "tmux: back at the main menu" wait_for "_ Main Menu _" 2
  type_line x
  check "tmux: the program ends" wait_for "PROGRAM ENDED"
  check "tmux: new size" size_near "$D" 1 200
  check "tmux: fsck clean" fsck_clean "$D" 1
  check "tmux: files unchanged" files_same "$D" 1 "$P1_START"
  tmux_stop
fi

# ---- FAT32 (the FAT32 preference on: a system file on the first disk).
# Below 512 MB the limits object prefers FAT16 rows; 4 KB clusters keep FAT32.
make_primary_disk "$D" 80 40 b 32 ARCHIVE
put_fat32_system "$D" "$P1_START"
run '1\no\nr\n500\n\033x\n'
four=$(cluster_choice "4 K")
check "FAT32: 4 KB clusters offered" [ -n "$four" ]
run "1\no\nr\n500\n$four\nb\n\nx\n"
check "FAT32 grow: type shown" has "Partition Type: FAT32"
check "FAT32 grow: no error" lacks "ERROR #"
check "FAT32 grow: new size in the table" size_near "$D" 1 500
check "FAT32 grow: still FAT32" [ "$(boot_figure "$D" 1 kind)" = FAT32 ]
check "FAT32 grow: fsck clean" fsck_clean "$D" 1
check "FAT32 grow: files unchanged" files_same "$D" 1 "$P1_START"
check "FAT32 grow: log without carriage returns" log_plain

run '1\no\nr\n300\n\033x\n'
four=$(cluster_choice "4 K")
run "1\no\nr\n300\n$four\nb\n\nx\n"
check "FAT32 shrink: type shown" has "Partition Type: FAT32"
check "FAT32 shrink: no error" lacks "ERROR #"
check "FAT32 shrink: new size in the table" size_near "$D" 1 300
check "FAT32 shrink: still FAT32" [ "$(boot_figure "$D" 1 kind)" = FAT32 ]
check "FAT32 shrink: fsck clean" fsck_clean "$D" 1
check "FAT32 shrink: files unchanged" files_same "$D" 1 "$P1_START"

# ---- an extended partition: its left boundary into the free space before
# it, then its right boundary; the logical partition inside stays put
rm -f "$D"
truncate -s $((40 * CYL * 512)) "$D"
printf 'n\np\n1\n1\n10\nn\ne\n2\n16\n30\nn\nl\n16\n30\nt\n1\n6\nt\n5\n6\na\n1\nw\n' |
  fdisk -c=dos -u=cylinders "$D" >/dev/null 2>&1
LOGICAL=$((15 * CYL + 63))
put_fat_files "$D" "$P1_START" $((10 * CYL - P1_START)) 16 SYSTEM
put_fat_files "$D" "$LOGICAL" $((15 * CYL - 63)) 16 INSIDE
table_valid() { sfdisk -V "$D" >/dev/null 2>&1; }
ext_start() { part_extent "$D" 2 | cut -d' ' -f1; }
ext_end() { local e; e=$(part_extent "$D" 2); set -- $e; echo $(($1 + $2)); }
run '3\no\ns\n117.7\nx\n'
check "left boundary: title" has "--- Resize Partition Left Boundary ---"
check "left boundary: free space before" has "Free space before: 39.2 MB"
check "left boundary: the current size gives 952" has "ERROR #952"
run '3\no\ns\n150\nb\n\nx\n'
check "left boundary: no error" no_error
check "left boundary: the start moved left onto a cylinder" \
  [ "$(ext_start)" -lt $((15 * CYL)) -a $(($(ext_start) % CYL)) -eq 0 ]
check "left boundary: the end stays" [ "$(ext_end)" -eq $((30 * CYL)) ]
check "left boundary: the table is valid" table_valid
check "left boundary: the logical partition stays" [ "$(part_extent "$D" 5 | cut -d' ' -f1)" -eq "$LOGICAL" ]
check "left boundary: its fsck clean" fsck_clean "$D" 5
check "left boundary: its files unchanged" files_same "$D" 5 "$LOGICAL"
run '3\no\nr\n200\nb\n\nx\n'
check "right boundary: no error" no_error
check "right boundary: the end moved right onto a cylinder" \
  [ "$(ext_end)" -gt $((30 * CYL)) -a $(($(ext_end) % CYL)) -eq 0 ]
check "right boundary: the table is valid" table_valid
check "right boundary: the logical partition's files" files_same "$D" 5 "$LOGICAL"
check "right boundary: the primary's files" files_same "$D" 1 "$P1_START"

finish
