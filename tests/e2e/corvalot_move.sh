#!/usr/bin/env bash
# The move and copy screens on piped input: a FAT16 primary moved right and
# left, the direction question, refused amounts and cancels; copies into
# free space on the same disk and on a second disk. Each image is judged by
# sfdisk, the boot sector's hidden sectors, fsck.fat and the files'
# checksums through mtools.
source "$(dirname "$0")/corvalot_sizes.bash"

D="$WORK/d.img"
D2="$WORK/d2.img"
export CORVALE_DISKS="$D"

start_of() { part_extent "$1" "$2" | cut -d' ' -f1; }
# The boot sector's hidden sectors equal the partition's start.
hidden_is_start() {   # image number
  local start
  start=$(start_of "$1" "$2")
  [ "$(dd if="$1" bs=512 skip="$start" count=1 status=none | od -An -tu4 -j28 -N4 | tr -d ' ')" = "$start" ]
}
serial_of() { dd if="$1" bs=512 skip="$(start_of "$1" "$2")" count=1 status=none | od -An -tx4 -j39 -N4 | tr -d ' '; }

# A disk of 40 cylinders with a FAT16 primary on cylinders 11-20 between
# two free spaces (rows: 1 free, 2 the partition, 3 free).
make_middle_disk() {   # image
  rm -f "$1"
  truncate -s $((40 * CYL * 512)) "$1"
  printf 'n\np\n1\n11\n20\nt\n6\na\nw\n' | fdisk -c=dos -u=cylinders "$1" >/dev/null 2>&1
  put_fat_files "$1" $((10 * CYL)) $((10 * CYL)) 16 SYSTEM
}

make_middle_disk "$D"
FIRST=$((10 * CYL))
cp "$D" "$WORK/before.img"

# ---- refusals and cancels
run '2\no\nm\nx\nc\nx\n'
check "move: both sides shown" bash -c "grep -q '^Free Space Before: 70.6 MB  $' '$OUT' && grep -q '^Free Space After: 156.9 MB$' '$OUT'"
check "move: the direction question" has "There is free space on both sides of this partition."
check "move: a wrong direction refused" has "Invalid entry - Enter 'L' for Left, 'R' for Right or 'C' to Cancel: "
check "move: C cancels" has "Move operation cancelled!"
run '2\no\nm\nr\n1\n200\n7.7\nabc\nc\nx\n'
check "move: the range from one cylinder" has "Valid move range: 7.8 - 156.9 (MB)"
check "move: less than a cylinder, more than the space and words refused" \
  [ "$(count "Invalid amount - Enter an amount in the valid range or 'C' to Cancel: ")" -eq 4 ]
run '2\no\nm\nr\n40\nc\nx\n'
check "move: cancel at the confirmation" has "Move operation cancelled!"
check "refused and cancelled moves change nothing" same_disk "$D" "$WORK/before.img"

# ---- right by 40 MB (five cylinders), then left to the disk's first cylinder
run '2\no\nm\nr\n40\nb\n\nx\n'
check "move right: confirmation" has "--- Move Confirmation ---"
check "move right: no error" no_error
check "move right: new start" [ "$(start_of "$D" 1)" -eq $((FIRST + 5 * CYL)) ]
check "move right: same size" [ "$(part_extent "$D" 1 | cut -d' ' -f2)" -eq $((10 * CYL)) ]
check "move right: hidden sectors follow" hidden_is_start "$D" 1
check "move right: fsck clean" fsck_clean "$D" 1
check "move right: files unchanged" files_same "$D" 1 "$FIRST"
check "move right: log without carriage returns" log_plain
check "move right: log holds the amount" log_has "Enter the amount to move (MB) or 'C' to Cancel: 40"

run '2\no\nm\nl\n109.8\nb\n\nx\n'
check "move left: no error" no_error
check "move left: new start" [ "$(start_of "$D" 1)" -lt "$FIRST" ]
s=$(start_of "$D" 1)
check "move left: on a cylinder or the first track" [ $((s % CYL)) -eq 0 -o "$s" -eq 63 ]
check "move left: hidden sectors follow" hidden_is_start "$D" 1
check "move left: fsck clean" fsck_clean "$D" 1
check "move left: files unchanged" files_same "$D" 1 "$FIRST"

# ---- a partition at the disk's start: no direction question
make_primary_disk "$D" 20 5 6 16 EDGE
run '1\no\nm\n15\nb\n\nx\n'
check "one side: title right" has "--- Move Partition Right ---"
check "one side: no direction question" lacks "There is free space on both sides"
check "one side: no error" no_error
check "one side: moved right" [ "$(start_of "$D" 1)" -gt "$P1_START" ]
check "one side: fsck clean" fsck_clean "$D" 1
check "one side: files unchanged" files_same "$D" 1 "$P1_START"

# ---- copy into free space on the same disk
make_middle_disk "$D"
serial=$(serial_of "$D" 1)
run '2\no\ny\n3\nx\n'
check "copy: the partition selected" has "Partition Selected:  Drive 1, Partition 2"
check "copy: the free space flagged" grep -q '^ 3 @ ' "$OUT"
check "copy: from and to" bash -c "grep -q '^Copy From:  Drive 1, Partition 2$' '$OUT' && grep -q '^Copy To:    Drive 1, Partition 3$' '$OUT'"
check "copy: no error" no_error
check "copy: a second partition" [ -n "$(part_extent "$D" 2)" ]
check "copy: the copy is behind the source" [ "$(start_of "$D" 2)" -ge $((20 * CYL)) ]
check "copy: fsck clean" fsck_clean "$D" 2
check "copy: same files" files_same "$D" 2 "$FIRST"
check "copy: hidden sectors of the copy" hidden_is_start "$D" 2
check "copy: a new serial number" [ "$(serial_of "$D" 2)" != "$serial" ]
check "copy: source unchanged" files_same "$D" 1 "$FIRST"
check "copy: source still clean" fsck_clean "$D" 1
check "copy: log without carriage returns" log_plain

# ---- the same copy chosen from the free space
make_middle_disk "$D"
run '3\no\ny\n2\nx\n'
check "copy from free space: selected" has "Free Space Selected:  Drive 1, Partition 3"
check "copy from free space: the question" has "Select Partition to copy into Free Space."
check "copy from free space: from and to" bash -c "grep -q '^Copy From:  Drive 1, Partition 2$' '$OUT' && grep -q '^Copy To:    Drive 1, Partition 3$' '$OUT'"
check "copy from free space: no error" no_error
check "copy from free space: fsck clean" fsck_clean "$D" 2
check "copy from free space: same files" files_same "$D" 2 "$FIRST"
run '3\no\ny\n\033x\n'
check "copy: Esc at the partition question ends without a word" bash -c "! grep -q 'Copy operation cancelled!' '$OUT' && ! grep -q 'Copy From:' '$OUT'"

# ---- copy onto a second disk, chosen from the free space there
make_middle_disk "$D"
rm -f "$D2"
truncate -s $((20 * CYL * 512)) "$D2"
printf 'o\nw\n' | fdisk -c=dos -u=cylinders "$D2" >/dev/null 2>&1
CORVALE_DISKS="$D:$D2" run '1\n2\no\ny\n2\n1\nx\n'
check "second disk: the drive question" has "Select Drive to Copy Partition to."
check "second disk: no error" no_error
check "second disk: a partition there" [ -n "$(part_extent "$D2" 1)" ]
check "second disk: fsck clean" fsck_clean "$D2" 1
check "second disk: same files" files_same "$D2" 1 "$FIRST"
check "second disk: source unchanged" files_same "$D" 1 "$FIRST"

finish
