#!/usr/bin/env bash
# A move cut short (the fault plan ends the program after a few writes):
# the next start names the partition left in progress, says what it finds
# there and asks whether to give it back its place and type. No leaves it
# as it is, and a delete of it then asks first; Yes gives the volume back,
# judged by sfdisk, fsck.fat and the files' checksums.
source "$(dirname "$0")/corvalot_sizes.bash"

D="$WORK/d.img"
export CORVALE_DISKS="$D"

# A FAT16 primary on cylinders 1-10 with files, free space up to cylinder 30.
make_primary_disk "$D" 30 10 6 16 MOVED

# ---- the move to the right by five cylinders ends once its entry spans
# the old and the new place (the lock's test, the new place's first sector,
# the marker and the extent are its first writes)
CORVALE_FAULTS="crash:7" run '1\no\nm\n40\nb\n\nx\n'
check "the move was cut short" [ "$STATUS" -eq 86 ]
check "its entry spans both places, marked" \
  [ "$(part_type "$D" 1)" = 3c -a "$(part_extent "$D" 1)" = "63 240912" ]

# ---- the next start: No, then a delete (of the active partition: that
# question first) asks and is declined
run 'n\n1\no\nd\nUNKNOWN\no\nn\n\nx\n'
check "the start names the partition" has "--- Partition Left in Progress ---"
check "with its disk, number and sectors" has "Drive 1, Partition 1 (sectors 63 to 240974) was left in progress"
check "and what the engine finds there" has "A FAT volume of 78.4 MB checks clean at sectors 63 to 160649."
check "it asks" has "Do you want to give the partition back these sectors and type 06 (Y/N): "
check "No leaves it" has "The partition stays as it is."
check "the delete asks first" has "This partition was left in progress by an operation that did not"
check "declined, the delete is cancelled" has "ERROR #7: Operation cancelled by user"
check "the question and the answer reach the log" log_has "Do you want to give the partition back these sectors and type 06 (Y/N): n"
check "nothing was deleted" [ "$(part_type "$D" 1)" = 3c ]

# ---- Yes
run 'y\n1\nx\n'
check "Yes gives it back" has "The partition has its place and type again."
check "back at its place with its type" [ "$(part_extent "$D" 1)" = "63 160587" -a "$(part_type "$D" 1)" = 6 ]
check "fsck clean" fsck_clean "$D" 1
check "files unchanged" files_same "$D" 1 "$P1_START"
run '1\nx\n'
check "nothing left in progress" lacks "Partition Left in Progress"

finish
