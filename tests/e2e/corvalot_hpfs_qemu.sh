#!/usr/bin/env bash
# CORVALOT and HPFS at a terminal, typed through tmux: a FAT logical
# partition formatted as HPFS, the kernel's hpfs driver copying files into
# it, then the check, the HPFS information page and a shrink on the resize
# screen; Linux's driver judges the volume after each step.
TMUX_SESSION=hpfs
source "$(dirname "$0")/corvalot_qemu.bash"

TREE="$WORK/tree"
mkdir -p "$TREE/Sub Dir"
head -c 70000 /dev/urandom > "$TREE/First File.bin"
head -c 1000 /dev/urandom > "$TREE/Sub Dir/second.txt"
: > "$TREE/empty"

# ---- Format ARCHIVE as HPFS.
start_session
type_line o
wait_for "Options Menu" >/dev/null
type_line f
check "format: the current label asked for" wait_for "or 'C' to Cancel: "
type_line archive
check "format: HPFS offered" wait_for "2 - HPFS"
type_line 2
check "format: new label asked for" wait_for "Enter a new label up to 11 characters"
type_line "hpfs vol"
check "format: begin asked" wait_for "to Begin the format"
type_line b
check "format: done" wait_for "Press Any Key to Continue"
press Space
check "format: back at the main menu" main_menu_again
check "format: no error" bash -c "! grep -q 'ERROR #' '$SCREEN'"
check "format: the table says HPFS" table_has "$D1" $ARCH_START "type=7"
check "format: the table line lists the volume" grep -qE '^ 4 .*HPFS' "$SCREEN"
end_session

check "format: the kernel mounts it and copies files in" hpfs_oracle fill "$D1:6" "$TREE"
check "format: the files read back" [ "$(hpfs_oracle_get 1 fill)" != "" ]
check "format: the kernel finds nothing" hpfs_oracle_clean 1

# ---- Check and the HPFS information page of the filled volume.
start_session
type_line o
wait_for "Options Menu" >/dev/null
type_line h
check "check: back at the main menu" main_menu_again
check "check: the progress line ended" grep -q 'Entire Process: 100%' "$SCREEN"
check "check: no error" bash -c "! grep -q 'Error #\|ERROR #' '$SCREEN'"
type_line o
wait_for "Options Menu" 2 >/dev/null
type_line i
check "information menu" wait_for "Information Menu"
type_line h
check "HPFS page" wait_for "Press Any Key to Continue"
check "HPFS page: its title" grep -q "HPFS Info" "$SCREEN"
check "HPFS page: the files and their bytes" grep -qE '^ +71,000  bytes in 3 files \(139 sectors\)' "$SCREEN"
check "HPFS page: the directories" grep -qE 'bytes in 2 directories' "$SCREEN"
check "HPFS page: the status" grep -q "Partition status:" "$SCREEN"
press Space
check "back from the page" main_menu_again
end_session

check "after the check: the kernel finds nothing" hpfs_oracle check "$D1:6"
check "after the check: clean" hpfs_oracle_clean 1
before_md5=$(hpfs_oracle_get 1 md5)

# ---- Resize: the screen offers the HPFS limits and shrinks the volume.
start_session
type_line o
wait_for "Options Menu" >/dev/null
type_line r
check "resize: the range offered" wait_for "Enter a new partition size or 'C' to Cancel: "
check "resize: a range from the HPFS limits" grep -q "Valid range: " "$SCREEN"
type_line 6
check "resize: confirmation" wait_for "to Begin the resize"
type_line b
check "resize: done" wait_for "Press Any Key to Continue"
press Space
check "resize: back at the main menu" main_menu_again
check "resize: no error" bash -c "! grep -q 'ERROR #' '$SCREEN'"
end_session

arch_size() { sfdisk -d "$D1" | awk -v s="$ARCH_START" '$0 ~ "start= *"s"," { sub(/.*size= */, ""); sub(/,.*/, ""); print }'; }
arch_near_6mb() { local n; n=$(arch_size); [ "$n" -gt $((6 * 2048 - 1008)) ] && [ "$n" -lt $((6 * 2048 + 1008)) ]; }
check "resize: the table holds about 6 MB" arch_near_6mb
check "resize: the kernel finds nothing" hpfs_oracle check "$D1:6"
check "resize: clean" hpfs_oracle_clean 1
check "resize: every file as before" [ "$(hpfs_oracle_get 1 md5)" = "$before_md5" ]
finish
