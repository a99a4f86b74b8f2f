#!/usr/bin/env bash
# The FAT screens on piped input: the cluster analyser's change, the root
# directory resize, Advanced FAT Properties with a FAT16 to FAT32 change, a
# label-only change and the cancels; each image judged by sfdisk, the boot
# sector, fsck.fat and the files' checksums through mtools.
source "$(dirname "$0")/corvalot_sizes.bash"

D="$WORK/d.img"
export CORVALE_DISKS="$D"
label_is() { [ "$(label_of "$1" "$2")" = "$3" ]; }

# ---- the cluster analyser on a FAT16 volume of 4 KB clusters
make_primary_disk "$D" 40 20 6 16 SYSTEM
cp "$D" "$WORK/before.img"
run '1\no\nc\nc\nx\n'
check "analyser: title" has "--- Cluster Analysis for  C: SYSTEM (FAT) ---"
check "analyser: the current size flagged" grep -q '^->  4 K ' "$OUT"
check "analyser: 64 KB not enabled" grep -q '^   64 K .*Not Enabled$' "$OUT"
check "analyser: the current size is not offered" bash -c "! grep -q '^  [0-9] -   4 K$' '$OUT'"
check "analyser: C cancels" has "Resize Cluster operation cancelled!"
run '1\no\nc\n9\n\033x\n'
check "analyser: a number past the list refused" has "Invalid cluster size. Select a valid size or 'C' to Cancel: "
check "analyser: refusals change nothing" same_disk "$D" "$WORK/before.img"
run '1\no\nc\nc\nx\n'
eight=$(cluster_choice "8 K")
run "1\no\nc\n$eight\nb\n\nx\n"
check "analyser: confirmation" bash -c "grep -q '^New cluster size: 8 K$' '$OUT' && grep -q '^New Partition Type: FAT$' '$OUT'"
check "analyser: progress" has "Resizing clusters from 4 K to 8 K"
check "analyser: no error" lacks "ERROR #"
check "analyser: the completion text and its key wait" completed
check "analyser: 16 sectors per cluster" [ "$(boot_figure "$D" 1 spc)" = 16 ]
check "analyser: still FAT16 in the table" [ "$(part_type "$D" 1)" = 6 ]
check "analyser: fsck clean" fsck_clean "$D" 1
check "analyser: files unchanged" files_same "$D" 1 "$P1_START"
check "analyser: log without carriage returns" log_plain
check "analyser: log holds the choice" log_has "Select a new cluster size or 'C' to Cancel: $eight"

# ---- 64 KB clusters (allowed in the preferences for the run) ask the NT
# question; No changes nothing, in the analyser and in the resize screen
cp "$D" "$WORK/before.img"
run '1\nf\nn\ny\no\nc\nc\nx\n'
check "analyser: 64 KB allowed shows its range" grep -q '^   64 K .* - 313.7$' "$OUT"
sixty=$(cluster_choice "64 K")
check "analyser: 64 KB offered" [ -n "$sixty" ]
run "1\nf\nn\ny\no\nc\n$sixty\nb\nn\nx\n"
check "analyser: the NT question" has "--- Using 64K Cluster Size ---"
check "analyser: No changes nothing" same_disk "$D" "$WORK/before.img"
run '1\nf\nn\ny\no\nr\n200\n\033x\n'
sixty=$(cluster_choice "64 K")
run "1\nf\nn\ny\no\nr\n200\n$sixty\nb\nn\nx\n"
check "resize: the NT question for the chosen 64 KB" has "--- Using 64K Cluster Size ---"
check "resize: No cancels" has "Resize operation cancelled!"
check "resize: No changes nothing" same_disk "$D" "$WORK/before.img"
run '1\no\nr\n200\n\nc\nx\n'
check "resize: no NT question without 64 KB" lacks "--- Using 64K Cluster Size ---"

# ---- the root directory: 600 rounded up onto the cluster's entries (the
# change of cluster size gave the root the room its last sector holds)
cp "$D" "$WORK/after-analyser.img"
run '1\na\no\n512\nc\nx\n'
check "root: increment of a cluster's entries" has "The value entered will be rounded up to an increment of 256"
check "root: the current capacity refused" has "That is the current capacity. Enter a new capacity or 'C' to Cancel: "
check "root: C cancels" has "Resize Root operation cancelled!"
run '1\na\no\n600\nc\nx\n'
check "root: cancel at the confirmation" has "Resize Root operation cancelled!"
root=$(boot_figure "$D" 1 root)
check "root: cancels change nothing" [ "$root" = "$(boot_figure "$WORK/after-analyser.img" 1 root)" ]
run '1\na\no\n600\nb\n\nx\n'
want=$(( root % 256 + 768 ))
check "root: 600 rounded up by the step" has "New capacity: $want entries"
check "root: progress" has "Resizing maximum root size from $root to $want entries"
check "root: no error" lacks "ERROR #"
check "root: the completion text and its key wait" completed
check "root: the boot sector holds at least the new capacity" [ "$(boot_figure "$D" 1 root)" -ge "$want" ]
check "root: fsck clean" fsck_clean "$D" 1
check "root: files unchanged" files_same "$D" 1 "$P1_START"
check "root: log without carriage returns" log_plain

# ---- Advanced FAT Properties: the label alone, then FAT16 to FAT32
make_primary_disk "$D" 80 40 6 16 SYSTEM
put_fat32_system "$D" "$P1_START"
run '1\na\na\nb\n\n\n\nnightly\n\ny\nx\n'
check "properties: current page" bash -c "grep -q '^Cluster Size: 8 KBytes$' '$OUT' && grep -q '^Partition Type: FAT$' '$OUT' &&
  grep -q '^Root Directory Capacity: 512 entries$' '$OUT'"
check "properties: label alone asks" has "Only the partition label has changed."
check "properties: no resize for the label alone" lacks "--- Resizing Progress ---"
check "properties: label set" label_is "$D" 1 NIGHTLY
check "properties: label alone keeps the files" files_same "$D" 1 "$P1_START"
run '1\na\na\nb\n\n\n\n\n\nx\n'
check "properties: nothing changed: 952" has "ERROR #952"
run '1\na\na\nb\n\n\n\nn\n\nn\nx\n'
check "properties: N means no label, a change of the label alone" has "Only the partition label has changed."
check "properties: No there keeps the label" label_is "$D" 1 NIGHTLY
run '1\na\na\nb\n400\n\n\n\n\nc\nx\n'
check "properties: C at the confirmation cancels" has "Change FAT Properties operation cancelled!"
run '1\na\na\nc\nx\n'
check "properties: C at the first page cancels" has "Change FAT Properties operation cancelled!"
check "properties: cancels keep FAT16" [ "$(boot_figure "$D" 1 kind)" = FAT16 ]

run '1\na\na\nb\n\n\n2\nnewvol\nb\n\nx\n'
check "properties: FAT32 offered" has "2 - FAT32"
check "properties: confirmation" bash -c "grep -q '^Partition Type: FAT32$' '$OUT' && grep -q '^Label: NEWVOL$' '$OUT'"
check "properties: no error" no_error
check "properties: the completion text and its key wait" completed
check "properties: FAT32 now" [ "$(boot_figure "$D" 1 kind)" = FAT32 ]
check "properties: FAT32 type in the table" grep -qE '^(b|c)$' <<<"$(part_type "$D" 1)"
check "properties: fsck clean" fsck_clean "$D" 1
check "properties: files unchanged" files_same "$D" 1 "$P1_START"
check "properties: new label" label_is "$D" 1 NEWVOL
check "properties: log without carriage returns" log_plain
check "properties: log holds the typed kind" log_has "Select a FAT type (<Enter> for current type): 2"

finish
