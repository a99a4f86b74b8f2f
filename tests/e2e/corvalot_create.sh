#!/usr/bin/env bash
# The create and format screens on piped input: partitions created at the
# beginning and at the end of a free space, refused answers and cancels,
# formats confirmed by the typed label and refused with a wrong one; the
# images judged by sfdisk, fsck.fat and mtools. One create also through
# tmux, typed as a person would.
source "$(dirname "$0")/corvalot_sizes.bash"

D="$WORK/d.img"
export CORVALE_DISKS="$D"
TOTAL=$((20 * CYL))

has_label() { [ "$(label_of "$1" "$2")" = "$3" ]; }
on_cylinders() {   # image number
  local extent
  extent=$(part_extent "$1" "$2")
  set -- $extent
  [ $(($1 % CYL)) -eq 0 ] && [ $((($1 + $2) % CYL)) -eq 0 ]
}
ends_at() {   # image number sector
  local extent
  extent=$(part_extent "$1" "$2")
  set -- $extent "$3"
  [ $(($1 + $2)) -eq "$3" ]
}

# ---- one active FAT16 primary (cylinders 1-10), free space 11-20
make_primary_disk "$D" 20 10 6 16 SYSTEM

# ---- refusals and cancels at the create questions change nothing
cp "$D" "$WORK/before.img"
run '2\no\nt\n9\nx\nc\nx\n'
check "create: kinds listed" bash -c "grep -q '^1 - FAT$' '$OUT' && grep -q '^5 - Unformatted$' '$OUT'"
check "create: primary title" has "--- Create Primary Partition ---"
check "create: invalid kinds refused" [ "$(count "Invalid entry - Select a listed type or 'C' to Cancel: ")" -eq 2 ]
check "create: C cancels" has "Create operation cancelled!"
run '2\no\nt\n1\nbad*name\n a\nA.B\nGOOD\n99999\n0.1\n50\nq\n\033x\n'
check "create: invalid label characters refused" [ "$(count "Label too long or has invalid characters. Enter a valid label: ")" -eq 2 ]
check "create: leading blank refused" has "Label has leading spaces. Enter a valid label: "
check "create: sizes out of range refused" [ "$(count "Invalid size. Enter a size in the valid range or 'C' to Cancel: ")" -eq 2 ]
check "create: invalid position refused" has "Invalid entry - Enter 'B' for Beginning or 'E' for End: "
check "create: Esc at the position cancels" has "Create operation cancelled!"
run '2\no\nt\n\n\n\n\nc\nx\n'
check "create: cancel at the confirmation" has "Create operation cancelled!"
check "create: the empty size takes the free space" has "Size: 78.4"
check "create: the empty position is the beginning" has "Position: Beginning of free space"
check "refused creates change nothing" same_disk "$D" "$WORK/before.img"

# ---- a create whose format cannot write the new volume's FAT: the error is
# shown, the new partition goes again, the table is as it was
CORVALE_FAULTS="w:0:$((10 * CYL + 1)):64" run '2\no\nt\n\ndata\n30\n\nb\n\n\n\nx\n'
check "create with the FAT unwritable: reported" has "ERROR #"
entries() { sfdisk -d "$1" | sed -n 's/.* : //p'; }
check "create with the FAT unwritable: the table as it was" [ "$(entries "$D")" = "$(entries "$WORK/before.img")" ]
check "create with the FAT unwritable: the first partition's files" files_same "$D" 1 "$P1_START"

# ---- create at the beginning of the free space
run '2\no\nt\n\ndata\n30\n\nb\n\nx\n'
check "create at beginning: the default kind written" has "Select a Partition Type (<Enter> for FAT): 1"
check "create at beginning: confirmation" bash -c "grep -q '^Partition Type: FAT$' '$OUT' && grep -q '^New Label: DATA$' '$OUT' &&
  grep -q '^Position: Beginning of free space$' '$OUT'"
check "create at beginning: no error" lacks "ERROR #"
check "create at beginning: a second partition" [ -n "$(part_extent "$D" 2)" ]
check "create at beginning: starts where the free space began" [ "$(part_extent "$D" 2 | cut -d' ' -f1)" -eq $((10 * CYL)) ]
check "create at beginning: on whole cylinders" on_cylinders "$D" 2
check "create at beginning: fsck clean" fsck_clean "$D" 2
check "create at beginning: label" has_label "$D" 2 DATA
check "create at beginning: the first partition's files" files_same "$D" 1 "$P1_START"
check "create at beginning: log without carriage returns" log_plain
check "create at beginning: log holds the typed label" log_has "(<Enter> for none):  data"
P2_START=$(part_extent "$D" 2 | cut -d' ' -f1)
put_files "$D" "$P2_START"

# ---- create at the end of the free space that is left
run '3\no\nt\n\ncargo\n20\ne\nb\n\nx\n'
check "create at end: position" has "Position: End of free space"
check "create at end: no error" lacks "ERROR #"
check "create at end: ends at the disk's end" ends_at "$D" 3 "$TOTAL"
check "create at end: on whole cylinders" on_cylinders "$D" 3
check "create at end: fsck clean" fsck_clean "$D" 3
check "create at end: label" has_label "$D" 3 CARGO
check "create at end: first partition unchanged" files_same "$D" 1 "$P1_START"
check "create at end: second partition unchanged" files_same "$D" 2 "$P2_START"

# ---- format: a wrong label, then the label typed to confirm
cp "$D" "$WORK/before.img"
run '2\no\nf\nWRONG\nc\nx\n'
check "format: the current label shown" has "Current volume label is:  DATA"
check "format: wrong label refused" has "Incorrect label - Enter the current volume label or 'C' to Cancel: "
check "format: C cancels" has "Format operation cancelled!"
check "format: the log has the refusal" log_has "Incorrect label - Enter the current volume label"
check "a cancelled format changes nothing" same_disk "$D" "$WORK/before.img"

run '2\no\nf\ndata\n\nfresh\nb\n\nx\n'
check "format: the label typed in lower case is taken" has "--- Format Partition ---"
check "format: confirmation" bash -c "grep -q '^Partition Type: FAT$' '$OUT' && grep -q '^New Label: FRESH$' '$OUT'"
check "format: no error" lacks "ERROR #"
check "format: fsck clean" fsck_clean "$D" 2
check "format: new label" has_label "$D" 2 FRESH
check "format: the volume is empty" [ -z "$(mdir -b -i "$(volume_of "$D" 2)" ::/ 2>/dev/null)" ]
check "format: the first partition's files" files_same "$D" 1 "$P1_START"
check "format: same place in the table" [ "$(part_extent "$D" 2 | cut -d' ' -f1)" -eq "$P2_START" ]
check "format: log without carriage returns" log_plain

# A label beginning with C: D cancels, C is a wrong label.
cp "$D" "$WORK/before.img"
run '4\no\nf\nc\nd\nx\n'
check "format: cancel key D for a label beginning with C" has "or 'D' to Cancel: "
check "format: C is then a wrong label" has "Incorrect label - Enter the current volume label or 'D' to Cancel: "
check "format: D cancels" has "Format operation cancelled!"
check "cancelled format: unchanged" same_disk "$D" "$WORK/before.img"

# ---- a free space past 2040.2 MB: the FAT limit page and range
make_primary_disk "$D" 300 10 6 16 SYSTEM
run '2\no\nt\n\n1\n\n2041\nc\nx\n'
check "limit page" has "--- FAT Partition Size Limit ---"
check "limit page: the largest FAT partition" has "The largest FAT partition that fits in this free space is 2,040.2 MB."
check "limit page: FAT range" has "Valid range: 7.8 - 2,040.2 (MB)"
check "limit page: 2041 MB refused" has "Invalid size. Enter a size in the valid range or 'C' to Cancel: "

# ---- a create typed at a terminal
if command -v tmux >/dev/null; then
  make_primary_disk "$D" 20 10 6 16 SYSTEM
  tmux_start
  check "tmux: partition question" wait_for "Enter a partition number for drive 1 (1-2): "
  type_line 2
  check "tmux: main menu" wait_for "_ Main Menu _"
  type_line o
  check "tmux: options" wait_for "T - Create New Partition"
  type_line t
  check "tmux: type question" wait_for "Select a Partition Type (<Enter> for FAT): "
  type_line ""
  check "tmux: label question" wait_for "Enter a new label up to 11 characters (<Enter> for none): "
  type_line typed
  check "tmux: size question" wait_for "Enter a new partition size (<Enter> for current size): "
  type_line 20
  check "tmux: position question" wait_for "Create at the Beginning or End of the free space (B/E): "
  type_line e
  check "tmux: confirmation" wait_for "Enter 'B' to Begin the create or 'C' to Cancel: "
  type_line b
  check "tmux: progress ends" wait_for "Press Any Key to Continue"
  press Enter
  check "tmux: back at the main menu" wait_for "Drive 1, Partition 2"
  type_line x
  check "tmux: the program ends" wait_for "PROGRAM ENDED"
  check "tmux: created at the end" ends_at "$D" 2 "$TOTAL"
  check "tmux: fsck clean" fsck_clean "$D" 2
  check "tmux: label" has_label "$D" 2 TYPED
  tmux_stop
fi

finish
